#pragma once
// The game-server connection's Lua surface: Native.NetWork (with Native.NetWork.DataPackage) and
// Native.RC4. Called once for each new Lua world; the host publishes the global Net itself. Main
// thread only.

namespace script {
class Env;
}

namespace netclient {

void BindNetWork(script::Env& env);

}  // namespace netclient

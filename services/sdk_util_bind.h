#pragma once
// SDKUtil's Lua surface: Native.SDKUtil with its fields (read and written from Lua), Init and the push
// handlers. Called once for each new Lua world. Main thread only.

namespace script {
class Env;
}

namespace services {

void BindSDKUtil(script::Env& env);

}  // namespace services

#pragma once
// The socket library's Lua surface under Native.Talvern.Net: tokens, segments, the spin lock, pool
// arguments, connection tokens, the providers' interfaces and NetTool. Callbacks that Lua assigns are
// delivered on the main thread (sockets/lua/main_thread.h); providers that Lua makes end with the
// world (EndWorld).

namespace script {
class Env;
}

namespace Talvern::Net::Lua {

void BindSockets(script::Env& env);

}  // namespace Talvern::Net::Lua

#pragma once
// The Lua surface of the HTTP server and the gzip helpers.

namespace script {
class Env;
}

namespace Talvern::Net::Lua {

void BindHttp(script::Env& env);

}  // namespace Talvern::Net::Lua

#pragma once
// Util's Lua surface: Native.Util with the configuration values (read and written from Lua), GenerateId
// and the helper functions, and Native.Space for SetRotate. Called once for each new Lua world. Main
// thread only.

namespace script {
class Env;
}

namespace scriptutil {

void BindUtil(script::Env& env);

}  // namespace scriptutil

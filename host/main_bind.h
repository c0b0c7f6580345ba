#pragma once
// What Lua sees of the host: Main's fields and methods and the DataAsset type, under Native.

namespace script {
class Env;
}

namespace host {

void Bind(script::Env& env);

}  // namespace host

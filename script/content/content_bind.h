#pragma once
// What Lua sees of the engine's content types: DataAsset, the operation handles and their status.

namespace script {

class Env;

void BindContent(Env& env);

}  // namespace script

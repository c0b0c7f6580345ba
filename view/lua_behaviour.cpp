#include "view/lua_behaviour.h"

namespace view {

ENGINE_DEFINE_TYPE(LuaBehaviour, "LuaBehaviour", [](engine::TypeBuilder<LuaBehaviour>&) {})

}  // namespace view

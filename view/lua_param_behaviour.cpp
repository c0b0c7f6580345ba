/*
 * Registers both parameters as named fields, which lets a template fill them by name.
 */
#include "view/lua_param_behaviour.h"

namespace view {

ENGINE_DEFINE_TYPE(LuaParamBehaviour, "LuaParamBehaviour", [](engine::TypeBuilder<LuaParamBehaviour>& t) {
    t.Field("mIntParam", &LuaParamBehaviour::mIntParam).Field("mStrParam", &LuaParamBehaviour::mStrParam);
})

}  // namespace view

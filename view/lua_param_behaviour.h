#pragma once
// An integer and a text that a view template sets for the scripts. Main thread only.

#include <cstdint>
#include <string>

#include "engine/component.h"
#include "engine/type_registry.h"

namespace view {

class LuaParamBehaviour : public engine::Component {
    ENGINE_TYPE(LuaParamBehaviour, engine::Component)
public:
    int32_t mIntParam = 0;
    std::string mStrParam;
};

}  // namespace view

#pragma once
// The log console's component. It holds the Lua world it reports on. Main thread only.

#include <memory>

#include "engine/component.h"
#include "engine/type_registry.h"

namespace script {
class Env;
}

namespace host {

class TestLog : public engine::Component {
    ENGINE_TYPE(TestLog, engine::Component)
public:
    std::shared_ptr<script::Env> LuaState;
};

}  // namespace host

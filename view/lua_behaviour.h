#pragma once
// The component through which a view forwards its pointer and UI events to Lua. The forwarding comes
// with the event-forwarding work; the restart already clears the host's instance. Main thread only.

#include "engine/component.h"
#include "engine/type_registry.h"

namespace view {

class LuaBehaviour : public engine::Component {
    ENGINE_TYPE(LuaBehaviour, engine::Component)
public:
    // Releases every Lua function this component holds.
    void ClearAllLuaFunction() {}
};

}  // namespace view

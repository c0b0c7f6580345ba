#pragma once
// The timer service Lua runs its timers on (the host's instance is Main's Timer and the Lua global
// Timer). Its timers come with the timer-service work; the restart already clears it. Main thread only.

#include "engine/component.h"
#include "engine/type_registry.h"

namespace scriptutil {

class TimerManager : public engine::Component {
    ENGINE_TYPE(TimerManager, engine::Component)
public:
    // Releases every Lua function the service holds and drops its timers.
    void ClearAllLuaFunction() {}
};

}  // namespace scriptutil

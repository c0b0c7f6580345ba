/*
 * Registers TimerInfo and TimerManager with a Lua environment by giving member pointers to the
 * binding templates, so a script's call or field access reaches the C++ member with no wrapper
 * from here in between. The strings are the names scripts use, so changing one breaks the scripts
 * that use it.
 */
#include "scriptutil/timer_manager_bind.h"

#include "script/bind.h"
#include "scriptutil/timer_manager.h"

namespace scriptutil {

void BindTimerManager(script::Env& env) {
    // Nothing hands a record to Lua, but Lua may make and fill one.
    script::Class<TimerInfo>(env, "TimerInfo")
        .Constructor<>()
        .Property("loopnumber", &TimerInfo::loopnumber)
        .Property("paused", &TimerInfo::paused)
        .Property("release", &TimerInfo::release)
        .Property("interval", &TimerInfo::interval)
        .Property("time", &TimerInfo::time)
        .Property("id", &TimerInfo::id)
        .Property("function", &TimerInfo::function)
        .Property("Endfunction", &TimerInfo::Endfunction);

    // AddTimerEvent's defaults fill its last two parameters: an empty function reference and 1.
    script::Class<TimerManager>(env, "TimerManager")
        .Method("AddTimerEvent", &TimerManager::AddTimerEvent, script::Defaults(script::LuaFunctionRef{}, int32_t{1}))
        .Method("PlayPausedTimer", &TimerManager::PlayPausedTimer)
        .Method("PlayPausedAllTimer", &TimerManager::PlayPausedAllTimer)
        .Method("ResetTimerLoop", &TimerManager::ResetTimerLoop)
        .Method("ResetTimerTime", &TimerManager::ResetTimerTime)
        .Method("StopTimer", &TimerManager::StopTimer)
        .Method("StopAllTimer", &TimerManager::StopAllTimer)
        .Method("ClearAllLuaFunction", &TimerManager::ClearAllLuaFunction);
}

}  // namespace scriptutil

#pragma once
// The timer service's Lua surface: the methods of TimerManager (Timer:AddTimerEvent(...)) and the
// TimerInfo record. Called once for each new Lua world. Main thread only.

namespace script {
class Env;
}

namespace scriptutil {

void BindTimerManager(script::Env& env);

}  // namespace scriptutil

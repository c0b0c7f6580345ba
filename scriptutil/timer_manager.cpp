#include "scriptutil/timer_manager.h"

namespace scriptutil {

ENGINE_DEFINE_TYPE(TimerManager, "TimerManager", [](engine::TypeBuilder<TimerManager>&) {})

}  // namespace scriptutil

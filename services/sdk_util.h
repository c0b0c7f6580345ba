#pragma once
// State the SDK relays share with the host: the Lua world they call into and the support SDK's unread
// count. The relays themselves come with their own work. Main thread, except AIHelpCount (atomic).

#include <atomic>
#include <cstdint>
#include <memory>

namespace script {
class Env;
}

namespace services {

class SDKUtil {
public:
    // The world of the last Init; kept (disposed) through a restart until the next Init replaces it.
    static inline std::shared_ptr<script::Env> LuaState;
    static inline std::atomic<int32_t> AIHelpCount{0};
};

}  // namespace services

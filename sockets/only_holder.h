#pragma once
// Whether a shared_ptr is the one reference to its object, ordered after every other holder's last use
// of it: what a cache must know before it writes into an object it hands out again.

#include <atomic>
#include <memory>

namespace Talvern::Net {

template <typename T>
bool OnlyHolder(const std::shared_ptr<T>& p) {
    if (p.use_count() != 1) return false;
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer models no fences; this library's increment of the count acquires.
    return std::shared_ptr<T>(p).use_count() == 2;
#else
    // The count was last lowered by a releasing decrement.
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
#endif
}

}  // namespace Talvern::Net

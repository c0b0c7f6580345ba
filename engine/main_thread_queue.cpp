/*
 * Swaps the pending list out under the lock and runs it unlocked, so work can itself call Post
 * without deadlock.
 */
#include "engine/main_thread_queue.h"

#include "engine/log.h"

namespace engine {

void MainThreadQueue::Post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
}

void MainThreadQueue::Drain() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        work.swap(pending_);
    }
    for (auto& w : work) {
        try {
            w();
        } catch (...) {
            // One failing item is reported and the rest still run.
            ReportUnhandledException(std::current_exception());
        }
    }
}

size_t MainThreadQueue::Pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

}  // namespace engine

#pragma once
// An auto-resetting event: Set wakes one wait (or the next one), which clears it again.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Talvern::Net {

class AutoResetEvent {
public:
    void Set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        cv_.notify_one();
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    // True when set within the time (then cleared); ms <= 0 waits for ever.
    bool WaitOne(int ms) {
        std::unique_lock lock(mutex_);
        if (ms <= 0)
            cv_.wait(lock, [&] { return set_; });
        else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return set_; }))
            return false;
        set_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace Talvern::Net

namespace Talvern::Net {

// A manual-resetting event: Set wakes every wait and stays set until Reset.
class ManualResetEvent {
public:
    void Set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        cv_.notify_all();
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool IsSet() {
        std::lock_guard lock(mutex_);
        return set_;
    }
    // True when set within the time; ms <= 0 waits for ever.
    bool WaitOne(int ms) {
        std::unique_lock lock(mutex_);
        if (ms <= 0) {
            cv_.wait(lock, [&] { return set_; });
            return true;
        }
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace Talvern::Net

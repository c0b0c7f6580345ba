#pragma once
// The library's spin lock. `LockParam` is the lock word; `LockWait` takes it for one region and gives
// it back when disposed (or destroyed). No owner, no queue, no fairness, not re-entrant: a thread that
// takes a lock it already holds waits forever. Any thread may release. Waiters spin briefly, then
// sleep `sleepInterval` ms between tries (a negative interval counts as 0).

#include <atomic>
#include <cstdint>
#include <memory>

#include "sockets/disposable.h"

namespace Talvern::Net {

class LockParam {
public:
    LockParam() = default;
    LockParam(const LockParam&) = delete;
    LockParam& operator=(const LockParam&) = delete;

    std::atomic<std::int32_t> signal{0};         // 0 free, 1 taken
    std::atomic<std::int32_t> sleepInterval{1};  // ms between tries
    // How a waiting Take sleeps its interval (tests record it here); none: the thread sleeps.
    void (*sleeper)(std::int32_t ms) = nullptr;

    // Lock primitives that LockWait uses; exposed for code that cannot hold a LockWait in scope.
    bool TryTake();
    void Take();
    void Release();
};

class LockWait final : public IDisposable {
public:
    explicit LockWait(LockParam& param);
    // Keeps a shared lock word alive for as long as the wait holds it (the script surface uses this).
    explicit LockWait(std::shared_ptr<LockParam> param);
    ~LockWait() override;
    LockWait(const LockWait&) = delete;
    LockWait& operator=(const LockWait&) = delete;

    // Releases the lock; later calls do nothing, so a second Dispose never frees another holder's lock.
    void Dispose() override;

    LockParam* _param = nullptr;

private:
    std::shared_ptr<LockParam> keepAlive_;
    bool released_ = false;
};

}  // namespace Talvern::Net

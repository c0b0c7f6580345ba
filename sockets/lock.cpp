/*
 * Taking the lock moves an atomic word from 0 to 1 with acquire order, and giving it back stores 0
 * with release order, so what one holder wrote is visible to the next. LockWait ties the two to a
 * scope.
 */
#include "sockets/lock.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace Talvern::Net {
namespace {

// A short pure spin before the first sleep: most locked regions last well under a microsecond.
constexpr int kSpinTries = 64;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

bool LockParam::TryTake() {
    std::int32_t expected = 0;
    return signal.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void LockParam::Take() {
    for (int i = 0; i < kSpinTries; ++i) {
        // The plain load comes first so that waiters watch the word cheaply and try the exchange,
        // which claims the cache line, when it looks free.
        if (signal.load(std::memory_order_relaxed) == 0 && TryTake()) return;
        CpuRelax();
    }
    while (!TryTake()) {
        // Read anew in each round, so a changed interval also reaches threads already waiting.
        const std::int32_t ms = sleepInterval.load(std::memory_order_relaxed);
        if (ms > 0 && sleeper)
            sleeper(ms);
        else if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        else
            std::this_thread::yield();
    }
}

void LockParam::Release() { signal.exchange(0, std::memory_order_release); }

LockWait::LockWait(LockParam& param) : _param(&param) { _param->Take(); }

// _param is declared before keepAlive_ and so is set first, while param still holds its pointer.
LockWait::LockWait(std::shared_ptr<LockParam> param) : _param(param.get()), keepAlive_(std::move(param)) {
    if (!_param) throw std::invalid_argument("LockWait needs a LockParam");
    _param->Take();
}

LockWait::~LockWait() { Dispose(); }

void LockWait::Dispose() {
    if (released_) return;
    released_ = true;
    _param->Release();
}

}  // namespace Talvern::Net

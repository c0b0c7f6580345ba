/*
 * Keeps a list of connection tokens and closes those that are unverified or idle too long.
 * TokenConnectionManager guards its list with lockParam, while PeriodicTimer runs Sweep on its own
 * thread every half period. Inserting or refreshing an entry sets what the next sweep compares,
 * and removal takes it out of the list. The timer's task holds the manager weakly, so the timer
 * does not keep it alive.
 */
#include "sockets/net_connection_token.h"

#include <algorithm>

namespace Talvern::Net {

// ---- NetConnectionToken

NetConnectionToken::NetConnectionToken(std::shared_ptr<SocketToken> sToken) : token_(std::move(sToken)) {
    // Without these two writes the entry would keep the earliest time and stay unverified, and the
    // next sweep would close it. The time comes from the system clock, not from a clock given to a
    // manager by SetClock.
    ConnectionTime(NetClock::now());
    verification_ = true;
}

std::shared_ptr<SocketToken> NetConnectionToken::Token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

void NetConnectionToken::Token(std::shared_ptr<SocketToken> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

std::int32_t NetConnectionToken::CompareTo(const NetConnectionToken& item) const {
    // Each token is copied under its own lock, one after the other. No two locks are held
    // together, so comparing a with b and b with a at once cannot deadlock.
    auto a = Token(), b = item.Token();
    // A token against none gives 1 - 0 = 1, none against a token gives -1, and two missing give 0.
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    return a->CompareTo(*b);
}

bool NetConnectionToken::Equals(const NetConnectionToken& other) const {
    auto a = Token(), b = other.Token();
    // A missing token equals nothing, not even another missing one, although CompareTo gives 0 for
    // that pair.
    return a && b && a->CompareTo(*b) == 0;
}

std::size_t NetConnectionToken::GetHashCode() const {
    auto t = Token();
    if (!t) return 0;
    return std::hash<std::int32_t>()(t->TokenId) | std::hash<const void*>()(t->TokenSocket.get());
}

// ---- PeriodicTimer

struct PeriodicTimer::State {
    // Shared by the timer and its thread, so a detached thread can still lock the mutex after the
    // timer is gone. The mutex guards every field below.
    std::mutex mutex;
    std::condition_variable cv;
    bool quit = false;
    bool running = false;
    std::chrono::steady_clock::time_point next;
    std::chrono::milliseconds period{0};
    // Raised by Change and Stop, so that a wait begun under the old schedule can tell it is out of
    // date.
    std::uint64_t generation = 0;
};

PeriodicTimer::PeriodicTimer(std::function<void()> task) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, task = std::move(task)] {
        std::unique_lock lock(state->mutex);
        while (!state->quit) {
            if (!state->running) {
                state->cv.wait(lock);
                continue;
            }
            const auto generation = state->generation;
            // The task runs only on a real time-out of the current schedule. A notification, a
            // spurious wake-up, or a Change made just as the wait expired goes back to the top,
            // where the flags and the due time are read again.
            if (state->cv.wait_until(lock, state->next) == std::cv_status::no_timeout || state->quit ||
                generation != state->generation || !state->running || std::chrono::steady_clock::now() < state->next)
                continue;
            // Counted from the planned time, so delays do not add up. With a 30 s period, a task
            // that starts at 30 and ends at 95 is followed at once by the runs due at 60 and 90,
            // then one at 120. It is set before unlocking, so a Change made during the task is not
            // overwritten.
            state->next += state->period;
            // The task runs unlocked, so it may call Change or Stop, or destroy the timer.
            lock.unlock();
            task();
            lock.lock();
        }
    });
}

PeriodicTimer::~PeriodicTimer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
        state_->cv.notify_all();
    }
    // A thread cannot join itself. This happens when a sweep holds the last reference to the
    // manager and so destroys the timer on its own thread. Otherwise the join waits for a running
    // task, so the caller must hold no lock that the task needs.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // dropped by its own task: the thread ends as soon as the task returns
    else
        thread_.join();
}

void PeriodicTimer::Change(std::chrono::milliseconds due, std::chrono::milliseconds period) {
    std::lock_guard lock(state_->mutex);
    state_->running = true;
    state_->next = std::chrono::steady_clock::now() + due;
    state_->period = period;
    ++state_->generation;
    state_->cv.notify_all();
}

// Prevents further runs but does not wait for one already in progress.
void PeriodicTimer::Stop() {
    std::lock_guard lock(state_->mutex);
    state_->running = false;
    ++state_->generation;
    state_->cv.notify_all();
}

// ---- TokenConnectionManager

namespace {
// Values of 2 and less, negative ones included, give 2, while 3 stays 3. Larger ones are capped to
// fit 32 bits.
std::int32_t EffectivePeriod(std::int64_t period) {
    return period < 3 ? 2 : static_cast<std::int32_t>(std::min<std::int64_t>(period, INT32_MAX));
}
bool Matches(const std::shared_ptr<NetConnectionToken>& entry, const SocketToken& sToken) {
    auto t = entry->Token();
    return t && t->CompareTo(sToken) == 0;
}
}  // namespace

std::shared_ptr<TokenConnectionManager> TokenConnectionManager::Create(std::int64_t period) {
    auto m = std::make_shared<TokenConnectionManager>(Private{}, period);
    // The weak pointer needs a finished shared object, which is why the timer is made here and not
    // in the constructor. The timer starts idle, so no sweep runs before Restart.
    std::weak_ptr<TokenConnectionManager> weak = m;
    m->timeoutThreading = std::make_unique<PeriodicTimer>([weak] {
        if (auto self = weak.lock()) self->Sweep();
    });
    m->Restart();
    return m;
}

TokenConnectionManager::TokenConnectionManager(Private, std::int64_t period) : period_(EffectivePeriod(period)) {}

TokenConnectionManager::~TokenConnectionManager() = default;  // the timer stops with it

void TokenConnectionManager::Restart() {
    // Widened to 64 bits before multiplying, since the largest period times 1000 overflows 32
    // bits. Halving after the conversion keeps odd periods exact: 3 s gives 1500 ms.
    const std::chrono::milliseconds half(static_cast<std::int64_t>(period_.load()) * 1000 / 2);
    timeoutThreading->Change(half, half);
}

void TokenConnectionManager::TimerEnable(bool isContinue) {
    if (isContinue)
        Restart();
    else
        timeoutThreading->Stop();
}

void TokenConnectionManager::TimeoutChange(std::int64_t period) {
    // Stored first, because Restart reads it.
    period_ = EffectivePeriod(period);
    Restart();
}

void TokenConnectionManager::SetClock(std::function<NetClock::time_point()> clock) {
    std::lock_guard lock(clockMutex_);
    clock_ = std::move(clock);
}

NetClock::time_point TokenConnectionManager::Now() const {
    std::lock_guard lock(clockMutex_);
    // The clock runs under clockMutex_, so it must not call back into SetClock or anything here
    // that reads the time.
    return clock_ ? clock_() : NetClock::now();
}

std::shared_ptr<NetConnectionToken> TokenConnectionManager::GetTopToken() {
    LockWait wait(lockParam);
    return list.empty() ? nullptr : list.front();
}

std::vector<std::shared_ptr<NetConnectionToken>> TokenConnectionManager::Snapshot() {
    LockWait wait(lockParam);
    return {list.begin(), list.end()};
}

void TokenConnectionManager::InsertToken(std::shared_ptr<NetConnectionToken> ncToken) {
    if (!ncToken) throw std::invalid_argument("InsertToken needs a connection token");
    LockWait wait(lockParam);
    list.push_back(std::move(ncToken));
    // A copy of the size, so Count can be read without taking the list's lock. Each change to the
    // list must update it before unlocking.
    count_ = static_cast<std::int32_t>(list.size());
}

bool TokenConnectionManager::RemoveToken(const std::shared_ptr<NetConnectionToken>& ncToken, bool isClose) {
    if (!ncToken) return false;
    LockWait wait(lockParam);
    auto token = ncToken->Token();
    // Closes the token even if no entry matches. The result tells only whether an entry was
    // removed.
    if (isClose && token) token->Close();  // never completes inline: no callback runs under the lock
    auto it = token ? std::find_if(list.begin(), list.end(), [&](auto& e) { return Matches(e, *token); })
                    : std::find(list.begin(), list.end(), ncToken);  // without a token: that same entry
    if (it == list.end()) return false;
    list.erase(it);
    count_ = static_cast<std::int32_t>(list.size());
    return true;
}

bool TokenConnectionManager::RemoveToken(const std::shared_ptr<SocketToken>& sToken) {
    if (!sToken) return false;
    LockWait wait(lockParam);
    // Removes the first match and leaves the connection open.
    auto it = std::find_if(list.begin(), list.end(), [&](auto& e) { return Matches(e, *sToken); });
    if (it == list.end()) return false;
    list.erase(it);
    count_ = static_cast<std::int32_t>(list.size());
    return true;
}

std::shared_ptr<NetConnectionToken> TokenConnectionManager::GetTokenById(std::int32_t Id) {
    LockWait wait(lockParam);
    for (auto& e : list)
        if (auto t = e->Token(); t && t->TokenId == Id) return e;
    return nullptr;
}

std::shared_ptr<NetConnectionToken> TokenConnectionManager::GetTokenBySocketToken(const std::shared_ptr<SocketToken>& sToken) {
    if (!sToken) return nullptr;
    LockWait wait(lockParam);
    for (auto& e : list)
        if (Matches(e, *sToken)) return e;
    return nullptr;
}

void TokenConnectionManager::Clear(bool isClose) {
    LockWait wait(lockParam);
    while (!list.empty()) {
        auto e = std::move(list.front());
        list.pop_front();
        if (isClose)
            if (auto t = e->Token()) t->Close();
    }
    count_ = 0;
}

bool TokenConnectionManager::RefreshConnectionToken(const std::shared_ptr<SocketToken>& sToken) {
    if (!sToken) return false;
    // Read before the list is locked, here and in Sweep, so the clock's lock and the list's lock
    // are never nested.
    const auto now = Now();
    LockWait wait(lockParam);
    for (auto& e : list)
        if (Matches(e, *sToken)) {
            e->ConnectionTime(now);
            return true;
        }
    return false;
}

void TokenConnectionManager::Sweep() {
    const auto now = Now();
    // Idle for at least the time-out: compared as time points, so the earliest date cannot overflow.
    const auto limit = now - std::chrono::seconds(connectionTimeout_.load());
    LockWait wait(lockParam);
    for (auto it = list.begin(); it != list.end();) {
        const auto& e = *it;
        // With a time-out of 60 s and now at 12:00:00 the limit is 11:59:00: an entry last
        // refreshed at 11:59:00 goes, one at 11:59:01 stays. Refreshing does not help an
        // unverified entry.
        const bool expired = !e->Verification() || e->ConnectionTime() <= limit;
        if (!expired) {
            ++it;
            continue;
        }
        if (auto t = e->Token()) t->Close();
        // Ends the life of the list node that e refers to, so e must not be used after this.
        it = list.erase(it);
    }
    count_ = static_cast<std::int32_t>(list.size());
}

}  // namespace Talvern::Net

#pragma once
// A locked first-in first-out queue of reusable items (socket arguments or socket tokens), with the
// wait-for-a-free-one rule that paces every send. Library-internal; any thread may call. The lock is
// held only around queue operations: GetEmptyWait sleeps outside it, and closing or disposing items
// happens after they have left the queue.
//
// With SetSlots, each caller place (an I/O loop) may also keep one item aside in a slot of its own
// cache line: an item given back and taken again on the same loop then touches neither the queue nor
// its lock, which every loop would otherwise write for each item. Slot items are free items like the
// others: counted, taken by any Get when the queue is empty, and emptied by the clears.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "sockets/io/socket_argument.h"
#include "sockets/sizes.h"
#include "sockets/socket_token.h"

namespace Talvern::Net {

// How GetEmptyWait sleeps between passes; tests put a recorder here.
using WaitSleeper = std::function<void(std::chrono::milliseconds)>;

template <typename T>
class SocketTokenManager {
public:
    using Item = std::shared_ptr<T>;

    // GetEmptyWait gives up after this many passes when not waiting for ever.
    static constexpr std::int32_t MaxWaitPasses = 16;

    explicit SocketTokenManager(std::int64_t capacity) : capacity(CheckSize(capacity, "token manager capacity")) {}
    SocketTokenManager(const SocketTokenManager&) = delete;
    SocketTokenManager& operator=(const SocketTokenManager&) = delete;

    // Items now free (queued or in slots), and the number the owner put in; both read without the lock.
    std::int32_t Count() const {
        std::int32_t n = count_.load(std::memory_order_seq_cst);
        for (std::size_t i = 0; i < slotCount_; ++i)
            if (slots_[i].state.load(std::memory_order_seq_cst) == Full) ++n;
        return n;
    }
    std::int32_t Capacity() const { return capacity; }

    // Gives the manager `count` slots, numbered from 0; before any other use.
    void SetSlots(std::size_t count) {
        slots_ = std::make_unique<Slot[]>(count);
        slotCount_ = count;
    }

    // The item of `slot` if it holds one, else the oldest queued item, else one of another slot;
    // none when no item is free. Without a slot (-1, or a manager without slots): the queue first.
    Item Get(int slot = -1) {
        if (Item item = TakeSlot(slot)) return item;
        {
            std::lock_guard lock(mutex_);
            if (!collection.empty()) {
                Item item = std::move(collection.front());
                collection.pop_front();
                count_.store(static_cast<std::int32_t>(collection.size()), std::memory_order_release);
                return item;
            }
        }
        for (std::size_t i = 0; i < slotCount_; ++i)
            if (Item item = TakeSlot(static_cast<int>(i))) return item;
        return nullptr;
    }

    // Into `slot` when it is empty, else queued at the back; duplicates are not checked.
    void Set(Item item, int slot = -1) {
        if (slot >= 0 && static_cast<std::size_t>(slot) < slotCount_) {
            Slot& s = slots_[slot];
            int expected = Empty;
            if (s.state.compare_exchange_strong(expected, Busy, std::memory_order_acquire)) {
                s.item = std::move(item);
                // As the queue's count below: a GetEmptyWait about to sleep sees it or is woken.
                s.state.store(Full, std::memory_order_seq_cst);
                Wake();
                return;
            }
        }
        std::lock_guard lock(mutex_);
        collection.push_back(std::move(item));
        // Sequentially consistent with the sleeper count Wake reads: a GetEmptyWait about to sleep
        // either sees this item or is seen asleep.
        count_.store(static_cast<std::int32_t>(collection.size()), std::memory_order_seq_cst);
        Wake();
    }

    // Empties the queue; the items are dropped as they are.
    void Clear() { TakeAll(); }

    // Empties the queue and closes every item that is a socket token.
    void ClearToCloseToken() {
        for (auto& item : TakeAll()) {
            if constexpr (std::is_base_of_v<SocketToken, T>) {
                if (item) item->Close();
            }
        }
    }

    // Empties the queue and disposes every item that is a socket argument.
    void ClearToCloseArgs() {
        Wake();
        for (auto& item : TakeAll()) {
            if constexpr (std::is_base_of_v<SocketArgument, T>) {
                if (item) item->Dispose();
            }
        }
    }

    // Get, retried: without isWaitingFor at most 16 more passes sleeping 2, 3, … 17 s (152 s in all),
    // with it 1 s passes for as long as fun says yes. fun(pass) false gives up at once. None when it
    // gives up.
    Item GetEmptyWait(const std::function<bool(std::int32_t)>& fun, bool isWaitingFor) {
        if (!fun) throw std::invalid_argument("GetEmptyWait needs a go-on test");
        std::int32_t i = 1;
        for (;;) {
            if (Item item = Get()) return item;
            if (!isWaitingFor) {
                if (i > MaxWaitPasses) return nullptr;
                ++i;
            }
            if (!fun(i)) return nullptr;
            Sleep(std::chrono::milliseconds(static_cast<std::int64_t>(i) * 1000));
        }
    }

    void SetSleeper(WaitSleeper sleeper) { sleeper_ = std::move(sleeper); }

    // Ends the sleep of every GetEmptyWait now between passes, so that it asks its go-on test again
    // (an item came back, the connection ended, the owner stopped).
    void Wake() {
        if (sleeping_.load(std::memory_order_seq_cst) == 0) return;
        {
            std::lock_guard lock(wakeMutex_);
            ++wakes_;
        }
        wakeCv_.notify_all();
    }

    std::deque<Item> collection;
    const std::int32_t capacity;

private:
    std::deque<Item> TakeAll() {
        std::deque<Item> items;
        {
            std::lock_guard lock(mutex_);
            items.swap(collection);
            count_.store(0, std::memory_order_release);
        }
        for (std::size_t i = 0; i < slotCount_; ++i)
            if (Item item = TakeSlot(static_cast<int>(i))) items.push_back(std::move(item));
        return items;
    }

    enum SlotState : int { Empty, Busy, Full };
    // Its own cache line: written by its loop only, but for takes when the queue runs dry.
    struct alignas(64) Slot {
        std::atomic<int> state{Empty};
        Item item;
    };

    Item TakeSlot(int slot) {
        if (slot < 0 || static_cast<std::size_t>(slot) >= slotCount_) return nullptr;
        Slot& s = slots_[slot];
        int expected = Full;
        if (!s.state.compare_exchange_strong(expected, Busy, std::memory_order_acquire)) return nullptr;
        Item item = std::move(s.item);
        s.state.store(Empty, std::memory_order_release);
        return item;
    }

    void Sleep(std::chrono::milliseconds duration) {
        if (sleeper_) {
            sleeper_(duration);
            return;
        }
        std::unique_lock lock(wakeMutex_);
        const std::uint64_t seen = wakes_;
        ++sleeping_;
        wakeCv_.wait_for(lock, duration, [&] { return wakes_ != seen || Count() > 0; });
        --sleeping_;
    }

    std::unique_ptr<Slot[]> slots_;
    std::size_t slotCount_ = 0;
    std::mutex mutex_;  // the queue; held for a push or a pop only
    std::atomic<std::int32_t> count_{0};
    std::atomic<std::int32_t> sleeping_{0};  // GetEmptyWaits between passes: only they need a Wake
    WaitSleeper sleeper_;
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    std::uint64_t wakes_ = 0;
};

}  // namespace Talvern::Net

#pragma once
// A multicast callback: any number of handlers, called in the order they were added. Assigning a
// handler replaces all others (as a script assigning a callback property expects). Handlers may be
// changed on one thread while another raises: a raise calls the handlers present when it began. An
// exception from a handler leaves the raise at that point and reaches the raiser.
//
// A delegate without handlers is told by an atomic flag, so raising it (and asking whether it is set)
// takes no lock: the I/O threads raise several per echoed message, most of them unset. A raiser that
// raises often may keep the list in a Cache of its own, taken again only after a change: its raises
// then write nothing the other raisers share.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Talvern::Net {

template <typename... Args>
class Delegate {
public:
    using Handler = std::function<void(Args...)>;

    Delegate() = default;
    Delegate(Handler handler) { Assign(std::move(handler)); }  // NOLINT: implicit, like assigning a function
    Delegate(const Delegate& other) { Swap(other.Snapshot()); }
    Delegate& operator=(const Delegate& other) {
        if (this != &other) Swap(other.Snapshot());
        return *this;
    }
    Delegate& operator=(Handler handler) {
        Assign(std::move(handler));
        return *this;
    }

    // Adds a handler after the others; returns a key for Remove.
    std::size_t Add(Handler handler) {
        if (!handler) return 0;
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<List>(handlers_ ? *handlers_ : List{});
        const std::size_t key = ++lastKey_;
        next->push_back({key, std::move(handler)});
        Publish(std::move(next));
        return key;
    }
    void Remove(std::size_t key) {
        std::lock_guard lock(mutex_);
        if (!handlers_) return;
        auto next = std::make_shared<List>();
        for (const auto& entry : *handlers_)
            if (entry.first != key) next->push_back(entry);
        Publish(next->empty() ? nullptr : std::move(next));
    }
    void Clear() { Swap(nullptr); }

    bool IsSet() const { return set_.load(std::memory_order_acquire); }
    explicit operator bool() const { return IsSet(); }
    std::size_t Count() const {
        auto list = Snapshot();
        return list ? list->size() : 0;
    }

    template <typename... CallArgs>
    void Invoke(CallArgs&&... args) const {
        auto list = Snapshot();
        if (!list) return;
        for (const auto& entry : *list) entry.second(args...);
    }
    // Invoke with arguments that cost something to make: make() runs once, and only when there is a
    // handler to call.
    template <typename Make>
    void InvokeWith(Make&& make) const {
        auto list = Snapshot();
        if (!list) return;
        const auto args = make();
        for (const auto& entry : *list) entry.second(args);
    }
    template <typename... CallArgs>
    void operator()(CallArgs&&... args) const {
        Invoke(std::forward<CallArgs>(args)...);
    }

private:
    using List = std::vector<std::pair<std::size_t, Handler>>;

public:
    // One raiser's copy of the handler list (one raise at a time per cache). It holds the handlers of
    // its last raise until its next raise after a change, or until it is reset or destroyed.
    class Cache {
    public:
        void Reset() {
            list_.reset();
            version_ = 0;
        }

    private:
        friend class Delegate;
        std::shared_ptr<const List> list_;
        std::uint64_t version_ = 0;  // of the delegate's list when list_ was taken; 0: none taken
    };

    // InvokeWith through the raiser's cache: a raise calls the handlers present when it began, as
    // the other raises do.
    template <typename Make>
    void InvokeWith(Cache& cache, Make&& make) const {
        if (!set_.load(std::memory_order_acquire)) {
            cache.Reset();
            return;
        }
        if (cache.version_ != version_.load(std::memory_order_acquire)) {
            std::shared_ptr<const List> old;
            {
                std::lock_guard lock(mutex_);
                old = std::exchange(cache.list_, handlers_);
                cache.version_ = version_.load(std::memory_order_relaxed);
            }
            // The replaced handlers go outside the lock: their captures may reach this delegate.
        }
        if (!cache.list_) return;
        const auto args = make();
        for (const auto& entry : *cache.list_) entry.second(args);
    }

private:

    std::shared_ptr<const List> Snapshot() const {
        if (!set_.load(std::memory_order_acquire)) return nullptr;
        std::lock_guard lock(mutex_);
        return handlers_;
    }
    void Swap(std::shared_ptr<const List> next) {
        std::lock_guard lock(mutex_);
        Publish(std::move(next));
    }
    // Under mutex_.
    void Publish(std::shared_ptr<const List> next) {
        handlers_ = std::move(next);
        version_.store(version_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        set_.store(static_cast<bool>(handlers_), std::memory_order_release);
    }
    void Assign(Handler handler) {
        if (!handler) {
            Clear();
            return;
        }
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<List>();
        next->push_back({++lastKey_, std::move(handler)});
        Publish(std::move(next));
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const List> handlers_;
    std::atomic<bool> set_{false};  // handlers_ is not empty
    std::atomic<std::uint64_t> version_{1};  // raised by every change of handlers_
    std::size_t lastKey_ = 0;
};

}  // namespace Talvern::Net

#pragma once
// A multicast callback: any number of handlers, called in the order they were added. Assigning a
// handler replaces all others (as a script assigning a callback property expects). Handlers may be
// changed on one thread while another raises: a raise calls the handlers present when it began. An
// exception from a handler leaves the raise at that point and reaches the raiser.

#include <cstddef>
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
    Delegate(const Delegate& other) : handlers_(other.Snapshot()) {}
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
        handlers_ = std::move(next);
        return key;
    }
    void Remove(std::size_t key) {
        std::lock_guard lock(mutex_);
        if (!handlers_) return;
        auto next = std::make_shared<List>();
        for (const auto& entry : *handlers_)
            if (entry.first != key) next->push_back(entry);
        handlers_ = next->empty() ? nullptr : std::move(next);
    }
    void Clear() { Swap(nullptr); }

    bool IsSet() const { return static_cast<bool>(Snapshot()); }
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
    template <typename... CallArgs>
    void operator()(CallArgs&&... args) const {
        Invoke(std::forward<CallArgs>(args)...);
    }

private:
    using List = std::vector<std::pair<std::size_t, Handler>>;

    std::shared_ptr<const List> Snapshot() const {
        std::lock_guard lock(mutex_);
        return handlers_;
    }
    void Swap(std::shared_ptr<const List> next) {
        std::lock_guard lock(mutex_);
        handlers_ = std::move(next);
    }
    void Assign(Handler handler) {
        if (!handler) {
            Clear();
            return;
        }
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<List>();
        next->push_back({++lastKey_, std::move(handler)});
        handlers_ = std::move(next);
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const List> handlers_;
    std::size_t lastKey_ = 0;
};

}  // namespace Talvern::Net

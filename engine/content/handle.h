#pragma once
// Handles to the content system's asynchronous operations. Main thread only.
//
// An operation is valid from its start until it is released; its status, result and download figures stay
// readable after the release (IsValid() is then false), so a screen that polls a handle never reads freed
// state. Completion callbacks run on the main thread from the content system's per-frame poll, never inside
// the call that started the operation or attached the callback.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/value.h"

namespace engine::content {

class ContentSystem;

enum class AsyncOperationStatus { None, Succeeded, Failed };
const char* StatusName(AsyncOperationStatus status);

struct DownloadStatus {
    int64_t TotalBytes = 0;
    int64_t DownloadedBytes = 0;
    bool IsDone = false;
    float Percent() const {
        if (IsDone) return 1.0f;
        return TotalBytes > 0 ? static_cast<float>(static_cast<double>(DownloadedBytes) / TotalBytes) : 0.0f;
    }
};

class OperationHandle;

namespace detail {
struct Operation {
    ContentSystem* system = nullptr;  // null once the system is gone
    int64_t id = 0;
    std::string description;          // "LoadAsset Assets/x.lua", for messages
    bool valid = true;
    bool done = false;
    bool queued = false;              // its callbacks wait for the next poll
    AsyncOperationStatus status = AsyncOperationStatus::None;
    std::string error;
    Value value;                      // objects, lists of objects, texts, integers
    std::any result;                  // results that are not values (locations, records)
    std::function<DownloadStatus()> downloadStatus;  // live figures while running
    DownloadStatus finalDownload;
    std::vector<std::function<void(const OperationHandle&)>> callbacks;
    std::function<void()> onRelease;  // gives back what the result holds
    std::function<void()> onCancel;
};
}  // namespace detail

// The untyped handle; copies share one operation.
class OperationHandle {
public:
    OperationHandle() = default;
    explicit OperationHandle(std::shared_ptr<detail::Operation> op) : op_(std::move(op)) {}

    bool IsValid() const { return op_ && op_->valid; }
    bool IsDone() const { return !op_ || op_->done; }
    AsyncOperationStatus Status() const { return op_ ? op_->status : AsyncOperationStatus::None; }
    // The failure's text; empty unless the status is Failed.
    const std::string& OperationException() const;
    float PercentComplete() const;
    DownloadStatus GetDownloadStatus() const;
    // The result as a value: an object, a list of objects, a list of texts or an integer; null otherwise.
    const Value& ResultValue() const;
    const std::string& description() const;
    int64_t id() const { return op_ ? op_->id : 0; }

    // Called once on completion (from a later poll when already done). Nothing is called after a release.
    void Completed(std::function<void(const OperationHandle&)> callback) const;
    // Gives back what the operation holds (assets, an instance); a second release does nothing.
    void Release() const;

    bool operator==(const OperationHandle& o) const { return op_ == o.op_; }
    const std::shared_ptr<detail::Operation>& operation() const { return op_; }

protected:
    std::shared_ptr<detail::Operation> op_;
};

// A handle whose result has the type T: an object pointer (T*), a list of object pointers, or a plain type.
template <typename T>
class AsyncHandle : public OperationHandle {
public:
    AsyncHandle() = default;
    explicit AsyncHandle(std::shared_ptr<detail::Operation> op) : OperationHandle(std::move(op)) {}
    explicit AsyncHandle(const OperationHandle& h) : OperationHandle(h.operation()) {}

    // The result, or an empty T while running, after a failure, or once the objects are gone.
    T Result() const;

    void Completed(std::function<void(const AsyncHandle<T>&)> callback) const {
        if (!callback) return;
        OperationHandle::Completed([callback = std::move(callback)](const OperationHandle& h) {
            callback(AsyncHandle<T>(h));
        });
    }
};

namespace detail {
template <typename T>
struct IsObjectPointer : std::false_type {};
template <typename U>
struct IsObjectPointer<U*> : std::is_base_of<Object, U> {};
template <typename T>
struct IsObjectList : std::false_type {};
template <typename U>
struct IsObjectList<std::vector<U*>> : std::is_base_of<Object, U> {};
}  // namespace detail

template <typename T>
T AsyncHandle<T>::Result() const {
    if (!op_ || op_->status != AsyncOperationStatus::Succeeded) return T{};
    if constexpr (detail::IsObjectPointer<T>::value) {
        return dynamic_cast<T>(op_->value.AsObject());
    } else if constexpr (detail::IsObjectList<T>::value) {
        T out;
        if (op_->value.kind() != ValueKind::List) return out;
        for (const auto& v : op_->value.AsList())
            out.push_back(dynamic_cast<typename T::value_type>(v.AsObject()));
        return out;
    } else {
        if (const T* r = std::any_cast<T>(&op_->result)) return *r;
        return T{};
    }
}

}  // namespace engine::content

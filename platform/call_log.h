#pragma once
// One ordered log of every call the host makes into the phone's SDKs (and of the SDKs' callbacks), so
// tests can check calls and their order across SDKs. It keeps the newest `capacity` entries, so a
// long-running host does not grow it for ever. Thread-safe.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class CallLog {
public:
    static constexpr size_t kDefaultCapacity = 10000;
    explicit CallLog(size_t capacity = kDefaultCapacity) : capacity_(capacity > 0 ? capacity : 1) {}

    void Record(std::string entry);
    // Entries let go to stay within the capacity, oldest first.
    size_t dropped() const;
    std::vector<std::string> Entries() const;
    // Entries that start with prefix, in order.
    std::vector<std::string> Matching(std::string_view prefix) const;
    size_t Count(std::string_view entry) const;
    bool Contains(std::string_view entry) const { return Count(entry) > 0; }
    void Clear();

private:
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<std::string> entries_;
    size_t dropped_ = 0;
};

}  // namespace platform

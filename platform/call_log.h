#pragma once
// One ordered log of every call the host makes into the phone's SDKs (and of the SDKs' callbacks), so
// tests can check calls and their order across SDKs. Thread-safe.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class CallLog {
public:
    void Record(std::string entry);
    std::vector<std::string> Entries() const;
    // Entries that start with prefix, in order.
    std::vector<std::string> Matching(std::string_view prefix) const;
    size_t Count(std::string_view entry) const;
    bool Contains(std::string_view entry) const { return Count(entry) > 0; }
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

}  // namespace platform

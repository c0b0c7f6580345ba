/*
 * Keeps a bounded first-in, first-out log of text entries. The methods here hold the one mutex for
 * their whole body, and queries return copies, which stay valid while other threads record.
 */
#include "platform/call_log.h"

#include <algorithm>

namespace platform {

void CallLog::Record(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    // Capacity is at least 1, so the entry just added is never the one dropped.
    if (entries_.size() > capacity_) {
        entries_.pop_front();
        ++dropped_;
    }
}

size_t CallLog::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::vector<std::string> CallLog::Entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

std::vector<std::string> CallLog::Matching(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& e : entries_)
        if (std::string_view(e).substr(0, prefix.size()) == prefix) out.push_back(e);
    return out;
}

size_t CallLog::Count(std::string_view entry) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(entries_.begin(), entries_.end(), entry));
}

void CallLog::Clear() {
    std::lock_guard lock(mutex_);
    // dropped_ keeps its count.
    entries_.clear();
}

}  // namespace platform

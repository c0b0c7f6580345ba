#pragma once
// Compiled chunks kept across starts in one file of the persistent data folder, so a start loads the
// dump of a script instead of parsing its text again. An entry is keyed by its chunk name and a hash of
// the exact text it was compiled from: a binary chunk is only ever taken from here, and only for the
// text that made it, so a changed script is compiled again. The index and every entry carry a checksum;
// a damaged file reads as empty and a damaged entry as missing, and both are rebuilt at the next write.
// Main thread only; the file itself is written on a thread of its own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace script {

class ChunkCache {
public:
    // Reads the file at once; a missing or bad file gives an empty cache. An empty path keeps nothing.
    explicit ChunkCache(std::filesystem::path file);
    // Waits for a write under way.
    ~ChunkCache();
    ChunkCache(const ChunkCache&) = delete;
    ChunkCache& operator=(const ChunkCache&) = delete;

    static uint64_t HashText(std::string_view text);

    // The dump compiled from text of this hash and size under this chunk name; empty when there is none.
    // The view lives until the next Add or Reject of that name.
    std::string_view Find(std::string_view chunkName, uint64_t textHash, size_t textSize);
    // A chunk from Find that Lua refused: it counts as a miss and is not written again.
    void Reject(std::string_view chunkName);
    void Add(std::string chunkName, uint64_t textHash, size_t textSize, std::string chunk);
    // When anything was added since the last save: writes the entries found or added since the cache was
    // opened (so entries no start asked for leave the file). Nothing is written otherwise.
    void Save();
    void WaitForWrite();

    const std::filesystem::path& file() const { return file_; }
    // Chunks handed out by Find (refused ones excluded), and lookups that found nothing usable.
    int64_t hits() const { return hits_; }
    int64_t misses() const { return misses_; }
    // Entries of the file as read (bad index: 0).
    size_t storedCount() const { return records_.size(); }

private:
    struct Record {
        uint64_t nameHash;
        uint64_t textHash;
        uint64_t checksum;
        uint32_t textSize;
        uint32_t nameOffset;
        uint32_t nameSize;
        uint32_t chunkOffset;
        uint32_t chunkSize;
        uint32_t reserved;
    };
    struct Added {
        uint64_t textHash;
        size_t textSize;
        std::string chunk;
    };
    enum State : uint8_t { Unchecked, Good, Bad };
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    void Open();
    std::string_view NameOf(const Record& r) const;
    std::string_view ChunkOf(const Record& r) const;
    // The record of this name, or nullptr.
    Record* RecordOf(std::string_view chunkName, uint64_t nameHash);
    std::string Build() const;

    std::filesystem::path file_;
    std::string bytes_;  // the file as read
    std::vector<Record> records_;
    std::vector<State> state_;
    std::vector<uint8_t> used_;
    std::unordered_map<std::string, Added, NameHash, std::equal_to<>> added_;
    bool dirty_ = false;
    int64_t hits_ = 0;
    int64_t misses_ = 0;
    std::thread writer_;
};

}  // namespace script

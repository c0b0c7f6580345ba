/*
 * Keeps compiled Lua chunks in one file and hands them back by chunk name, text hash and text
 * size. The constructor reads the whole file into bytes_ and copies its index into records_;
 * state_ and used_ run parallel to records_. Find looks in added_, which holds this run's
 * compiles, before the records read from the file, and marks the records it gives out as used.
 * Save lets Build lay out the used and added entries as a new file image, which a thread then
 * writes. The image is complete before the thread starts, so that thread shares no members with
 * the main one.
 */
#include "script/chunk_cache.h"

#include <algorithm>
#include <cstring>

#include "engine/file_io.h"
#include "engine/log.h"
#include "script/lua.h"

namespace script {

namespace {

// The file: a header, the index sorted by name hash, then names and chunks. Native byte order: the file
// never leaves the device that wrote it.
constexpr char kMagic[8] = {'R', 'H', 'C', 'H', 'U', 'N', 'K', '1'};
constexpr size_t kHeaderSize = 32;  // magic, count, reserved, format tag, index checksum
// Beyond this the file is not written: offsets are 32-bit, and a start reads it whole.
constexpr size_t kMaxFileSize = size_t{256} << 20;

// The copy lets p have any alignment.
inline uint64_t Read64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Multiplies to the full 128 bits and folds the upper half into the lower, so the high bits of the
// product count too.
inline uint64_t Mix(uint64_t a, uint64_t b) {
    unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
}

constexpr uint64_t kK0 = 0xa0761d6478bd642full, kK1 = 0xe7037ed1a0b428dbull, kK2 = 0x8ebc6af09c88c6e3ull;

// 16 bytes per multiply; enough to tell texts and damaged bytes apart, not meant against an adversary
// (a binary chunk only ever comes from our own file, whatever the content holds).
uint64_t Hash(const void* data, size_t n, uint64_t seed) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint64_t h = seed ^ Mix(n ^ kK0, kK1);
    while (n >= 16) {
        h = Mix(Read64(p) ^ kK1, Read64(p + 8) ^ h ^ kK2) ^ h;
        p += 16;
        n -= 16;
    }
    // Fewer than 16 bytes are left: a takes up to 8 and b the rest. A text of 28 bytes takes one
    // round above, then 8 bytes go to a and 4 to b; with 20 bytes, a gets 4 and b stays 0.
    uint64_t a = 0, b = 0;
    // An empty text may come with null data, which memcpy must not be given even for no bytes.
    if (n) std::memcpy(&a, p, std::min<size_t>(n, 8));
    if (n > 8) std::memcpy(&b, p + 8, n - 8);
    h = Mix(a ^ kK1 ^ n, b ^ h ^ kK2) ^ h;
    return Mix(h ^ kK0, h ^ kK2);
}

uint64_t HashName(std::string_view name) { return Hash(name.data(), name.size(), 0x6e616d65); }

// Covers the name and text an entry belongs to as well as the dump, but not its offsets, so Build
// can move an entry and keep its checksum.
uint64_t EntryChecksum(uint64_t nameHash, uint64_t textHash, uint32_t textSize, std::string_view chunk) {
    return Hash(chunk.data(), chunk.size(), nameHash ^ Mix(textHash ^ kK2, textSize ^ kK0));
}

// A dump from another Lua release or build shape is never offered to this one.
uint64_t FormatTag() {
    const std::string shape = std::string(LUA_RELEASE) + "/" + std::to_string(sizeof(lua_Integer)) + "/" +
                              std::to_string(sizeof(lua_Number)) + "/" + std::to_string(sizeof(void*));
    return Hash(shape.data(), shape.size(), 0x666d74);
}

template <typename T>
void Put(std::string& out, size_t at, const T& v) {
    std::memcpy(out.data() + at, &v, sizeof v);
}

}  // namespace

uint64_t ChunkCache::HashText(std::string_view text) { return Hash(text.data(), text.size(), 0x74657874); }

ChunkCache::ChunkCache(std::filesystem::path file) : file_(std::move(file)) {
    if (!file_.empty()) Open();
}

ChunkCache::~ChunkCache() { WaitForWrite(); }

void ChunkCache::WaitForWrite() {
    if (writer_.joinable()) writer_.join();
}

void ChunkCache::Open() {
    auto read = engine::ReadFile(file_);
    if (!read) return;
    bytes_ = std::move(*read);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data());
    // Three 8-byte and six 4-byte fields leave no padding, so records can be hashed and copied as
    // raw bytes.
    static_assert(sizeof(Record) == 48);
    bool good = bytes_.size() >= kHeaderSize && std::memcmp(p, kMagic, 8) == 0;
    uint32_t count = 0;
    if (good) {
        std::memcpy(&count, p + 8, 4);
        // The order matters: count is held against the file size before it decides how many bytes
        // are hashed. Dividing the size avoids a product that could overflow.
        good = Read64(p + 16) == FormatTag() && count <= (bytes_.size() - kHeaderSize) / sizeof(Record) &&
               Read64(p + 24) == Hash(p + kHeaderSize, count * sizeof(Record), count);
    }
    if (!good) {
        engine::LogWarning("the chunk cache {} is damaged or from another build: it is rebuilt", file_.string());
        bytes_.clear();
        bytes_.shrink_to_fit();
        return;
    }
    records_.resize(count);
    if (count) std::memcpy(records_.data(), p + kHeaderSize, count * sizeof(Record));
    state_.assign(count, Unchecked);
    used_.assign(count, 0);
}

std::string_view ChunkCache::NameOf(const Record& r) const {
    // Subtracting from the size, instead of adding offset and length, cannot wrap around. A range
    // outside the file gives an empty view.
    if (r.nameOffset > bytes_.size() || r.nameSize > bytes_.size() - r.nameOffset) return {};
    return std::string_view(bytes_).substr(r.nameOffset, r.nameSize);
}

std::string_view ChunkCache::ChunkOf(const Record& r) const {
    if (r.chunkOffset > bytes_.size() || r.chunkSize > bytes_.size() - r.chunkOffset) return {};
    return std::string_view(bytes_).substr(r.chunkOffset, r.chunkSize);
}

ChunkCache::Record* ChunkCache::RecordOf(std::string_view chunkName, uint64_t nameHash) {
    // Relies on the order Build sorts by. Names that share a hash lie next to each other, so the
    // loop compares the names themselves.
    auto it = std::lower_bound(records_.begin(), records_.end(), nameHash,
                               [](const Record& r, uint64_t h) { return r.nameHash < h; });
    for (; it != records_.end() && it->nameHash == nameHash; ++it)
        if (NameOf(*it) == chunkName) return &*it;
    return nullptr;
}

std::string_view ChunkCache::Find(std::string_view chunkName, uint64_t textHash, size_t textSize) {
    // A name compiled in this run hides its record from the file, even when the text asked for
    // differs from both.
    if (!added_.empty()) {
        auto it = added_.find(chunkName);
        if (it != added_.end()) {
            if (it->second.textHash == textHash && it->second.textSize == textSize) {
                ++hits_;
                return it->second.chunk;
            }
            ++misses_;
            return {};
        }
    }
    Record* r = records_.empty() ? nullptr : RecordOf(chunkName, HashName(chunkName));
    if (!r || r->textHash != textHash || r->textSize != textSize) {
        ++misses_;
        return {};
    }
    size_t i = static_cast<size_t>(r - records_.data());
    std::string_view chunk = ChunkOf(*r);
    // The dump is checked on its first lookup rather than at start, and the verdict is kept, so
    // later lookups skip the hashing.
    if (state_[i] == Unchecked)
        state_[i] = !chunk.empty() && EntryChecksum(r->nameHash, textHash, r->textSize, chunk) == r->checksum ? Good : Bad;
    if (state_[i] == Bad) {
        ++misses_;
        return {};
    }
    used_[i] = 1;
    ++hits_;
    return chunk;
}

void ChunkCache::Reject(std::string_view chunkName) {
    // Takes back the hit that Find counted, so this must follow a successful Find of the same
    // name.
    --hits_;
    ++misses_;
    if (auto it = added_.find(chunkName); it != added_.end()) {
        added_.erase(it);
        return;
    }
    if (Record* r = records_.empty() ? nullptr : RecordOf(chunkName, HashName(chunkName))) {
        size_t i = static_cast<size_t>(r - records_.data());
        state_[i] = Bad;
        used_[i] = 0;
    }
}

void ChunkCache::Add(std::string chunkName, uint64_t textHash, size_t textSize, std::string chunk) {
    // A record stores the text size in 32 bits; a longer text is not kept.
    if (file_.empty() || textSize > UINT32_MAX) return;
    added_.insert_or_assign(std::move(chunkName), Added{textHash, textSize, std::move(chunk)});
    dirty_ = true;
}

std::string ChunkCache::Build() const {
    struct Entry {
        Record record;
        std::string_view name, chunk;
    };
    std::vector<Entry> entries;
    entries.reserve(records_.size() + added_.size());
    for (size_t i = 0; i < records_.size(); ++i) {
        // A used record is already Good unless Reject turned it down, which clears both marks.
        if (!used_[i] || state_[i] != Good) continue;
        std::string_view name = NameOf(records_[i]);
        if (!added_.empty() && added_.count(name)) continue;  // replaced by a newer compile
        entries.push_back({records_[i], name, ChunkOf(records_[i])});
    }
    for (const auto& [name, added] : added_) {
        Record r{};
        r.nameHash = HashName(name);
        r.textHash = added.textHash;
        r.textSize = static_cast<uint32_t>(added.textSize);
        r.checksum = EntryChecksum(r.nameHash, r.textHash, r.textSize, added.chunk);
        entries.push_back({r, name, added.chunk});
    }
    // RecordOf needs the order by hash; the name as tie-breaker gives equal contents the same
    // file.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.record.nameHash != b.record.nameHash ? a.record.nameHash < b.record.nameHash : a.name < b.name;
    });

    // Whatever would pass the size bound is left out; those scripts compile from text next time.
    size_t total = kHeaderSize;
    size_t kept = 0;
    for (const Entry& e : entries) {
        size_t more = sizeof(Record) + e.name.size() + e.chunk.size();
        // Stops at the first entry that does not fit, so those after it in hash order are dropped
        // as well, even small ones.
        if (total + more > kMaxFileSize) break;
        total += more;
        ++kept;
    }
    entries.resize(kept);

    std::string out(total, '\0');
    // Names and chunks start after the index. One entry with a 4-byte name and a 100-byte chunk
    // has its name at 32 + 48 = 80 and its chunk at 84, and the file is 184 bytes long.
    size_t at = kHeaderSize + kept * sizeof(Record);
    for (size_t i = 0; i < kept; ++i) {
        Entry& e = entries[i];
        e.record.nameOffset = static_cast<uint32_t>(at);
        e.record.nameSize = static_cast<uint32_t>(e.name.size());
        std::memcpy(out.data() + at, e.name.data(), e.name.size());
        at += e.name.size();
        e.record.chunkOffset = static_cast<uint32_t>(at);
        e.record.chunkSize = static_cast<uint32_t>(e.chunk.size());
        std::memcpy(out.data() + at, e.chunk.data(), e.chunk.size());
        at += e.chunk.size();
        Put(out, kHeaderSize + i * sizeof(Record), e.record);
    }
    const uint32_t count = static_cast<uint32_t>(kept);
    std::memcpy(out.data(), kMagic, 8);
    Put(out, 8, count);
    Put(out, 16, FormatTag());
    // Must come after the loop has put the finished records in place, since it hashes them from
    // out.
    Put(out, 24, Hash(out.data() + kHeaderSize, kept * sizeof(Record), count));
    return out;
}

void ChunkCache::Save() {
    if (!dirty_ || file_.empty()) return;
    // Cleared before the outcome is known: a failed write is not tried again until something else
    // is added.
    dirty_ = false;
    // Assigning to a thread that is still joinable would terminate the program.
    WaitForWrite();
    // Without an fsync a crash may leave a short or empty file: its checksum turns it down next time.
    writer_ = std::thread([file = file_, bytes = Build()] {
        if (!engine::WriteFileAtomically(file, bytes))
            engine::LogWarning("the chunk cache {} could not be written; scripts compile from text", file.string());
    });
}

}  // namespace script

#include "engine/content/bundle.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace engine::content {

namespace {
// Larger entries are refused instead of allocated: nothing this host ships comes near.
constexpr uint64_t kMaxEntryBytes = 512ull * 1024 * 1024;
constexpr uint64_t kReadChunk = 1024 * 1024;
// Bundles up to this size are read whole when they open.
constexpr uint64_t kInMemoryBytes = 32ull * 1024 * 1024;
// Entries up to this size inflate into the reader's scratch buffer with room to spare: zlib takes its
// fast loop only with at least 258 bytes of output room, which an exact-size buffer never has at its end.
constexpr uint64_t kSmallEntryBytes = 256 * 1024;
constexpr size_t kInflateRoom = 258;

constexpr uint32_t kLocalHeader = 0x04034b50, kCentralHeader = 0x02014b50, kEnd = 0x06054b50,
                   kEnd64 = 0x06064b50, kEnd64Locator = 0x07064b50;
constexpr size_t kLocalHeaderSize = 30, kCentralHeaderSize = 46, kEndSize = 22, kEnd64Size = 56,
                 kEnd64LocatorSize = 20;
constexpr uint16_t kStored = 0, kDeflated = 8;
constexpr uint16_t kEncrypted = 1;  // general purpose flag bit 0

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16; }
uint64_t Get64(const uint8_t* p) { return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32; }

bool Refuse(std::string& error, const char* why) {
    error = why;
    return false;
}
}  // namespace

struct BundleArchive::Inflater {
    z_stream stream{};
    bool ready = false;
    std::vector<uint8_t> input;  // the compressed bytes of entries read from the file, kept for the next read
    std::vector<uint8_t> output;  // small entries inflate here first

    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
};

BundleArchive::BundleArchive() : inflater_(std::make_unique<Inflater>()) {}

BundleArchive::~BundleArchive() {
    if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<BundleArchive> BundleArchive::Open(const std::filesystem::path& file, std::string& error) {
    std::shared_ptr<BundleArchive> a(new BundleArchive());
    a->file_ = file;
    auto fail = [&](const std::string& why) {
        error = "cannot open bundle " + file.string() + ": " + why;
        return nullptr;
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    a->fd_ = fd;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return fail(std::strerror(errno));
    a->size_ = static_cast<uint64_t>(end);
    // A bundle of a modest size is read whole and its entries come from memory: reading an entry from
    // the file costs a seek and a read, thousands of them for a bundle of small scripts.
    if (a->size_ <= kInMemoryBytes) {
        a->bytes_.resize(static_cast<size_t>(a->size_));
        size_t got = 0;
        while (got < a->bytes_.size()) {
            const ssize_t n = ::pread(fd, a->bytes_.data() + got, a->bytes_.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail(n < 0 ? std::strerror(errno) : "the file shrank while it was read");
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        a->fd_ = -1;
    }
    // No pass over every entry's local header at open: the catalog's hash guards a downloaded bundle,
    // and each read still checks its entry's header, size and CRC.
    std::string why;
    if (!a->ReadDirectory(why)) return fail(why);
    return a;
}

const uint8_t* BundleArchive::Span(uint64_t offset, size_t length, std::vector<uint8_t>& scratch) const {
    if (offset > size_ || length > size_ - offset) return nullptr;
    if (fd_ < 0) return bytes_.data() + offset;
    scratch.resize(length);
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd_, scratch.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return nullptr;
        got += static_cast<size_t>(n);
    }
    return scratch.data();
}

// The end record (the last one whose comment fits the file), the zip64 one when the counts or offsets
// overflowed, then every central header, bounds-checked against the directory.
bool BundleArchive::ReadDirectory(std::string& error) {
    if (size_ < kEndSize) return Refuse(error, "not a zip archive");
    const uint64_t tailSize = std::min<uint64_t>(size_, kEndSize + 0xffff);
    std::vector<uint8_t> scratch;
    const uint8_t* tail = Span(size_ - tailSize, static_cast<size_t>(tailSize), scratch);
    if (!tail) return Refuse(error, "cannot read the end of the file");
    const uint8_t* end = nullptr;
    for (size_t at = static_cast<size_t>(tailSize - kEndSize) + 1; at-- > 0;) {
        if (Get32(tail + at) == kEnd && at + kEndSize + Get16(tail + at + 20) <= tailSize) {
            end = tail + at;
            break;
        }
    }
    if (!end) return Refuse(error, "not a zip archive");
    const uint64_t endOffset = size_ - tailSize + static_cast<uint64_t>(end - tail);
    if (Get16(end + 4) != 0 || Get16(end + 6) != 0) return Refuse(error, "archives split over disks are not supported");
    uint64_t count = Get16(end + 10), directorySize = Get32(end + 12), directoryOffset = Get32(end + 16);
    uint64_t directoryEnd = endOffset;
    if (endOffset >= kEnd64LocatorSize) {
        std::vector<uint8_t> locatorScratch;
        const uint8_t* locator = Span(endOffset - kEnd64LocatorSize, kEnd64LocatorSize, locatorScratch);
        if (locator && Get32(locator) == kEnd64Locator) {
            const uint64_t at = Get64(locator + 8);
            std::vector<uint8_t> end64Scratch;
            const uint8_t* end64 = at < endOffset ? Span(at, kEnd64Size, end64Scratch) : nullptr;
            if (!end64 || Get32(end64) != kEnd64) return Refuse(error, "damaged zip64 end record");
            count = Get64(end64 + 32);
            directorySize = Get64(end64 + 40);
            directoryOffset = Get64(end64 + 48);
            directoryEnd = at;
        }
    }
    if (directoryOffset > directoryEnd || directorySize > directoryEnd - directoryOffset ||
        count > directorySize / kCentralHeaderSize)
        return Refuse(error, "damaged central directory");

    const uint8_t* directory = Span(directoryOffset, static_cast<size_t>(directorySize), directory_);
    if (!directory) return Refuse(error, "cannot read the central directory");
    entries_.reserve(static_cast<size_t>(count));
    index_.reserve(static_cast<size_t>(count));
    size_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* h = directory + at;
        if (directorySize - at < kCentralHeaderSize || Get32(h) != kCentralHeader)
            return Refuse(error, "damaged central directory");
        const size_t nameLength = Get16(h + 28), extraLength = Get16(h + 30), commentLength = Get16(h + 32);
        const size_t length = kCentralHeaderSize + nameLength + extraLength + commentLength;
        if (directorySize - at < length) return Refuse(error, "damaged central directory");
        Entry e;
        e.flags = Get16(h + 8);
        e.method = Get16(h + 10);
        e.crc = Get32(h + 16);
        e.compressedSize = Get32(h + 20);
        e.size = Get32(h + 24);
        e.header = Get32(h + 42);
        // Values that did not fit in 32 bits are in the zip64 extra field, in this order.
        const bool wideSize = e.size == 0xffffffff, wideCompressed = e.compressedSize == 0xffffffff,
                   wideHeader = e.header == 0xffffffff;
        if (wideSize || wideCompressed || wideHeader) {
            const uint8_t* x = h + kCentralHeaderSize + nameLength;
            const uint8_t* xEnd = x + extraLength;
            bool found = false;
            while (xEnd - x >= 4) {
                const uint16_t id = Get16(x), fieldLength = Get16(x + 2);
                if (static_cast<size_t>(xEnd - x - 4) < fieldLength) break;
                if (id == 0x0001) {
                    const uint8_t* v = x + 4;
                    const uint8_t* vEnd = v + fieldLength;
                    auto take = [&](uint64_t& out) {
                        if (vEnd - v < 8) return false;
                        out = Get64(v);
                        v += 8;
                        return true;
                    };
                    found = (!wideSize || take(e.size)) && (!wideCompressed || take(e.compressedSize)) &&
                            (!wideHeader || take(e.header));
                    break;
                }
                x += 4 + fieldLength;
            }
            if (!found) return Refuse(error, "damaged zip64 field");
        }
        std::string_view name(reinterpret_cast<const char*>(h + kCentralHeaderSize), nameLength);
        // The first of two entries of one name is the one read.
        index_.emplace(name, static_cast<uint32_t>(entries_.size()));
        entries_.push_back(e);
        at += length;
    }
    return true;
}

std::optional<std::vector<uint8_t>> BundleArchive::Read(std::string_view path, std::string& error) {
    auto it = index_.find(path);
    if (it == index_.end()) {
        error = "bundle " + file_.filename().string() + " has no file " + std::string(path);
        return std::nullopt;
    }
    const Entry& e = entries_[it->second];
    if (e.size > kMaxEntryBytes) {
        error = "file " + std::string(path) + " in bundle " + file_.filename().string() + " is too large";
        return std::nullopt;
    }
    auto fail = [&](const std::string& why) {
        error = "cannot read " + std::string(path) + " in bundle " + file_.filename().string() + ": " + why;
        return std::nullopt;
    };
    if (e.flags & kEncrypted) return fail("the file is encrypted");
    if (e.method != kStored && e.method != kDeflated)
        return fail("compression method " + std::to_string(e.method) + " is not supported");
    if (e.compressedSize > kMaxEntryBytes) return fail("the file is too large");

    Inflater& in = *inflater_;
    std::vector<uint8_t> headerScratch;
    const uint8_t* local = Span(e.header, kLocalHeaderSize, headerScratch);
    if (!local || Get32(local) != kLocalHeader) return fail("damaged local header");
    const uint64_t data = e.header + kLocalHeaderSize + Get16(local + 26) + Get16(local + 28);
    // Large entries read from the file get a buffer of their own, so the bundle does not keep it.
    std::vector<uint8_t> own;
    std::vector<uint8_t>& scratch = e.compressedSize <= kReadChunk ? in.input : own;
    const uint8_t* input = Span(data, static_cast<size_t>(e.compressedSize), scratch);
    if (!input) return fail("Premature end of file");

    std::vector<uint8_t> bytes;
    if (e.method == kStored) {
        if (e.compressedSize != e.size) return fail("size does not match");
        bytes.assign(input, input + e.size);
    } else {
        if (!in.ready) {
            // Raw deflate: the zip entry has no zlib header.
            if (inflateInit2(&in.stream, -MAX_WBITS) != Z_OK) return fail("out of memory");
            in.ready = true;
        } else if (inflateReset(&in.stream) != Z_OK) {
            return fail("cannot reset the decompressor");
        }
        in.stream.next_in = const_cast<Bytef*>(input);
        in.stream.avail_in = static_cast<uInt>(e.compressedSize);
        int rc = Z_OK;
        if (e.size <= kSmallEntryBytes) {
            // One call into a buffer with room beyond the size; the bytes that came out are then copied.
            const size_t room = static_cast<size_t>(e.size) + kInflateRoom;
            if (in.output.size() < room) in.output.resize(room);
            in.stream.next_out = in.output.data();
            in.stream.avail_out = static_cast<uInt>(room);
            rc = inflate(&in.stream, Z_FINISH);
        } else {
            // The size is the archive's word for it: the output grows with the bytes that really come
            // out, so a few bytes that claim hundreds of megabytes cost a few bytes.
            uint8_t spare = 0;  // zlib wants an output pointer even when there is no room (the last call's)
            while (rc == Z_OK) {
                if (in.stream.total_out == bytes.size() && bytes.size() < e.size)
                    bytes.resize(static_cast<size_t>(std::min<uint64_t>(e.size, bytes.size() + kReadChunk)));
                const size_t room = bytes.size() - in.stream.total_out;
                in.stream.next_out = room ? bytes.data() + in.stream.total_out : &spare;
                in.stream.avail_out = static_cast<uInt>(room);
                // No room left and more to come: Z_BUF_ERROR, the entry is longer than it says.
                rc = inflate(&in.stream, Z_NO_FLUSH);
            }
        }
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) return fail("damaged data");
        if (rc == Z_MEM_ERROR) return fail("out of memory");
        // More out than the size says (the large path stops at the size with more to come).
        const bool small = e.size <= kSmallEntryBytes;
        if (in.stream.total_out > e.size || (!small && rc != Z_STREAM_END && in.stream.total_out == e.size))
            return fail("longer than its size");
        if (rc != Z_STREAM_END) return fail("cut short");
        if (in.stream.total_out != e.size) return fail("size does not match");
        if (small) bytes.assign(in.output.data(), in.output.data() + e.size);
    }
    if (crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())) != e.crc) return fail("CRC error");
    return bytes;
}

}  // namespace engine::content

#include "engine/content/bundle.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace engine::content {

namespace {
// Larger entries are refused instead of allocated: nothing this host ships comes near.
constexpr zip_uint64_t kMaxEntryBytes = 512ull * 1024 * 1024;
constexpr zip_uint64_t kReadChunk = 1024 * 1024;
// Bundles up to this size are read whole when they open.
constexpr uintmax_t kInMemoryBytes = 32ull * 1024 * 1024;
// Every file is dated 1 January 2000 00:00 (DOS format, free of time zones), for reproducible bundles.
constexpr zip_uint16_t kFixedDosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;
}  // namespace

struct BundleArchive::Inflater {
    z_stream stream{};
    bool ready = false;
    std::vector<uint8_t> input;  // the compressed bytes of small entries, kept for the next read

    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
};

BundleArchive::BundleArchive() : inflater_(std::make_unique<Inflater>()) {}

std::shared_ptr<BundleArchive> BundleArchive::Open(const std::filesystem::path& file, std::string& error) {
    std::shared_ptr<BundleArchive> a(new BundleArchive());
    // A bundle of a modest size is read whole and its entries come from memory: reading an entry from
    // the file costs a few seeks and reads, thousands of them for a bundle of small scripts.
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    zip_error_t e;
    zip_error_init(&e);
    zip_t* z = nullptr;
    if (!ec && size <= kInMemoryBytes) {
        if (FILE* f = std::fopen(file.c_str(), "rb")) {
            a->bytes_.resize(static_cast<size_t>(size));
            const bool read = std::fread(a->bytes_.data(), 1, a->bytes_.size(), f) == a->bytes_.size();
            std::fclose(f);
            if (read) {
                if (zip_source_t* src = zip_source_buffer_create(a->bytes_.data(), a->bytes_.size(), 0, &e)) {
                    // No consistency pass over every entry's local header at open: the catalog's hash
                    // guards a downloaded bundle, and each read still checks its entry's size and CRC.
                    z = zip_open_from_source(src, ZIP_RDONLY, &e);
                    if (!z) zip_source_free(src);
                }
            }
        }
        if (!z) a->bytes_ = {};
    }
    if (!z && zip_error_code_zip(&e) == ZIP_ER_OK) {
        int code = 0;
        z = zip_open(file.c_str(), ZIP_RDONLY, &code);
        if (!z) zip_error_init_with_code(&e, code);
    }
    if (!z) {
        error = "cannot open bundle " + file.string() + ": " + zip_error_strerror(&e);
        zip_error_fini(&e);
        return nullptr;
    }
    zip_error_fini(&e);
    a->zip_ = z;
    a->file_ = file;
    return a;
}

BundleArchive::~BundleArchive() {
    if (zip_) zip_discard(static_cast<zip_t*>(zip_));
}

std::optional<std::vector<uint8_t>> BundleArchive::Read(std::string_view path, std::string& error) {
    auto* z = static_cast<zip_t*>(zip_);
    std::string name(path);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(z, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        error = "bundle " + file_.filename().string() + " has no file " + name;
        return std::nullopt;
    }
    if (st.size > kMaxEntryBytes) {
        error = "file " + name + " in bundle " + file_.filename().string() + " is too large";
        return std::nullopt;
    }
    if (auto deflated = ReadDeflated(&st, error)) return *std::move(deflated);
    zip_file_t* f = zip_fopen_index(z, st.index, 0);
    if (!f) {
        error = "cannot read " + name + " in bundle " + file_.filename().string() + ": " + zip_strerror(z);
        return std::nullopt;
    }
    // The size is the archive's word for it: the buffer grows with the bytes that really come, so a
    // few bytes that claim hundreds of megabytes cost a few bytes.
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(std::min<zip_uint64_t>(st.size, kReadChunk)));
    zip_int64_t got = 0;
    while (static_cast<zip_uint64_t>(got) < st.size) {
        const size_t chunk = static_cast<size_t>(std::min<zip_uint64_t>(st.size - got, kReadChunk));
        bytes.resize(static_cast<size_t>(got) + chunk);
        zip_int64_t n = zip_fread(f, bytes.data() + got, chunk);
        if (n <= 0) {
            if (n < 0) got = -1;
            break;
        }
        got += n;
    }
    std::string readError = got < 0 ? zip_file_strerror(f) : "";
    zip_fclose(f);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
        error = "cannot read " + name + " in bundle " + file_.filename().string() +
                (readError.empty() ? std::string(": cut short") : ": " + readError);
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::optional<std::vector<uint8_t>>> BundleArchive::ReadDeflated(const void* stat, std::string& error) {
    const auto& st = *static_cast<const zip_stat_t*>(stat);
    constexpr zip_uint64_t kNeeded = ZIP_STAT_INDEX | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
    if ((st.valid & kNeeded) != kNeeded || st.comp_method != ZIP_CM_DEFLATE || st.comp_size > kMaxEntryBytes) return std::nullopt;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return std::nullopt;
    Inflater& in = *inflater_;
    if (!in.ready) {
        // Raw deflate: the zip entry has no zlib header.
        if (inflateInit2(&in.stream, -MAX_WBITS) != Z_OK) return std::nullopt;
        in.ready = true;
    } else if (inflateReset(&in.stream) != Z_OK) {
        return std::nullopt;
    }
    auto* z = static_cast<zip_t*>(zip_);
    const std::string name = st.name ? st.name : "";
    auto fail = [&](const std::string& why) {
        error = "cannot read " + name + " in bundle " + file_.filename().string() + ": " + why;
        return std::optional<std::optional<std::vector<uint8_t>>>(std::optional<std::vector<uint8_t>>());
    };
    zip_file_t* f = zip_fopen_index(z, st.index, ZIP_FL_COMPRESSED);
    if (!f) return fail(zip_strerror(z));
    // Large entries get a buffer of their own, so the bundle does not keep it.
    std::vector<uint8_t> own;
    std::vector<uint8_t>& input = st.comp_size <= kReadChunk ? in.input : own;
    // The compressed size is the archive's word too: the buffer grows with the bytes that really come.
    zip_uint64_t got = 0;
    while (got < st.comp_size) {
        const size_t chunk = static_cast<size_t>(std::min<zip_uint64_t>(st.comp_size - got, kReadChunk));
        input.resize(static_cast<size_t>(got) + chunk);
        zip_int64_t n = zip_fread(f, input.data() + got, chunk);
        if (n <= 0) break;
        got += static_cast<zip_uint64_t>(n);
    }
    std::string readError = got < st.comp_size ? zip_file_strerror(f) : "";
    zip_fclose(f);
    if (got < st.comp_size) return fail(readError.empty() ? "cut short" : readError);

    // As in Read: the output grows with the bytes that really come out, whatever size the entry claims.
    std::vector<uint8_t> bytes;
    in.stream.next_in = input.data();
    in.stream.avail_in = static_cast<uInt>(input.size());
    uint8_t spare = 0;  // zlib wants an output pointer even when there is no room (the last call's)
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (in.stream.total_out == bytes.size() && bytes.size() < st.size)
            bytes.resize(static_cast<size_t>(std::min<zip_uint64_t>(st.size, bytes.size() + kReadChunk)));
        const size_t room = bytes.size() - in.stream.total_out;
        in.stream.next_out = room ? bytes.data() + in.stream.total_out : &spare;
        in.stream.avail_out = static_cast<uInt>(room);
        // No room left and more to come: Z_BUF_ERROR, the entry is longer than it says.
        rc = inflate(&in.stream, Z_NO_FLUSH);
    }
    if (rc != Z_STREAM_END)
        return fail(rc == Z_DATA_ERROR || rc == Z_NEED_DICT ? "damaged data"
                    : rc == Z_MEM_ERROR                     ? "out of memory"
                    : in.stream.total_out == st.size        ? "longer than its size"
                                                            : "cut short");
    if (in.stream.total_out != st.size) return fail("size does not match");
    if (crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())) != st.crc) return fail("CRC error");
    return std::optional<std::vector<uint8_t>>(std::move(bytes));
}

void BundleWriter::Add(std::string path, std::vector<uint8_t> bytes) {
    files_.emplace_back(std::move(path), std::move(bytes));
}

void BundleWriter::Write(const std::filesystem::path& file) const {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    int code = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z) throw std::runtime_error("cannot create " + file.string());
    auto fail = [&](const std::string& what) {
        std::string message = what + ": " + zip_strerror(z);
        zip_discard(z);
        throw std::runtime_error(message);
    };
    std::vector<const std::pair<std::string, std::vector<uint8_t>>*> sorted;
    for (auto& f : files_) sorted.push_back(&f);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (auto* f : sorted) {
        // The buffers outlive zip_close, which is when libzip reads them.
        zip_source_t* src = zip_source_buffer(z, f->second.data(), f->second.size(), 0);
        if (!src) fail("cannot add " + f->first);
        zip_int64_t index = zip_file_add(z, f->first.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            fail("cannot add " + f->first);
        }
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
        zip_file_set_dostime(z, static_cast<zip_uint64_t>(index), 0, kFixedDosDate, 0);
    }
    if (zip_close(z) != 0) fail("cannot write " + file.string());
}

}  // namespace engine::content

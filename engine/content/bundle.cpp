#include "engine/content/bundle.h"

#include <zip.h>

#include <algorithm>
#include <stdexcept>

namespace engine::content {

namespace {
// Larger entries are refused instead of allocated: nothing this host ships comes near.
constexpr zip_uint64_t kMaxEntryBytes = 512ull * 1024 * 1024;
constexpr zip_uint64_t kReadChunk = 1024 * 1024;
// Every file is dated 1 January 2000 00:00 (DOS format, free of time zones), for reproducible bundles.
constexpr zip_uint16_t kFixedDosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;
}  // namespace

std::shared_ptr<BundleArchive> BundleArchive::Open(const std::filesystem::path& file, std::string& error) {
    int code = 0;
    // No consistency pass over every entry's local header at open (a seek and a read per file): the
    // catalog's hash guards a downloaded bundle, and each read still checks its entry's size and CRC.
    zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &code);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        error = "cannot open bundle " + file.string() + ": " + zip_error_strerror(&e);
        zip_error_fini(&e);
        return nullptr;
    }
    std::shared_ptr<BundleArchive> a(new BundleArchive());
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

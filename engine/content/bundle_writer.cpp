// The packer's side of bundles, apart from the reader so that a program that only reads them (the host)
// does not load libzip.
#include <zip.h>

#include <algorithm>
#include <stdexcept>

#include "engine/content/bundle.h"

namespace engine::content {

namespace {
// Every file is dated 1 January 2000 00:00 (DOS format, free of time zones), for reproducible bundles.
constexpr zip_uint16_t kFixedDosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;
}  // namespace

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
        // libzip takes names as C strings: a NUL would cut the name and store another file.
        if (f->first.find('\0') != std::string::npos) {
            zip_discard(z);
            throw std::runtime_error("cannot add a file whose name holds a NUL byte to " + file.string());
        }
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

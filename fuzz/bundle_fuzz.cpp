// Zip bundles: the input is the bundle file. Every file of it reads, or is refused with an error; the
// files that read, written into a new bundle, read back byte for byte.

#include <filesystem>
#include <map>
#include <string>

#include <unistd.h>
#include <zip.h>

#include "engine/content/bundle.h"
#include "engine/file_io.h"
#include "fuzz/check.h"

namespace {

namespace fs = std::filesystem;
using engine::content::BundleArchive;

fs::path folder;

// The names in the central directory, as libzip gives them (at most the first 64).
std::vector<std::string> Names(const fs::path& file) {
    std::vector<std::string> names;
    int code = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &code);
    if (!z) return names;
    zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n && i < 64; ++i)
        if (const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0)) names.emplace_back(name);
    zip_discard(z);
    return names;
}

// Names as central directory headers in the bytes give them, wherever such a header stands: the
// bundle reader parses the directory itself, so an archive libzip refuses can still have entries to read.
std::vector<std::string> HeaderNames(const uint8_t* data, size_t size) {
    std::vector<std::string> names;
    for (size_t at = 0; at + 46 <= size && names.size() < 64; ++at) {
        if (data[at] != 'P' || data[at + 1] != 'K' || data[at + 2] != 1 || data[at + 3] != 2) continue;
        const size_t length = data[at + 28] | (static_cast<size_t>(data[at + 29]) << 8);
        if (at + 46 + length <= size) names.emplace_back(reinterpret_cast<const char*>(data + at + 46), length);
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = fs::temp_directory_path() / ("reelhost-fuzz-bundle-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path input = folder / "input.zip", output = folder / "output.zip";
    FUZZ_CHECK(engine::WriteFileAtomically(input, std::string(fuzz::Text(data, size))));
    std::string error;
    auto bundle = BundleArchive::Open(input, error);
    if (!bundle) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> names = Names(input);
    for (std::string& name : HeaderNames(data, size)) names.push_back(std::move(name));
    for (const std::string& name : names) {
        error.clear();
        auto bytes = bundle->Read(name, error);
        FUZZ_CHECK(bytes.has_value() == error.empty());
        if (bytes && !name.empty() && name.back() != '/') files.emplace(name, *std::move(bytes));
    }
    if (files.empty()) return 0;

    engine::content::BundleWriter writer;
    for (const auto& [name, bytes] : files) writer.Add(name, bytes);
    try {
        writer.Write(output);
    } catch (const std::runtime_error&) {
        return 0;  // a name the packer cannot store; nothing of the input bundle is at stake
    }
    auto again = BundleArchive::Open(output, error);
    FUZZ_CHECK(again != nullptr);
    for (const auto& [name, bytes] : files) {
        auto back = again->Read(name, error);
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(*back == bytes);
    }
    return 0;
}

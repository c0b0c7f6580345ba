#pragma once
// Content bundles are ordinary zip files. BundleArchive reads entries of one; BundleWriter makes one
// (the packer), with fixed times and a sorted order so that the same input gives the same bytes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::content {

class BundleArchive {
public:
    // nullptr, with error set, when the file is missing or not a zip.
    static std::shared_ptr<BundleArchive> Open(const std::filesystem::path& file, std::string& error);
    ~BundleArchive();
    BundleArchive(const BundleArchive&) = delete;
    BundleArchive& operator=(const BundleArchive&) = delete;

    // The bytes of one file in the bundle; nullopt, with error set, when it is missing or unreadable.
    std::optional<std::vector<uint8_t>> Read(std::string_view path, std::string& error);
    const std::filesystem::path& file() const { return file_; }

private:
    struct Inflater;
    BundleArchive();
    // A deflated entry, inflated here with the one decompressor of the bundle (a reader per entry would
    // allocate its state and window at every read); nullopt when this path does not apply to the entry.
    std::optional<std::optional<std::vector<uint8_t>>> ReadDeflated(const void* stat, std::string& error);
    std::vector<uint8_t> bytes_;  // the whole file, when it is read from memory
    void* zip_ = nullptr;         // zip_t
    std::filesystem::path file_;
    std::unique_ptr<Inflater> inflater_;
};

class BundleWriter {
public:
    void Add(std::string path, std::vector<uint8_t> bytes);
    // Writes the zip (replacing the file); throws std::runtime_error on failure.
    void Write(const std::filesystem::path& file) const;

private:
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files_;
};

}  // namespace engine::content

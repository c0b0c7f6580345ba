#pragma once
// Content bundles are ordinary zip files. BundleArchive reads entries of one; BundleWriter makes one
// (the packer), with fixed times and a sorted order so that the same input gives the same bytes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
    struct Entry {
        uint64_t header = 0;  // offset of the local header
        uint64_t compressedSize = 0, size = 0;
        uint32_t crc = 0;
        uint16_t flags = 0, method = 0;
    };
    struct Inflater;
    BundleArchive();
    bool ReadDirectory(std::string& error);
    // Bytes at an offset of the file, from memory or read into scratch; nullptr when they are not all there.
    const uint8_t* Span(uint64_t offset, size_t length, std::vector<uint8_t>& scratch) const;

    std::vector<uint8_t> bytes_;  // the whole file, when it is read from memory
    int fd_ = -1;                 // otherwise the open file
    uint64_t size_ = 0;
    std::vector<uint8_t> directory_;  // the central directory, when it is not in bytes_
    std::vector<Entry> entries_;
    std::unordered_map<std::string_view, uint32_t> index_;  // names point into the central directory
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

#pragma once
// Whole-file reads and atomic writes, for settings, caches, tools and tests. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// What tells one version of a file from another without reading it: any write or replacement changes
// the change time at least, and the change time cannot be set back from outside the system.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The file's bytes, or nothing when it cannot be opened or read. With stamp, also the stamp of the file
// that was read, taken from the open file after the read.
std::optional<std::string> ReadFile(const std::filesystem::path& file, FileStamp* stamp = nullptr);

// Nothing when the file does not exist or is not a regular file.
std::optional<FileStamp> StampOf(const std::filesystem::path& file);

// Writes through a temporary file beside it, then renames that into place, so a reader sees the old or
// the new contents and never a part. Creates the folder. False when a step fails; the old file then stays.
bool WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace engine

#pragma once
// Whole-file reads and atomic writes, for settings, caches, tools and tests. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// The file's bytes, or nothing when it cannot be opened or read.
std::optional<std::string> ReadFile(const std::filesystem::path& file);

// Writes through a temporary file beside it, then renames that into place, so a reader sees the old or
// the new contents and never a part. Creates the folder. False when a step fails; the old file then stays.
bool WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace engine

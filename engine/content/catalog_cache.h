#pragma once
// The parsed catalog of the data folder kept across starts, so a start with an unchanged catalog neither
// hashes nor parses it again. The kept copy names the catalog file it was made from (its stamp) and that
// file's hash; it is used only when both still match and its own checksum holds. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/content/catalog.h"
#include "engine/file_io.h"

namespace engine::content {

// The catalog kept in file for a catalog file with this stamp and hash; nothing when there is none, it is
// for another catalog file, or it is damaged.
std::optional<Catalog> LoadCatalogCache(const std::filesystem::path& file, const FileStamp& source,
                                        std::string_view hash);
// Keeps catalog, parsed from the catalog file with this stamp and hash; false when it cannot be written.
bool SaveCatalogCache(const std::filesystem::path& file, const Catalog& catalog, const FileStamp& source,
                      std::string_view hash);

}  // namespace engine::content

#pragma once
// SHA-256 digests as lower-case hex, the form catalogs and the bundle cache use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace engine::content {

std::string Sha256Hex(std::span<const uint8_t> bytes);
std::string Sha256Hex(std::string_view bytes);
// nullopt when the file cannot be read.
std::optional<std::string> Sha256File(const std::filesystem::path& file);

}  // namespace engine::content

#pragma once
// The start-up bundle table "AllAssetsBundle": a JSON object whose member names are the bundles that
// ship with the app. Only the names count; a value that is not a 32-bit integer reads as 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ordered_map.h"

namespace host {

using BundleTable = engine::OrderedMap<std::string, int32_t>;

// nullopt when the text is not a JSON object (malformed JSON included).
std::optional<BundleTable> ParseBundleTable(std::string_view text);

}  // namespace host

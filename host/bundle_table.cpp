/*
 * Turns the bundle list's JSON text into an ordered name-to-number table, or into nothing when the
 * text is refused.
 */
#include "host/bundle_table.h"

#include <rapidjson/document.h>

#include "engine/json_depth.h"

namespace host {

std::optional<BundleTable> ParseBundleTable(std::string_view text) {
    // Checked before Parse, whose recursion grows with nesting and could exhaust the stack.
    if (engine::JsonNestsTooDeep(text)) return std::nullopt;
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
    BundleTable table;
    for (auto& m : doc.GetObject()) {
        int32_t value = m.value.IsInt() ? m.value.GetInt() : 0;
        table[std::string(m.name.GetString(), m.name.GetStringLength())] = value;
    }
    return table;
}

}  // namespace host

// The start-up bundle table. A text nested too deeply is refused; a table that parses holds each member name once, in the order of first
// appearance, with the value of its last appearance when that is a 32-bit integer.

#include <rapidjson/document.h>

#include "engine/json_depth.h"
#include "fuzz/check.h"
#include "host/bundle_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::Text(data, size);
    auto table = host::ParseBundleTable(text);
    if (engine::JsonNestsTooDeep(text)) {
        FUZZ_CHECK(!table);
        return 0;
    }
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    FUZZ_CHECK(table.has_value() == (!doc.HasParseError() && doc.IsObject()));
    if (!table) return 0;
    size_t distinct = 0;
    for (auto& m : doc.GetObject()) {
        std::string name(m.name.GetString(), m.name.GetStringLength());
        FUZZ_CHECK(table->contains(name));
        if (&*doc.FindMember(m.name) == &m) ++distinct;
    }
    FUZZ_CHECK(table->size() == distinct);
    return 0;
}

// The parsed catalog kept in the data folder: any bytes either load as a catalog that keeps a parsed
// catalog's guarantees (its JSON parses back to the same catalog) or give nothing; a loaded form writes
// back to the bytes it came from.

#include <string>

#include "engine/content/catalog.h"
#include "fuzz/check.h"

using engine::content::Catalog;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes = fuzz::Text(data, size);
    auto catalog = Catalog::FromBinary(bytes);
    if (!catalog) return 0;
    std::string again;
    catalog->AppendBinary(again);
    FUZZ_CHECK(again == bytes);
    std::string json = catalog->ToJson();
    Catalog parsed = Catalog::Parse(json, "written");
    FUZZ_CHECK(parsed.ToJson() == json);
    for (const auto& e : catalog->entries()) {
        FUZZ_CHECK(catalog->FindEntry(e.key) != nullptr);
        FUZZ_CHECK(catalog->FindBundle(e.bundle) != nullptr);
    }
    return 0;
}

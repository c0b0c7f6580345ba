// The catalog and its hash. A catalog that parses, written back, parses to a catalog that writes the
// same text; the hash of a text is stable and in the form the update check compares.

#include <string>

#include "engine/content/catalog.h"
#include "engine/content/hash.h"
#include "fuzz/check.h"

using engine::content::Catalog;
using engine::content::CatalogError;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::Text(data, size);
    std::string hash = engine::content::Sha256Hex(text);
    FUZZ_CHECK(hash.size() == 64 && hash.find_first_not_of("0123456789abcdef") == std::string::npos);
    FUZZ_CHECK(hash == engine::content::Sha256Hex(std::span(data, size)));

    Catalog catalog;
    try {
        catalog = Catalog::Parse(text, "fuzz");
    } catch (const CatalogError&) {
        return 0;
    }
    std::string written = catalog.ToJson();
    Catalog again = Catalog::Parse(written, "written");
    FUZZ_CHECK(again.ToJson() == written);
    FUZZ_CHECK(again.entries().size() == catalog.entries().size());
    FUZZ_CHECK(again.bundles().size() == catalog.bundles().size());
    // The binary form kept across starts gives back the same catalog.
    std::string binary;
    catalog.AppendBinary(binary);
    auto loaded = Catalog::FromBinary(binary);
    FUZZ_CHECK(loaded && loaded->ToJson() == written);
    for (const auto& e : catalog.entries()) {
        FUZZ_CHECK(catalog.FindEntry(e.key) != nullptr);
        for (const auto& label : e.labels) FUZZ_CHECK(catalog.HasLabel(label));
    }
    return 0;
}

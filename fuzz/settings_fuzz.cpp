// The settings file: a bad file is refused with an error that says it is the settings, and the lookups
// of a file that parses answer for any path.

#include <stdexcept>
#include <string>

#include "engine/settings.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(fuzz::Text(data, size));
    try {
        engine::Settings s = engine::Settings::Parse(text);
        // Lookups of any path must answer without failing, present or not.
        size_t cut = text.find('"');
        std::string path = cut == std::string::npos ? text.substr(0, 32) : text.substr(cut + 1, 32);
        if (auto found = s.Find(path)) FUZZ_CHECK(s.GetString(path) == *found);
        else FUZZ_CHECK(s.GetString(path, "-") == "-");
        (void)s.GetInt(path, 1);
        (void)s.GetDouble(path, 1);
        (void)s.GetBool(path, true);
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(std::string_view(e.what()).starts_with("settings"));
    }
    return 0;
}

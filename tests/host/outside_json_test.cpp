// Every reader of JSON from outside refuses a text nested deeper than engine::kMaxJsonDepth with its own
// error, instead of recursing once per level until the stack runs out.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/content/catalog.h"
#include "engine/content/template.h"
#include "engine/json_depth.h"
#include "engine/settings.h"
#include "host/bundle_table.h"
#include "host/contact_data.h"
#include "host/version_file.h"

namespace {

// Puts a 1 inside depth levels of open and close: Nested(2, "[", "]") gives [[1]]. Depth 0 gives
// just the 1.
std::string Nested(size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(OutsideJson, DepthIsCountedAsTheParserReadsIt) {
    // The limit itself is still accepted, and one level more is refused.
    EXPECT_FALSE(engine::JsonNestsTooDeep(Nested(engine::kMaxJsonDepth, "[", "]")));
    EXPECT_TRUE(engine::JsonNestsTooDeep(Nested(engine::kMaxJsonDepth + 1, "[", "]")));
    EXPECT_FALSE(engine::JsonNestsTooDeep("[\"" + std::string(2000, '[') + "\"]")) << "brackets in a string";
    // The escaped quote does not end the string, so the braces after it are text.
    EXPECT_FALSE(engine::JsonNestsTooDeep("[\"\\\"" + std::string(2000, '{') + "\"]")) << "after an escaped quote";
    // Here the two backslashes form one escaped backslash, so the quote does end the string and
    // the braces count, even though they are never closed.
    EXPECT_TRUE(engine::JsonNestsTooDeep("[\"\\\\\"" + std::string(2000, '{'))) << "after an escaped backslash";
    // Surplus closers must not push the count below zero, or they would hide or distort the
    // nesting that follows.
    EXPECT_FALSE(engine::JsonNestsTooDeep(std::string(3000, ']') + "[[1]]")) << "closers alone do not count";
}

TEST(OutsideJson, EveryReaderRefusesTooDeepATextWithAnError) {
    // Deep enough that one stack frame per level would overflow a thread's stack.
    const std::string arrays = "{\"a\": " + Nested(200000, "[", "]") + "}";
    // Objects are tried as well as arrays, since a reader may descend into the two by different
    // code.
    const std::string objects = "{\"a\": " + Nested(200000, "{\"a\": ", "}") + "}";
    struct Reader {
        const char* name;
        // Readers that throw and readers that fill an error string are brought to one form here.
        // The throwing ones catch just their own error type, so a different exception escapes and
        // fails the test.
        std::function<std::string(const std::string&)> read;  // the error, "" when it was accepted
    } readers[] = {
        {"settings",
         [](const std::string& t) {
             try {
                 engine::Settings::Parse(t);
             } catch (const std::runtime_error& e) {
                 return std::string(e.what());
             }
             return std::string();
         }},
        {"catalog",
         [](const std::string& t) {
             try {
                 engine::content::Catalog::Parse(t, "catalog.json");
             } catch (const engine::content::CatalogError& e) {
                 return std::string(e.what());
             }
             return std::string();
         }},
        {"template",
         [](const std::string& t) {
             try {
                 engine::Template::Parse(t, "deep.prefab", [](const std::string&, const engine::TypeInfo*) {
                     return nullptr;
                 });
             } catch (const engine::TemplateError& e) {
                 return std::string(e.what());
             }
             return std::string();
         }},
        {"version file",
         [](const std::string& t) {
             std::string error;
             host::ReadVersionFile(t, 0, error);
             return error;
         }},
        {"contact record",
         [](const std::string& t) {
             std::string error;
             host::ParseContactData(t, error);
             return error;
         }},
        {"bundle table",
         [](const std::string& t) { return host::ParseBundleTable(t) ? std::string() : std::string("refused"); }},
    };
    for (const auto& reader : readers) {
        for (const std::string* text : {&arrays, &objects}) {
            SCOPED_TRACE(std::string(reader.name) + (text == &arrays ? ", arrays" : ", objects"));
            std::string error = reader.read(*text);
            EXPECT_NE(error, "");
            if (std::string_view(reader.name) != "bundle table") {
                // A non-empty error alone could come from some other complaint about the text; the
                // wording shows that the depth limit was the reason.
                EXPECT_NE(error.find("nested deeper than 512 levels"), std::string::npos) << error;
            }
        }
    }
}

}  // namespace

#include "engine/content/catalog.h"

#include <gtest/gtest.h>

using engine::content::Catalog;
using engine::content::CatalogError;

namespace {

const std::string kHash(64, 'a');

std::string With(const std::string& bundles, const std::string& entries) {
    return R"({"format": 1, "bundles": [)" + bundles + R"(], "entries": [)" + entries + "]}";
}
std::string Bundle(const std::string& name, const std::string& file, const std::string& hash = kHash) {
    return R"({"name": ")" + name + R"(", "file": ")" + file + R"(", "size": 10, "hash": ")" + hash + R"("})";
}

TEST(CatalogTest, ParsesAndIndexesByKeyAliasAndLabel) {
    auto c = Catalog::Parse(With(Bundle("b", "b.zip"),
                                 R"({"key": "k1", "aliases": ["alias"], "type": "DataAsset", "bundle": "b", "path": "p1", "labels": ["L"]},
                                    {"key": "k2", "type": "Template", "bundle": "b", "path": "p2", "labels": ["L", "M"],
                                     "dependencies": ["k1"], "meta": {"x": 1}})"),
                            "test");
    ASSERT_NE(c.FindEntry("alias"), nullptr);
    EXPECT_EQ(c.FindEntry("alias")->key, "k1");
    EXPECT_EQ(c.EntriesWithLabel("L").size(), 2u);
    EXPECT_EQ(c.EntriesWithLabel("M").front()->key, "k2");
    EXPECT_EQ(c.FindEntry("k2")->meta, R"({"x":1})");
    // What ToJson writes parses back to the same catalog.
    auto again = Catalog::Parse(c.ToJson(), "again");
    EXPECT_EQ(again.ToJson(), c.ToJson());
}

TEST(CatalogTest, RejectsUnsafeOrInconsistentCatalogs) {
    const std::string entry = R"({"key": "k", "type": "DataAsset", "bundle": "b", "path": "p"})";
    struct Case {
        std::string json;
        const char* message;
    } cases[] = {
        {"not json", "Invalid value"},
        {With(Bundle("b", "../evil.zip"), entry), "plain file name"},
        {With(Bundle("b", "/abs.zip"), entry), "plain file name"},
        {With(Bundle("b", "b.zip", "XYZ"), entry), "SHA-256"},
        {With(Bundle("b", "b.zip") + "," + Bundle("b", "c.zip"), entry), "listed twice"},
        {With(Bundle("b", "b.zip"), R"({"key": "k", "type": "DataAsset", "bundle": "nope", "path": "p"})"), "not listed"},
        {With(Bundle("b", "b.zip"), entry + "," + entry), "used twice"},
        {With(Bundle("b", "b.zip"), entry + R"(, {"key": "k2", "aliases": ["k"], "type": "DataAsset", "bundle": "b", "path": "p2"})"),
         "the key \"k\" is used twice"},
        {With(Bundle("b", "b.zip"), R"({"key": "k", "aliases": ["k"], "type": "DataAsset", "bundle": "b", "path": "p"})"),
         "the key \"k\" is used twice"},
        {With(Bundle("b", "b.zip"), R"({"key": "k", "type": "DataAsset", "bundle": "b", "path": "p", "dependencies": ["gone"]})"),
         "missing key: gone"},
        {R"({"format": 2, "bundles": [], "entries": []})", "unsupported format"},
    };
    for (auto& c : cases) {
        try {
            Catalog::Parse(c.json, "origin.json");
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const CatalogError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("origin.json"), std::string::npos) << e.what();
        }
    }
}

}  // namespace

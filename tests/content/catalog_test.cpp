/*
 * Checks the catalog in its two forms, JSON text and packed bytes. JSON is parsed, looked up by
 * key, alias and label, and written back; bytes from AppendBinary must load to a catalog with the
 * same JSON. Both ways in must refuse inconsistent catalogs: Parse throws a CatalogError that
 * names the problem and the origin, FromBinary returns nothing.
 */
#include "engine/content/catalog.h"

#include <gtest/gtest.h>

using engine::content::Catalog;
using engine::content::CatalogBundle;
using engine::content::CatalogEntry;
using engine::content::CatalogError;

namespace {

const std::string kHash(64, 'a');

// Wraps comma-separated JSON objects in a format 1 catalog, so each test spells out only the
// bundles and entries it is about.
std::string With(const std::string& bundles, const std::string& entries) {
    return R"({"format": 1, "bundles": [)" + bundles + R"(], "entries": [)" + entries + "]}";
}
// The size is fixed at 10; these tests parse text and open no bundle, so it need not match a real
// file.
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
    // The meta object is kept as compact JSON text: the space in the source is gone.
    EXPECT_EQ(c.FindEntry("k2")->meta, R"({"x":1})");
    // What ToJson writes parses back to the same catalog.
    auto again = Catalog::Parse(c.ToJson(), "again");
    EXPECT_EQ(again.ToJson(), c.ToJson());
}

TEST(CatalogTest, RejectsUnsafeOrInconsistentCatalogs) {
    // A valid entry for bundle b, so in the cases that use it once the fault lies in what
    // surrounds it.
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
            // Reached only if Parse did not throw, which is the failure being tested for.
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const CatalogError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("origin.json"), std::string::npos) << e.what();
        }
    }
}

TEST(CatalogTest, BinaryFormLoadsTheSameCatalog) {
    // Picks contents that are easy to lose in packing: two aliases on one entry, a dependency
    // given by alias, a label shared across bundles, and meta with a nested array and a non-ASCII
    // letter.
    auto c = Catalog::Parse(With(Bundle("b", "b.zip") + "," + Bundle("c", "c.zip", std::string(64, 'f')),
                                 R"({"key": "k1", "aliases": ["alias", "other"], "type": "DataAsset", "bundle": "b", "path": "p1", "labels": ["L"]},
                                    {"key": "k2", "type": "Template", "bundle": "c", "path": "", "labels": ["L", "M"],
                                     "dependencies": ["k1", "alias"], "meta": {"x": [1, "\u00e9"]}},
                                    {"key": "", "type": "DataAsset", "bundle": "b", "path": "p3"})"),
                            "test");
    std::string bytes;
    c.AppendBinary(bytes);
    auto back = Catalog::FromBinary(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ToJson(), c.ToJson());
    ASSERT_NE(back->FindEntry("other"), nullptr);
    EXPECT_EQ(back->FindEntry("other")->key, "k1");
    EXPECT_EQ(back->FindEntry("")->path, "p3");
    EXPECT_EQ(back->FindBundle("c")->hash, std::string(64, 'f'));
    EXPECT_EQ(back->EntriesWithLabel("L").size(), 2u);
    EXPECT_TRUE(back->HasLabel("M"));

    // Cut anywhere or followed by more bytes, it is not a catalog.
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(Catalog::FromBinary(std::string_view(bytes).substr(0, n))) << "cut to " << n << " bytes";
    EXPECT_FALSE(Catalog::FromBinary(bytes + '\0'));
    // A count far beyond the bytes left.
    std::string huge = bytes;
    // Four 0xff bytes read as the largest 32-bit count in either byte order; loading has to refuse
    // it against the bytes that remain instead of making room for that many items.
    huge[0] = huge[1] = huge[2] = huge[3] = '\xff';
    EXPECT_FALSE(Catalog::FromBinary(huge));
}

TEST(CatalogTest, BinaryFormIsCheckedAsAParseIs) {
    // The defaults make an entry that fits the bundle below; a case overrides just the argument it
    // gets wrong.
    auto entry = [](std::string key, std::string bundle = "b", std::vector<std::string> deps = {}) {
        CatalogEntry e;
        e.key = std::move(key);
        e.type = "DataAsset";
        e.bundle = std::move(bundle);
        e.path = "p";
        e.dependencies = std::move(deps);
        return e;
    };
    // Every bundle made here is named b, so two calls with different files give the same name
    // twice.
    auto bundle = [](std::string file, std::string hash = kHash, int64_t size = 10) {
        return CatalogBundle{"b", std::move(file), size, std::move(hash)};
    };
    // The hash of 64 capital A is hex of the right length, yet refused: digests must be written in
    // lower case. The negative size and the repeated key can be packed without trouble, so reading
    // the bytes correctly is not enough and the values need checks of their own.
    struct Case {
        const char* what;
        std::vector<CatalogBundle> bundles;
        std::vector<CatalogEntry> entries;
    } cases[] = {
        {"a path as bundle file", {bundle("../evil.zip")}, {entry("k")}},
        {"a hash that is not SHA-256 hex", {bundle("b.zip", std::string(64, 'A'))}, {entry("k")}},
        {"a negative size", {bundle("b.zip", kHash, -1)}, {entry("k")}},
        {"a bundle listed twice", {bundle("b.zip"), bundle("c.zip")}, {entry("k")}},
        {"an unlisted bundle", {bundle("b.zip")}, {entry("k", "nope")}},
        {"a key used twice", {bundle("b.zip")}, {entry("k"), entry("k")}},
        {"a missing dependency", {bundle("b.zip")}, {entry("k", "b", {"gone"})}},
    };
    {
        Catalog good;
        good.AddBundle(bundle("b.zip"));
        good.AddEntry(entry("k"));
        good.AddEntry(entry("k2", "b", {"k"}));
        std::string bytes;
        good.AppendBinary(bytes);
        ASSERT_TRUE(Catalog::FromBinary(bytes)) << "the cases below differ from this one in one point";
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Catalog bad;
        // Adding must not refuse anything here: the bad values have to get through AddBundle,
        // AddEntry and AppendBinary so that the refusal comes from FromBinary.
        for (auto& b : c.bundles) bad.AddBundle(b);
        for (auto& e : c.entries) bad.AddEntry(e);
        std::string bytes;
        bad.AppendBinary(bytes);
        EXPECT_FALSE(Catalog::FromBinary(bytes));
    }
}

}  // namespace

#include "tools/pack/packer.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/content/bundle.h"
#include "engine/content/hash.h"
#include "tests/support/temp_dir.h"

using namespace tools::pack;
namespace fs = std::filesystem;

namespace {

TEST(GlobTest, MatchesFoldersAsWritten) {
    struct Case {
        const char* glob;
        const char* path;
        bool match;
    } cases[] = {
        {"**", "a/b/c.lua", true},          {"**/*.lua", "c.lua", true},      {"**/*.lua", "a/b/c.lua", true},
        {"*.lua", "a/c.lua", false},        {"a/*", "a/b", true},             {"a/*", "a/b/c", false},
        {"a/**", "a/b/c", true},            {"a/?.txt", "a/b.txt", true},     {"a/?.txt", "a/bb.txt", false},
        {"Assets/UI/**", "Assets/UIX/a", false}, {"x", "x", true},           {"x", "xy", false},
    };
    for (auto& c : cases) EXPECT_EQ(GlobMatch(c.glob, c.path), c.match) << c.glob << " vs " << c.path;
}

class PackTest : public ::testing::Test {
protected:
    void Write(const std::string& path, const std::string& text) { testsupport::WriteFile(dir / ("src/" + path), text); }
    testsupport::TempDir dir;
};

TEST_F(PackTest, BuildsCatalogBundlesLabelsTypesMetaAndDependencies) {
    Write("pack.json", R"({"bundles": [{"name": "code", "include": ["**/*.lua"]}, {"name": "rest", "include": ["**"]}],
                           "labels": [{"label": "All", "include": ["**"]}, {"label": "Lua", "include": ["**/*.lua"]}],
                           "types": [{"type": "DataAsset", "include": ["**/*.pb"]}]})");
    Write("Assets/a.lua", "return 1");
    Write("Assets/p.pb", "\x01\x02");
    Write("Assets/t.prefab", R"({"components": [{"type": "X", "fields": {"f": {"$asset": "Assets/a.lua"}}}]})");
    Write("Assets/i.png", "not really a png");
    Write("Assets/i.png.meta.json", R"({"sprites": [{"name": "s", "rect": [0, 0, 1, 1]}]})");
    auto catalog = Pack(dir / "src", dir / "out");

    ASSERT_EQ(catalog.entries().size(), 4u) << "pack.json and the meta file are not assets";
    auto* lua = catalog.FindEntry("Assets/a.lua");
    ASSERT_NE(lua, nullptr);
    EXPECT_EQ(lua->bundle, "code");
    EXPECT_EQ(lua->type, "DataAsset");
    EXPECT_EQ(lua->labels, (std::vector<std::string>{"All", "Lua"}));
    EXPECT_EQ(catalog.FindEntry("Assets/t.prefab")->type, "Template");
    EXPECT_EQ(catalog.FindEntry("Assets/t.prefab")->dependencies, (std::vector<std::string>{"Assets/a.lua"}));
    EXPECT_EQ(catalog.FindEntry("Assets/i.png")->type, "Texture");
    EXPECT_NE(catalog.FindEntry("Assets/i.png")->meta.find("sprites"), std::string::npos);
    EXPECT_EQ(catalog.FindEntry("Assets/p.pb")->bundle, "rest");

    // The files on disk agree with the catalog: sizes, hashes and contents.
    for (auto& b : catalog.bundles()) {
        EXPECT_EQ(fs::file_size(dir / "out" / b.file), static_cast<uintmax_t>(b.size));
        EXPECT_EQ(engine::content::Sha256File(dir / "out" / b.file), b.hash);
    }
    std::string error;
    auto zip = engine::content::BundleArchive::Open(dir / "out/code.zip", error);
    ASSERT_TRUE(zip) << error;
    auto bytes = zip->Read("Assets/a.lua", error);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "return 1");
    std::string json = testsupport::ReadFile(dir / "out/catalog.json");
    EXPECT_EQ(testsupport::ReadFile(dir / "out/catalog.hash"), engine::content::Sha256Hex(json) + "\n");

    // Packing the same folder again gives the same bytes.
    Pack(dir / "src", dir / "out2");
    EXPECT_EQ(testsupport::ReadFile(dir / "out2/catalog.json"), json);
}

TEST_F(PackTest, PlainFilesAreServedAsTheyAreBesideTheCatalog) {
    Write("pack.json", R"({"bundles": [{"name": "all", "include": ["**"]}], "files": ["*.txt", "extra/**"]})");
    Write("Assets/a.lua", "return 1");
    Write("Assets/notes.txt", "an asset: the glob stays in its folder");
    Write("MinimumVersion.txt", R"({"Package0": {}})");
    Write("extra/deep/file.json", "[]");
    auto catalog = Pack(dir / "src", dir / "out");
    EXPECT_EQ(catalog.entries().size(), 2u);
    EXPECT_NE(catalog.FindEntry("Assets/notes.txt"), nullptr);
    EXPECT_EQ(catalog.FindEntry("MinimumVersion.txt"), nullptr);
    EXPECT_EQ(testsupport::ReadFile(dir / "out/MinimumVersion.txt"), R"({"Package0": {}})");
    EXPECT_EQ(testsupport::ReadFile(dir / "out/extra/deep/file.json"), "[]");
}

TEST_F(PackTest, RefusesFolderProblemsWithClearErrors) {
    struct Case {
        std::string manifest;
        std::string file, text;
        const char* message;
    } cases[] = {
        {R"({"bundles": [{"name": "a", "include": ["*.lua"]}]})", "Assets/x.txt", "x", "no bundle of pack.json takes Assets/x.txt"},
        {R"({"bundles": [{"name": "a", "include": ["**"]}]})", "t.prefab", R"({"c": {"$asset": "gone.png"}})",
         "refers to gone.png"},
        {R"({"bundles": []})", "x", "x", "names no bundle"},
        {R"({"bundles": [{"name": "a"}]})", "x", "x", "needs \"name\" and \"include\""},
        {"{", "x", "x", "pack.json: "},
        {R"({"bundles": [{"name": "a", "include": ["*.lua"]}], "files": ["catalog.json"]})", "catalog.json", "{}",
         "would replace a file of the content root"},
        {R"({"bundles": [{"name": "a", "include": ["**"]}], "files": "MinimumVersion.txt"})", "x", "x",
         "\"files\" must be a list"},
    };
    int i = 0;
    for (auto& c : cases) {
        fs::path src = dir / ("case" + std::to_string(i++));
        testsupport::WriteFile(src / "pack.json", c.manifest);
        testsupport::WriteFile(src / c.file, c.text);
        try {
            Pack(src, dir / "out");
            ADD_FAILURE() << "accepted " << c.manifest;
        } catch (const PackError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace

namespace {

// A file in a bundle whose headers claim far more bytes than it holds is refused with an error naming
// it (its buffer grows only with the bytes that come), and the bundle's other files still read.
TEST(BundleArchiveTest, AFileClaimingMoreBytesThanItHoldsIsRefused) {
    testsupport::TempDir dir;
    engine::content::BundleWriter writer;
    writer.Add("a.txt", std::vector<uint8_t>(100, 'a'));
    writer.Add("b.txt", std::vector<uint8_t>(10, 'b'));
    writer.Write(dir / "bundle.zip");
    std::string zip = testsupport::ReadFile(dir / "bundle.zip");
    // The uncompressed size of a.txt, the first file, in its local header and in the central directory.
    const uint32_t claimed = 480u << 20;
    using Header = std::pair<std::string, size_t>;  // signature, offset of the size
    const Header headers[] = {{std::string("PK\x03\x04", 4), 22}, {std::string("PK\x01\x02", 4), 24}};
    for (const auto& [signature, offset] : headers) {
        size_t at = zip.find(signature);
        ASSERT_NE(at, std::string::npos);
        for (int i = 0; i < 4; ++i) zip[at + offset + i] = static_cast<char>(claimed >> (8 * i));
    }
    testsupport::WriteFile(dir / "bundle.zip", zip);

    std::string error;
    auto bundle = engine::content::BundleArchive::Open(dir / "bundle.zip", error);
    ASSERT_TRUE(bundle) << error;
    EXPECT_FALSE(bundle->Read("a.txt", error));
    EXPECT_NE(error.find("cannot read a.txt in bundle bundle.zip"), std::string::npos) << error;
    error.clear();
    auto b = bundle->Read("b.txt", error);
    ASSERT_TRUE(b) << error;
    EXPECT_EQ(*b, std::vector<uint8_t>(10, 'b'));
}

// Damage inside an entry's deflated bytes or its headers is refused with an error naming the entry; each
// refusal leaves the bundle readable (its one decompressor is reset for the next read).
TEST(BundleArchiveTest, DamagedEntriesAreRefusedAndTheBundleStillReads) {
    testsupport::TempDir dir;
    engine::content::BundleWriter writer;
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
    writer.Add("a.txt", std::vector<uint8_t>(text.begin(), text.end()));
    writer.Add("b.txt", std::vector<uint8_t>(10, 'b'));
    writer.Write(dir / "bundle.zip");
    const std::string good = testsupport::ReadFile(dir / "bundle.zip");
    const std::string local("PK\x03\x04", 4), central("PK\x01\x02", 4);
    // a.txt is the first file: its local header is at 0, its central one is the first.
    auto put32 = [](std::string& zip, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(v >> (8 * i));
    };
    auto get32 = [](const std::string& zip, size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(zip[at + i])) << (8 * i);
        return v;
    };
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* error;
    } cases[] = {
        {"a CRC that does not match", [&](std::string& zip) {
             put32(zip, 14, get32(zip, 14) ^ 1);
             put32(zip, zip.find(central) + 16, get32(zip, zip.find(central) + 16) ^ 1);
         }, "CRC error"},
        {"more bytes than the headers say", [&](std::string& zip) {
             put32(zip, 22, 100);
             put32(zip, zip.find(central) + 24, 100);
         }, "longer than its size"},
        {"fewer bytes than the headers say", [&](std::string& zip) {
             put32(zip, 22, static_cast<uint32_t>(text.size() + 1));
             put32(zip, zip.find(central) + 24, static_cast<uint32_t>(text.size() + 1));
         }, "size does not match"},
        {"a compressed size far beyond the bundle", [&](std::string& zip) {
             put32(zip, 18, 400u << 20);
             put32(zip, zip.find(central) + 20, 400u << 20);
         }, "Premature end of file"},
        {"a deflate block of the reserved type", [&](std::string& zip) {
             const size_t data = 30 + (static_cast<uint8_t>(zip[26]) | static_cast<uint8_t>(zip[27]) << 8) +
                                 (static_cast<uint8_t>(zip[28]) | static_cast<uint8_t>(zip[29]) << 8);
             zip[data] = static_cast<char>(0xff);
         }, "damaged data"},
    };
    ASSERT_EQ(good.find(local), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string zip = good;
        c.damage(zip);
        testsupport::WriteFile(dir / "bundle.zip", zip);
        std::string error;
        auto bundle = engine::content::BundleArchive::Open(dir / "bundle.zip", error);
        ASSERT_TRUE(bundle) << error;
        auto b = bundle->Read("b.txt", error);
        ASSERT_TRUE(b) << error;
        EXPECT_FALSE(bundle->Read("a.txt", error));
        EXPECT_NE(error.find("cannot read a.txt in bundle bundle.zip"), std::string::npos) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        error.clear();
        b = bundle->Read("b.txt", error);
        ASSERT_TRUE(b) << error;
        EXPECT_EQ(*b, std::vector<uint8_t>(10, 'b'));
    }
    // Undamaged, both read, again and again.
    testsupport::WriteFile(dir / "bundle.zip", good);
    std::string error;
    auto bundle = engine::content::BundleArchive::Open(dir / "bundle.zip", error);
    ASSERT_TRUE(bundle) << error;
    for (int i = 0; i < 3; ++i) {
        auto a = bundle->Read("a.txt", error);
        ASSERT_TRUE(a) << error;
        EXPECT_EQ(std::string(a->begin(), a->end()), text);
        auto b = bundle->Read("b.txt", error);
        ASSERT_TRUE(b) << error;
        EXPECT_EQ(*b, std::vector<uint8_t>(10, 'b'));
    }
}

}  // namespace

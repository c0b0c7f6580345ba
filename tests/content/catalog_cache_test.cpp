/*
 * Checks the kept binary copy of a parsed catalog: it is given back only for the exact file stamp
 * and hash it was saved with, and refused once its bytes are damaged. Both tests save the same
 * sample under the same stamp and hash, then change one thing at a time.
 */
#include "engine/content/catalog_cache.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using engine::FileStamp;
using namespace engine::content;

namespace {

Catalog Sample() {
    Catalog c;
    c.AddBundle(CatalogBundle{"b", "b.zip", 10, std::string(64, 'a')});
    c.AddEntry(CatalogEntry{"Assets/a.lua", {"a"}, "DataAsset", "b", "a.lua", {"Scripts"}, {}, ""});
    c.AddEntry(CatalogEntry{"Assets/b.lua", {}, "DataAsset", "b", "b.lua", {"Scripts"}, {"a"}, R"({"x":1})"});
    return c;
}

// Device, inode, size, then modification and change times in nanoseconds; the cases below vary
// these fields one by one.
const FileStamp kStamp{1, 2, 300, 4000000001, 5000000002};
const std::string kHash(64, 'c');

TEST(CatalogCacheTest, KeptCatalogIsUsedOnlyForTheSameFileAndHash) {
    testsupport::TempDir dir;
    const auto file = dir / "catalog.bin";
    EXPECT_FALSE(LoadCatalogCache(file, kStamp, kHash)) << "nothing kept yet";
    ASSERT_TRUE(SaveCatalogCache(file, Sample(), kStamp, kHash));
    auto kept = LoadCatalogCache(file, kStamp, kHash);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->ToJson(), Sample().ToJson());

    struct Case {
        const char* what;
        FileStamp stamp;
        std::string hash;
    } cases[] = {
        {"another device", {9, 2, 300, 4000000001, 5000000002}, kHash},
        {"another inode", {1, 9, 300, 4000000001, 5000000002}, kHash},
        {"another size", {1, 2, 301, 4000000001, 5000000002}, kHash},
        {"modified a nanosecond later", {1, 2, 300, 4000000002, 5000000002}, kHash},
        {"changed a nanosecond later", {1, 2, 300, 4000000001, 5000000003}, kHash},
        {"another hash", kStamp, std::string(64, 'd')},
        {"a hash cut short", kStamp, std::string(63, 'c')},
        {"no hash", kStamp, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(LoadCatalogCache(file, c.stamp, c.hash));
    }
}

TEST(CatalogCacheTest, DamagedFileIsNotUsed) {
    testsupport::TempDir dir;
    const auto file = dir / "catalog.bin";
    ASSERT_TRUE(SaveCatalogCache(file, Sample(), kStamp, kHash));
    const std::string good = testsupport::ReadFile(file);
    // Any one bit flipped, anywhere: the header, a count, a text, the checksum.
    for (size_t i = 0; i < good.size(); ++i)
        for (int bit : {0, 7}) {
            std::string bad = good;
            // Bits 0 and 7 are the lowest and highest of the byte: 'a', 0x61, becomes 0x60 and
            // then 0xE1, each time from the undamaged copy.
            bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
            testsupport::WriteFile(file, bad);
            EXPECT_FALSE(LoadCatalogCache(file, kStamp, kHash)) << "byte " << i << " bit " << bit;
        }
    // From an empty file to one that lacks just its last byte; each must be refused, not read past
    // its end.
    for (size_t n : {size_t{0}, size_t{8}, good.size() / 2, good.size() - 1}) {
        testsupport::WriteFile(file, good.substr(0, n));
        EXPECT_FALSE(LoadCatalogCache(file, kStamp, kHash)) << "cut to " << n << " bytes";
    }
    testsupport::WriteFile(file, good + "x");
    EXPECT_FALSE(LoadCatalogCache(file, kStamp, kHash)) << "a byte more";
    // Loading the intact bytes last shows that the refusals came from the damage and not from the
    // way the file was rewritten.
    testsupport::WriteFile(file, good);
    EXPECT_TRUE(LoadCatalogCache(file, kStamp, kHash));
}

}  // namespace

/*
 * Exercises packing from both ends: Pack turns a source folder with its pack.json into bundles, a
 * catalog and a hash file, and BundleArchive reads single files back out of a bundle. The packing
 * tests build a folder under a temporary directory, run Pack and compare the catalog with the
 * files on disk. The archive tests start from a zip made by BundleWriter or assembled by hand,
 * overwrite header fields at fixed offsets, and check that Open or Read refuses it with the
 * expected message. Those offsets follow the zip layout, so the tests depend on the order in which
 * entries are added and on end records without a trailing comment.
 */
#include "tools/pack/packer.h"

#include <gtest/gtest.h>
#include <zlib.h>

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

// googletest builds a new fixture object for each test, so each test gets its own temporary folder
// and sees no sources or output of another.
class PackTest : public ::testing::Test {
protected:
    // Sources go under `src/` and the tests pack into a sibling folder, so output of one run is
    // never input of the next.
    void Write(const std::string& path, const std::string& text) { testsupport::WriteFile(dir / ("src/" + path), text); }
    testsupport::TempDir dir;
};

// The manifest overlaps on purpose. `Assets/a.lua` matches both bundles and lands in `code`, which
// shows that the first matching bundle takes a file; labels add up instead, so the same file
// carries both, in manifest order.
TEST_F(PackTest, BuildsCatalogBundlesLabelsTypesMetaAndDependencies) {
    Write("pack.json", R"({"bundles": [{"name": "code", "include": ["**/*.lua"]}, {"name": "rest", "include": ["**"]}],
                           "labels": [{"label": "All", "include": ["**"]}, {"label": "Lua", "include": ["**/*.lua"]}],
                           "types": [{"type": "DataAsset", "include": ["**/*.pb"]}]})");
    Write("Assets/a.lua", "return 1");
    Write("Assets/p.pb", "\x01\x02");
    Write("Assets/t.prefab", R"({"components": [{"type": "X", "fields": {"f": {"$asset": "Assets/a.lua"}}}]})");
    Write("Assets/i.png", "not really a png");
    Write("Assets/i.png.meta.json", R"({"sprites": [{"name": "s", "rect": [0, 0, 1, 1]}]})");
    // Pack both writes the output folder and returns the catalog, which lets the checks below
    // compare the returned object with what is on disk.
    auto catalog = Pack(dir / "src", dir / "out");

    ASSERT_EQ(catalog.entries().size(), 4u) << "pack.json and the meta file are not assets";
    auto* lua = catalog.FindEntry("Assets/a.lua");
    ASSERT_NE(lua, nullptr);
    EXPECT_EQ(lua->bundle, "code");
    // No `types` rule covers .lua files, so this is the type given without a rule. The prefab and
    // the png below get theirs without a rule too.
    EXPECT_EQ(lua->type, "DataAsset");
    EXPECT_EQ(lua->labels, (std::vector<std::string>{"All", "Lua"}));
    EXPECT_EQ(catalog.FindEntry("Assets/t.prefab")->type, "Template");
    // The reference sits several levels down in the prefab's JSON, so this passes only if the
    // `$asset` search goes through nested objects and arrays.
    EXPECT_EQ(catalog.FindEntry("Assets/t.prefab")->dependencies, (std::vector<std::string>{"Assets/a.lua"}));
    EXPECT_EQ(catalog.FindEntry("Assets/i.png")->type, "Texture");
    // The side file is not an entry of its own; its text travels in the `meta` of the image it is
    // named after.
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
    // The hash file holds the hex digest of the exact bytes of catalog.json plus one newline, so a
    // reader has to allow for 65 characters, not 64.
    EXPECT_EQ(testsupport::ReadFile(dir / "out/catalog.hash"), engine::content::Sha256Hex(json) + "\n");

    // Packing the same folder again gives the same bytes.
    Pack(dir / "src", dir / "out2");
    EXPECT_EQ(testsupport::ReadFile(dir / "out2/catalog.json"), json);
}

// A path matched by `files` is copied under the same relative path and leaves the catalog, even
// though the bundle's `**` matches it as well. Here `*.txt` takes `MinimumVersion.txt` at the root
// but not `Assets/notes.txt`, so two entries remain: the script and the notes.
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

// Each case pairs a manifest with one source file and a piece of the message expected from
// PackError. Where the manifest itself is the problem, the file `x` is mere filler. The case with
// the manifest `{` checks just the `pack.json: ` prefix, since the rest is the parser's wording.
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
        // Every case gets a numbered source folder, because a file left from an earlier case would
        // otherwise be packed with the next one and could change which error comes first.
        fs::path src = dir / ("case" + std::to_string(i++));
        testsupport::WriteFile(src / "pack.json", c.manifest);
        testsupport::WriteFile(src / c.file, c.text);
        try {
            Pack(src, dir / "out");
            // Reached only when Pack did not throw. ADD_FAILURE records this and goes on, so one
            // accepted manifest does not hide the results of the later cases.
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
    // The size sits 22 bytes into a local header but 24 bytes into a central one, because the
    // central header has an extra two-byte version field near its start.
    const Header headers[] = {{std::string("PK\x03\x04", 4), 22}, {std::string("PK\x01\x02", 4), 24}};
    for (const auto& [signature, offset] : headers) {
        size_t at = zip.find(signature);
        ASSERT_NE(at, std::string::npos);
        // Zip numbers are little-endian. 480 << 20 is 0x1E000000, so the four bytes written are
        // 00, 00, 00, 1E. Both headers get the same value, so the refusal cannot come from the two
        // disagreeing.
        for (int i = 0; i < 4; ++i) zip[at + offset + i] = static_cast<char>(claimed >> (8 * i));
    }
    testsupport::WriteFile(dir / "bundle.zip", zip);

    std::string error;
    auto bundle = engine::content::BundleArchive::Open(dir / "bundle.zip", error);
    // Opening has to succeed: the directory is still well formed, and the false size comes to
    // light when the entry is read.
    ASSERT_TRUE(bundle) << error;
    EXPECT_FALSE(bundle->Read("a.txt", error));
    EXPECT_NE(error.find("cannot read a.txt in bundle bundle.zip"), std::string::npos) << error;
    // Cleared so that a message printed by the next assertion belongs to the read of `b.txt` and
    // not to the refusal before it.
    error.clear();
    auto b = bundle->Read("b.txt", error);
    ASSERT_TRUE(b) << error;
    EXPECT_EQ(*b, std::vector<uint8_t>(10, 'b'));
}

// A name the writer cannot store as it stands is refused, not cut at the NUL and stored as another name.
TEST(BundleArchiveTest, TheWriterRefusesANameHoldingANulByte) {
    testsupport::TempDir dir;
    engine::content::BundleWriter writer;
    writer.Add("a.txt", std::vector<uint8_t>(3, 'a'));
    // The explicit length of 6 keeps the NUL in the string; built from the literal alone, the name
    // would end after `b`.
    writer.Add(std::string("b\0.txt", 6), std::vector<uint8_t>(3, 'b'));
    try {
        writer.Write(dir / "bundle.zip");
        FAIL() << "a name with a NUL byte was written";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("NUL"), std::string::npos) << e.what();
    }
    // The refusal leaves no file behind, although `a.txt`, added first, was acceptable.
    EXPECT_FALSE(std::filesystem::exists(dir / "bundle.zip"));
}

// Damage inside an entry's deflated bytes or its headers is refused with an error naming the entry; each
// refusal leaves the bundle readable (its one decompressor is reset for the next read).
TEST(BundleArchiveTest, DamagedEntriesAreRefusedAndTheBundleStillReads) {
    testsupport::TempDir dir;
    engine::content::BundleWriter writer;
    std::string text;
    // The 300 lines come to 2590 bytes (10 of 7, 90 of 8, 200 of 9). That is well above the size
    // of 100 claimed in one case below, and one less than the 2591 claimed in another.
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
        // The cast to uint8_t comes first because char may be signed: a byte such as 0xF0 would
        // otherwise widen to 0xFFFFFFF0 and overwrite the higher bytes in the OR.
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(zip[at + i])) << (8 * i);
        return v;
    };
    // Each case changes a copy of the intact zip and names the part of the message that tells its
    // kind of damage apart. Header fields are changed in the local and the central header alike,
    // at 14 and 16 for the CRC, 18 and 20 for the compressed size, 22 and 24 for the full size.
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* error;
    } cases[] = {
        {"a CRC that does not match", [&](std::string& zip) {
             // Flipping the lowest bit of the stored CRC guarantees a value that differs from the
             // right one, whatever the data is.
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
             // An entry's data follows the 30 fixed bytes of the local header, the name and the
             // extra field, whose lengths are the two-byte numbers at 26 and 28. With the
             // five-letter name and no extra field that would be 35.
             const size_t data = 30 + (static_cast<uint8_t>(zip[26]) | static_cast<uint8_t>(zip[27]) << 8) +
                                 (static_cast<uint8_t>(zip[28]) | static_cast<uint8_t>(zip[29]) << 8);
             // Deflate reads bits from the low end: in 0xff the first bit marks the last block and
             // the next two, both set, give block type 3, which the format reserves.
             zip[data] = static_cast<char>(0xff);
         }, "damaged data"},
    };
    // The cases write to absolute offsets such as 14 and 22, which are fields of `a.txt` only if
    // its local header starts the file.
    ASSERT_EQ(good.find(local), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so damage does not add up and each message has a single
        // cause.
        std::string zip = good;
        c.damage(zip);
        testsupport::WriteFile(dir / "bundle.zip", zip);
        std::string error;
        auto bundle = engine::content::BundleArchive::Open(dir / "bundle.zip", error);
        ASSERT_TRUE(bundle) << error;
        // Reading `b.txt` before and after the refused `a.txt` shows that the failure, and not the
        // opening, is what the second read has to recover from.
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
    // Alternating the two entries makes each read follow a finished read of the other, so state
    // carried over from one to the next would show as wrong bytes.
    for (int i = 0; i < 3; ++i) {
        auto a = bundle->Read("a.txt", error);
        ASSERT_TRUE(a) << error;
        EXPECT_EQ(std::string(a->begin(), a->end()), text);
        auto b = bundle->Read("b.txt", error);
        ASSERT_TRUE(b) << error;
        EXPECT_EQ(*b, std::vector<uint8_t>(10, 'b'));
    }
}

// Small entries inflate in one call into a buffer with room to spare and large ones in steps; on both
// sides of that limit a size one byte off either way is refused, and the right size reads.
TEST(BundleArchiveTest, EntrySizesAreCheckedOnBothInflatePaths) {
    testsupport::TempDir dir;
    const std::string central("PK\x01\x02", 4);
    auto put32 = [](std::string& zip, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(v >> (8 * i));
    };
    // One length is 3000 bytes and the other 307200, one for each side of the limit.
    for (size_t length : {size_t{3000}, size_t{300} * 1024}) {
        std::string text;
        // Multiplying by 7919 modulo 100003, a prime, gives scattered numbers that do not repeat
        // within these rows, so the text is less regular than a plain count. The loop stops at or
        // past the wanted length, and the resize cuts it to the exact byte.
        for (int i = 0; text.size() < length; ++i) text += "row " + std::to_string(i * 7919 % 100003) + "\n";
        text.resize(length);
        engine::content::BundleWriter writer;
        writer.Add("a.txt", std::vector<uint8_t>(text.begin(), text.end()));
        writer.Write(dir / "good.zip");
        const std::string good = testsupport::ReadFile(dir / "good.zip");
        // Offset 0 comes first as the control: it rewrites the right size through the same code,
        // so the two refusals after it are due to the value and not to the patching.
        for (int64_t off : {0, -1, 1}) {
            SCOPED_TRACE("length " + std::to_string(length) + ", size off by " + std::to_string(off));
            std::string zip = good;
            // The sum is made in signed 64-bit arithmetic so that -1 subtracts: a length of 3000
            // gives 2999, which the data overruns, and +1 gives 3001, which it never fills.
            const auto said = static_cast<uint32_t>(static_cast<int64_t>(length) + off);
            put32(zip, 22, said);
            put32(zip, zip.find(central) + 24, said);
            testsupport::WriteFile(dir / "bundle.zip", zip);
            std::string error;
            auto bundle = engine::content::BundleArchive::Open(dir / "bundle.zip", error);
            ASSERT_TRUE(bundle) << error;
            auto a = bundle->Read("a.txt", error);
            if (off == 0) {
                ASSERT_TRUE(a) << error;
                EXPECT_EQ(std::string(a->begin(), a->end()), text);
            } else {
                EXPECT_FALSE(a);
                EXPECT_NE(error.find(off < 0 ? "longer than its size" : "size does not match"), std::string::npos)
                    << error;
            }
        }
    }
}

// A zip written here byte by byte, so that the reader meets what the packer never writes: stored and
// encrypted entries, other methods, zip64 records. Each entry's data goes in as it is given.
struct RawEntry {
    // `data` is written unchanged whatever `method` says, and both size fields get its length.
    // Method 0 means stored, and bit 0 of `flags` marks an entry as encrypted.
    std::string name, data;
    uint16_t method = 0, flags = 0;
    bool wrongCrc = false;
};

// Appends the low `bytes` bytes of the value, lowest first, and drops the rest; 0x04034b50 in four
// bytes becomes `PK` followed by 3 and 4. `bytes` must not exceed 8, as the shift would then reach
// the width of the value.
void Put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// Builds local headers with data in `out` and the directory in `central` in one pass, then appends
// the directory and the end records. An entry's offset must be taken before its header is written.
// With `zip64` the directory and the end record carry filler values and the real numbers go into
// 64-bit fields; local headers keep their plain sizes.
std::string HandMadeZip(const std::vector<RawEntry>& entries, bool zip64) {
    std::string out, central;
    for (const RawEntry& e : entries) {
        const uint64_t offset = out.size();
        uint32_t crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        if (e.wrongCrc) crc ^= 1;
        Put(out, 0x04034b50, 4), Put(out, 20, 2), Put(out, e.flags, 2), Put(out, e.method, 2), Put(out, 0, 4);
        Put(out, crc, 4), Put(out, e.data.size(), 4), Put(out, e.data.size(), 4), Put(out, e.name.size(), 2), Put(out, 0, 2);
        out += e.name + e.data;
        // In a zip64 archive a 32-bit field of all ones tells the reader to look in the extra
        // field. Zero here means that the real number is written instead.
        const uint64_t wide = zip64 ? 0xffffffff : 0;
        Put(central, 0x02014b50, 4), Put(central, 45, 2), Put(central, 45, 2), Put(central, e.flags, 2);
        Put(central, e.method, 2), Put(central, 0, 4), Put(central, crc, 4);
        Put(central, wide ? wide : e.data.size(), 4), Put(central, wide ? wide : e.data.size(), 4);
        Put(central, e.name.size(), 2), Put(central, zip64 ? 28 : 0, 2), Put(central, 0, 2), Put(central, 0, 2);
        Put(central, 0, 2), Put(central, 0, 4), Put(central, wide ? wide : offset, 4);
        central += e.name;
        // The extra field has tag 1 and a length of 24 for three 8-byte numbers: full size,
        // compressed size and offset, in the order the format demands. With its 4-byte head it
        // makes the 28 announced in the header above.
        if (zip64) Put(central, 1, 2), Put(central, 24, 2), Put(central, e.data.size(), 8), Put(central, e.data.size(), 8), Put(central, offset, 8);
    }
    const uint64_t directory = out.size();
    out += central;
    if (zip64) {
        const uint64_t end64 = out.size();
        // The record's own length leaves out its signature and the length field: 56 bytes in total
        // minus 12 gives 44.
        Put(out, 0x06064b50, 4), Put(out, 44, 8), Put(out, 45, 2), Put(out, 45, 2), Put(out, 0, 4), Put(out, 0, 4);
        Put(out, entries.size(), 8), Put(out, entries.size(), 8), Put(out, central.size(), 8), Put(out, directory, 8);
        // The locator, 20 bytes long, stands directly before the ordinary end record and points
        // back to the zip64 one; a reader finds it by stepping back from the end of the file.
        Put(out, 0x07064b50, 4), Put(out, 0, 4), Put(out, end64, 8), Put(out, 1, 4);
    }
    Put(out, 0x06054b50, 4), Put(out, 0, 2), Put(out, 0, 2);
    Put(out, zip64 ? 0xffff : entries.size(), 2), Put(out, zip64 ? 0xffff : entries.size(), 2);
    Put(out, zip64 ? 0xffffffff : central.size(), 4), Put(out, zip64 ? 0xffffffff : directory, 4), Put(out, 0, 2);
    return out;
}

// Stored entries read as they are, with their CRC checked; what this reader cannot read (encryption,
// another method) is refused by name while the rest reads; the same with zip64 records.
TEST(BundleArchiveTest, ReadsStoredEntriesAndRefusesWhatItCannotRead) {
    testsupport::TempDir dir;
    const std::vector<RawEntry> entries = {
        {"stored.txt", "hello, stored"},
        {"folder/", ""},
        {"secret.txt", "xxxx", 0, 1},
        {"other.txt", "BZh9...", 12},
        {"damaged.txt", "bytes whose CRC is wrong", 0, 0, true},
    };
    for (bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "zip64" : "zip");
        testsupport::WriteFile(dir / "bundle.zip", HandMadeZip(entries, zip64));
        std::string error;
        auto bundle = engine::content::BundleArchive::Open(dir / "bundle.zip", error);
        ASSERT_TRUE(bundle) << error;
        auto stored = bundle->Read("stored.txt", error);
        ASSERT_TRUE(stored) << error;
        EXPECT_EQ(std::string(stored->begin(), stored->end()), "hello, stored");
        auto folder = bundle->Read("folder/", error);
        ASSERT_TRUE(folder) << error;
        // An entry without data is a successful read with an empty result, which differs from a
        // refused read, where no value comes back.
        EXPECT_TRUE(folder->empty());
        const std::pair<const char*, const char*> refused[] = {
            {"secret.txt", "cannot read secret.txt in bundle bundle.zip: the file is encrypted"},
            {"other.txt", "cannot read other.txt in bundle bundle.zip: compression method 12 is not supported"},
            {"damaged.txt", "cannot read damaged.txt in bundle bundle.zip: CRC error"},
            {"missing.txt", "bundle bundle.zip has no file missing.txt"},
        };
        for (const auto& [name, why] : refused) {
            error.clear();
            EXPECT_FALSE(bundle->Read(name, error)) << name;
            // The whole message is compared, so rewording one in the reader means changing it
            // here. A name that is not in the bundle has its own wording, apart from entries that
            // exist but cannot be read.
            EXPECT_EQ(error, why);
        }
    }
}

// A file that is not a zip, or whose directory records point outside it, does not open; the error says why.
TEST(BundleArchiveTest, RefusesDamagedDirectories) {
    testsupport::TempDir dir;
    const std::vector<RawEntry> entries = {{"a.txt", "aaaa"}, {"b.txt", "bbbb"}};
    const std::string zip = HandMadeZip(entries, false), zip64 = HandMadeZip(entries, true);
    // Overwrites `width` bytes starting `fromEnd` bytes before the end, keeping the length. The
    // ordinary end record is 22 bytes, so 12 reaches its total entry count and 6 the directory's
    // offset. 22 + 12 steps over that record to the 8-byte offset in the zip64 locator before it.
    auto with = [](std::string bytes, size_t fromEnd, uint64_t value, int width) {
        std::string field;
        Put(field, value, width);
        bytes.replace(bytes.size() - fromEnd, static_cast<size_t>(width), field);
        return bytes;
    };
    // The two-entry zip is 202 bytes with its directory at 78, so an offset of `zip.size()` points
    // past all data and an offset of 1 into the middle of the first local header. Cutting a single
    // byte is enough to leave the end record incomplete.
    const struct {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"plain text", "this is not a zip archive at all", "not a zip archive"},
        {"cut before its end record", zip.substr(0, zip.size() - 1), "not a zip archive"},
        {"more entries than the directory holds", with(zip, 12, 40, 2), "damaged central directory"},
        {"a directory past the end of the file", with(zip, 6, zip.size(), 4), "damaged central directory"},
        {"a directory that does not start with a header", with(zip, 6, 1, 4), "damaged central directory"},
        {"a zip64 end record that is not there", with(zip64, 22 + 12, 3, 8), "damaged zip64 end record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFile(dir / "bundle.zip", c.bytes);
        std::string error;
        EXPECT_FALSE(engine::content::BundleArchive::Open(dir / "bundle.zip", error));
        // Open's message gives the full path of the bundle, while the messages of Read give just
        // its file name.
        EXPECT_EQ(error, "cannot open bundle " + (dir / "bundle.zip").string() + ": " + c.error);
    }
}

// A bundle too large to be read whole at open reads its entries from the file, deflated ones included.
TEST(BundleArchiveTest, ReadsALargeBundleFromTheFile) {
    testsupport::TempDir dir;
    engine::content::BundleWriter writer;
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
    writer.Add("a.txt", std::vector<uint8_t>(text.begin(), text.end()));
    writer.Add("b.txt", std::vector<uint8_t>(10, 'b'));
    writer.Write(dir / "small.zip");
    std::string zip = testsupport::ReadFile(dir / "small.zip");
    // 33 MiB of something else in front (as a self-extracting archive has), the offsets moved to match.
    const size_t shift = 33u << 20;
    // Adds the shift to the 32-bit offset stored at `at`. The field keeps its four bytes, so
    // positions found earlier in the zip stay valid.
    auto move32 = [&](size_t at) {
        uint64_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(zip[at + i])) << (8 * i);
        std::string field;
        Put(field, v + shift, 4);
        zip.replace(at, 4, field);
    };
    const std::string central("PK\x01\x02", 4), end("PK\x05\x06", 4);
    // Offset 42 of each central header holds the place of its local header, so that of `a.txt`
    // goes from 0 to 34603008. Local headers store no offsets and stay as they are.
    for (size_t at = zip.find(central); at != std::string::npos; at = zip.find(central, at + 4)) move32(at + 42);
    // The end record also stores where the directory starts, at its offset 16. Searching from the
    // back finds the record itself, as it is the last thing in the file.
    move32(zip.rfind(end) + 16);
    testsupport::WriteFile(dir / "bundle.zip", std::string(shift, 'x') + zip);

    std::string error;
    auto bundle = engine::content::BundleArchive::Open(dir / "bundle.zip", error);
    ASSERT_TRUE(bundle) << error;
    // The second round goes back to `a.txt` after `b.txt`, so a read that relied on where the
    // previous one left the file would fail.
    for (int i = 0; i < 2; ++i) {
        auto a = bundle->Read("a.txt", error);
        ASSERT_TRUE(a) << error;
        EXPECT_EQ(std::string(a->begin(), a->end()), text);
        auto b = bundle->Read("b.txt", error);
        ASSERT_TRUE(b) << error;
        EXPECT_EQ(*b, std::vector<uint8_t>(10, 'b'));
    }
}

}  // namespace

/*
 * Checks HttpGzip from three sides: round trips through ZipToBytes and the two unzip calls,
 * members damaged at chosen bytes, and an exchange of files with the gzip program. Inputs are
 * built in memory and results compared whole; only the exchange touches the disk and a shell. The
 * output limit is shared state that outlives a test, so the test that changes it holds a
 * LimitGuard.
 */
#include "sockets/http/http_gzip.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "sockets/http/text_encoding.h"

using namespace Talvern::Net::Http;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Of(const std::string& s) { return {s.begin(), s.end()}; }

// The fixed seed yields the same bytes on each run, so a failure can be repeated.
Bytes Random(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

struct TempFolder {
    fs::path path = fs::temp_directory_path() / ("reelhost-gzip-" + std::to_string(::getpid()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() { fs::remove_all(path); }
};

void Write(const fs::path& file, const Bytes& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the wait status, which is 0 only on success; a command that runs past 60 seconds is
// killed and so counts as failed.
int Shell(const std::string& command) { return std::system(("timeout 60 " + command).c_str()); }

// Restores the output limit whatever the test does.
struct LimitGuard {
    std::int64_t saved = HttpGzip::MaxOutputSize();
    ~LimitGuard() { HttpGzip::SetMaxOutputSize(saved); }
};

}  // namespace

TEST(HttpGzip, BytesRoundTripAndTheMemberLayout) {
    const Bytes repetitive = Of(std::string(100000, 'a') + "tail");
    for (const Bytes& input : {Bytes{}, Bytes{0x42}, Random(1 << 20, 1), repetitive}) {
        SCOPED_TRACE(input.size());
        const Bytes zipped = HttpGzip::ZipToBytes(input);
        // Ten header bytes and eight trailer bytes are the least a member can have; the indexing
        // below relies on that.
        ASSERT_GE(zipped.size(), 18u);
        EXPECT_EQ(zipped[0], 0x1F);
        EXPECT_EQ(zipped[1], 0x8B);
        EXPECT_EQ(zipped[2], 8);
        const std::size_t n = zipped.size();
        // The trailer ends in the input length, low byte first: 1 << 20 is stored as 00 00 10 00.
        // The top byte is widened before its shift, because 0x80 or more shifted by 24 does not
        // fit a signed int.
        const std::uint32_t isize = zipped[n - 4] | zipped[n - 3] << 8 | zipped[n - 2] << 16 | static_cast<std::uint32_t>(zipped[n - 1]) << 24;
        EXPECT_EQ(isize, static_cast<std::uint32_t>(input.size()));
        EXPECT_EQ(HttpGzip::UnzipToBytes(zipped), input);
    }
    // A round trip alone would also pass with stored, uncompressed blocks; the size shows that
    // 100004 bytes really shrink.
    EXPECT_LT(HttpGzip::ZipToBytes(repetitive).size(), 1000u);
}

TEST(HttpGzip, TextInNamedEncodings) {
    const std::string text = "Grüße, 你好 \xF0\x9F\x98\x80!";
    EXPECT_EQ(HttpGzip::UnzipToString(HttpGzip::ZipToBytes(text)), text);
    for (const char* name : {"utf-16", "UTF-16BE", "utf-32", "utf-8"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(HttpGzip::UnzipToString(HttpGzip::ZipToBytes(text, name), name), text);
    }
    // No byte-order mark is written: UTF-16 "hi" is four bytes.
    EXPECT_EQ(HttpGzip::UnzipToBytes(HttpGzip::ZipToBytes("hi", "utf-16")), (Bytes{'h', 0, 'i', 0}));
    // é is two bytes in UTF-8 but one character, so it becomes a single question mark.
    EXPECT_EQ(HttpGzip::UnzipToBytes(HttpGzip::ZipToBytes("hé", "us-ascii")), Of("h?"));
    EXPECT_EQ(HttpGzip::UnzipToString(HttpGzip::ZipToBytes(Bytes{'h', 0xE9}), "iso-8859-1"), "hé");
    EXPECT_THROW(HttpGzip::ZipToBytes("x", "klingon"), std::invalid_argument);
    EXPECT_THROW(HttpGzip::UnzipToString(HttpGzip::ZipToBytes("x"), "klingon"), std::invalid_argument);
}

TEST(HttpGzip, ByteOrderMarkOverridesTheNamedEncoding) {
    struct Case {
        Bytes bytes;
        const char* named;
    };
    // The fourth case starts with FF FE, which is also the UTF-16 mark, so the four-byte mark has
    // to win over the two-byte one. The expected text is bare "ok", so the mark itself must be
    // dropped.
    const Case cases[] = {
        {{0xEF, 0xBB, 0xBF, 'o', 'k'}, "utf-16"},
        {{0xFF, 0xFE, 'o', 0, 'k', 0}, "utf-8"},
        {{0xFE, 0xFF, 0, 'o', 0, 'k'}, "utf-8"},
        {{0xFF, 0xFE, 0, 0, 'o', 0, 0, 0, 'k', 0, 0, 0}, "utf-8"},
        {{0, 0, 0xFE, 0xFF, 0, 0, 0, 'o', 0, 0, 0, 'k'}, "us-ascii"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        EXPECT_EQ(HttpGzip::UnzipToString(HttpGzip::ZipToBytes(c.bytes), c.named), "ok");
    }
}

TEST(HttpGzip, DataThatIsNotGzipRaises) {
    const Bytes good = HttpGzip::ZipToBytes(Of("some text that compresses, some text that compresses"));
    Bytes badCrc = good;
    // The last eight bytes are the CRC followed by the length, so size - 6 lies in the CRC.
    badCrc[badCrc.size() - 6] ^= 0xFF;
    Bytes badLength = good;
    // Flipping the lowest bit of the top length byte changes the stated length by 16 MiB while
    // data and CRC still agree, so only a length check notices.
    badLength[badLength.size() - 1] ^= 0x01;
    Bytes badDeflate = good;
    badDeflate[10] = 0xFF;  // reserved block type
    Bytes trailing = good;
    trailing.push_back(0);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"no magic", Of("plain text, not gzip")},
        {"magic only", {0x1F, 0x8B}},
        {"cut short", Bytes(good.begin(), good.end() - 5)},
        {"bad CRC", badCrc},
        {"bad length", badLength},
        {"bad DEFLATE data", badDeflate},
        {"junk after the member", trailing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(HttpGzip::UnzipToBytes(c.bytes), GzipError);
    }
}

TEST(HttpGzip, MembersBackToBackDecodeAsOne) {
    Bytes both = HttpGzip::ZipToBytes(Of("first,"));
    const Bytes second = HttpGzip::ZipToBytes(Of("second"));
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(HttpGzip::UnzipToBytes(both), Of("first,second"));
}

TEST(HttpGzip, OutputBeyondTheLimitRaises) {
    LimitGuard guard;
    const Bytes bomb = HttpGzip::ZipToBytes(Bytes(4 << 20, 0));  // 4 MiB of zeros, a few KiB zipped
    HttpGzip::SetMaxOutputSize(1 << 20);
    try {
        HttpGzip::UnzipToBytes(bomb);
        ADD_FAILURE() << "no error";
    } catch (const GzipError& e) {
        // The message has to name the limit in force: 1 << 20 is 1048576.
        EXPECT_NE(std::string(e.what()).find("1048576"), std::string::npos) << e.what();
    }
    // The limit is inclusive: output of exactly 4 MiB passes.
    HttpGzip::SetMaxOutputSize(4 << 20);
    EXPECT_EQ(HttpGzip::UnzipToBytes(bomb).size(), 4u << 20);
    EXPECT_THROW(HttpGzip::SetMaxOutputSize(-1), std::invalid_argument);
}

// The gzip program reads what we write, and we read what it writes (with its file name field set).
TEST(HttpGzip, AgreesWithTheGzipProgram) {
    if (Shell("gzip --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gzip is not installed";
    TempFolder dir;
    const Bytes data = Random(300000, 7);
    Write(dir.path / "ours.gz", HttpGzip::ZipToBytes(data));
    ASSERT_EQ(Shell("gzip -dc '" + (dir.path / "ours.gz").string() + "' > '" + (dir.path / "ours").string() + "'"), 0);
    EXPECT_EQ(Read(dir.path / "ours"), data);

    Write(dir.path / "theirs", data);
    // -k keeps the input file. The stored name makes the header longer than ten bytes, so the
    // decoder has to step over an optional field.
    ASSERT_EQ(Shell("gzip -9 -k '" + (dir.path / "theirs").string() + "'"), 0);
    EXPECT_EQ(HttpGzip::UnzipToBytes(Read(dir.path / "theirs.gz")), data);
}

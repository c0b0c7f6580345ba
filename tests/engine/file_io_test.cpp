#include "engine/file_io.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/temp_dir.h"

namespace {

// Whole files as they are, whatever their size or bytes; what cannot be read gives nothing.
TEST(FileIoTest, ReadsWholeFilesAndNothingForWhatCannotBeRead) {
    testsupport::TempDir dir;
    std::string big;
    for (int i = 0; big.size() < 300 * 1024; ++i) big += "line " + std::to_string(i) + '\0' + "\xff\n";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {{"empty", ""}, {"small", "abc"}, {"big", big}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(engine::WriteFileAtomically(dir / c.name, c.bytes));
        EXPECT_EQ(engine::ReadFile(dir / c.name), c.bytes);
    }
    EXPECT_EQ(engine::ReadFile(dir / "missing"), std::nullopt);
    EXPECT_EQ(engine::ReadFile(dir.path()), std::nullopt) << "a folder";
    // A file that reports no size is read to its end.
    auto status = engine::ReadFile("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Name:"), std::string::npos);
}

// A stamp tells versions of a file apart: a replacement, a rewrite of the same size, a later time.
TEST(FileIoTest, StampsChangeWithEveryVersionOfAFile) {
    namespace fs = std::filesystem;
    testsupport::TempDir dir;
    const auto file = dir / "f";
    ASSERT_TRUE(engine::WriteFileAtomically(file, "abc"));
    engine::FileStamp read;
    ASSERT_EQ(engine::ReadFile(file, &read), "abc");
    const auto first = engine::StampOf(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(read, *first) << "the stamp of the file read is the file's";
    EXPECT_EQ(first->size, 3u);
    EXPECT_EQ(engine::StampOf(file), first) << "nothing changed";

    ASSERT_TRUE(engine::WriteFileAtomically(file, "xyz"));
    const auto replaced = engine::StampOf(file);
    ASSERT_TRUE(replaced);
    EXPECT_NE(*replaced, *first);
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
    EXPECT_NE(engine::StampOf(file), replaced) << "touched";

    EXPECT_EQ(engine::StampOf(dir / "missing"), std::nullopt);
    EXPECT_EQ(engine::StampOf(dir.path()), std::nullopt) << "a folder";
}

}  // namespace

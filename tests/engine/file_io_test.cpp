#include "engine/file_io.h"

#include <gtest/gtest.h>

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

}  // namespace

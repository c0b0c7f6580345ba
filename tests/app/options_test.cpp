/*
 * Checks the command-line parser: flags are read into their fields, an empty command line leaves
 * frames and content unset with a step of 1/60 s, and malformed arguments throw UsageError.
 */
#include "app/options.h"

#include <gtest/gtest.h>

namespace {

TEST(Options, ReadsEveryFlag) {
    auto o = app::ParseOptions({"--settings", "s.json", "--content", "http://127.0.0.1:8080/root/", "--data", "/tmp/d",
                                "--frames", "120", "--dt", "0.02"});
    EXPECT_EQ(o.settings->string(), "s.json");
    EXPECT_EQ(*o.content, "http://127.0.0.1:8080/root/");
    EXPECT_EQ(o.data->string(), "/tmp/d");
    EXPECT_EQ(*o.frames, 120);
    EXPECT_FLOAT_EQ(o.dt, 0.02f);
}

TEST(Options, DefaultsToRealTime) {
    auto o = app::ParseOptions({});
    EXPECT_FALSE(o.frames.has_value());
    EXPECT_FALSE(o.content.has_value());
    EXPECT_FLOAT_EQ(o.dt, 1.0f / 60.0f);
}

TEST(Options, RejectsBadArguments) {
    // 2147483648 is one more than a signed 32-bit integer holds, and "1x" begins with a valid
    // number, so range and trailing characters are both covered.
    const std::vector<std::vector<std::string>> bad = {
        {"--frames"}, {"--frames", "ten"}, {"--frames", "-1"}, {"--dt", "0"}, {"--dt", "nan"},
        {"--dt", "1x"}, {"--colour", "red"}, {"content"}, {"--frames", "2147483648"},
        {"--content", "/no/such/folder"}, {"--content", "file:///tmp"},
    };
    for (const auto& args : bad) EXPECT_THROW(app::ParseOptions(args), app::UsageError) << args[0];
}

}  // namespace

/*
 * Exercises settings parsed from JSON text or loaded from a file, read through typed getters that
 * take a dotted path. A getter looks at the process environment first, then at the parsed values,
 * and last at the caller's fallback. Unusable input throws std::runtime_error from Parse or Load.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/settings.h"
#include "tests/support/temp_dir.h"

using engine::Settings;

TEST(SettingsTest, NestedValuesByDottedPath) {
    Settings s = Settings::Parse(R"({"content": {"host": "https://cdn.example.test/", "port": 8080},
                                     "debug": true, "ratio": 0.5})");
    EXPECT_EQ(s.GetString("content.host"), "https://cdn.example.test/");
    EXPECT_EQ(s.GetInt("content.port"), 8080);
    EXPECT_TRUE(s.GetBool("debug"));
    EXPECT_DOUBLE_EQ(s.GetDouble("ratio"), 0.5);
    EXPECT_EQ(s.GetString("missing", "fb"), "fb");
    // A value of the wrong type gives the fallback, just as a missing one does, and does not
    // throw.
    EXPECT_EQ(s.GetInt("content.host", 3), 3) << "a text is not an integer";
}

TEST(SettingsTest, EnvironmentOverridesTheFile) {
    Settings s = Settings::Parse(R"({"report": {"endpoint": "https://a.test"}})");
    // The path report.endpoint becomes upper case with an underscore for the dot, behind the
    // prefix REELHOST_. The variable is set after Parse, so this passes only if the getter reads
    // the environment at each call.
    setenv("REELHOST_REPORT_ENDPOINT", "http://127.0.0.1:9/", 1);
    EXPECT_EQ(s.GetString("report.endpoint"), "http://127.0.0.1:9/");
    // Removing the variable brings the parsed value back and keeps the override out of later tests
    // in the same process.
    unsetenv("REELHOST_REPORT_ENDPOINT");
    EXPECT_EQ(s.GetString("report.endpoint"), "https://a.test");
}

TEST(SettingsTest, BadFilesGiveClearErrors) {
    testsupport::TempDir dir;
    EXPECT_THROW(Settings::Load(dir / "none.json"), std::runtime_error);
    testsupport::WriteFile(dir / "bad.json", "{\"a\": ");
    try {
        Settings::Load(dir / "bad.json");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("bad.json"), std::string::npos);
    }
    // The array is valid JSON, but the top level has to be an object.
    EXPECT_THROW(Settings::Parse("[1,2]"), std::runtime_error);
}

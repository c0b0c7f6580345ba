// The version check: the version file, the comparison, the forced-update panel and the retries.
#include <gtest/gtest.h>

#include "engine/scene_object.h"
#include "engine/ui/button.h"
#include "engine/ui/text.h"
#include "host/test_log.h"
#include "host/update_game.h"
#include "host/version_file.h"
#include "scriptutil/util.h"
#include "tests/host/host_fixture.h"
#include "tests/support/restore.h"

namespace hosttest {
namespace {

using testsupport::Restore;

// The optional keeps a refused version apart from the answer false, so a text that does not parse
// matches neither true nor false in the table.
std::optional<bool> TooOld(const std::string& app, const std::string& minimum) {
    std::string error;
    auto a = host::ParseVersion(app, error);
    auto m = host::ParseVersion(minimum, error);
    if (!a || !m) return std::nullopt;
    return host::IsTooOld(*a, *m);
}

// Parts are compared as numbers from the left and the first difference decides: 10 is above 9 in
// the second place, and 05 equals 5. A missing part counts as 0, so 2 is below 2.0.1 but equal to
// 2.0.0. Equal versions are not too old, and spaces around a part are ignored.
TEST(VersionCompare, EveryPositionOfTheMinimumCounts) {
    struct Case {
        const char* app;
        const char* minimum;
        bool tooOld;
    } cases[] = {
        {"2", "2.0.1", true},        {"1.10.0", "1.9.0", false}, {"1.2.0", "1.3.0", true},
        {"1.05", "1.5", false},      {"1.5", "1.05", false},     {"1.0.3", "1.0.5", true},
        {"1.0.5", "1.0.5", false},   {"1.0.6", "1.0.5", false},  {"2", "2.0.0", false},
        {"1", "2", true},            {"3", "2.9.9", false},      {"1.0.0.1", "1.0", false},
        {"0.9.9", "1.0", true},      {" 1 . 2 ", "1.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.app) + " against " + c.minimum);
        EXPECT_EQ(TooOld(c.app, c.minimum), std::optional<bool>(c.tooOld));
    }
}

// An empty part is refused like a wrong one, including the part after a trailing dot. The words
// nan and inf need a check of their own in a parser built on strtod or the like, which accepts
// them as numbers; a nan would then compare as neither smaller nor larger.
TEST(VersionCompare, PartsThatAreNoFiniteNumbersAreRefused) {
    for (const char* bad : {"", "1..2", "1.x", "1.0.", "nan", "1.inf", "1.0-beta", "v1"}) {
        std::string error;
        EXPECT_FALSE(host::ParseVersion(bad, error)) << bad;
        EXPECT_NE(error.find("not a number"), std::string::npos) << error;
    }
}

// The variant number picks the entry, 0 for Package0 and 3 for Package3, and nothing is carried
// over from one entry to the other. An absent switch is true; a text that is absent or null is
// empty.
TEST(VersionFile, ReadsTheEntryOfTheVariantWithDefaults) {
    const std::string body = R"({"Package0": {"ANDROIDMinimumVersion": "1.2", "DownGameText": "old",
                                              "UseCShadrpIOSNotifications": false},
                                 "Package3": {"ANDROIDMinimumVersion": "3.0", "UseCShadrpANDROIDNotifications": false,
                                              "AmazonAppDownLoadAddress": "amazon", "LatestVersion": null}})";
    std::string error;
    auto zero = host::ReadVersionFile(body, 0, error);
    ASSERT_TRUE(zero) << error;
    EXPECT_EQ(zero->ANDROIDMinimumVersion, "1.2");
    EXPECT_EQ(zero->DownGameText, "old");
    EXPECT_TRUE(zero->UseCShadrpANDROIDNotifications);  // absent: true
    EXPECT_FALSE(zero->UseCShadrpIOSNotifications);
    EXPECT_EQ(zero->AmazonAppDownLoadAddress, "");
    // The three bytes in front are a UTF-8 byte order mark, which is not part of the JSON text and
    // has to be skipped before parsing.
    auto three = host::ReadVersionFile("\xEF\xBB\xBF" + body, 3, error);
    ASSERT_TRUE(three) << error;
    EXPECT_EQ(three->ANDROIDMinimumVersion, "3.0");
    EXPECT_FALSE(three->UseCShadrpANDROIDNotifications);
    EXPECT_EQ(three->AmazonAppDownLoadAddress, "amazon");
    EXPECT_EQ(three->LatestVersion, "");
}

// A null text falls back to its default, but a value of the wrong type does not: the bare number
// 1.5 as minimum version makes the read fail, and the error names the entry and the member.
TEST(VersionFile, RefusesWhatIsNoUsableEntry) {
    struct Case {
        const char* body;
        const char* problem;
    } cases[] = {
        {"<html>busy</html>", "not JSON"},
        {"[1, 2]", "not a JSON object"},
        {R"({"Package1": {}})", "no entry Package0"},
        {R"({"Package0": "1.0"})", "Package0 is not a JSON object"},
        {R"({"Package0": {"ANDROIDMinimumVersion": 1.5}})", "Package0.ANDROIDMinimumVersion is not a text"},
        {R"({"Package0": {"UseCShadrpANDROIDNotifications": "yes"}})", "is not true or false"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(host::ReadVersionFile(c.body, 0, error)) << c.body;
        EXPECT_NE(error.find(c.problem), std::string::npos) << c.body << ": " << error;
    }
}

// The version file served on loopback, the rest of the content too.
class VersionCheckTest : public HostFixture {
protected:
    // The constructor runs before SetUp and the test body, so the content is being served before a
    // test launches the game and the first version request goes out.
    VersionCheckTest() { ServeContent(); }

    // The minimum goes into the JSON text unescaped, so it must hold no quotes or backslashes. The
    // extra text follows the last member directly and has to start with a comma.
    static std::string File(const std::string& minimum, const std::string& extra = "") {
        return R"({"Package0": {"ANDROIDMinimumVersion": ")" + minimum + R"(",
                                 "ANDROIDAppDownLoadAddress": "https://store.example/reelhost",
                                 "AmazonAppDownLoadAddress": "https://amazon.example/reelhost",
                                 "ANDROIDAppNotificationsAddress": "https://content.example/notes.json",
                                 "DownGameText": "Please update")" +
               extra + "}}";
    }
    // Where the check ended: "panel", "update" (the content update began) or "" (neither yet).
    std::string Verdict() const {
        if (main->DownGame->activeSelf()) return "panel";
        if (log->Contains("CHECK UPDATE RES----------------------")) return "update";
        return "";
    }
    // The result of StepUntil can be ignored: if no verdict comes in time the text is empty, and
    // the caller's comparison fails on it.
    std::string RunToVerdict() {
        StepUntil([&] { return !Verdict().empty(); });
        return Verdict();
    }
    int VersionRequests() const { return contentHost->CountRequests("/MinimumVersion.txt"); }
    // Null means that the panel has no child of this name; Canvas and DownGame themselves have to
    // exist.
    engine::ui::Button* PanelButton(const std::string& name) const {
        auto* object = mainObject->FindChild("Canvas")->FindChild("DownGame")->FindChild(name);
        return object ? object->GetComponent<engine::ui::Button>() : nullptr;
    }
};

TEST_F(VersionCheckTest, ComparisonDecidesBetweenThePanelAndTheContentUpdate) {
    struct Case {
        const char* app;
        const char* minimum;
        const char* verdict;
    } cases[] = {
        {"2", "2.0.1", "panel"},     {"1.10.0", "1.9.0", "update"}, {"1.2.0", "1.3.0", "panel"},
        {"1.05", "1.5", "update"},   {"1.0.3", "1.0.5", "panel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.app) + " against " + c.minimum);
        // Both sides of the comparison are set before the launch, because the check runs during
        // start-up.
        appVersion = c.app;
        WriteContent("MinimumVersion.txt", File(c.minimum));
        Relaunch();
        EXPECT_EQ(RunToVerdict(), c.verdict);
        EXPECT_TRUE(log->Contains(std::string("GetMinimumVersion----------------------") + c.app + " " + c.minimum));
        EXPECT_EQ(main->MinimumVersion, c.minimum);
    }
}

// The template keeps the download page hidden ("active": false); the version check shows it with the
// screen.
TEST_F(VersionCheckTest, TheCheckShowsTheDownloadPage) {
    WriteContent("MinimumVersion.txt", File("1.0.0"));
    Launch();
    ASSERT_EQ(RunToVerdict(), "update");
    engine::SceneObject* page = main->ResourcesUpdate->DownloadPage.get();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->activeSelf());
}

// PayType 5 takes the Amazon address from the file and 3 the Android one; it is set before the
// launch because the check picks the address. Confirm opens the store and leaves the game running,
// while Cancel requests the quit.
TEST_F(VersionCheckTest, TooOldShowsThePanelWhoseButtonsOpenTheStoreOrQuit) {
    Restore<int32_t> pay(scriptutil::Util::PayType);
    WriteContent("MinimumVersion.txt", File("1.0.1"));
    for (int32_t payType : {3, 5}) {
        SCOPED_TRACE(payType);
        scriptutil::Util::PayType = payType;
        Relaunch();
        ASSERT_EQ(RunToVerdict(), "panel");
        // Half a second more, so that the checks below would catch a content update, a Lua load or
        // a further request that came after the panel.
        Step(30);
        EXPECT_FALSE(main->ResourcesUpdate->sceneObject()->activeSelf());
        EXPECT_EQ(main->DownGameText->text(), "Please update");
        EXPECT_FALSE(log->Contains("CHECK UPDATE RES"));
        EXPECT_FALSE(log->Contains("加载 SuperRes Lua.."));
        EXPECT_EQ(VersionRequests(), 1 + (payType == 5 ? 1 : 0));  // one per launch: the panel is final

        const std::string store = payType == 5 ? "https://amazon.example/reelhost" : "https://store.example/reelhost";
        EXPECT_EQ(main->AppDownLoadAddress, store);
        ASSERT_NE(PanelButton("ConfirmButton"), nullptr);
        PanelButton("ConfirmButton")->onClick.Invoke();
        ASSERT_FALSE(engine->application().openedUrls().empty());
        EXPECT_EQ(engine->application().openedUrls().back(), store);
        EXPECT_FALSE(engine->application().quitRequested());
        PanelButton("CancelButton")->onClick.Invoke();
        EXPECT_TRUE(engine->application().quitRequested());
    }
}

TEST_F(VersionCheckTest, PassingFileLeadsToInitAndStartsTheNotificationSchedule) {
    WriteContent("MinimumVersion.txt", File("1.0"));
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    EXPECT_FALSE(main->DownGame->activeSelf());
    EXPECT_EQ(main->AppNotificationsAddress, "https://content.example/notes.json");
    // The entry does not say: the schedule starts.
    EXPECT_TRUE(log->Contains("GetAllNotifications https://content.example/notes.json"));
    EXPECT_TRUE(log->Contains("GetMinimumVersion----------------------" + contentHost->Url("MinimumVersion.txt")));

    // The second launch starts with a fresh log; otherwise the schedule's line from the first one
    // would still be found below.
    WriteContent("MinimumVersion.txt", File("1.0", R"(, "UseCShadrpANDROIDNotifications": false)"));
    Relaunch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    EXPECT_FALSE(log->Contains("GetAllNotifications"));
}

TEST_F(VersionCheckTest, MissingFileIsAskedForOncePerFrameUntilItAppears) {
    RemoveContent("MinimumVersion.txt");
    Launch();
    ASSERT_TRUE(StepUntil([&] { return VersionRequests() >= 1; }));
    int frames = 0;
    // The value of ++frames is not zero here, so it only counts the polls. One request may be
    // there before the loop and a frame adds at most one, which gives the limit frames + 1.
    ASSERT_TRUE(StepUntil([&] { return ++frames && VersionRequests() >= 4; }));
    EXPECT_LE(VersionRequests(), frames + 1);
    EXPECT_TRUE(log->Contains("Error: HTTP/1.1 404"));
    EXPECT_EQ(main->ResourcesUpdate->ProgressText->text(), "CHECK UPDATE VERSION");
    EXPECT_EQ(Verdict(), "");

    // The file appears while the game runs, so the next retry finds it and start-up goes on
    // without a relaunch.
    testsupport::WriteFile(contentRoot / "MinimumVersion.txt", File("1.0"));
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
}

// An unusable file is asked for again after five seconds, a missing one on the next frame. At 60
// frames a second 290 frames stay just short of the wait, so the count must still be 1. The file
// is replaced before the wait ends, and the second request gets the good one.
TEST_F(VersionCheckTest, InvalidFileIsLoggedAndAskedForAgainAfterFiveSeconds) {
    WriteContent("MinimumVersion.txt", File("1.x"));
    Launch();
    ASSERT_TRUE(StepUntil([&] { return log->Contains("is not usable"); }));
    EXPECT_TRUE(log->Contains("has a part that is not a number: \"x\""));
    EXPECT_EQ(VersionRequests(), 1);
    Step(4 * 60 + 50);  // 4.83 s
    EXPECT_EQ(VersionRequests(), 1);
    EXPECT_EQ(main->ResourcesUpdate->ProgressText->text(), "CHECK UPDATE VERSION");
    EXPECT_EQ(Verdict(), "");
    EXPECT_EQ(main->MinimumVersion, "");  // nothing of the invalid file was taken

    testsupport::WriteFile(contentRoot / "MinimumVersion.txt", File("1.0"));
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    EXPECT_EQ(VersionRequests(), 2);
}

// The second argument of Step makes each frame last one second: 58 frames stay below the limit of
// 60 s and 3 more pass it. The slack of two seconds covers time that passed before the count
// began. Only the first request hangs, so the retry is answered and start-up completes.
TEST_F(VersionCheckTest, RequestWithoutAByteForSixtySecondsIsRetried) {
    WriteContent("MinimumVersion.txt", File("1.0"));
    contentHost->SetMode("hang", "/MinimumVersion.txt", 1);
    Launch();
    ASSERT_TRUE(StepUntil([&] { return VersionRequests() == 1; }));
    Step(58, 1.0f);
    EXPECT_FALSE(log->Contains("Error: no byte received"));
    EXPECT_EQ(VersionRequests(), 1);
    Step(3, 1.0f);
    EXPECT_TRUE(log->Contains("Error: no byte received for 60 s from " + contentHost->Url("MinimumVersion.txt")));
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    EXPECT_EQ(VersionRequests(), 2);
}

// IsTest is static and is still true from the first launch when the second one starts, so false at
// the end shows that the check writes the switch both ways and does not merely turn it on.
TEST_F(VersionCheckTest, StoredLogSwitchIsAppliedByEveryCheck) {
    Restore<bool> test(scriptutil::Util::IsTest);
    WriteContent("MinimumVersion.txt", File("1.0"));
    Launch();
    engine->preferences().SetInt("IsShowLog", 1);
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    EXPECT_TRUE(scriptutil::Util::IsTest);
    EXPECT_TRUE(main->UILog->sceneObject()->activeSelf());
    engine->preferences().SetInt("IsShowLog", 0);
    // Saved before the relaunch, so that the next launch finds the 0 in the stored preferences.
    engine->preferences().Save();
    Relaunch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    EXPECT_FALSE(scriptutil::Util::IsTest);
    EXPECT_FALSE(main->UILog->sceneObject()->activeSelf());
}

}  // namespace
}  // namespace hosttest

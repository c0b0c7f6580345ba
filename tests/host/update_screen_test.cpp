// The update screen: its three phases, EndClose, the Contact-us button and the log toggle.
#include <gtest/gtest.h>

#include <optional>

#include "engine/scene_object.h"
#include "engine/ui/button.h"
#include "engine/ui/slider.h"
#include "engine/ui/text.h"
#include "host/test_log.h"
#include "host/update_game.h"
#include "scriptutil/util.h"
#include "tests/host/host_fixture.h"
#include "tests/support/restore.h"

namespace hosttest {
namespace {

using engine::content::DownloadStatus;
using host::UpdateGame;

using testsupport::Restore;

// Each half picks its own unit: a figure of at least 1048576 bytes is divided by that and marked
// M, a smaller one is divided by 1024. The kilobyte mark is a capital K for the downloaded part
// and a small k for the total. Rounding does not change the unit: 1048575 / 1024 is 1023.999,
// printed as 1024.00k.
TEST(DownloadText, UnitsFollowWholeMebibytes) {
    struct Case {
        int64_t total, downloaded;
        const char* text;
    } cases[] = {
        {3500000, 524288, "[512.00K/3.34M]"},   {10240, 5120, "[5.00K/10.00k]"},
        {2097152, 1572864, "[1.50M/2.00M]"},    {1048576, 1048576, "[1.00M/1.00M]"},
        {1048575, 2048, "[2.00K/1024.00k]"},    {1048576, 1048575, "[1024.00K/1.00M]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateGame::DownloadText(c.total, c.downloaded), std::string("LOADING DYNAMIC RESOURCES ") + c.text)
            << c.total << " " << c.downloaded;
}

// The tests start from a screen at rest: the loading phase has run, EndClose holds its first true
// and the screen is still active. They then write the phase fields themselves and step frames to
// see the effect.
class UpdateScreenTest : public HostFixture {
protected:
    void SetUp() override {
        // A game that leaves the screen alone (the demo restarts its world after two seconds).
        WriteContent("Assets/Games/PreDownLoad/SuperRes/Lua/EntryPoint.lua", "print('quiet game')\n");
        Launch();
        ASSERT_TRUE(StepUntil([&] { return Started(); }));
        Step(70);  // the loading phase is over
        screen = main->ResourcesUpdate.get();
        // A failed ASSERT in SetUp keeps the test body from running, so the tests use screen
        // without a null check. In the phase fields, -1 means that the phase is not running.
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(screen->LoadingProgress, -1);
    }
    float Bar() const { return screen->Progress->value(); }
    const std::string& Status() const { return screen->ProgressText->text(); }
    engine::ui::Button* ButtonOn(const std::string& object) const {
        return screen->sceneObject()->FindChild(object)->GetComponent<engine::ui::Button>();
    }
    // A running download whose figures the test sets.
    engine::content::OperationHandle FakeDownload() {
        auto op = std::make_shared<engine::content::detail::Operation>();
        // The lambda reads figures each time it is called, so a test assigns new figures and steps
        // a frame without making a new handle.
        op->downloadStatus = [this] { return figures; };
        return engine::content::OperationHandle(op);
    }

    UpdateGame* screen = nullptr;
    DownloadStatus figures;
};

// The download moves the bar from 0.2 to 0.8 as 0.2 + 0.6 * downloaded / total: 524288 of 3500000
// gives 0.2 + 0.6 * 0.1498 = 0.2899, and 2000 of 1000 would give 1.4 but is held at 1. The text
// waits for the first KiB whatever the total, so 800 of 800 moves the bar and leaves the text
// alone.
TEST_F(UpdateScreenTest, DownloadPhaseShowsBarAndTextFromTheHandle) {
    struct Case {
        int64_t total, downloaded;
        std::optional<float> bar;          // nullopt: the bar stays
        std::optional<std::string> text;   // nullopt: the text stays
    } cases[] = {
        {3500000, 524288, 0.2f + 0.6f * 524288.0f / 3500000.0f, "LOADING DYNAMIC RESOURCES [512.00K/3.34M]"},
        {800, 1, 0.2f + 0.6f / 800.0f, std::nullopt},  // small totals show the bar from the first byte
        {800, 800, 0.8f, std::nullopt},
        {5000, 1000, std::nullopt, std::nullopt},      // larger totals wait for the first KiB
        {5000, 0, std::nullopt, std::nullopt},
        {0, 2000, std::nullopt, "LOADING DYNAMIC RESOURCES [1.95K/0.00k]"},  // no total, no bar
        {1000, 2000, 1.0f, "LOADING DYNAMIC RESOURCES [1.95K/0.98k]"},      // clamped
    };
    screen->Downloadhandle = FakeDownload();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.downloaded));
        figures = {c.total, c.downloaded, false};
        // Both are reset to values that no row expects from the download, so an untouched bar or
        // text can be told from a rewritten one.
        screen->Progress->SetValue(0.05f);
        screen->ProgressText->SetText("before");
        Step();
        EXPECT_NEAR(Bar(), c.bar.value_or(0.05f), 1e-6);
        EXPECT_EQ(Status(), c.text.value_or("before"));
    }

    // A running download stops the version phase; a finished one shows nothing.
    figures = {800, 400, false};
    screen->GetVersionResProgress = 0;
    Step();
    EXPECT_EQ(screen->GetVersionResProgress, -1);
    EXPECT_NEAR(Bar(), 0.5f, 1e-6);
    // At 800 of 800 a running download would move the bar to 0.8; it stays at 0.5 because the
    // figures of a done operation are not shown.
    screen->Downloadhandle.operation()->done = true;
    figures = {800, 800, true};
    Step();
    EXPECT_NEAR(Bar(), 0.5f, 1e-6);
}

// A frame is a sixtieth of a second, so the phase takes 300 frames and 150 of them give 0.1. The
// one extra frame in the second step leaves room for rounding in the summed times. At the end the
// field returns to -1 and the bar keeps 0.2.
TEST_F(UpdateScreenTest, VersionPhaseReachesAFifthInFiveSeconds) {
    screen->Progress->SetValue(0);
    screen->GetVersionResProgress = 0;
    Step(150);
    EXPECT_NEAR(Bar(), 0.1f, 0.001f);
    EXPECT_GE(screen->GetVersionResProgress, 0);
    Step(151);
    EXPECT_NEAR(Bar(), 0.2f, 0.001f);
    EXPECT_EQ(screen->GetVersionResProgress, -1);
    Step(60);
    EXPECT_NEAR(Bar(), 0.2f, 0.001f);
}

// The loading phase and Lua both write EndClose, in either order, and the second true hides the
// screen. The bar runs as base + (1 - base) * progress and takes one second at normal speed: 30
// frames from 0.2 give 0.2 + 0.8 * 0.5 = 0.6.
TEST_F(UpdateScreenTest, LoadingPhaseAndTheSecondTrueWrittenToEndClose) {
    // The phase ends first: it writes the first true, Lua's later one closes.
    screen->SetEndClose(false);
    // The false written above drops the true left from SetUp; without it the phase's own write
    // would be the second one and hide the screen.
    screen->LoadingProgressBase = 0.2f;
    screen->LoadingProgress = 0;
    screen->GetVersionResProgress = 0;
    screen->ProgressText->SetText("LOADING");
    Step(30);
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(screen->GetVersionResProgress, -1);
    EXPECT_NEAR(Bar(), 0.6f, 0.01f);
    Step(31);
    EXPECT_EQ(screen->LoadingProgress, -1);
    EXPECT_TRUE(screen->EndClose());
    EXPECT_TRUE(screen->sceneObject()->activeSelf());
    Lua("GameUpdate.EndClose = true");
    EXPECT_FALSE(screen->sceneObject()->activeSelf());

    // Lua writes first: the phase runs five times faster and its end closes the screen.
    screen->sceneObject()->SetActive(true);
    // Writing false starts the count anew, so the true after it is a first one. At five times the
    // speed the phase takes 12 frames: 6 are half of it, giving 0.9, and the 13th is past its end.
    Lua("GameUpdate.EndClose = false; GameUpdate.EndClose = true");
    EXPECT_TRUE(screen->sceneObject()->activeSelf());
    screen->LoadingProgressBase = 0.8f;
    screen->LoadingProgress = 0;
    Step(6);
    EXPECT_NEAR(Bar(), 0.8f + 0.2f * 0.5f, 0.01f);
    Step(7);
    EXPECT_FALSE(screen->sceneObject()->activeSelf());

    // Two writes close it without any phase.
    screen->sceneObject()->SetActive(true);
    Lua("GameUpdate.EndClose = false; GameUpdate.EndClose = true");
    EXPECT_TRUE(screen->sceneObject()->activeSelf());
    Lua("GameUpdate.EndClose = true");
    EXPECT_FALSE(screen->sceneObject()->activeSelf());
    EXPECT_EQ(LuaText("GameUpdate.EndClose"), "true");
}

// The restart makes a new world, not a new screen: the first true stays written, so the new world's
// first write closes the screen.
TEST_F(UpdateScreenTest, TheRestartKeepsEndClose) {
    ASSERT_TRUE(screen->EndClose());
    ASSERT_TRUE(screen->sceneObject()->activeSelf());
    main->ReStart = true;
    // The log still holds InitEnd from the first launch, so a count of 2 marks the end of the new
    // world's start-up.
    ASSERT_TRUE(StepUntil([&] { return log->Count("InitEnd") == 2; }));
    ASSERT_EQ(main->ResourcesUpdate.get(), screen);
    EXPECT_TRUE(screen->EndClose());
    EXPECT_EQ(LuaText("GameUpdate.EndClose"), "true");
    screen->sceneObject()->SetActive(true);
    Lua("GameUpdate.EndClose = true");
    EXPECT_FALSE(screen->sceneObject()->activeSelf());
}

// The button reads the preference named ContactData plus the channel ID. Valid data goes to the
// SDK before the conversation opens; missing or malformed data skips only that first call. Absent
// members are passed as empty texts, while a wrong type, such as the number 7 for userId, spoils
// the whole record.
TEST_F(UpdateScreenTest, ContactUsGivesTheStoredUserData) {
    Restore<int32_t> channel(scriptutil::Util::ChannelID);
    auto& prefs = engine->preferences();
    struct Case {
        int32_t channel;
        std::optional<std::string> stored;  // under "ContactData1001"
        const char* userInfo;               // nullptr: none given
    } cases[] = {
        {1001, std::nullopt, nullptr},
        {1001, R"({"userId": "u7", "userName": "Ann", "customDataJsonstring": "{\"vip\":3}"})",
         "support.UpdateUserInfo(u7, Ann, {\"vip\":3})"},
        {1001, R"({"userId": "u8"})", "support.UpdateUserInfo(u8, , )"},
        {1001, "{not json", nullptr},
        {1001, R"({"userId": 7})", nullptr},
        {2002, R"({"userId": "u7"})", nullptr},  // another channel's key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)") + " channel " + std::to_string(c.channel));
        scriptutil::Util::ChannelID = c.channel;
        prefs.DeleteKey("ContactData1001");
        if (c.stored) prefs.SetString("ContactData1001", *c.stored);
        log->Clear();
        size_t before = calls->Entries().size();
        ButtonOn("ContactUs")->onClick.Invoke();
        auto entries = calls->Entries();
        // Only the support SDK's calls: other stand-ins record from their worker threads at any time.
        std::vector<std::string> made;
        for (auto e = entries.begin() + static_cast<long>(before); e != entries.end(); ++e)
            if (e->rfind("support.", 0) == 0) made.push_back(*e);
        std::vector<std::string> expected;
        if (c.userInfo) expected.push_back(c.userInfo);
        expected.push_back("support.ShowConversation(true)");
        EXPECT_EQ(made, expected);
        // The complaint is due only when the text was read and refused. Text under another
        // channel's key is not read, so it raises none.
        bool malformed = c.stored && c.channel == 1001 && !c.userInfo;
        EXPECT_EQ(log->Contains("ContactUs: the preference ContactData1001 is not valid contact data"), malformed);
    }
}

// The tenth tap sets the counter back to 0 and flips three things together: the console object,
// Util::IsTest and the stored preference. Before that nothing is stored. Ten calls of
// GameUpdate:ShowLog() from Lua flip all three back.
TEST_F(UpdateScreenTest, TenthTapOfTheVersionLabelSwitchesTheLogConsole) {
    Restore<bool> test(scriptutil::Util::IsTest);
    auto* label = ButtonOn("VersionText");
    auto* console = main->UILog->sceneObject();
    ASSERT_FALSE(console->activeSelf());
    for (int i = 0; i < 9; ++i) label->onClick.Invoke();
    EXPECT_FALSE(console->activeSelf());
    EXPECT_FALSE(engine->preferences().HasKey("IsShowLog"));
    EXPECT_EQ(screen->IsShowLog, 9);
    label->onClick.Invoke();
    EXPECT_TRUE(console->activeSelf());
    EXPECT_TRUE(scriptutil::Util::IsTest);
    EXPECT_EQ(engine->preferences().GetInt("IsShowLog"), 1);
    EXPECT_EQ(screen->IsShowLog, 0);
    EXPECT_EQ(main->IsShowLog, 0);  // Main keeps a counter of its own
    for (int i = 0; i < 10; ++i) Lua("GameUpdate:ShowLog()");
    EXPECT_FALSE(console->activeSelf());
    EXPECT_FALSE(scriptutil::Util::IsTest);
    EXPECT_EQ(engine->preferences().GetInt("IsShowLog"), 0);
}

// Lua raises an error when nil is joined with .., so the result |Ann also shows that userId is an
// empty text in a new record, not nil. The results are kept in globals because the chunk's locals
// are gone when LuaText reads them.
TEST_F(UpdateScreenTest, RecordsAndMembersForLua) {
    Lua(R"(
        local info = Native.AppVersionInfo()
        __notify = info.UseCShadrpANDROIDNotifications
        info.ANDROIDMinimumVersion = '2.1'
        __minimum = info.ANDROIDMinimumVersion
        local contact = Native.ContactData()
        contact.userName = 'Ann'
        __contact = contact.userId .. '|' .. contact.userName
        Main.AppDownLoadAddress = 'https://store.example/x'
        Main:DownGameConfirmButton()
    )");
    EXPECT_EQ(LuaText("__notify"), "true");
    EXPECT_EQ(LuaText("__minimum"), "2.1");
    EXPECT_EQ(LuaText("__contact"), "|Ann");
    EXPECT_EQ(engine->application().openedUrls().back(), "https://store.example/x");
    Lua("GameUpdate:ContactUs()");
    EXPECT_TRUE(calls->Contains("support.ShowConversation(true)"));
    EXPECT_EQ(LuaText("GameUpdate.Downloadhandle"), "nil");  // nothing was downloaded
    Lua("Main:DownGameCancelButton()");
    EXPECT_TRUE(engine->application().quitRequested());
}

}  // namespace
}  // namespace hosttest

// The log console of the start scene: capture in pages and two views, the readouts, the panel and its
// tools, the ten-tap toggle, and the scripts' log scroller.
#include <gtest/gtest.h>

#include <string>

#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/ui/scrollbar.h"
#include "engine/ui/text.h"
#include "host/log_scroller.h"
#include "host/test_log.h"
#include "host/update_game.h"
#include "script/env.h"
#include "scriptutil/util.h"
#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

class LogConsoleTest : public HostFixture {
protected:
    // Launches, waits for start-up to end and empties the console's stores. The Text objects are
    // not cleared, so Full(), Errors() and Page() are meaningful only once a message or a page
    // change has redrawn them.
    void Start() {
        Launch();
        ASSERT_TRUE(StepUntil([&] { return Started(); }));
        Lua("Main.CutDownTime['demo.restart'] = 0");  // the demo's own restart stays off
        console = main->UILog.get();
        ASSERT_NE(console, nullptr);
        // Start-up has logged already: begin each test on an empty console.
        console->msgStr.clear();
        console->ErrormsgStr.clear();
        console->OldText.clear();
        console->ErrorText.clear();
        // A page number counts from 0 and equals the number of closed pages when the open page is
        // shown, so with the closed lists empty it must be 0.
        console->ShowmsgPage = console->ShowErrormsgPage = 0;
    }
    std::string Full() const { return console->TestText->text(); }
    std::string Errors() const { return console->ErrorTestText->text(); }
    std::string Page() const { return console->NowPage->text(); }

    host::TestLog* console = nullptr;
};

// Exceptions count as errors and appear red in both views, an assert appears white in the full
// view only, and a warning in neither. The stack trace passed with the exception is not shown.
TEST_F(LogConsoleTest, ErrorsShowRedInBothViewsWarningsNowhere) {
    Start();
    // At creation the full view is in front.
    EXPECT_TRUE(console->TestText->sceneObject()->activeSelf());
    EXPECT_FALSE(console->ErrorTestText->sceneObject()->activeSelf());

    engine::LogInfo("plain line");
    engine::LogWarning("a warning");
    engine::LogError("broken");
    engine::Log::Write(engine::LogType::Exception, "thrown", "stack trace text");
    engine::Log::Write(engine::LogType::Assert, "asserted");
    EXPECT_EQ(Full(),
              "<color=white>plain line\n</color><color=red>broken\n</color><color=red>thrown\n</color>"
              "<color=white>asserted\n</color>");
    EXPECT_EQ(Errors(), "<color=red>broken\n</color><color=red>thrown\n</color>");
    EXPECT_EQ(Page(), "1/1");
}

TEST_F(LogConsoleTest, PagesCloseAfter6144UnitsAndBothViewsPage) {
    Start();
    // Each line adds 13 + 1000 + 9 units: the eighth message finds the page past 6144 and closes it.
    const std::string thousand(1000, 'x');
    // The length is checked before a line is added. Six lines make 6 × 1022 = 6132 units, so the
    // seventh still fits the rule and brings the page to 7154; only the eighth message finds it
    // too long.
    for (int i = 0; i < 7; ++i) engine::LogInfo("{}", thousand);
    EXPECT_TRUE(console->OldText.empty());
    engine::LogInfo("{}", thousand);
    ASSERT_EQ(console->OldText.size(), 1u);
    EXPECT_EQ(console->ShowmsgPage, 1);
    EXPECT_EQ(Full(), "<color=white>" + thousand + "\n</color>");  // still the open page
    EXPECT_EQ(Page(), "2/2");

    struct Step {
        int32_t page;
        // Each step starts from the page the previous one left. A non-zero value moves by that
        // many pages and stops at the first or the open page, while 0 jumps to the open page, here
        // 1. The two extreme int32_t values check that the move stops at the ends as well.
        int32_t shown;  // of the full view afterwards
    } steps[] = {{-1, 0}, {-1, 0}, {0, 1}, {5, 1}, {-2147483647 - 1, 0}, {2147483647, 1}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.page);
        console->ShowPage(s.page);
        EXPECT_EQ(console->ShowmsgPage, s.shown);
        EXPECT_EQ(console->ShowErrormsgPage, 0);  // no error page has closed
        EXPECT_EQ(Full(), s.shown == 0 ? console->OldText[0] : console->msgStr);
        EXPECT_EQ(Page(), std::to_string(s.shown + 1) + "/2");
    }
    // A closed page that is shown stays shown while messages come.
    console->ShowPage(-1);
    engine::LogInfo("while paged back");
    EXPECT_EQ(Full(), console->OldText[0]);
    console->ShowPage(0);
    // The message went to the open page while the closed one was on show, so it becomes visible
    // only now.
    EXPECT_NE(Full().find("while paged back"), std::string::npos);
}

TEST_F(LogConsoleTest, PageLengthCountsUtf16Units) {
    Start();
    // 1000 "é" are 1000 units but 2000 bytes: seven lines stay on one page.
    std::string accents;
    for (int i = 0; i < 1000; ++i) accents += "\xC3\xA9";
    for (int i = 0; i < 8; ++i) engine::LogInfo("{}", accents);
    EXPECT_EQ(console->OldText.size(), 1u);
    // 500 emoji are 1000 units too (two each), so they page like the accents.
    std::string emoji;
    for (int i = 0; i < 500; ++i) emoji += "\xF0\x9F\x98\x80";
    // The eighth accent line is still on the open page with 1022 units. Left there, it would make
    // the seventh emoji line close the page one message early.
    console->msgStr.clear();
    // Counted in bytes, a line would be 2022 long and the fifth would close the page. Counted in
    // code points it would be 522, and the eighth below would not close it. Only UTF-16 units pass
    // both checks.
    for (int i = 0; i < 7; ++i) engine::LogInfo("{}", emoji);
    EXPECT_EQ(console->OldText.size(), 1u);
    engine::LogInfo("{}", emoji);
    EXPECT_EQ(console->OldText.size(), 2u);
}

TEST_F(LogConsoleTest, TheErrorViewComesToTheFrontAndTheScrollbarResetsHalfASecondLater) {
    Start();
    engine::LogError("e1");
    // Any value other than 0 will do, so that the later reset can be seen.
    console->scrollbar->SetValue(0.7f);
    console->ShowHidErrorText();
    EXPECT_TRUE(console->ErrorTextStatic);
    EXPECT_TRUE(console->ErrorTestText->sceneObject()->activeSelf());
    EXPECT_FALSE(console->TestText->sceneObject()->activeSelf());
    // Four frames reach 0.4 s and the next two 0.6 s. Staying clear of exactly 0.5 s keeps float
    // rounding from deciding the result.
    HostFixture::Step(4, 0.1f);
    EXPECT_FLOAT_EQ(console->scrollbar->value(), 0.7f);
    HostFixture::Step(2, 0.1f);
    EXPECT_FLOAT_EQ(console->scrollbar->value(), 0.0f);

    // The page readout follows the view in front.
    const std::string line(1000, 'e');
    // A red line adds 11 + 1000 + 9 = 1020 units, and "e1" has already added 22. Six lines bring
    // the page to 6142, just within 6144, so the seventh is still added and the eighth closes the
    // page. A longer first message would shift this.
    for (int i = 0; i < 8; ++i) engine::LogError("{}", line);
    EXPECT_EQ(console->ErrorText.size(), 1u);
    console->ShowPage(-1);
    EXPECT_EQ(Page(), "1/2");
    console->ShowHidErrorText();
    EXPECT_TRUE(console->TestText->sceneObject()->activeSelf());
    // A new message redraws the readout, which now has to count the pages of the full view instead
    // of the error view.
    engine::LogInfo("x");
    EXPECT_EQ(Page(), std::to_string(console->ShowmsgPage + 1) + "/" + std::to_string(console->OldText.size() + 1));
}

TEST_F(LogConsoleTest, PanelToggleOpensTheDebugPanelAndTheLeakCheckReports) {
    Start();
    // The calls go through Lua, so the script binding of the console is tested along with the
    // toggle.
    Lua("Main.UILog:ShowHide()");
    EXPECT_EQ(console->IsStatic, 1);
    EXPECT_FALSE(console->Obj->activeSelf());
    EXPECT_TRUE(log->Contains("DebugPanel: "));
    Lua("Main.UILog:ShowHide()");
    EXPECT_EQ(console->IsStatic, 0);
    EXPECT_TRUE(console->Obj->activeSelf());

    // The count is read before the check runs, because the check must report the references that
    // were alive when it started.
    const int64_t refs = main->LuaState()->LiveRefCount();
    Lua("Main.UILog:ShowHideMemoryLeakCheck()");
    ASSERT_TRUE(console->LuaEnvdata.has_value());
    EXPECT_EQ(console->LuaEnvdata->PotentialLeakCount, refs);
    EXPECT_TRUE(log->Contains("Start, PotentialLeakCount:" + std::to_string(refs)));
    EXPECT_TRUE(log->Contains("LeakReport: "));
}

TEST_F(LogConsoleTest, ReadoutsShowTheFrameRateEverySecondAndTheWorldsMemory) {
    Start();
    console->sceneObject()->SetActive(true);  // the readouts run while the console is shown
    // Clearing the timer and the text makes the count begin with the first frame below, whatever
    // start-up had added up.
    console->FpsTime = 0;
    console->Fps->SetText("");
    int frames = 0;
    // The limit of 40 frames ends the loop if the readout never appears.
    while (console->Fps->text().empty() && frames < 40) {
        HostFixture::Step(1, 0.05f);
        ++frames;
    }
    // 0.05 s frames: twenty a second, shown once a second of frames has passed.
    EXPECT_EQ(frames, 21);
    EXPECT_NEAR(std::stof(console->Fps->text()), 20.0f, 0.01f);

    const std::string memory = console->LuaMemory->text();
    ASSERT_GE(memory.size(), 3u);
    EXPECT_EQ(memory.substr(memory.size() - 2), "Kb");
    // stod stops at the unit after the number. The margin allows for memory that changed between
    // the last readout and this call.
    EXPECT_NEAR(std::stod(memory), main->LuaState()->MemoryKB(), 64);

    // The world as Lua sees it, and its release by the restart: the readout then keeps its last value.
    EXPECT_EQ(LuaText("Main.UILog.LuaState.Generation == Main.LuaState.Generation"), "true");
    // The flag is acted on in the next frame, which drops the console's reference to the Lua
    // world.
    main->ReStart = true;
    HostFixture::Step();
    EXPECT_EQ(console->LuaState, nullptr);
    // This marker would be overwritten by any further update of the readout.
    console->LuaMemory->SetText("frozen");
    HostFixture::Step(3);
    EXPECT_EQ(console->LuaMemory->text(), "frozen");
}

TEST_F(LogConsoleTest, TheTenthTapOfOneCounterSwitchesTheConsole) {
    Start();
    auto* screen = main->ResourcesUpdate.get();
    ASSERT_NE(screen, nullptr);
    auto& prefs = engine->preferences();
    // The stored setting may be on or off at the start, so the checks below compare with it
    // instead of a fixed value.
    const bool wasOn = prefs.HasKey("IsShowLog") && prefs.GetInt("IsShowLog") == 1;
    for (int i = 0; i < 9; ++i) Lua("Main:ShowLog()");
    // Ten taps have now been made in all, but nine on one counter and one on the other, so nothing
    // may switch yet.
    screen->ShowLog();  // the screen's own counter
    EXPECT_EQ(main->IsShowLog, 9);
    EXPECT_EQ(prefs.HasKey("IsShowLog") && prefs.GetInt("IsShowLog") == 1, wasOn);
    Lua("Main:ShowLog()");
    // The tenth tap sets the counter back to 0, so the ten further taps below switch the console
    // back.
    EXPECT_EQ(main->IsShowLog, 0);
    EXPECT_EQ(prefs.GetInt("IsShowLog"), wasOn ? 0 : 1);
    EXPECT_EQ(scriptutil::Util::IsTest, !wasOn);
    EXPECT_EQ(console->sceneObject()->activeSelf(), !wasOn);
    for (int i = 0; i < 10; ++i) Lua("Main:ShowLog()");
    EXPECT_EQ(prefs.GetInt("IsShowLog"), wasOn ? 1 : 0);
    EXPECT_EQ(console->sceneObject()->activeSelf(), wasOn);
}

TEST_F(LogConsoleTest, TheLogScrollerPutsTheNewestLineFirstAndKeepsCounting) {
    Start();
    auto* state = console->sceneObject()->GetComponent<host::UIState>();
    ASSERT_NE(state, nullptr);
    main->LuaState()->SetGlobal("State", state);
    // Reaching the scroller through the State global checks the path that scripts use to log into
    // it.
    Lua("Scroller = State.logScroller Scroller:Log('first') Scroller:Log('second')");
    host::LogScroller* scroller = state->logScroller.get();
    ASSERT_NE(scroller, nullptr);
    engine::Transform* content = scroller->_content->transform();
    ASSERT_EQ(content->childCount(), 2);
    EXPECT_EQ(content->GetChild(0)->sceneObject()->name(), "text-1");
    // Names follow the order of logging, while child order puts the newest first: "first" is
    // text-0 and has moved to place 1.
    EXPECT_EQ(content->GetChild(1)->sceneObject()->name(), "text-0");
    ASSERT_EQ(scroller->texts.size(), 2u);
    EXPECT_TRUE(scroller->texts[0].ends_with("\nsecond\n"));
    auto* text = content->GetChild(0)->sceneObject()->GetComponent<engine::ui::Text>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), scroller->texts[0]);
    EXPECT_EQ(text->font, "Arial.ttf");

    Lua("Scroller:ClearLogs()");
    // The children are counted after a frame has passed, so the test does not demand that they
    // vanish within the call.
    HostFixture::Step();
    EXPECT_EQ(content->childCount(), 0);
    EXPECT_TRUE(scroller->texts.empty());
    Lua("Scroller:Log('third')");
    // Clearing does not restart the numbering: two lines came before, so the third is text-2.
    EXPECT_EQ(content->GetChild(0)->sceneObject()->name(), "text-2");
}

// Month and day are written without a leading zero, hours, minutes and seconds with two digits.
// The hour is on the 12-hour clock: 14 becomes 02 PM, 0 becomes 12 AM and 12 stays 12 PM.
TEST(LogScrollerDate, WritesTheDateFormat) {
    struct Case {
        int hour, minute;
        const char* text;
    } cases[] = {{14, 7, "3/5/2026 02:07:09 PM"}, {0, 30, "3/5/2026 12:30:09 AM"}, {12, 0, "3/5/2026 12:00:09 PM"},
                 {9, 59, "3/5/2026 09:59:09 AM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::tm t{};
        // std::tm counts years from 1900 and months from 0, so 126 means 2026 and the 2 below
        // means March.
        t.tm_year = 126;
        t.tm_mon = 2;
        t.tm_mday = 5;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = 9;
        EXPECT_EQ(host::LogScroller::FormatDate(t, "M/d/yyyy hh:mm:ss tt"), c.text);
    }
}

}  // namespace
}  // namespace hosttest

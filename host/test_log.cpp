/*
 * Gathers engine log messages into two paged texts, one of everything but warnings and one of
 * errors alone, and shows a page of each beside frame rate and Lua memory readouts. Awake
 * subscribes OnLog, which appends to the open pages and moves an overlong one to the closed pages;
 * ShowPage turns the pages. The page indexes count from 0, and an index equal to the number of
 * closed pages means the open page, a rule that all paging code here relies on.
 */
#include "host/test_log.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/engine.h"
#include "engine/scene_object.h"
#include "engine/ui/scrollbar.h"
#include "engine/ui/text.h"
#include "engine/ui/utf16.h"
#include "script/env.h"

namespace host {

ENGINE_DEFINE_TYPE(TestLog, "TestLog", [](engine::TypeBuilder<TestLog>& t) {
    t.Field("TestText", &TestLog::TestText)
        .Field("ErrorTestText", &TestLog::ErrorTestText)
        .Field("scrollbar", &TestLog::scrollbar)
        .Field("Obj", &TestLog::Obj)
        .Field("Fps", &TestLog::Fps)
        .Field("LuaMemory", &TestLog::LuaMemory)
        .Field("NowPage", &TestLog::NowPage);
    t.Method("ShowHidErrorText", &TestLog::ShowHidErrorText)
        .Method("ShowPage", &TestLog::ShowPage)
        .Method("ShowHide", &TestLog::ShowHide)
        .Method("ShowHideMemoryLeakCheck", &TestLog::ShowHideMemoryLeakCheck);
})

namespace {

void Show(const engine::Handle<engine::ui::Text>& label, bool on) {
    if (label) label->sceneObject()->SetActive(on);
}

void SetText(const engine::Handle<engine::ui::Text>& label, const std::string& text) {
    if (label) label->SetText(text);
}

// The text of page `shown` of a view: a closed page, or the open one.
const std::string& PageText(const std::vector<std::string>& closed, const std::string& open, int32_t shown) {
    // With two closed pages, 0 and 1 pick those and 2 picks the open text. A negative index
    // becomes a huge size_t and so also gives the open text.
    return static_cast<size_t>(shown) < closed.size() ? closed[static_cast<size_t>(shown)] : open;
}

int32_t Count(const std::vector<std::string>& pages) { return static_cast<int32_t>(pages.size()); }

}  // namespace

void TestLog::Awake() {
    // The subscription captures a handle instead of the bare pointer, and tests it before each
    // call, so a message that arrives after the component is gone is ignored.
    logToken_ = engine::Log::Subscribe([h = engine::Handle<TestLog>(this)](const engine::LogMessage& m) {
        if (h) h->OnLog(m);
    });
    Show(ErrorTestText, false);
    Show(TestText, true);
}

void TestLog::OnDestroy() {
    if (logToken_) engine::Log::Unsubscribe(logToken_);
    // 0 stands for no subscription, so a second call does not unsubscribe again.
    logToken_ = 0;
}

// Length is tested before the new text is added, so a page can run past kPageLength by its last
// message and is closed when the next message comes, even a warning.
void TestLog::OnLog(const engine::LogMessage& message) {
    // Close the open pages that have grown too long; a view that showed its open page keeps showing it.
    if (engine::ui::utf16::Length(msgStr) > kPageLength) {
        // Compare before push_back, which raises the count. With two closed pages the open one is
        // 2 and becomes 3; a reader on page 0 stays there.
        if (ShowmsgPage == Count(OldText)) ++ShowmsgPage;
        OldText.push_back(std::move(msgStr));
        // A moved-from string has unspecified content, so it must be cleared before text is
        // appended.
        msgStr.clear();
    }
    if (engine::ui::utf16::Length(ErrormsgStr) > kPageLength) {
        if (ShowErrormsgPage == Count(ErrorText)) ++ShowErrormsgPage;
        ErrorText.push_back(std::move(ErrormsgStr));
        ErrormsgStr.clear();
    }
    SetNowPage();

    switch (message.type) {
        case engine::LogType::Error:
        case engine::LogType::Exception: {
            // Each message carries its own pair of colour tags, so closing a page between messages
            // never splits a pair.
            const std::string line = "<color=red>" + message.text + "\n</color>";
            msgStr += line;
            ErrormsgStr += line;
            break;
        }
        case engine::LogType::Warning: break;
        default: msgStr += "<color=white>" + message.text + "\n</color>"; break;
    }

    // Only a view on its open page needs new text; a closed page has not changed.
    if (ShowErrormsgPage == Count(ErrorText)) SetText(ErrorTestText, ErrormsgStr);
    if (ShowmsgPage == Count(OldText)) SetText(TestText, msgStr);
}

void TestLog::SetNowPage() {
    const int32_t shown = ErrorTextStatic ? ShowErrormsgPage : ShowmsgPage;
    const int32_t closed = ErrorTextStatic ? Count(ErrorText) : Count(OldText);
    SetText(NowPage, std::to_string(shown + 1) + "/" + std::to_string(closed + 1));
}

void TestLog::ShowPages() {
    SetText(TestText, PageText(OldText, msgStr, ShowmsgPage));
    SetText(ErrorTestText, PageText(ErrorText, ErrormsgStr, ShowErrormsgPage));
}

void TestLog::ShowHidErrorText() {
    ErrorTextStatic = !ErrorTextStatic;
    Show(ErrorTestText, ErrorTextStatic);
    Show(TestText, !ErrorTextStatic);
    StartRoutine(ScrollReset());
}

// 0 jumps to the open page, another value is a relative step. With three closed pages and page 1
// shown, 5 gives 6, clamped to 3, the open page, and -5 gives 0. Both views move, also the hidden
// one.
void TestLog::ShowPage(int32_t Page) {
    // Wide arithmetic: a page step from Lua may be any 32-bit value.
    auto move = [Page](int32_t shown, int32_t closed) {
        const int64_t to = Page != 0 ? int64_t{shown} + Page : int64_t{closed};
        return static_cast<int32_t>(std::clamp<int64_t>(to, 0, closed));
    };
    ShowmsgPage = move(ShowmsgPage, Count(OldText));
    ShowErrormsgPage = move(ShowErrormsgPage, Count(ErrorText));
    ShowPages();
    StartRoutine(ScrollReset());
    SetNowPage();
}

engine::Routine TestLog::ScrollReset() {
    co_await engine::WaitSeconds(0.5f);
    // Tested after the wait, as the scrollbar may have gone in the meantime.
    if (scrollbar) scrollbar->SetValue(0);
    co_await engine::NextFrame();
}

void TestLog::ShowHide() {
    IsStatic = (IsStatic + 1) % 2;
    if (Obj) Obj->SetActive(IsStatic == 0);
    if (IsStatic == 1) OpenDebugPanel(*this);
}

void TestLog::ShowHideMemoryLeakCheck() {
    LuaEnvdata = StartLeakCheck(LuaState.get());
    engine::LogInfo("Start, PotentialLeakCount:{}", LuaEnvdata->PotentialLeakCount);
    ReportLeaks(LuaState.get(), *LuaEnvdata, 10);
}

void TestLog::Update() {
    auto& time = engine::Engine::Current().time();
    ++m_FrameUpdate;
    const float now = time.realtimeSinceStartup();
    const float window = now - m_LastUpdateShowTime;
    // The rate is an average over a window: 30 frames in 0.5 seconds give 60.
    if (window >= m_UpdateShowDeltaTime) {
        m_FPS = static_cast<float>(m_FrameUpdate) / window;
        m_FrameUpdate = 0;
        m_LastUpdateShowTime = now;
    }

    // The label has its own, slower timer: it is rewritten on the frame after the summed deltas
    // reach 1, about once a second.
    if (FpsTime < 1) {
        FpsTime += time.deltaTime();
    } else {
        FpsTime = 0;
        SetText(Fps, fmt::format("{}", m_FPS));
    }

    // Without a world the readout keeps its last value.
    if (LuaState && !LuaState->IsDisposed())
        SetText(LuaMemory, std::to_string(static_cast<int64_t>(LuaState->MemoryKB())) + "Kb");
}

}  // namespace host

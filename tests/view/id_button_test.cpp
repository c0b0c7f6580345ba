// ID buttons announcing presses through EvtMgr.Send of the current world, the language-number text and
// the fitter that hands its size on.
#include <gtest/gtest.h>

#include "engine/ui/event_system.h"
#include "tests/support/lua_ui_fixture.h"
#include "view/auto_size.h"
#include "view/id_button.h"
#include "view/id_to_text.h"

using namespace view;

namespace {

class IDButtonTest : public testsupport::LuaUiFixture {
protected:
    IDButtonTest() {
        IDButton::SetLuaWorld(env);
        Run("EvtMgr = {Send = recorder('Send')}");
        button = MakeRect("id", {100, 100, 100, 100})->sceneObject()->AddComponent<IDButton>();
        button->ButtonID = "7";
        button->CheckLongPointerTime = 0.5f;
        SetGlobal("btn", button);
        Step();
    }
    ~IDButtonTest() override { IDButton::SetLuaWorld({}); }
    void LongPressAndClick() {
        pointer->Press({150, 150});
        // The hold has to outlast the CheckLongPointerTime of 0.5, or the release would count as a
        // short press.
        pointer->Wait(40);
        pointer->Release();
        pointer->Click({150, 150});
    }
    IDButton* button;
};

}  // namespace

TEST_F(IDButtonTest, PressesLongPressesAndSubmitsAreSentWithTheButtonsId) {
    LongPressAndClick();
    engine::ui::EventSystem::current()->SetSelectedGameObject(button->sceneObject(), nullptr);
    pointer->Submit();
    // Three calls, not four: the release that ends the long press adds no press of its own, so the
    // two presses come from the click and from Submit.
    EXPECT_EQ(Calls(), (Strings{"Send(LongPressIDButton,7)", "Send(PressIDButton,7)", "Send(PressIDButton,7)"}));
    EXPECT_TRUE(log->Contains("Press-------PressIDButton-----------7"));
    EXPECT_TRUE(log->Contains("LongPress-------LongPressIDButton-----------7"));

    // Names and payload are fields Lua may set.
    ClearCalls();
    Run("btn.PressID = 'Buy'; btn.ButtonID = 'gold'");
    pointer->Click({150, 150});
    EXPECT_EQ(Calls(), Strings{"Send(Buy,gold)"});
}

TEST_F(IDButtonTest, ADisabledButtonNeitherSendsNorLogs) {
    button->SetInteractable(false);
    LongPressAndClick();
    EXPECT_TRUE(Calls().empty());
    // This text is also part of "LongPress-------", so the one check rules out both log lines.
    EXPECT_FALSE(log->Contains("Press-------"));
}

TEST_F(IDButtonTest, WithoutAWorldOrEvtMgrItOnlyLogs) {
    Run("EvtMgr = nil");
    pointer->Click({150, 150});
    EXPECT_TRUE(log->Contains("Press-------PressIDButton-----------7"));

    // A restart disposes the world: the button keeps quiet until the next world exists.
    auto old = env;
    Run("EvtMgr = {Send = recorder('Send')}");
    old->Dispose();
    // The press before this logged the same text, so without clearing, the next check would pass
    // on the old line.
    log->Clear();
    pointer->Click({150, 150});
    EXPECT_TRUE(log->Contains("Press-------PressIDButton-----------7"));
    EXPECT_FALSE(log->Contains("disposed")) << "the old world is never called";

    env = std::make_shared<script::Env>();
    // The button itself is kept: registering the new world is enough for its next press to go
    // there.
    IDButton::SetLuaWorld(env);
    env->Execute("calls = {}; EvtMgr = {Send = function(name, id) calls[#calls + 1] = name .. id end}");
    pointer->Click({150, 150});
    EXPECT_EQ(Eval("#calls .. ' ' .. calls[1]"), "1 PressIDButton7");
}

TEST_F(IDButtonTest, TheWorldIsHeldWeakly) {
    // A weak_ptr adds no owner, so it expires once env is reassigned, unless IDButton holds a
    // shared_ptr to the world.
    std::weak_ptr<script::Env> watch = env;
    env->Dispose();
    env = std::make_shared<script::Env>();  // the fixture's destructor disposes this one
    EXPECT_TRUE(watch.expired()) << "the button kept no world alive";
}

TEST_F(IDButtonTest, AnIDtoTextCarriesItsLanguageNumber) {
    auto* text = MakeRect("t", {0, 0, 10, 10})->sceneObject()->AddComponent<IDtoText>();
    SetGlobal("text", text);
    Run("text.Languageid = 42; text.text = 'forty-two'");
    EXPECT_EQ(text->Languageid, 42);
    EXPECT_EQ(text->text(), "forty-two");
}

TEST_F(IDButtonTest, AutoSizeHandsItsSizeOnUpToAnEmptySlot) {
    engine::ui::UiRect* own = MakeRect("own", {0, 0, 120, 40});
    auto* fit = own->sceneObject()->AddComponent<AutoSize>();
    engine::ui::UiRect* a = MakeRect("a", {0, 0, 10, 10});
    engine::ui::UiRect* b = MakeRect("b", {0, 0, 10, 10});
    engine::ui::UiRect* c = MakeRect("c", {0, 0, 10, 10});
    // The empty handle sits third rather than last, so that c can show whether copying stops there
    // or skips it.
    fit->targetrects = {engine::Handle<engine::ui::UiRect>(a), engine::Handle<engine::ui::UiRect>(b), {},
                        engine::Handle<engine::ui::UiRect>(c)};
    SetGlobal("fit", fit);
    Run("fit:SetLayoutHorizontal()");
    EXPECT_EQ(a->sizeDelta(), (engine::Vector2{120, 40}));
    EXPECT_EQ(b->sizeDelta(), (engine::Vector2{120, 40}));
    EXPECT_EQ(c->sizeDelta(), (engine::Vector2{10, 10})) << "copying stops at the empty slot";

    own->SetSizeDelta({60, 30});
    // The fitter is not called by hand this time; the frame run by Step has to pick up the new
    // size.
    Step();
    EXPECT_EQ(a->sizeDelta(), (engine::Vector2{60, 30})) << "a change of its own size is handed on";
}

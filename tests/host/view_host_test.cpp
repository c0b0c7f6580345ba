// The view components in the host's world: Lua reaches them, and ID buttons follow the restart from one
// world to the next.
#include <gtest/gtest.h>

#include "engine/scene_object.h"
#include "engine/ui/event_data.h"
#include "script/env.h"
#include "tests/host/host_fixture.h"
#include "view/id_button.h"

namespace hosttest {
namespace {

constexpr const char* kEntry = "Assets/Games/PreDownLoad/SuperRes/Lua/EntryPoint.lua";
// Defines just the event sink: EvtMgr.Send prints its arguments, so sending PressIDButton with 9
// logs "event PressIDButton 9" and a test can read from the log that Lua was reached.
constexpr const char* kEntryScript = R"(
EvtMgr = { Send = function(name, id) print("event " .. name .. " " .. id) end }
)";

class ViewHostTest : public HostFixture {
protected:
    // The entry script has to be in place before Launch. A failed ASSERT here leaves Start alone,
    // not the calling test, which then carries on.
    void Start() {
        WriteContent(kEntry, kEntryScript);
        Launch();
        ASSERT_TRUE(StepUntil([&] { return Started(); }));
    }
    // Calls the submit handler directly with a blank event, so no input or focus is needed.
    void Press(view::IDButton* button) {
        engine::ui::BaseEventData e;
        button->OnSubmit(e);
    }
};

}  // namespace

TEST_F(ViewHostTest, LuaReachesTheViewComponents) {
    Start();
    main->LuaState()->SetGlobal("o", engine::SceneObject::Create("view"));
    Lua(R"(
        local lb = o:AddComponent("LuaBehaviour")
        lb:AddOnSubmit(function() print("submitted") end)
        lb:OnSubmit(Native.BaseEventData())
        local l = Native.CollisionTiggerListener.get(o, {n = 1})
        print("data " .. l.Data.n .. " kind " .. Native.ObjectReferenceType.ReferenceType)
        lb:ClearAllLuaFunction()
        l:ClearAllLuaFunction()
    )");
    EXPECT_TRUE(log->Contains("submitted"));
    EXPECT_TRUE(log->Contains("data 1 kind 2"));
}

TEST_F(ViewHostTest, AnIDButtonSendsToTheCurrentWorldAndIsQuietBetweenWorlds) {
    Start();
    auto* button = engine::SceneObject::Create("id button")->AddComponent<view::IDButton>();
    button->ButtonID = "9";
    Press(button);
    EXPECT_TRUE(log->Contains("event PressIDButton 9"));

    // The flag is acted on in the next frame; one Step is enough to take the old world down, but
    // not to bring up the new one.
    main->ReStart = true;
    Step();
    ASSERT_EQ(main->LuaState(), nullptr);
    EXPECT_EQ(view::IDButton::LuaState(), nullptr) << "the disposed world is not used";
    // Drops the line of the first press, which would otherwise make the check below fail.
    log->Clear();
    Press(button);
    EXPECT_FALSE(log->Contains("event PressIDButton"));
    EXPECT_TRUE(log->Contains("Press-------PressIDButton-----------9"));

    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    log->Clear();
    Press(button);
    EXPECT_TRUE(log->Contains("event PressIDButton 9")) << "the new world gets it";
}
}  // namespace hosttest

// The click effect in the host's scene finds the UI camera through Main; Lua adds the click effect,
// the marquee and the pagers by name.
#include <gtest/gtest.h>

#include "engine/scene_object.h"
#include "engine/ui/ui_rect.h"
#include "script/env.h"
#include "tests/host/host_fixture.h"
#include "view/click_effect.h"

namespace hosttest {
namespace {

constexpr const char* kEntry = "Assets/Games/PreDownLoad/SuperRes/Lua/EntryPoint.lua";

class ClickEffectHostTest : public HostFixture {};

}  // namespace

TEST_F(ClickEffectHostTest, TakesMainsUiCameraAndLuaAddsTheViewComponentsByName) {
    WriteContent(kEntry, "");
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    ASSERT_NE(main->UICamera.get(), nullptr);
    auto* layer = engine::SceneObject::Create("Effects", nullptr, std::make_unique<engine::ui::UiRect>());
    main->LuaState()->SetGlobal("layer", layer);
    Lua(R"(
        fx = layer:AddComponent("ClickEffect")
        move = layer:AddComponent("TransformAutoMove")
        pager = layer:AddComponent("PageScrollRect")
        list = layer:AddComponent("ChildScrollRect")
        print(string.format("fx %.2f move %.1f pager %.1f %d", fx._effectDuration, move.Wait, pager.MinDrag, pager.PageX))
        list:AddLuaFunction(function() end)
    )");
    EXPECT_EQ(layer->GetComponent<view::ClickEffect>()->camera(), main->UICamera.get());
    EXPECT_TRUE(log->Contains("fx 0.70 move 1.0 pager 100.0 0"));
}

}  // namespace hosttest

// Renderers collected under a transform, and particle renderers put in front of their canvas, from Lua.
#include <gtest/gtest.h>

#include <string>

#include "engine/media/renderer.h"
#include "engine/media/skeleton.h"
#include "engine/ui/canvas.h"
#include "scriptutil/util.h"
#include "tests/scriptutil/lua_world.h"
#include "tests/support/engine_fixture.h"

using scriptutil::Util;

namespace {

class UtilRenderTest : public testsupport::EngineFixture {
protected:
    // root (canvas, sprite renderer) > a (particle) > a1 (sprite), a2 (nothing); root > b (sprite and
    // a second renderer kind that is not its first), b inactive.
    UtilRenderTest() {
        root = engine::SceneObject::Create("root");
        canvas = root->AddComponent<engine::ui::Canvas>();
        rootRenderer = root->AddComponent<engine::SpriteRenderer>();
        auto* a = engine::SceneObject::Create("a", root->transform());
        // The particle system brings its own renderer, and that is the one the tests look at.
        particle = a->AddComponent<engine::ParticleSystem>()->renderer();
        a1 = engine::SceneObject::Create("a1", a->transform())->AddComponent<engine::SpriteRenderer>();
        engine::SceneObject::Create("a2", a->transform());
        auto* b = engine::SceneObject::Create("b", root->transform());
        bRenderer = b->AddComponent<engine::SpriteRenderer>();
        // Added after the sprite renderer, so a lookup for a single Renderer finds the sprite, and
        // this one must not show up in the collected list.
        b->AddComponent<engine::ParticleSystemRenderer>();
        b->SetActive(false);
        // Gives these renderers the names of their objects, which the trace in the SetParticle
        // test prints.
        for (auto* r : {rootRenderer, particle, a1, bRenderer}) r->SetName(r->sceneObject()->name());
        // Passed as a plain Object, yet GetAllRender accepts it as a Transform, so the Lua side
        // goes by the object's real type.
        lua.env->SetGlobal("root", static_cast<engine::Object*>(root->transform()));
        lua.env->SetGlobal("canvas", static_cast<engine::Object*>(canvas));
    }

    scriptutiltest::LuaWorld lua;
    engine::SceneObject* root = nullptr;
    engine::ui::Canvas* canvas = nullptr;
    engine::Renderer* rootRenderer = nullptr;
    engine::Renderer* particle = nullptr;
    engine::Renderer* a1 = nullptr;
    engine::Renderer* bRenderer = nullptr;
};

// The walk goes depth first and adds an object after its children: a1, a, b, root. a2 adds
// nothing, b counts although it is inactive and gives one entry despite its two renderers, and
// 'kept' shows that the list is extended, not replaced.
TEST_F(UtilRenderTest, GetAllRenderAppendsChildrenBeforeTheirParentToTheListLuaPassed) {
    lua.Run(R"(
        ps = { 'kept' }
        Util.GetAllRender(root, ps)
        names = {}
        for i, r in ipairs(ps) do names[i] = i == 1 and r or r.sceneObject.name end
    )");
    EXPECT_EQ(lua.Eval("table.concat(names, ' ')"), "kept a1 a b root");
    EXPECT_EQ(lua.Eval("ps[2] == ps[2].sceneObject:GetComponent('Renderer')"), "true");
    EXPECT_NE(lua.ErrorOf("Util.GetAllRender(root, 5)").find("list or table expected"), std::string::npos);
    EXPECT_NE(lua.ErrorOf("Util.GetAllRender(nil, {})").find("Transform expected"), std::string::npos);
}

TEST_F(UtilRenderTest, GetAllRenderAppendsThroughANativeList) {
    // The appends go through the native list itself, so its own rules hold: this one is read-only.
    auto data = std::make_shared<engine::SkeletonData>();
    data->AddAnimation("idle", 1);
    // Lua gets only the raw pointer, so the shared pointer here has to stay alive through the
    // calls below.
    lua.env->SetGlobal("data", static_cast<engine::Object*>(data.get()));
    lua.Run("names = data.animationNames");
    EXPECT_NE(lua.ErrorOf("Util.GetAllRender(root, names)").find("read-only"), std::string::npos);
    EXPECT_EQ(data->animationNames().size(), 1u);
}

// Orders up to 100 get the canvas's order added: 3 + 10 = 13, 100 + 10 = 110 and -5 + 10 = 5. At
// 101 the order stays as it is, but the layer name is still set. The canvas's own object and the
// inactive b are covered too.
TEST_F(UtilRenderTest, SetParticlePutsLowOrdersInFrontOfTheCanvasOnItsLayer) {
    canvas->sortingOrder = 10;
    canvas->sortingLayerName = "UI";
    struct Case {
        engine::Renderer* renderer;
        int before;
        int after;
    };
    const Case cases[] = {{particle, 3, 13}, {a1, 100, 110}, {bRenderer, 101, 101}, {rootRenderer, -5, 5}};
    for (const Case& c : cases) c.renderer->sortingOrder = c.before;
    lua.Run("Util.SetParticle(canvas)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renderer->name());
        EXPECT_EQ(c.renderer->sortingOrder, c.after);
        EXPECT_EQ(c.renderer->sortingLayerName, "UI");
    }
    EXPECT_EQ(root->transform()->localPosition().z, 0.0f) << "the canvas does not move";
}

}  // namespace

// Renderers: sorting fields, the per-renderer material, the particle system's renderer, and their reach
// from templates and Lua through the one registration.

#include <gtest/gtest.h>

#include "engine/content/template.h"
#include "engine/media/renderer.h"
#include "tests/script/lua_fixture.h"

using namespace engine;

namespace {

// The Lua fixture supplies the engine and the script environment; only the last test runs a
// script.
class RendererTest : public scripttest::LuaFixture {
protected:
    // Asking for each static type here makes sure it is registered before a template names it in
    // JSON or Lua looks it up. The calls matter only for that, so their results are dropped.
    RendererTest() {
        (void)SpriteRenderer::StaticType();
        (void)ParticleSystem::StaticType();
        (void)ParticleSystemRenderer::StaticType();
    }
};

}  // namespace

TEST_F(RendererTest, TheOwnMaterialIsACopyMadeOnFirstAccessAndKeptWhileItIsSet) {
    auto* r = SceneObject::Create("coin")->AddComponent<SpriteRenderer>();
    EXPECT_EQ(r->sharedMaterial(), nullptr);

    // With no material set, the first access copies the default sprite material, adds "
    // (Instance)" to its name and makes the copy the shared material as well.
    Material* first = r->material();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name(), "Sprites-Default (Instance)");
    EXPECT_EQ(r->material(), first) << "a second access gives the same copy";
    EXPECT_EQ(r->sharedMaterial(), first);

    // Another material set: the next access copies that one, and the earlier copy stays usable.
    Material gray("UI/Gray");
    // The constructor takes the shader name, so the material's own name is set separately. The
    // copy below takes its name from "Gray" and its shader from "UI/Gray".
    gray.SetName("Gray");
    gray.color = {0.5f, 0.5f, 0.5f, 1};
    r->SetMaterial(&gray);
    EXPECT_EQ(r->sharedMaterial(), &gray);
    Material* second = r->material();
    // The copy must be a different object, or a change made through this renderer would show on
    // everything else that uses gray.
    EXPECT_NE(second, &gray);
    EXPECT_EQ(second->name(), "Gray (Instance)");
    EXPECT_EQ(second->shaderName, "UI/Gray");
    EXPECT_EQ(second->color, gray.color);

    // This copy was replaced twice and is still alive. Copying it again would give a new pointer
    // and add the suffix to the name a second time.
    r->SetMaterial(first);
    EXPECT_EQ(r->material(), first) << "the renderer's own copy set back is used as it is, not copied again";
    EXPECT_EQ(first->name(), "Sprites-Default (Instance)");
}

TEST_F(RendererTest, AParticleSystemComesWithOneRenderer) {
    SceneObject* fx = SceneObject::Create("fx");
    // No renderer is added by hand, so the one counted below can only have come with the particle
    // system.
    auto* ps = fx->AddComponent<ParticleSystem>();
    ASSERT_NE(ps->renderer(), nullptr);
    EXPECT_EQ(fx->GetComponents<Renderer>().size(), 1u);

    // An object that already has its renderer (as a template gives it) keeps that one.
    SceneObject* spark = SceneObject::Create("spark");
    auto* own = spark->AddComponent<ParticleSystemRenderer>();
    own->sortingOrder = 7;
    // The renderer is added before the system here. The pointer shows that the system took it
    // over, and the count shows that no second one was added.
    EXPECT_EQ(spark->AddComponent<ParticleSystem>()->renderer(), own);
    EXPECT_EQ(spark->GetComponents<Renderer>().size(), 1u);
}

TEST_F(RendererTest, SortingLayersOrderByTheirListAndUnknownNamesSortAsDefault) {
    // A layer's value is its index in this list. Default stands in the middle so that the fallback
    // for an unknown name gives 1 and can't be mistaken for a plain 0.
    SortingLayer::SetLayers({"Back", "Default", "Front"});
    EXPECT_EQ(SortingLayer::GetLayerValueFromName("Back"), 0);
    EXPECT_EQ(SortingLayer::GetLayerValueFromName("Default"), 1);
    EXPECT_EQ(SortingLayer::GetLayerValueFromName("Front"), 2);
    EXPECT_EQ(SortingLayer::GetLayerValueFromName("Nowhere"), 1);
    // A list without Default gets it put in front, which moves Front from index 0 to 1.
    SortingLayer::SetLayers({"Front"});
    EXPECT_EQ(SortingLayer::layers(), (std::vector<std::string>{"Default", "Front"})) << "Default is always a layer";
    // The list is set through a static call, so it is put back to Default alone for the tests that
    // follow.
    SortingLayer::SetLayers({"Default"});
}

TEST_F(RendererTest, TemplatesSetTheRegisteredFields) {
    // Sparks lists its renderer before its particle system, so the system must take over the
    // renderer with order 3 instead of adding another.
    auto tpl = Template::Parse(R"({
      "name": "Effect",
      "components": [{"type": "SpriteRenderer", "fields": {"sortingLayerName": "Front", "sortingOrder": 4,
                                                           "color": [1, 0, 0, 0.5], "flipX": true}}],
      "children": [{"name": "Sparks", "components": [
        {"type": "ParticleSystemRenderer", "fields": {"sortingOrder": 3}}, {"type": "ParticleSystem"}]}]
    })", "effect", [](const std::string&, const TypeInfo*) { return nullptr; });
    SceneObject* root = tpl->Instantiate();
    auto* sr = root->GetComponent<SpriteRenderer>();
    ASSERT_NE(sr, nullptr);
    EXPECT_EQ(sr->sortingLayerName, "Front");
    EXPECT_EQ(sr->sortingOrder, 4);
    EXPECT_EQ(sr->color, (Color{1, 0, 0, 0.5f}));
    EXPECT_TRUE(sr->flipX);
    // The template leaves flipY out, so it keeps its default.
    EXPECT_FALSE(sr->flipY);
    SceneObject* sparks = root->FindChild("Sparks");
    auto* ps = sparks->GetComponent<ParticleSystem>();
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps->renderer()->sortingOrder, 3);
    EXPECT_EQ(sparks->GetComponents<Renderer>().size(), 1u);
}

TEST_F(RendererTest, LuaReadsAndWritesRenderersThroughTheRegistration) {
    SceneObject* fx = SceneObject::Create("fx");
    fx->AddComponent<ParticleSystem>();
    auto* sr = SceneObject::Create("coin")->AddComponent<SpriteRenderer>();
    env.SetGlobal("fx", fx);
    env.SetGlobal("coin", sr);
    // Looking up the base type 'Renderer' finds the renderer that came with the particle system.
    // The order goes from 0 to 13, and rawequal skips any metamethod, so one engine object has to
    // arrive as the very same Lua value each time.
    Run(R"(
        local r = fx:GetComponent('Renderer')
        r.sortingLayerName = 'Front'
        r.sortingOrder = r.sortingOrder + 13
        sameRenderer = rawequal(fx:GetComponent('ParticleSystem').renderer, r)
        coin.flipY = true
        local m = coin.material
        materialShader = m.shaderName
        sameMaterial = rawequal(coin.material, m) and rawequal(coin.sharedMaterial, m)
        coin.color = Native.Color(0, 1, 0, 1)
    )");
    auto* pr = fx->GetComponent<ParticleSystemRenderer>();
    EXPECT_EQ(pr->sortingLayerName, "Front");
    EXPECT_EQ(pr->sortingOrder, 13);
    EXPECT_TRUE(Bool("sameRenderer"));
    EXPECT_TRUE(sr->flipY);
    EXPECT_EQ(String("materialShader"), "Sprites/Default");
    // Reading the material from Lua made the renderer's own copy, just as an access from C++ does.
    EXPECT_EQ(sr->sharedMaterial()->name(), "Sprites-Default (Instance)");
    EXPECT_TRUE(Bool("sameMaterial"));
    EXPECT_EQ(sr->color, (Color{0, 1, 0, 1}));
}

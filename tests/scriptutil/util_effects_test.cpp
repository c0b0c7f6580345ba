// Gray, tint and fade effects over a small view, called from Lua, and the materials they load.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/content/content_system.h"
#include "engine/media/renderer.h"
#include "engine/media/tween.h"
#include "engine/ui/canvas.h"
#include "engine/ui/skeleton_graphic.h"
#include "engine/ui/text.h"
#include "engine/web/http_client.h"
#include "scriptutil/util.h"
#include "tests/scriptutil/lua_world.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_fixture.h"
#include "tools/pack/packer.h"

using engine::Color;
using engine::Material;
using scriptutil::Util;

namespace {

// Compares by channel with a tolerance for float rounding. At 1e-5 it is still far finer than one
// 8-bit step of about 0.0039, so 139/255 would not pass for 140/255.
void ExpectColor(Color actual, Color expected) {
    EXPECT_NEAR(actual.r, expected.r, 1e-5f);
    EXPECT_NEAR(actual.g, expected.g, 1e-5f);
    EXPECT_NEAR(actual.b, expected.b, 1e-5f);
    EXPECT_NEAR(actual.a, expected.a, 1e-5f);
}

// Holds one view with each kind of object the effects treat differently. Tests call an effect on
// `root` from Lua and then inspect the components directly through the pointers kept here.
class UtilEffectsTest : public testsupport::UiFixture {
protected:
    UtilEffectsTest() {
        // root: an image with its own material; child (inactive): a text without one and a skeleton
        // graphic; grandchild: a sprite renderer, a rich text.
        root = MakeRect("Root", {0, 0, 100, 100}, nullptr, false)->sceneObject();
        image = root->AddComponent<engine::ui::Image>();
        image->material = &custom;
        child = MakeRect("Child", {0, 0, 50, 50}, root->transform(), false)->sceneObject();
        text = child->AddComponent<engine::ui::Text>();
        // This makes everything below `child` inactive as well, so of all the components only the
        // image sits on an active object. The other checks therefore also cover the walk into
        // inactive objects.
        child->SetActive(false);
        auto* skeletonObject = MakeRect("Skeleton", {0, 0, 10, 10}, child->transform(), false)->sceneObject();
        skeleton = skeletonObject->AddComponent<engine::ui::SkeletonGraphic>();
        auto* grand = engine::SceneObject::Create("Sprite", child->transform());
        sprite = grand->AddComponent<engine::SpriteRenderer>();
        // Set as the shared material, so the renderer starts without a copy of its own; the gray
        // test relies on seeing that copy appear.
        sprite->SetSharedMaterial(&shared);
        auto* richObject = MakeRect("Rich", {0, 0, 10, 10}, child->transform(), false)->sceneObject();
        rich = richObject->AddComponent<engine::ui::RichText>();
        lua.env->SetGlobal("root", static_cast<engine::Object*>(root));
        gray.SetName("Gray");
        custom.SetName("Custom");
        shared.SetName("Shared");
    }
    // Util's members are static and outlive the fixture, while the materials they point to are
    // fixture members. The body runs before members are destroyed, so the references go first, and
    // the Lua callbacks go while `lua` still exists. Gray records left behind would also be seen
    // by the next test.
    ~UtilEffectsTest() override {
        Util::_gray = nullptr;
        Util::SpineAlpha = nullptr;
        Util::SpineDefault = nullptr;
        Util::AllGrayObjectMaterial.clear();
        Util::RemoveAllUtilLuaCallBack();
    }

    scriptutiltest::LuaWorld lua;
    // `alpha` and `standard` serve as Util's two skeleton materials, and `own` as one that a
    // skeleton had before a fade.
    Material gray, custom, shared, alpha, standard, own;
    engine::SceneObject* root = nullptr;
    engine::SceneObject* child = nullptr;
    engine::ui::Image* image = nullptr;
    engine::ui::Text* text = nullptr;
    engine::ui::SkeletonGraphic* skeleton = nullptr;
    engine::ui::RichText* rich = nullptr;
    engine::SpriteRenderer* sprite = nullptr;
};

TEST_F(UtilEffectsTest, GrayAndUnGrayRestoreTheMaterialsFromBeforeTheFirstGray) {
    lua.Run("Util.GrayObject(root)");
    EXPECT_EQ(image->material.get(), &custom) << "nothing before the gray material has loaded";
    EXPECT_TRUE(Util::AllGrayObjectMaterial.empty());

    Util::_gray = &gray;
    // The second call finds gray already in place. If it recorded that, the originals would be
    // lost and ungraying would put gray back.
    lua.Run("Util.GrayObject(root) ; Util.GrayObject(root)");
    EXPECT_EQ(image->material.get(), &gray);
    EXPECT_EQ(text->material.get(), &gray) << "inactive children too";
    EXPECT_EQ(sprite->sharedMaterial(), &gray);
    EXPECT_EQ(skeleton->material.get(), nullptr) << "skeleton graphics are not grayed";
    EXPECT_EQ(rich->material.get(), nullptr) << "nor rich texts";
    // Image, text and sprite have one record each. The text had no material, so its record holds
    // null, which differs from having no record.
    ASSERT_EQ(Util::AllGrayObjectMaterial.size(), 3u);
    // Records are keyed by the scene object's instance id. Indexing a map adds a missing key, so
    // the size is checked before this line.
    Material* instance = Util::AllGrayObjectMaterial[sprite->sceneObject()->GetInstanceID()].get();
    ASSERT_NE(instance, nullptr);
    EXPECT_NE(instance, &shared) << "the renderer's own copy is what it had";
    EXPECT_EQ(instance->name(), "Shared (Instance)");

    lua.Run("Util.UnGrayObject(root)");
    EXPECT_EQ(image->material.get(), &custom) << "the second gray did not record the gray material";
    EXPECT_EQ(text->material.get(), nullptr);
    // Ungraying gives back the recorded copy and not `shared`, as the copy is what the renderer
    // held when it was grayed.
    EXPECT_EQ(sprite->sharedMaterial(), instance);
    EXPECT_TRUE(Util::AllGrayObjectMaterial.empty());
}

TEST_F(UtilEffectsTest, UnGrayOfAViewNeverGrayedGivesTheDefaultMaterialToImagesAndTextsOnly) {
    // The text starts without a material, so it is given one here; otherwise null afterwards would
    // prove nothing.
    text->material = &custom;
    lua.Run("Util.UnGrayObject(root)");
    EXPECT_EQ(image->material.get(), nullptr);
    EXPECT_EQ(text->material.get(), nullptr);
    EXPECT_EQ(sprite->sharedMaterial(), &shared) << "sprite renderers are left as they are";
    EXPECT_TRUE(Util::AllGrayObjectMaterial.empty());
}

TEST_F(UtilEffectsTest, TintSetsGrayThenPlainWhiteOnEveryGraphicKind) {
    // Starting colours that are neither white nor opaque show that the tint replaces instead of
    // multiplying: the image ends at 140/255 in all three channels with alpha 1, not as a darker
    // half-transparent red.
    image->color = {1, 0, 0, 0.5f};
    sprite->color = {0, 1, 0, 1};
    lua.Run("Util.CutDownColorObject(root)");
    const Color dark{140 / 255.0f, 140 / 255.0f, 140 / 255.0f, 1};
    for (engine::ui::Graphic* g : std::initializer_list<engine::ui::Graphic*>{image, text, skeleton, rich}) {
        SCOPED_TRACE(g->sceneObject()->name());
        ExpectColor(g->color, dark);
    }
    // The tint covers UI graphics only, so the sprite renderer keeps its green.
    ExpectColor(sprite->color, {0, 1, 0, 1});
    // Untinting remembers nothing: the image becomes white and does not return to its red.
    lua.Run("Util.UnCutDownColorObject(root)");
    for (engine::ui::Graphic* g : std::initializer_list<engine::ui::Graphic*>{image, text, skeleton, rich}) {
        SCOPED_TRACE(g->sceneObject()->name());
        ExpectColor(g->color, Color::White());
    }
}

TEST_F(UtilEffectsTest, CanvasGroupFadeSwapsSkeletonMaterialsAndRestoresThemAtCompletion) {
    // The flag decides what completion puts back. With true every skeleton graphic gets
    // SpineDefault; with false each gets what it had before, here null for one and `own` for the
    // other.
    for (bool isDefault : {true, false}) {
        SCOPED_TRACE(isDefault);
        auto* group = root->AddComponent<engine::ui::CanvasGroup>();
        auto* second = MakeRect("Second", {0, 0, 10, 10}, root->transform(), false)
                           ->sceneObject()
                           ->AddComponent<engine::ui::SkeletonGraphic>();
        // Destroyed halfway through the fade, so completion has to cope with a graphic it swapped
        // that no longer exists.
        auto* doomed = MakeRect("Doomed", {0, 0, 10, 10}, root->transform(), false)
                           ->sceneObject()
                           ->AddComponent<engine::ui::SkeletonGraphic>();
        // The first pass leaves `standard` on this graphic, so it is reset for the second pass to
        // start from null.
        skeleton->material = nullptr;
        second->material = &own;
        Util::SpineAlpha = &alpha;
        Util::SpineDefault = &standard;
        lua.env->SetGlobal("group", static_cast<engine::Object*>(group));
        lua.env->SetGlobal("isDefault", isDefault);
        lua.Run("fade = Util.DOTweenCanvasGroup(group, 0, 0.5, isDefault)");
        EXPECT_EQ(skeleton->material.get(), &alpha) << "inactive ones too";
        EXPECT_EQ(second->material.get(), &alpha);
        // Ten steps are about 0.17 s of the 0.5 s fade, so alpha must lie strictly between its
        // ends. The 30 steps further down bring the total to about 0.67 s, past the end.
        Step(10, 1.0f / 60);
        EXPECT_GT(group->alpha, 0.0f);
        EXPECT_LT(group->alpha, 1.0f);
        engine->Destroy(doomed->sceneObject());
        Step(30, 1.0f / 60);
        EXPECT_EQ(group->alpha, 0.0f);
        EXPECT_EQ(skeleton->material.get(), isDefault ? &standard : nullptr);
        EXPECT_EQ(second->material.get(), isDefault ? &standard : &own);
        EXPECT_EQ(lua.Eval("fade:IsNull()"), "true") << "the tween was killed at its end";
        // The view is shared by both passes, so the group and the second skeleton are removed at
        // once, before the next pass adds its own.
        engine->DestroyImmediate(group);
        engine->DestroyImmediate(second->sceneObject());
    }
}

TEST_F(UtilEffectsTest, FadeWithoutTheSkeletonMaterialLeavesMaterialsAndABridgedCompleteReplacesTheRestore) {
    auto* group = root->AddComponent<engine::ui::CanvasGroup>();
    lua.env->SetGlobal("group", static_cast<engine::Object*>(group));
    skeleton->material = &own;
    // SpineAlpha is still null here, so no material is swapped. Although isDefault is true,
    // completion must not hand out a default either.
    lua.Run("Util.DOTweenCanvasGroup(group, 0.25, 0.2, true)");
    EXPECT_EQ(skeleton->material.get(), &own);
    Step(20, 1.0f / 60);
    EXPECT_FLOAT_EQ(group->alpha, 0.25f);
    EXPECT_EQ(skeleton->material.get(), &own);

    Util::SpineAlpha = &alpha;
    // Set so that a restore that still ran would show up as `standard` on the skeleton.
    Util::SpineDefault = &standard;
    // The fade puts its restore in the tween's completion handler, and DoTweenOnComplete takes
    // that place instead of adding to it. A script that sets its own handler must therefore
    // restore the materials itself.
    lua.Run("done = false ; Util.DoTweenOnComplete(Util.DOTweenCanvasGroup(group, 1, 0.2, true), function() done = true end)");
    Step(20, 1.0f / 60);
    EXPECT_EQ(lua.Eval("done"), "true");
    EXPECT_EQ(skeleton->material.get(), &alpha) << "the restore was replaced";
}

TEST_F(UtilEffectsTest, SkeletonAlphaFadeKeepsTheColour) {
    skeleton->color = {0.2f, 0.4f, 0.6f, 1};
    lua.env->SetGlobal("skeleton", static_cast<engine::Object*>(skeleton));
    lua.Run("Util.DOTweenSpineAlpha(skeleton, 0.25, 0.5)");
    // Five steps are about 0.08 s, early in the fade; the 40 that follow carry it past its 0.5 s.
    Step(5, 1.0f / 60);
    EXPECT_LT(skeleton->color.a, 1.0f);
    EXPECT_GT(skeleton->color.a, 0.25f);
    Step(40, 1.0f / 60);
    ExpectColor(skeleton->color, {0.2f, 0.4f, 0.6f, 0.25f});
}

TEST_F(UtilEffectsTest, DestroyedAndMissingObjectsAreArgumentErrors) {
    lua.env->SetGlobal("gone", static_cast<engine::Object*>(child));
    lua.env->SetGlobal("graphic", static_cast<engine::Object*>(skeleton));
    // The skeleton sits below `child` and is destroyed with it, so both globals now refer to
    // destroyed objects that Lua still holds.
    engine->DestroyImmediate(child);
    for (const char* call : {"Util.GrayObject(gone)", "Util.UnGrayObject(gone)", "Util.CutDownColorObject(gone)",
                             "Util.UnCutDownColorObject(gone)", "Util.DOTweenSpineAlpha(graphic, 0, 1)"}) {
        SCOPED_TRACE(call);
        EXPECT_NE(lua.ErrorOf(call).find("destroyed"), std::string::npos) << lua.ErrorOf(call);
    }
    // Nil and wrong types are reported by the expected type's name, unlike destroyed objects,
    // whose message says so.
    EXPECT_NE(lua.ErrorOf("Util.GrayObject(nil)").find("SceneObject expected"), std::string::npos);
    EXPECT_NE(lua.ErrorOf("Util.DOTweenCanvasGroup(root, 0, 1, true)").find("CanvasGroup expected"), std::string::npos)
        << "a scene object is not a canvas group";
}

// The materials come from the content system; the test packs the three keys, or leaves the gray one out.
class LoadGrayDataTest : public testsupport::UiFixture {
protected:
    // The content system was built over the HTTP client, so it goes first. The static materials
    // are cleared because a gray one left over would make the next LoadGrayData call back at once
    // without loading.
    ~LoadGrayDataTest() override {
        content.reset();
        http.reset();
        Util::_gray = nullptr;
        Util::SpineAlpha = nullptr;
        Util::SpineDefault = nullptr;
    }
    // Packs a small source tree and opens a content system on the result. Without gray only that
    // one file is missing, so its key cannot be loaded while the skeleton keys can. The keys come
    // from Util's constants, the same ones the loader asks for.
    void Start(bool withGray) {
        auto src = folders / (withGray ? "src" : "src-nogray");
        auto root = folders / (withGray ? "root" : "root-nogray");
        testsupport::WriteFile(src / "pack.json", R"({"bundles": [{"name": "common", "include": ["**"]}]})");
        if (withGray) testsupport::WriteFile(src / Util::kGrayKey, R"({"shader": "UI/Gray"})");
        testsupport::WriteFile(src / Util::kSpineAlphaKey, R"({"shader": "Skeleton/Alpha"})");
        testsupport::WriteFile(src / Util::kSpineDefaultKey, R"({"shader": "Skeleton/Default"})");
        tools::pack::Pack(src, root);
        http = std::make_unique<engine::web::HttpClient>(*engine);
        content = std::make_unique<engine::content::ContentSystem>(
            *engine, *http, engine::content::ContentOptions::For(engine->application(), root.string()));
    }
    // The limit of 600 steps turns a load that never finishes into a failed check instead of a
    // hang. The condition is tested before each step, so one that already holds costs no frame.
    void StepUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 600 && !done(); ++i) Step();
    }
    scriptutiltest::LuaWorld lua;
    std::unique_ptr<engine::web::HttpClient> http;
    std::unique_ptr<engine::content::ContentSystem> content;
};

TEST_F(LoadGrayDataTest, LoadsTheThreeMaterialsAndCallsBackOnceForTheGrayOne) {
    Start(true);
    // Adding 1 and 10 tells the callbacks apart: 11 means each ran once, while 2 or 20 would mean
    // one ran twice and the other not at all.
    lua.Run("n = 0 ; Util.LoadGrayData(function(...) n = n + 1 ; args = select('#', ...) end) ; Util.LoadGrayData(function() n = n + 10 end)");
    EXPECT_EQ(lua.Eval("n"), "0") << "a load completes in a later frame";
    StepUntil([&] { return lua.Eval("n") == "11"; });
    EXPECT_EQ(lua.Eval("n"), "11") << "two calls before the load: two loads, each calls its own function";
    EXPECT_EQ(lua.Eval("args"), "0");
    ASSERT_TRUE(Util::_gray);
    EXPECT_EQ(Util::_gray->shaderName, "UI/Gray");
    // The callback reports the gray material alone, so the two skeleton materials may arrive later
    // and need a wait of their own.
    StepUntil([&] { return Util::SpineAlpha && Util::SpineDefault; });
    ASSERT_TRUE(Util::SpineAlpha);
    EXPECT_EQ(Util::SpineAlpha->shaderName, "Skeleton/Alpha");
    EXPECT_EQ(Util::SpineDefault->shaderName, "Skeleton/Default");

    // Counted after the earlier callbacks have run. An equal count later shows that the function
    // called at once leaves no reference behind.
    const int64_t live = lua.env->LiveRefCount();
    lua.Run("Util.LoadGrayData(function() n = 100 end)");
    EXPECT_EQ(lua.Eval("n"), "100") << "loaded already: called at once";
    EXPECT_EQ(lua.env->LiveRefCount(), live);
    // Without a function, with all three loaded: nothing is loaded again and nothing is called.
    const size_t handles = content->LiveHandleCount();
    lua.Run("Util.LoadGrayData()");
    EXPECT_EQ(content->LiveHandleCount(), handles);
    // The handle count was compared right after the call; a few frames more would reveal a load or
    // callback that starts late.
    Step(3);
    EXPECT_EQ(lua.Eval("n"), "100");
    EXPECT_EQ(content->LiveHandleCount(), handles);
    EXPECT_EQ(lua.env->LiveRefCount(), live);
}

TEST_F(LoadGrayDataTest, AFailedGrayLoadLeavesItNoneAndStillCallsBack) {
    Start(false);
    lua.Run("called = false ; Util.LoadGrayData(function() called = true end)");
    StepUntil([&] { return lua.Eval("called") == "true"; });
    EXPECT_EQ(lua.Eval("called"), "true");
    // The callback means the load has ended, not that it succeeded, so a caller still has to look
    // at _gray.
    EXPECT_FALSE(Util::_gray);
    // The skeleton loads do not depend on the gray one and complete in spite of its failure.
    StepUntil([&] { return Util::SpineDefault.get() != nullptr; });
    EXPECT_TRUE(Util::SpineAlpha);
}

}  // namespace

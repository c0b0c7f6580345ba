// Skeleton data and animator controllers packed into content and loaded by key.

#include <gtest/gtest.h>

#include <memory>

#include "engine/content/content_system.h"
#include "engine/media/animator.h"
#include "engine/media/skeleton.h"
#include "engine/web/http_client.h"
#include "tests/support/engine_fixture.h"
#include "tools/pack/packer.h"

using namespace engine;
using engine::content::AsyncOperationStatus;

namespace {

// Writes source files, packs them and loads from the packed folder, so each asset takes the whole
// way from file to typed object.
class MotionContentTest : public testsupport::EngineFixture {
protected:
    MotionContentTest() {
        auto src = folders / "src";
        testsupport::WriteFile(src / "pack.json", R"({"bundles": [{"name": "anim", "include": ["**"]}]})");
        testsupport::WriteFile(src / "hero.skeleton", R"({"animations": [{"name": "idle", "duration": 2}]})");
        // The broken files are packed like the others; their contents are only refused when they
        // are loaded as typed assets.
        testsupport::WriteFile(src / "broken.skeleton", R"({"animations": [{"name": "idle", "duration": -2}]})");
        testsupport::WriteFile(src / "reel.controller", R"({
            "clips": [{"name": "spin", "length": 0.5}],
            "states": [{"name": "Idle"}, {"name": "Spin", "clip": "spin"}],
            "parameters": [{"name": "Go", "type": "Trigger"}],
            "transitions": [{"from": "Idle", "to": "Spin", "conditions": [{"parameter": "Go"}]}]})");
        testsupport::WriteFile(src / "broken.controller",
                               R"({"states": [{"name": "Idle"}], "transitions": [{"to": "Gone"}]})");
        // The order matters: the files must be written before they are packed, and the root must
        // exist before the content system opens it.
        tools::pack::Pack(src, folders / "root");
        http = std::make_unique<web::HttpClient>(*engine);
        content = std::make_unique<content::ContentSystem>(
            *engine, *http, content::ContentOptions::For(engine->application(), (folders / "root").string()));
    }
    // The content system holds a reference to the HTTP client, so it goes first, and both go
    // before the base fixture takes down the engine they refer to.
    ~MotionContentTest() override {
        content.reset();
        http.reset();
    }
    // Each round gives the client a moment to work and then runs a frame so that the load can move
    // on. The limit of 600 rounds turns a load that never ends into a failure instead of a hang.
    void Wait(const content::OperationHandle& h) {
        for (int i = 0; i < 600 && !h.IsDone(); ++i) {
            http->WaitForActivity(5);
            Step();
        }
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(h.IsDone());
        Step();
    }
    std::unique_ptr<web::HttpClient> http;
    std::unique_ptr<content::ContentSystem> content;
};

}  // namespace

TEST_F(MotionContentTest, SkeletonDataAndControllersLoadByKeyAndBadOnesFailWithTheirReason) {
    // All four loads are started before the first wait, so good and broken assets are under way
    // together and a failure must not spoil the others.
    auto skeleton = content->LoadAssetAsync<SkeletonData>("hero.skeleton");
    auto controller = content->LoadAssetAsync<AnimatorController>("reel.controller");
    auto badSkeleton = content->LoadAssetAsync<SkeletonData>("broken.skeleton");
    auto badController = content->LoadAssetAsync<AnimatorController>("broken.controller");
    Wait(skeleton);
    Wait(controller);
    Wait(badSkeleton);
    Wait(badController);

    ASSERT_EQ(skeleton.Status(), AsyncOperationStatus::Succeeded) << skeleton.OperationException();
    // The asset is named after its file, without the extension.
    EXPECT_EQ(skeleton.Result()->name(), "hero");
    EXPECT_EQ(skeleton.Result()->FindAnimation("idle")->duration, 2);
    ASSERT_EQ(controller.Status(), AsyncOperationStatus::Succeeded) << controller.OperationException();

    // A loaded controller drives an animator.
    auto* animator = SceneObject::Create("reel")->AddComponent<Animator>();
    // The animator gets a plain pointer to the handle's result, so the handle is released only
    // after the animator has been stepped.
    animator->runtimeAnimatorController = controller.Result();
    animator->SetTrigger("Go");
    // The Go condition gives no mode in the JSON, and setting the trigger is still enough to take
    // it.
    Step();
    EXPECT_EQ(animator->GetCurrentAnimatorStateInfo().name, "Spin");

    EXPECT_EQ(badSkeleton.Status(), AsyncOperationStatus::Failed);
    EXPECT_NE(badSkeleton.OperationException().find("broken.skeleton is not valid skeleton data: animation idle has a bad duration"),
              std::string::npos)
        << badSkeleton.OperationException();
    EXPECT_EQ(badController.Status(), AsyncOperationStatus::Failed);
    EXPECT_NE(badController.OperationException().find("leads to a missing state"), std::string::npos)
        << badController.OperationException();
    // Failed handles are released like the successful ones, and after that no asset may remain
    // loaded.
    skeleton.Release();
    controller.Release();
    badSkeleton.Release();
    badController.Release();
    EXPECT_EQ(content->LoadedAssetCount(), 0u);
}

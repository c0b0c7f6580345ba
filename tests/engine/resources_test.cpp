// The engine's asset unloads.
#include <gtest/gtest.h>

#include "engine/content/data_asset.h"
#include "engine/resources.h"
#include "tests/support/engine_fixture.h"

using namespace engine;

namespace {

class ResourcesTest : public testsupport::EngineFixture {};

TEST_F(ResourcesTest, UnloadAssetRefusesWhatIsNoAsset) {
    // Lives on the stack, so UnloadAsset must not delete it; true means accepted, and the three
    // bytes stay readable.
    DataAsset asset(std::vector<uint8_t>{1, 2, 3});
    SceneObject* object = SceneObject::Create("Panel");
    EXPECT_TRUE(Resources::UnloadAsset(&asset));
    EXPECT_EQ(asset.Data().size(), 3u) << "the asset stays usable";
    EXPECT_FALSE(Resources::UnloadAsset(object));
    EXPECT_FALSE(Resources::UnloadAsset(object->transform()));
    EXPECT_FALSE(Resources::UnloadAsset(nullptr));
    // One log entry for each refusal: the object, its transform and null.
    EXPECT_EQ(log->Count("UnloadAsset"), 3u);
}

TEST_F(ResourcesTest, UnloadUnusedAssetsIsDoneInTheNextFrame) {
    AsyncOperation pass = Resources::UnloadUnusedAssets();
    int calls = 0;
    // Adds 1 if the operation already reports itself done and 100 if not, so a total of 1 proves
    // both a single call and the right state.
    pass.Completed([&](const AsyncOperation& op) { calls += op.isDone() ? 1 : 100; });
    EXPECT_FALSE(pass.isDone());
    Step();
    EXPECT_TRUE(pass.isDone());
    EXPECT_EQ(calls, 1);
    pass.Completed([&](const AsyncOperation&) { ++calls; });  // already done: at once
    EXPECT_EQ(calls, 2);
    // Another frame must not call either handler again.
    Step();
    EXPECT_EQ(calls, 2);
}

}  // namespace

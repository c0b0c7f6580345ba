// The asset loading service that Main lends Lua: registered loads, instances, unloads, catalog update and
// the release of load handles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/media/texture.h"
#include "script/env.h"
#include "tests/host/host_fixture.h"
#include "tests/support/wav.h"

namespace hosttest {
namespace {

using engine::content::AsyncOperationStatus;
using engine::content::FailureRule;

using testsupport::SilentWav;

std::string Png(int width, int height) {
    auto bytes = engine::Texture(width, height).EncodeToPNG();
    return std::string(bytes.begin(), bytes.end());
}

// Cuts an 8 by 4 texture into two 4 by 4 halves, so every picture written with it must be at least
// that size.
constexpr const char* kTwoSprites = R"({"sprites": [{"name": "left", "rect": [0, 0, 4, 4]},
                                                   {"name": "right", "rect": [4, 0, 4, 4]}]})";

class AssetsTest : public HostFixture {
protected:
    // Files and pack rules are set up before a test launches the host. The two audio files differ
    // in length so that tests can tell them apart by sample count. The broken pair sits in its own
    // folder to keep the undecodable file out of the TestAudio label. Card, Icons and Inline hold
    // the same picture and sprites; only the type rules make the last two an atlas and a sprite
    // asset.
    AssetsTest() {
        WriteContent("Assets/Tests/Audio/Coin.wav", SilentWav(800));
        WriteContent("Assets/Tests/Audio/Spin.wav", SilentWav(1600));
        WriteContent("Assets/Tests/Broken/Good.wav", SilentWav(80));
        WriteContent("Assets/Tests/Broken/Bad.wav", "not a wave file");
        WriteContent("Assets/Tests/Art/Card.png", Png(8, 4));
        WriteContent("Assets/Tests/Art/Card.png.meta.json", kTwoSprites);
        WriteContent("Assets/Tests/Art/Icons.png", Png(8, 4));
        WriteContent("Assets/Tests/Art/Icons.png.meta.json", kTwoSprites);
        WriteContent("Assets/Tests/Art/Inline.png", Png(8, 4));
        WriteContent("Assets/Tests/Art/Inline.png.meta.json", kTwoSprites);
        WriteContent("Assets/Tests/Data.txt", "plain bytes");
        WriteContent("Assets/Tests/Panel.prefab", R"({"name": "Panel"})");
        AddPackRule("bundles", R"({"name": "tests", "include": ["Assets/Tests/**"]})");
        AddPackRule("labels", R"({"label": "TestAudio", "include": ["Assets/Tests/Audio/**"]})");
        AddPackRule("labels", R"({"label": "TestBrokenAudio", "include": ["Assets/Tests/Broken/**"]})");
        AddPackRule("types", R"({"type": "SpriteAtlas", "include": ["Assets/Tests/Art/Icons.png"]})");
        AddPackRule("types", R"({"type": "SpriteAsset", "include": ["Assets/Tests/Art/Inline.png"]})");
    }

    bool Registered(int64_t id) const { return main->_loadHandle.contains(id); }
    // An unknown id yields a shared empty handle instead of adding an entry, which keeps the
    // lookup free of side effects. The reference otherwise points into the host's own table, so
    // read it before that entry is released.
    const engine::content::OperationHandle& Entry(int64_t id) const {
        static const engine::content::OperationHandle none;
        auto it = main->_loadHandle.find(id);
        return it == main->_loadHandle.end() ? none : it->second;
    }
    AsyncOperationStatus StatusOf(int64_t id) const { return Entry(id).Status(); }
};

TEST_F(AssetsTest, MissingKeyCallsOnceWithNilAndTheIdAndKeepsTheFailedHandle) {
    LaunchWithRecorder();
    for (const char* op : {"LoadAudio", "LoadAtlas", "LoadSpriteAsset", "LoadSprite", "LoadAllSprites", "LoadObject",
                           "LoadObjectArray", "LoadAudioFromLabel"}) {
        SCOPED_TRACE(op);
        // Calls is emptied for each operation so that the counts below belong to this one alone.
        // The id is kept in a Lua global to compare it with the one the function receives.
        Lua("Calls = {}; id = Main:" + std::string(op) + "('Assets/Tests/Missing', Record('m'))");
        int64_t id = LuaInteger("id");
        EXPECT_EQ(CallCount(), 0u) << "never inside the call";
        Step(3);
        ASSERT_EQ(CallCount(), 1u);
        // The argument count is checked on its own because a nil first argument leaves a hole that
        // the length operator cannot be relied on to count.
        EXPECT_EQ(LuaText("Calls[1].n"), "2");
        EXPECT_EQ(LuaText("Calls[1][1]"), "nil");
        EXPECT_EQ(LuaText("Calls[1][2] == id"), "true");
        ASSERT_TRUE(Registered(id));
        EXPECT_EQ(StatusOf(id), AsyncOperationStatus::Failed);
        Step(3);
        EXPECT_EQ(CallCount(), 1u) << "once";
        EXPECT_TRUE(Registered(id)) << "a failed handle stays until it is released";
    }
}

TEST_F(AssetsTest, ReleaseLoadHandleByIdReleasesOnceAndIgnoresWhatItCannotRelease) {
    LaunchWithRecorder();
    // The count taken after launch already includes the UI root's handle, which is why it can fall
    // to one below this value at the end.
    size_t live = LiveHandles();
    Lua("id = Main:LoadAudio('Assets/Tests/Audio/Coin.wav', Record('clip'))");
    int64_t id = LuaInteger("id");
    ASSERT_TRUE(StepUntil([&] { return CallCount() == 1; }));
    EXPECT_EQ(LuaText("Calls[1][1]:IsNull()"), "false");
    EXPECT_EQ(LiveHandles(), live + 1);

    Lua("Main:ReleaseLoadHandle(id)");
    EXPECT_FALSE(Registered(id));
    EXPECT_EQ(LiveHandles(), live);
    EXPECT_EQ(LuaText("Calls[1][1]:IsNull()"), "true") << "the clip went with its handle";
    Lua("Main:ReleaseLoadHandle(id); Main:ReleaseLoadHandle(12345)");  // the second time, and an unknown id
    EXPECT_EQ(LiveHandles(), live);

    // An entry whose handle is no longer valid stays: the UI root's, once its instance is given back.
    ASSERT_EQ(main->_loadHandle.size(), 1u);
    int64_t rootId = main->_loadHandle.begin()->first;
    Lua("Main:ReleaseInstance(UIRoot)");
    EXPECT_FALSE(Entry(rootId).IsValid());
    main->ReleaseLoadHandle(rootId);
    EXPECT_TRUE(Registered(rootId));
    EXPECT_EQ(LiveHandles(), live - 1);
}

TEST_F(AssetsTest, LoadsHandLuaTheirResultAndTheId) {
    LaunchWithRecorder();
    struct Case {
        // The text stops before the closing parenthesis; the loop adds the recording function as
        // the last argument and closes the call.
        const char* call;
        // Indexes into results start at 0, so r[1] is the second sprite, whose rectangle begins at
        // x = 4. Rectangle values are floats and print as 4.0, while a texture's width is an
        // integer and prints as 8.
        const char* check;  // Lua expression over r, the result
        const char* expected;
    };
    const Case cases[] = {
        {"LoadAudio('Assets/Tests/Audio/Spin.wav'", "r.samples", "1600"},
        {"LoadAtlas('Assets/Tests/Art/Icons.png'", "r.spriteCount", "2"},
        {"LoadSpriteAsset('Assets/Tests/Art/Inline.png'", "r.spriteCount", "2"},
        {"LoadSprite('Assets/Tests/Art/Card.png'", "r.rect.width", "4.0"},
        {"LoadAllSprites('Assets/Tests/Art/Card.png'", "r.Count .. ' ' .. tostring(r[1].rect.x)", "2 4.0"},
        {"LoadObject('Assets/Tests/Data.txt'", "r.text", "plain bytes"},
        // The texture and its two sprites.
        {"LoadObjectArray('Assets/Tests/Art/Card.png'", "r.Count .. ' ' .. tostring(r[0].width)", "3 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Lua(std::string("Calls = {}; id = Main:") + c.call + ", Record('r'))");
        ASSERT_TRUE(StepUntil([&] { return CallCount() == 1; }, 10));
        EXPECT_EQ(LuaText("Calls[1].n"), "2");
        EXPECT_EQ(LuaText("Calls[1][2] == id"), "true");
        Lua("r = Calls[1][1]");
        EXPECT_EQ(LuaText(c.check), c.expected);
        EXPECT_EQ(StatusOf(LuaInteger("id")), AsyncOperationStatus::Succeeded);
    }
}

TEST_F(AssetsTest, LoadAudioFromLabelHandsAOneElementArrayOfTheClipArray) {
    LaunchWithRecorder();
    Lua("id = Main:LoadAudioFromLabel('TestAudio', Record('ok')); bad = Main:LoadAudioFromLabel('TestBrokenAudio', Record('bad'))");
    ASSERT_TRUE(StepUntil([&] { return CallCount() == 2; }));
    // The two loads may finish in either order, so the calls are looked up by the name given to
    // Record and not by position.
    Lua("for _, c in ipairs(Calls) do byName = byName or {}; byName[c.name] = c end");
    EXPECT_EQ(LuaText("byName.ok[2] == id"), "true");
    EXPECT_EQ(LuaText("byName.ok[1].Count"), "1");
    EXPECT_EQ(LuaText("byName.ok[1][0].Count"), "2");
    // Adding both lengths, 800 + 1600 = 2400, proves that both clips arrived without fixing their
    // order in the array.
    EXPECT_EQ(LuaText("byName.ok[1][0][0].samples + byName.ok[1][0][1].samples"), "2400");
    // One clip that does not decode fails the whole label.
    EXPECT_EQ(LuaText("byName.bad.n .. ' ' .. tostring(byName.bad[1]) .. ' ' .. tostring(byName.bad[2] == bad)"),
              "2 nil true");
}

TEST_F(AssetsTest, LoadAssetFromLabelCallsWithNoArgumentsEitherWay) {
    LaunchWithRecorder();
    // The label itself exists, so a rule is needed to make its lookup fail.
    content->InjectFailure({FailureRule::Target::Label, "TestBrokenAudio"});
    size_t live = LiveHandles();
    Lua("found = Main:LoadAssetFromLabel('TestAudio', Record('found')); "
        "failed = Main:LoadAssetFromLabel('TestBrokenAudio', Record('failed'))");
    ASSERT_TRUE(StepUntil([&] { return CallCount() == 2; }));
    // A sum of 0 means that neither call had arguments. Lua cannot tell success from failure here,
    // so the outcome is read from the registered handles below.
    EXPECT_EQ(LuaText("Calls[1].n + Calls[2].n"), "0");
    int64_t found = LuaInteger("found"), failed = LuaInteger("failed");
    EXPECT_EQ(StatusOf(found), AsyncOperationStatus::Succeeded);
    EXPECT_EQ(StatusOf(failed), AsyncOperationStatus::Failed);
    EXPECT_EQ(LiveHandles(), live + 2) << "both lookups stay registered";
    Lua("Main:ReleaseLoadHandle(found); Main:ReleaseLoadHandle(failed)");
    EXPECT_EQ(LiveHandles(), live);
}

TEST_F(AssetsTest, InstantiateGivesTheTrackedInstanceOrNoArguments) {
    LaunchWithRecorder();
    size_t live = LiveHandles(), registered = main->_loadHandle.size();
    Lua("Main:Instantiate('Assets/Tests/Panel.prefab', UIRoot.transform, Record('panel'))");
    Lua("Main:Instantiate('Assets/Tests/Missing.prefab', UIRoot.transform, Record('missing'))");
    ASSERT_TRUE(StepUntil([&] { return CallCount() == 2; }));
    Lua("for _, c in ipairs(Calls) do byName = byName or {}; byName[c.name] = c end");
    EXPECT_EQ(LuaText("byName.missing.n"), "0");
    EXPECT_EQ(LuaText("byName.panel.n"), "1");
    EXPECT_EQ(LuaText("byName.panel[1].name"), "Panel");
    // The root had one child before, which puts the new panel at index 1. This is an assertion
    // that stops the test, because the next line reads that index.
    ASSERT_EQ(main->UIRoot->transform()->childCount(), 2);
    EXPECT_EQ(main->UIRoot->transform()->GetChild(1)->sceneObject()->name(), "Panel");
    EXPECT_EQ(main->_loadHandle.size(), registered) << "instances are not registered";

    // Given back through the content system, although the host kept no handle.
    Lua("Main:ReleaseInstance(byName.panel[1])");
    Step();
    EXPECT_EQ(LuaText("byName.panel[1]:IsNull()"), "true");
    // Two instantiations were started and the panel's handle went with its instance, which leaves
    // 2 - 1 = 1.
    EXPECT_EQ(LiveHandles(), live + 1) << "only the failed instantiation's handle, which nobody released";
}

TEST_F(AssetsTest, UnloadsCallTheirFunctions) {
    LaunchWithRecorder();
    Lua("Main:LoadAudio('Assets/Tests/Audio/Coin.wav', function(c) clip = c end)");
    ASSERT_TRUE(StepUntil([&] { return LuaText("clip") != "nil"; }));

    // The one-asset unload calls inside the call, with no arguments; also for what is no asset.
    Lua("Main:UnloadAsset(clip, Record('asset')); afterAsset = #Calls; "
        "Main:UnloadAsset(UIRoot, Record('object')); afterObject = #Calls; Main:UnloadAsset(clip, nil)");
    // Each length was taken right after its unload returned, so 1 and 2 show that the function had
    // already run by then. The third unload has no function and must simply do nothing visible.
    EXPECT_EQ(LuaText("afterAsset .. ' ' .. afterObject"), "1 2");
    EXPECT_EQ(LuaText("Calls[1].n + Calls[2].n"), "0");
    EXPECT_EQ(LuaText("clip:IsNull()"), "false") << "the asset stays usable";
    EXPECT_TRUE(log->Contains("UnloadAsset: UIRoot is a scene object or a component, not an asset"));

    // The pass over unused assets ends in a later frame and hands its done flag.
    Lua("Calls = {}; Main:UnloadUnusedAssets(Record('unused')); Main:UnloadUnusedAssets(nil)");
    EXPECT_EQ(CallCount(), 0u);
    Step();
    // Two passes were started, but the second was given nil, so only one call can arrive.
    ASSERT_EQ(CallCount(), 1u);
    EXPECT_EQ(LuaText("Calls[1].n .. ' ' .. tostring(Calls[1][1])"), "1 true");
}

TEST_F(AssetsTest, UpdateCatLogReportsAndAlwaysReleasesItsHandle) {
    LaunchWithRecorder();
    size_t live = LiveHandles();
    Lua("Main:UpdateCatLog(Record('same')); Main:UpdateCatLog(nil)");
    // Waiting for the call alone is not enough: the update without a function reports nothing, and
    // its handle may go later. The count returning to its start covers both.
    ASSERT_TRUE(StepUntil([&] { return CallCount() == 1 && LiveHandles() == live; }));
    EXPECT_EQ(LuaText("Calls[1].n .. ' ' .. tostring(Calls[1][1])"), "1 true");

    // The catalog cannot be fetched: false, and the handle goes all the same.
    std::filesystem::remove(contentRoot / "catalog.json");
    Lua("Calls = {}; Main:UpdateCatLog(Record('failed')); Main:UpdateCatLog(nil)");
    ASSERT_TRUE(StepUntil([&] { return CallCount() == 1 && LiveHandles() == live; }));
    EXPECT_EQ(LuaText("tostring(Calls[1][1])"), "false");
}

TEST_F(AssetsTest, FunctionsAreReleasedAfterTheirOneCall) {
    LaunchWithRecorder();
    script::Env& env = *main->LuaState();
    // Taken after launch, so references that the running world already holds are part of the
    // baseline.
    int64_t refs = env.LiveRefCount();
    Lua(R"(
        Main:LoadAudio('Assets/Tests/Audio/Coin.wav', Record('a'))
        Main:LoadAudio('Assets/Tests/Missing', Record('b'))
        Main:LoadAssetFromLabel('TestAudio', Record('c'))
        Main:Instantiate('Assets/Tests/Missing.prefab', nil, Record('d'))
        Main:UnloadUnusedAssets(Record('e'))
        Main:UpdateCatLog(Record('f'))
    )");
    // Each of the six functions is held by one reference while its operation runs. The mix covers
    // loads that succeed and loads that fail, since both paths must drop the reference.
    EXPECT_EQ(env.LiveRefCount(), refs + 6);
    ASSERT_TRUE(StepUntil([&] { return CallCount() == 6; }));
    EXPECT_EQ(env.LiveRefCount(), refs);
}

TEST_F(AssetsTest, NilFunctionOrNoLuaWorldCallsNothingAndKeepsTheHandle) {
    LaunchWithRecorder();
    size_t live = LiveHandles();
    Lua("quiet = Main:LoadAudio('Assets/Tests/Audio/Coin.wav', nil)");
    int64_t quiet = LuaInteger("quiet");
    // With no function there is no call to count, so the wait is on the handle itself.
    ASSERT_TRUE(StepUntil([&] { return Entry(quiet).IsDone(); }));
    EXPECT_EQ(StatusOf(quiet), AsyncOperationStatus::Succeeded);

    // Loads that complete while no world exists (the restart has disposed it) call nothing.
    Lua("orphan = Main:LoadAudio('Assets/Tests/Audio/Coin.wav', function() error('called') end); "
        "failed = Main:LoadAudio('Assets/Tests/Missing', function() error('called') end)");
    // The ids must be read before the world ends, as they live in its globals.
    int64_t orphan = LuaInteger("orphan"), failed = LuaInteger("failed");
    EndLuaWorld();
    Step(5);
    ASSERT_TRUE(Entry(orphan).IsDone() && Entry(failed).IsDone());
    EXPECT_TRUE(Registered(orphan) && Registered(failed));
    // Either function would raise an error if it ran, so an empty exception log shows that neither
    // was called.
    EXPECT_TRUE(log->Texts(engine::LogType::Exception).empty());
    // The quiet, orphan and failed loads each still hold a handle.
    EXPECT_EQ(LiveHandles(), live + 3);

    // Called without an id, this releases every entry. That is the three loads and the UI root:
    // live + 3 - 4 = live - 1.
    main->ReleaseLoadHandle();
    EXPECT_TRUE(main->_loadHandle.empty());
    EXPECT_EQ(LiveHandles(), live - 1) << "every load and the UI root's instantiation";
}

TEST_F(AssetsTest, CompletionFromBeforeARestartCallsNothingInTheNextWorld) {
    LaunchWithRecorder();
    size_t live = LiveHandles();
    // Held back so that they complete in the world after the restart.
    content->InjectFailure({FailureRule::Target::Key, "Assets/Tests/Panel.prefab", FailureRule::Action::Delay, 30, 1});
    content->InjectFailure({FailureRule::Target::Key, "Assets/Tests/Audio/Spin.wav", FailureRule::Action::Delay, 30, 1});
    Lua(R"(
        Main:Instantiate('Assets/Tests/Panel.prefab', nil, function() print('old world called') end)
        running = Main:LoadAudio('Assets/Tests/Audio/Spin.wav', function() print('old world called') end)
        Main.ReStart = true
    )");
    // Read now because the restart replaces the world that holds this global.
    int64_t running = LuaInteger("running");
    // The launch logged this text once, so a second one marks the restarted world as ready.
    ASSERT_TRUE(StepUntil([&] { return log->Count("InitEnd") == 2; }));
    EXPECT_FALSE(Registered(running)) << "the restart released the running load";
    EXPECT_EQ(engine->Find("Panel"), nullptr) << "not made yet";
    // Gives the held-back instantiation time to complete in the new world, where its function no
    // longer exists.
    Step(40);
    // The release succeeds only if the content system knows the instance. It also gives the
    // panel's handle back, which the final count relies on.
    EXPECT_TRUE(content->ReleaseInstance(engine->Find("Panel"))) << "the instance was made, and is tracked";
    EXPECT_FALSE(log->Contains("old world called"));
    EXPECT_TRUE(log->Texts(engine::LogType::Exception).empty());
    EXPECT_EQ(LiveHandles(), live) << "the new UI root's handle in place of the old one";
}

// A Lua error in the function leaves the completion, and what the step held is released on the way out.
TEST_F(AssetsTest, ErrorInTheFunctionLeavesTheCompletionAndReleasesItsHandleAndFunction) {
    LaunchWithRecorder();
    script::Env& env = *main->LuaState();
    // The failing function sits at a different argument position in each call, and the other
    // functions are nil, so one error comes from one known step.
    const char* calls[] = {
        "Main:UpdateCatLog(function() error('lua failed') end)",
        "Main:GetDownloadSize({'TestAudio'}, function() error('lua failed') end, nil)",
        "Main:DownloadPackage({'TestAudio'}, nil, function() error('lua failed') end, nil, nil, 0)",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        // The baselines are taken anew for every call. The log keeps the errors of earlier rounds,
        // so the wait below looks for a rise in the count and not for a fixed number.
        size_t live = LiveHandles();
        int64_t refs = env.LiveRefCount();
        size_t failed = log->Count("lua failed");
        Lua(call);
        ASSERT_TRUE(StepUntil([&] { return log->Count("lua failed") > failed; }));
        Step();
        EXPECT_FALSE(log->Texts(engine::LogType::Exception).empty());
        // The error passes through the host's completion code, so equal counts show that the
        // handle and the function are released on that path too, not just after a normal return.
        EXPECT_EQ(LiveHandles(), live);
        EXPECT_EQ(env.LiveRefCount(), refs);
    }
}

}  // namespace
}  // namespace hosttest

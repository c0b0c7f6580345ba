// Script and protocol loading for Lua: scripts from content into the store, protocol descriptions to "pb".
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engine/content/hash.h"
#include "script/env.h"
#include "script/lua.h"
#include "tests/host/host_fixture.h"
#include "tests/support/temp_dir.h"

namespace hosttest {
namespace {

using engine::content::FailureRule;

// Runs the loading calls of Main from Lua against a small content tree and checks what gets
// stored, what the callback is told and what is released. The fixture lays out scripts, a prefab
// and a protocol description before the host launches; a test then starts loads and steps frames
// until the recorder's table Calls has the expected entries. Injected failures and delays steer
// single loads or label lookups. Handle and reference counts are taken after the launch and
// compared once the loads are over, so a load that keeps either one shows up as a difference.
std::string ProtocOutput(const std::string& name) {
    return testsupport::ReadFile(std::string(REELHOST_HOST_PROTO_OUT) + "/" + name);
}

// Content has to be written and its pack rules added before a test launches the host, so both
// happen in the constructor. One bundle takes in the whole tree, while three labels split it by
// folder: three scripts, one prefab that is no script, and one protocol description.
class ScriptsTest : public HostFixture {
protected:
    ScriptsTest() {
        WriteContent("Assets/Tests/Lua/A.lua", "return 'a'");
        WriteContent("Assets/Tests/Lua/B.lua", "return 'b'");
        WriteContent("Assets/Tests/Lua/C.lua", "return 'c'");
        WriteContent("Assets/Tests/Art/Panel.prefab", R"({"name": "Panel"})");
        WriteContent("Assets/Tests/Proto/lobby.pb", ProtocOutput("lobby.desc"));
        AddPackRule("bundles", R"({"name": "tests", "include": ["Assets/Tests/**"]})");
        AddPackRule("labels", R"({"label": "TestScripts", "include": ["Assets/Tests/Lua/**"]})");
        AddPackRule("labels", R"({"label": "TestArt", "include": ["Assets/Tests/Art/**"]})");
        AddPackRule("labels", R"({"label": "TestProto", "include": ["Assets/Tests/Proto/**"]})");
    }


    // The length is passed explicitly, so protobuf bytes that contain zeros arrive whole.
    // lua_setglobal pops the pushed string, which leaves the Lua stack as it was.
    void SetLuaString(const char* name, const std::string& bytes) {
        lua_State* L = main->LuaState()->state();
        lua_pushlstring(L, bytes.data(), bytes.size());
        lua_setglobal(L, name);
    }

    // Frames stepped until Calls has n entries; -1 when it did not within limit.
    int FramesUntilCalls(size_t n, int limit = 20) {
        // The count is checked before the step, so 0 means that the entries were already there.
        // Callers that assert a result above 0 thus reject both a timeout (-1) and an answer given
        // before any frame ran.
        for (int frames = 0; frames <= limit; ++frames) {
            if (CallCount() >= n) return frames;
            Step();
        }
        return -1;
    }
};

TEST_F(ScriptsTest, LoadLuaFromKeyStoresACopyAndReportsTheKey) {
    LaunchWithRecorder();
    size_t live = LiveHandles();
    // Taken after the recorder is set up, so only the references made by the two loads can change
    // the count.
    int64_t refs = main->LuaState()->LiveRefCount();
    Lua("Main:LoadLuaFromKey('Assets/Tests/Lua/A.lua', Record('a')); Main:LoadLuaFromKey('Assets/Tests/Lua/Z.lua', Record('z'))");
    ASSERT_TRUE(StepUntil([&] { return CallCount() == 2; }));
    // Indexes the calls by recorder name, so the checks do not depend on which load finishes
    // first.
    Lua("for _, c in ipairs(Calls) do byName = byName or {}; byName[c.name] = c end");
    EXPECT_EQ(LuaText("byName.a[1] .. ' ' .. tostring(byName.a[2])"), "Assets/Tests/Lua/A.lua true");
    EXPECT_EQ(LuaText("byName.z[1] .. ' ' .. tostring(byName.z[2])"), "Assets/Tests/Lua/Z.lua false");
    EXPECT_EQ(LuaText("require('Assets/Tests/Lua/A.lua')"), "a");
    EXPECT_FALSE(main->ExistLua("Assets/Tests/Lua/Z.lua"));
    EXPECT_EQ(LiveHandles(), live) << "both handles released";
    EXPECT_EQ(main->LuaState()->LiveRefCount(), refs) << "both functions released";

    // While no world exists nothing is stored, and the handle still goes.
    Lua("Main:LoadLuaFromKey('Assets/Tests/Lua/B.lua', function() error('called') end)");
    // Ends the world while the load is still pending. The function raises an error if it is
    // called, so the empty exception log below also shows that it was not.
    EndLuaWorld();
    Step(5);
    EXPECT_FALSE(main->ExistLua("Assets/Tests/Lua/B.lua"));
    EXPECT_EQ(LiveHandles(), live);
    EXPECT_TRUE(log->Texts(engine::LogType::Exception).empty());
}

TEST_F(ScriptsTest, LoadsFromBeforeARestartCompleteInTheNextWorldUnheard) {
    LaunchWithRecorder();
    size_t live = LiveHandles();
    // Both loads are held back long enough to be pending when the restart takes place; the 40
    // steps further down take them past the delay.
    content->InjectFailure({FailureRule::Target::Key, "Assets/Tests/Lua/C.lua", FailureRule::Action::Delay, 30, 1});
    content->InjectFailure({FailureRule::Target::Label, "TestProto", FailureRule::Action::Delay, 30, 1});
    Lua(R"(
        Main:LoadLuaFromKey('Assets/Tests/Lua/C.lua', function() print('old world called') end)
        Main:LoadProtoFromLabel('TestProto', function() print('old world called') end)
        Main.ReStart = true
    )");
    // The log is not cleared after the launch, so the second InitEnd is the one of the restarted
    // world.
    ASSERT_TRUE(StepUntil([&] { return log->Count("InitEnd") == 2; }));
    EXPECT_FALSE(main->ExistLua("Assets/Tests/Lua/C.lua")) << "not loaded yet";
    Step(40);
    EXPECT_TRUE(main->ExistLua("Assets/Tests/Lua/C.lua")) << "a world exists, so the script is stored";
    EXPECT_FALSE(log->Contains("old world called"));
    EXPECT_TRUE(log->Texts(engine::LogType::Exception).empty());
    EXPECT_EQ(LiveHandles(), live);
}

TEST_F(ScriptsTest, LoadLuaFromLabelStoresTheOthersWhenOneFails) {
    LaunchWithRecorder();
    size_t live = LiveHandles();
    // Only one load of B.lua fails; the second LoadLuaFromLabel in this test finds it loadable
    // again.
    content->InjectFailure({FailureRule::Target::Key, "Assets/Tests/Lua/B.lua", FailureRule::Action::Fail, 0, 1});
    Lua("Main:LoadLuaFromLabel('TestScripts', Record('first'))");
    ASSERT_GT(FramesUntilCalls(1), 0);
    // One script out of three failed, so the function gets a single argument, false, although
    // A.lua and C.lua were stored.
    EXPECT_EQ(LuaText("Calls[1].n .. ' ' .. tostring(Calls[1][1])"), "1 false");
    EXPECT_TRUE(main->ExistLua("Assets/Tests/Lua/A.lua"));
    EXPECT_FALSE(main->ExistLua("Assets/Tests/Lua/B.lua"));
    EXPECT_TRUE(main->ExistLua("Assets/Tests/Lua/C.lua"));
    // Further frames give a second, unwanted call the chance to show up.
    Step(3);
    EXPECT_EQ(CallCount(), 1u) << "once";
    EXPECT_EQ(LiveHandles(), live) << "every script load and the lookup released";

    // Again, with every load succeeding; scripts already stored are replaced.
    main->LoadLua(script::MakeBytes("return 'old'"), "Assets/Tests/Lua/A.lua");
    Lua("Main:LoadLuaFromLabel('TestScripts', Record('second'))");
    ASSERT_GT(FramesUntilCalls(2), 0);
    EXPECT_EQ(LuaText("tostring(Calls[2][1])"), "true");
    // A.lua would still answer 'old' if the load had kept the script already stored, and B.lua was
    // missing until now, so "ab" proves both the replacement and the late arrival.
    EXPECT_EQ(LuaText("Main:DoLua('Assets/Tests/Lua/A.lua')[1] .. Main:DoLua('Assets/Tests/Lua/B.lua')[1]"), "ab");
    EXPECT_EQ(LiveHandles(), live);
}

TEST_F(ScriptsTest, LoadLuaFromLabelWithoutScriptsAnswersOnceTheLookupIsDone) {
    LaunchWithRecorder();
    // The lookup completes in one frame and the routine sees it in the next; loads would take longer.
    Lua("Main:LoadLuaFromLabel('TestArt', Record('art'))");
    int withoutScripts = FramesUntilCalls(1);
    Lua("Main:LoadLuaFromLabel('TestScripts', Record('scripts'))");
    // Calls already holds the entry of the first load, so this waits for the second entry and
    // counts frames from the second request only.
    int withScripts = FramesUntilCalls(2);
    // With no script to load, nothing can fail, and the function is told true.
    EXPECT_EQ(LuaText("Calls[1].name .. ' ' .. tostring(Calls[1][1])"), "art true");
    EXPECT_EQ(withoutScripts, 2);
    EXPECT_GT(withScripts, withoutScripts);
    EXPECT_FALSE(main->ExistLua("Assets/Tests/Art/Panel.prefab"));
}

// A failed lookup differs from a failed script: the function is not called with false, it is not
// called at all. The log entry is the only sign, and the handle and the function reference must
// still be released.
TEST_F(ScriptsTest, LoadLuaFromLabelWhoseLookupFailsCallsNothing) {
    LaunchWithRecorder();
    size_t live = LiveHandles();
    int64_t refs = main->LuaState()->LiveRefCount();
    content->InjectFailure({FailureRule::Target::Label, "TestScripts"});
    Lua("Main:LoadLuaFromLabel('TestScripts', Record('never'))");
    Step(5);
    EXPECT_EQ(CallCount(), 0u);
    EXPECT_TRUE(log->Contains("LoadLuaFromLabel TestScripts"));
    EXPECT_EQ(LiveHandles(), live);
    EXPECT_EQ(main->LuaState()->LiveRefCount(), refs);
}

TEST_F(ScriptsTest, ProtocolDescriptionFromContentDecodesAMessageBuiltByProtoc) {
    LaunchWithRecorder();
    size_t live = LiveHandles();
    SetLuaString("jackpot", ProtocOutput("jackpot.bin"));
    // The description is registered inside the callback because the assets are released when it
    // returns. kept holds on to one of them to show that.
    Lua(R"(
        pb = require('pb')
        Main:LoadProtoFromLabel('TestProto', function(assets)
            count = assets.Count
            kept = assets[0]
            registered = pb.load(assets[0].Data)
        end)
    )");
    // registered is the last value the callback sets, so count and kept are in place once it is no
    // longer nil.
    ASSERT_TRUE(StepUntil([&] { return LuaText("registered") != "nil"; }));
    EXPECT_EQ(LuaText("count"), "1");
    EXPECT_EQ(LuaText("registered"), "true");
    EXPECT_EQ(LuaText("kept:IsNull()"), "true") << "the assets go once the call is over";
    EXPECT_EQ(LiveHandles(), live);

    Lua("msg = assert(pb.decode('lobby.Jackpot', jackpot))");
    EXPECT_EQ(LuaText("msg.machine"), "Lucky Sevens");
    // The amount does not fit in 32 bits, so this also shows that a 64-bit integer reaches Lua
    // without loss.
    EXPECT_EQ(LuaText("msg.amount"), "1234567890123");
    EXPECT_EQ(LuaText("table.concat(msg.lines, ',')"), "1,5,20");
    EXPECT_EQ(LuaText("msg.winner.name .. ' ' .. msg.winner.seat"), "Ann 3");
}

TEST_F(ScriptsTest, LoadProtoFromLabelThatFailsCallsNothingAndReleasesAll) {
    LaunchWithRecorder();
    size_t live = LiveHandles();
    int64_t refs = main->LuaState()->LiveRefCount();
    // Here the lookup succeeds and the asset itself fails. LoadLuaFromLabel would report false in
    // that case, whereas LoadProtoFromLabel stays silent, as it does for the second call's label,
    // which no rule of this fixture assigns.
    content->InjectFailure({FailureRule::Target::Key, "Assets/Tests/Proto/lobby.pb"});
    Lua("Main:LoadProtoFromLabel('TestProto', Record('never')); Main:LoadProtoFromLabel('Nothing/Here', Record('none'))");
    Step(5);
    EXPECT_EQ(CallCount(), 0u);
    EXPECT_EQ(LiveHandles(), live);
    EXPECT_EQ(main->LuaState()->LiveRefCount(), refs);
}

// A catalog written by hand may list a script twice in one label (the packer never does). An entry either
// carries a label or not: the label's list holds the script once, so it is loaded once. A load of it that
// fails once therefore leaves it unstored (a second location would have stored it).
TEST_F(ScriptsTest, AScriptListedTwiceInALabelIsOneLocationLoadedOnce) {
    // Launch and DefineRecorder are called separately in this test, because the catalog has to be
    // edited between the launch and the first steps.
    Launch();
    {
        // The packed catalog, before the content system first reads it, with A.lua's label given twice.
        rapidjson::Document catalog;
        std::string json = testsupport::ReadFile(contentRoot / "catalog.json");
        catalog.Parse(json.data(), json.size());
        ASSERT_TRUE(catalog.IsObject());
        int edited = 0;
        for (auto& entry : catalog["entries"].GetArray())
            if (std::string_view(entry["key"].GetString()) == "Assets/Tests/Lua/A.lua") {
                entry["labels"].PushBack("TestScripts", catalog.GetAllocator());
                ++edited;
            }
        // Stops the test if the key was not found exactly once, since the checks below would then
        // run on an unedited catalog.
        ASSERT_EQ(edited, 1);
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        catalog.Accept(writer);
        testsupport::WriteFile(contentRoot / "catalog.json", out.GetString());
        // The hash is computed from the same text that was just written, so the catalog and its
        // hash file agree.
        testsupport::WriteFile(contentRoot / "catalog.hash", engine::content::Sha256Hex(std::string_view(out.GetString())));
    }
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    DefineRecorder();
    const engine::content::CatalogEntry* a = content->catalog()->FindEntry("Assets/Tests/Lua/A.lua");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->labels, (std::vector<std::string>{"TestScripts", "TestScripts"})) << "the hand-written catalog is in use";
    // A.lua carries the label twice but counts once: A, B and C make three entries, not four.
    EXPECT_EQ(content->catalog()->EntriesWithLabel("TestScripts").size(), 3u);

    size_t live = LiveHandles();
    content->InjectFailure({FailureRule::Target::Key, "Assets/Tests/Lua/A.lua", FailureRule::Action::Fail, 0, 1});
    Lua("Main:LoadLuaFromLabel('TestScripts', Record('once'))");
    ASSERT_GT(FramesUntilCalls(1), 0);
    EXPECT_EQ(LuaText("tostring(Calls[1][1])"), "false");
    EXPECT_FALSE(main->ExistLua("Assets/Tests/Lua/A.lua")) << "its only load failed";
    EXPECT_TRUE(main->ExistLua("Assets/Tests/Lua/B.lua"));
    EXPECT_EQ(LiveHandles(), live);

    // The injected failure is used up by now, so the same call stores all three scripts and
    // reports true.
    Lua("Main:LoadLuaFromLabel('TestScripts', Record('again'))");
    ASSERT_GT(FramesUntilCalls(2), 0);
    EXPECT_EQ(LuaText("tostring(Calls[2][1])"), "true");
    EXPECT_EQ(LuaText("Main:DoLua('Assets/Tests/Lua/A.lua')[1]"), "a");
    Step(3);
    EXPECT_EQ(CallCount(), 2u);
    EXPECT_EQ(LiveHandles(), live);
}

// A Lua error in the function leaves the completion, and what the step held is released on the way out.
TEST_F(ScriptsTest, ErrorInTheFunctionReleasesTheLoadAndTheFunction) {
    LaunchWithRecorder();
    script::Env& env = *main->LuaState();
    const char* calls[] = {
        "Main:LoadLuaFromKey('Assets/Tests/Lua/A.lua', function() error('lua failed') end)",
        "Main:LoadLuaFromLabel('TestScripts', function() error('lua failed') end)",
        "Main:LoadProtoFromLabel('TestProto', function() error('lua failed') end)",
    };
    // Takes fresh baselines for each call. The log keeps the errors of earlier rounds, so the wait
    // is for a count above the previous one, not for the mere presence of the message.
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        size_t live = LiveHandles();
        int64_t refs = env.LiveRefCount();
        size_t failed = log->Count("lua failed");
        Lua(call);
        ASSERT_TRUE(StepUntil([&] { return log->Count("lua failed") > failed; }));
        // StepUntil stops as soon as the error is logged; one more frame passes before the counts
        // are compared.
        Step();
        EXPECT_EQ(LiveHandles(), live);
        EXPECT_EQ(env.LiveRefCount(), refs);
    }
}

}  // namespace
}  // namespace hosttest

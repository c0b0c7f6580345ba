// The frame pump: countdowns, update functions, the support SDK's news, pause and quit, and the restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/ui/canvas.h"
#include "engine/ui/slider.h"
#include "host/test_log.h"
#include "host/update_game.h"
#include "netclient/network.h"
#include "script/env.h"
#include "services/sdk_util.h"
#include "tests/host/host_fixture.h"
#include "tests/support/game_server_peer.h"

namespace hosttest {
namespace {

constexpr const char* kEntry = "Assets/Games/PreDownLoad/SuperRes/Lua/EntryPoint.lua";
constexpr const char* kRestartLog = "Main RemoveAllMainLuaCallBack-------------";

// Every event becomes a log line "event <name> <payload count> <payload>"; ON[name] may react to it.
constexpr const char* kEntryScript = R"(
ON = {}
EvtMgr = {
    Send = function(name, ...)
        print("event " .. name .. " " .. select("#", ...) .. " " .. tostring((...)))
        local handler = ON[name]
        if handler then handler(...) end
    end,
}
function SetDeltaTime(dt) DT = dt end
)";

class FrameTest : public HostFixture {
protected:
    // Launches with the recording entry script and steps until it has run.
    void Start(const platform::Scenario& scenario = {}) {
        WriteContent(kEntry, kEntryScript);
        Launch(scenario);
        ASSERT_TRUE(StepUntil([&] { return Started(); }));
        log->Clear();
    }

    // One frame; the log lines written in it.
    std::vector<std::string> Frame(float dt = 1.0f / 60.0f) {
        log->Clear();
        Step(1, dt);
        return log->Texts();
    }

    static std::vector<std::string> EventsIn(const std::vector<std::string>& lines) {
        std::vector<std::string> events;
        for (const auto& line : lines)
            if (line.starts_with("event ")) events.push_back(line.substr(6));
        return events;
    }

    // Index of the first line containing text, or npos.
    static size_t Find(const std::vector<std::string>& lines, const std::string& text) {
        auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
        return it == lines.end() ? std::string::npos : static_cast<size_t>(it - lines.begin());
    }

    float Countdown(const std::string& name) { return main->CutDownTime->find(name)->second; }

    // Steps frames, giving the connection's threads real time, until done holds (at most about 2 s).
    bool StepInRealTime(const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
};

TEST_F(FrameTest, CountdownsEndOnceAtTheirFrame) {
    Start();
    // A frame time of 1/8 s keeps the arithmetic exact: 1.0 ends in frame 8, 2.5 in frame 20.
    Lua("Main.CutDownTime['short'] = 1.0; Main.CutDownTime['long'] = 2.5;"
        "Main.CutDownTime['zero'] = 0; Main.CutDownTime['negative'] = -1");
    std::map<std::string, std::vector<int>> endedAt;
    for (int frame = 1; frame <= 40; ++frame)
        for (const auto& e : EventsIn(Frame(0.125f))) endedAt[e].push_back(frame);
    EXPECT_EQ(endedAt, (std::map<std::string, std::vector<int>>{{"OnCutDownTimeEnd 1 short", {8}},
                                                                {"OnCutDownTimeEnd 1 long", {20}}}));
    // Ended entries stay where they ended; nothing below 0 was counted.
    EXPECT_EQ(Countdown("short"), 0.0f);
    EXPECT_EQ(Countdown("long"), 0.0f);
    EXPECT_EQ(Countdown("zero"), 0.0f);
    EXPECT_EQ(Countdown("negative"), -1.0f);

    // Set again from Lua, a countdown runs once more.
    Lua("Main.CutDownTime['short'] = 0.25");
    EXPECT_TRUE(EventsIn(Frame(0.125f)).empty());
    EXPECT_EQ(EventsIn(Frame(0.125f)), std::vector<std::string>{"OnCutDownTimeEnd 1 short"});
}

TEST_F(FrameTest, CountdownWalkSurvivesChangesFromItsHandlers) {
    Start();
    // a and b end together, in insertion order; a's handler removes c and adds d, which counts from the
    // next frame.
    Lua(R"(
        Main.CutDownTime['a'] = 0.125; Main.CutDownTime['b'] = 0.125; Main.CutDownTime['c'] = 0.125
        ON.OnCutDownTimeEnd = function(name)
            if name == 'a' then Main.CutDownTime:Remove('c'); Main.CutDownTime['d'] = 0.125 end
        end)");
    EXPECT_EQ(EventsIn(Frame(0.125f)), (std::vector<std::string>{"OnCutDownTimeEnd 1 a", "OnCutDownTimeEnd 1 b"}));
    EXPECT_EQ(Countdown("d"), 0.125f);
    EXPECT_FALSE(main->CutDownTime->contains("c"));
    EXPECT_EQ(EventsIn(Frame(0.125f)), std::vector<std::string>{"OnCutDownTimeEnd 1 d"});
    EXPECT_TRUE(EventsIn(Frame(0.125f)).empty());
}

TEST_F(FrameTest, UpdateFunctionsRunInOrderOncePerEntry) {
    Start();
    Lua(R"(
        N, G, ORDER = 0, 0, ""
        local f = function() N = N + 1; ORDER = ORDER .. "f" end
        local g = function() G = G + 1 end
        local added = false
        Main:AddUpdate(f)
        Main:AddUpdate(nil)
        Main:AddUpdate(function() ORDER = ORDER .. "x" end)
        Main:AddUpdate(f)
        Main:AddUpdate(function() if not added then added = true; Main:AddUpdate(g) end end))");
    Step();
    EXPECT_EQ(LuaText("N"), "2");  // the same function twice is called twice
    EXPECT_EQ(LuaText("ORDER"), "fxf");
    EXPECT_EQ(LuaText("G"), "0");  // added during the loop: from the next frame
    Step(2);
    EXPECT_EQ(LuaText("N"), "6");
    EXPECT_EQ(LuaText("G"), "2");
    EXPECT_FLOAT_EQ(std::stof(LuaText("DT")), 1.0f / 60.0f);  // SetDeltaTime got the frame time
}

TEST_F(FrameTest, RestartFromAnUpdateFunctionComesAtTheEndOfThatFrame) {
    Start();
    Lua(R"(
        Main:AddUpdate(function() if WANT then WANT = false; Main.ReStart = true; print("restart asked") end end)
        Main:AddUpdate(function() print("later update") end))");
    const uint64_t first = main->LuaState()->generation();
    EXPECT_EQ(Find(Frame(), kRestartLog), std::string::npos);

    Lua("WANT = true");
    auto lines = Frame();
    size_t asked = Find(lines, "restart asked"), later = Find(lines, "later update"), restart = Find(lines, kRestartLog);
    ASSERT_NE(restart, std::string::npos);
    EXPECT_LT(asked, later);  // the rest of the update functions still ran
    EXPECT_LT(later, restart);
    EXPECT_FALSE(main->ReStart);
    EXPECT_EQ(main->LuaState(), nullptr);  // start-up runs again from the version check
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    EXPECT_NE(main->LuaState()->generation(), first);
}

TEST_F(FrameTest, RestartFromAnEventHandlerComesAtTheEndOfTheNextFrame) {
    Start();
    Lua(R"(
        ON.OnApplicationPause = function() Main.ReStart = true end
        Main:AddUpdate(function() print("update") end))");
    const uint64_t first = main->LuaState()->generation();
    engine->SetPaused(true);
    EXPECT_TRUE(main->ReStart);
    EXPECT_EQ(main->LuaState()->generation(), first);

    auto lines = Frame();
    size_t update = Find(lines, "update"), restart = Find(lines, kRestartLog);
    ASSERT_NE(restart, std::string::npos);
    EXPECT_LT(update, restart);
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    EXPECT_NE(main->LuaState()->generation(), first);
}

TEST_F(FrameTest, LuaErrorEndsTheFrameAndThePendingRestartWaits) {
    Start();
    Lua(R"(
        Main:AddUpdate(function() if BOOM then BOOM = false; error("boom") end end)
        Main:AddUpdate(function() print("second update") end)
        Main.CutDownTime['t'] = 0.25
        BOOM = true
        Main.ReStart = true)");
    const uint64_t first = main->LuaState()->generation();

    auto lines = Frame(0.125f);
    EXPECT_NE(Find(lines, "boom"), std::string::npos);  // logged by the engine
    EXPECT_EQ(Find(lines, "second update"), std::string::npos);
    EXPECT_EQ(Find(lines, kRestartLog), std::string::npos);
    EXPECT_TRUE(main->ReStart);
    EXPECT_EQ(main->LuaState()->generation(), first);
    EXPECT_EQ(Countdown("t"), 0.125f);  // the countdowns came before the error

    // The next frame starts from the countdowns again and ends with the restart.
    lines = Frame(0.125f);
    size_t ended = Find(lines, "event OnCutDownTimeEnd 1 t"), second = Find(lines, "second update"),
           restart = Find(lines, kRestartLog);
    ASSERT_NE(restart, std::string::npos);
    EXPECT_LT(ended, second);
    EXPECT_LT(second, restart);
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    EXPECT_NE(main->LuaState()->generation(), first);
}

TEST_F(FrameTest, SupportNewsWaitForAWorldAndCome) {
    struct Count {
        ~Count() { services::SDKUtil::AIHelpCount = 0; }
    } resetCount;
    WriteContent(kEntry, kEntryScript);
    Launch();
    main->OnAIHelpSessionClose = true;
    main->OnAIHelpSessionOpen = true;
    Step();
    ASSERT_EQ(main->LuaState(), nullptr);
    EXPECT_TRUE(main->OnAIHelpSessionClose);  // kept while there is no world
    EXPECT_TRUE(main->OnAIHelpSessionOpen);
    EXPECT_EQ(main->AIHelpCountTime, 0.0f);
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    // Cleared once there was a world, though it had no EvtMgr yet to hear them.
    EXPECT_FALSE(main->OnAIHelpSessionClose);
    EXPECT_FALSE(main->OnAIHelpSessionOpen);

    main->OnAIHelpSessionOpen = true;
    main->OnAIHelpSessionClose = true;
    auto lines = Frame();
    EXPECT_EQ(EventsIn(lines), (std::vector<std::string>{"AIHelp_OnAIHelpSessionClose 0 nil", "AIHelp_OnAIHelpSessionOpen 0 nil"}));
    // Each also logged by name.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AIHelp_OnAIHelpSessionClose"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AIHelp_OnAIHelpSessionOpen"), 1);

    // The unread count every AIHelpCountAllTime seconds, also when it is 0.
    Lua("Main.AIHelpCountTime = 0");
    std::vector<std::pair<int, std::string>> sent;
    for (int second = 1; second <= 120; ++second) {
        if (second == 61) services::SDKUtil::AIHelpCount = 7;
        for (const auto& e : EventsIn(Frame(1.0f))) sent.emplace_back(second, e);
    }
    EXPECT_EQ(sent, (std::vector<std::pair<int, std::string>>{{60, "UpdateAIhelpRedPoint 1 0"},
                                                              {120, "UpdateAIhelpRedPoint 1 7"}}));
}

TEST_F(FrameTest, PauseCarriesTheFlagAndSwitchesHeartbeats) {
    for (bool socialReady : {true, false}) {
        SCOPED_TRACE(socialReady);
        platform::Scenario scenario;
        scenario.socialInitialized = socialReady;
        Shutdown();
        Start(scenario);
        auto* net = netclient::NetWork::Instance();
        // The SDK start-up has activated (or initialised) the social SDK already.
        const size_t activated = calls->Count("social.ActivateApp"), initialised = calls->Count("social.Init");

        engine->SetPaused(true);
        EXPECT_FALSE(net->SendHeart);
        EXPECT_EQ(EventsIn(log->Texts()), std::vector<std::string>{"OnApplicationPause 1 true"});
        EXPECT_EQ(calls->Count("social.ActivateApp"), activated);

        log->Clear();
        engine->SetPaused(false);
        EXPECT_TRUE(net->SendHeart);
        EXPECT_EQ(EventsIn(log->Texts()), std::vector<std::string>{"OnApplicationPause 1 false"});
        // The SDK start-up has initialised it either way, so the resume only activates it (the path that
        // initialises first is the services tests'); tracking is left alone.
        EXPECT_EQ(calls->Count("social.Init"), initialised);
        EXPECT_EQ(calls->Count("social.ActivateApp"), activated + 1);
        EXPECT_EQ(calls->Count("social.SetAdvertiserTracking(true)"), 1u);
    }
    log->Clear();
    engine->NotifyQuit();
    EXPECT_EQ(EventsIn(log->Texts()), std::vector<std::string>{"OnApplicationQuit 0 nil"});
}

TEST_F(FrameTest, RestartLetsGoOfTheWorldAndKeepsTheRest) {
    Start();
    auto* net = netclient::NetWork::Instance();
    // The connection stays up through the restart.
    testsupport::GameServerPeer peer;
    net->Connect("127.0.0.1", peer.port());
    auto connection = peer.Accept();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(StepInRealTime([&] { return net->IsConnected(); }));

    // Lua functions of the old world in every slot the host has.
    Lua(R"(
        function Waiter() print("old world called") end
        Main:AddUpdate(Waiter)
        Net.OnConnected = Waiter
        Net.OnDisconnected = Waiter
        Net.OnMsgRec = Waiter)");
    std::shared_ptr<script::Env> old = main->SharedLuaState();
    main->MainLuaCallBack[1].push_back(old->GetGlobalFunction("Waiter"));  // Lua cannot register one
    EXPECT_GT(old->LiveRefCount(), 0);

    engine::ui::CanvasScaler* scaler = main->transform()->Find("Canvas")->sceneObject()->GetComponent<engine::ui::CanvasScaler>();
    scaler->SetReferenceResolution({800, 600});
    main->ResourcesUpdate->Progress->SetValue(0.5f);
    (*main->CutDownTime)["kept"] = 5;
    main->AIHelpCountTime = 12;
    engine::Handle<engine::SceneObject> oldRoot = main->UIRoot;
    ASSERT_TRUE(oldRoot);
    const size_t stored = main->_luas.size();

    main->ReStart = true;
    auto lines = Frame();
    ASSERT_NE(Find(lines, kRestartLog), std::string::npos);

    // Every Lua function the host held was released before the world went.
    EXPECT_TRUE(old->IsDisposed());
    EXPECT_EQ(old->LiveRefCount(), 0);
    EXPECT_TRUE(main->_updateLuaFunc.empty());
    EXPECT_TRUE(main->_setDeltaTime.IsEmpty());
    EXPECT_TRUE(main->MainLuaCallBack.empty());
    EXPECT_FALSE(net->OnConnected || net->OnDisconnected || net->OnMsgRec);
    EXPECT_FALSE(oldRoot);  // released through the content system
    EXPECT_TRUE(main->_loadHandle.empty());
    EXPECT_EQ(scaler->referenceResolution(), (engine::Vector2{1920, 1080}));
    // Back to 0; the version check's phase of the bar may have moved it since, in the same frame.
    EXPECT_NEAR(main->ResourcesUpdate->Progress->value(), 0.0f, 0.001f);
    // Start-up runs again from the version check: no world until its Init.
    EXPECT_EQ(main->LuaState(), nullptr);

    // Left alone: countdowns, the support count's clock, the script store, the loading flag, the link.
    EXPECT_EQ(Countdown("kept"), 5.0f - 1.0f / 60.0f);
    EXPECT_EQ(main->AIHelpCountTime, 12.0f + 1.0f / 60.0f);
    EXPECT_EQ(main->_luas.size(), stored);
    EXPECT_FALSE(main->IsLoading);
    EXPECT_TRUE(net->IsConnected());

    // The new world, which every slot names; a message that arrives now reaches only what it set.
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    EXPECT_NE(main->SharedLuaState(), old);
    EXPECT_EQ(main->UILog->LuaState, main->SharedLuaState());
    EXPECT_EQ(services::SDKUtil::LuaState, main->SharedLuaState());
    EXPECT_EQ(main->_luas.size(), stored);
    ASSERT_TRUE(main->UIRoot);
    Lua("Net.OnMsgRec = function(m) print('new world got ' .. m.Id) end");
    log->Clear();
    connection->Send(5000001, testsupport::Bytes{1, 2, 3});
    EXPECT_TRUE(StepInRealTime([&] { return log->Contains("new world got 5000001"); }));
    EXPECT_FALSE(log->Contains("old world called"));
    EXPECT_TRUE(net->IsConnected());
}

TEST_F(FrameTest, RestartWithoutTheCanvasChildSaysSoAndGoesOn) {
    Start();
    const uint64_t first = main->LuaState()->generation();
    main->transform()->Find("Canvas")->sceneObject()->SetName("Elsewhere");
    main->ResourcesUpdate->Progress->SetValue(0.5f);
    main->ReStart = true;
    auto lines = Frame();
    EXPECT_NE(Find(lines, "Main has no child \"Canvas\""), std::string::npos);
    // The steps after it ran: the progress bar (the version phase may have moved it since) and a new
    // start-up.
    EXPECT_NEAR(main->ResourcesUpdate->Progress->value(), 0.0f, 0.001f);
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    EXPECT_NE(main->LuaState()->generation(), first);
}

}  // namespace
}  // namespace hosttest

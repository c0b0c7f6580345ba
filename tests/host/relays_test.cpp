// The ad relay and the in-app purchase relay, against the recording SDK stand-ins: what Lua asks of
// them, what reaches Lua as events and in which order, the retry back-off in game time, and purchases
// that nobody heard.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "platform/local_sdk.h"
#include "script/env.h"
#include "scriptutil/util.h"
#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

constexpr const char* kEntry = "Assets/Games/PreDownLoad/SuperRes/Lua/EntryPoint.lua";

// Every event as "name#<payload count>=<payload text>"; ON[name] may handle it.
constexpr const char* kEntryScript = R"(
EVENTS = {}
ON = {}
local function Text(name, p)
    if type(p) ~= "userdata" then return tostring(p) end
    if name:find("^ProcessPurchase") then
        local product = p.purchasedProduct
        return product.definition.id .. "/" .. product.transactionID .. "/" .. tostring(product.hasReceipt)
    end
    if name == "OnSdkInitializedEvent" then return "config:" .. p.ConsentDialogState end
    if name:find("Fail") then return "error:" .. p.Message end
    return "ad:" .. p.Placement
end
EvtMgr = {Send = function(name, ...)
    local n = select('#', ...)
    local p = ...
    EVENTS[#EVENTS + 1] = name .. "#" .. n .. (n > 0 and ("=" .. Text(name, p)) or "")
    local h = ON[name]
    if h then h(...) end
end}
)";

// Holds a reference to a variable and a copy of its value, and writes the copy back on
// destruction. A failed ASSERT returns from the test body, and the value is still put back then,
// so a changed global does not reach the next test. The variable must outlive the guard.
template <typename T>
struct Restore {
    T& slot;
    T saved;
    explicit Restore(T& s) : slot(s), saved(s) {}
    ~Restore() { slot = saved; }
};

class RelaysTest : public HostFixture {
protected:
    // Both steps have to come before Start, because the launch is what reads them. The settings
    // work sits in its own method since a fatal gtest assertion needs a function returning void,
    // which a constructor is not.
    RelaysTest() {
        WriteContent(kEntry, kEntryScript);
        AddSdkSettings();
    }
    // The SDK settings of the app's own file (ad unit ids and keys), beside the fixture's.
    void AddSdkSettings() {
        rapidjson::Document app, mine;
        std::string appText = testsupport::ReadFile(std::filesystem::path(REELHOST_APP_SOURCE) / "reelhost.json");
        app.Parse(appText.data(), appText.size());
        mine.Parse(settingsJson.data(), settingsJson.size());
        ASSERT_TRUE(app.IsObject() && mine.IsObject());
        // The value is deep-copied with the allocator of the document that receives it, because
        // app and its memory are gone when this method returns. AddMember does not look for an
        // existing member of that name, so the fixture's settings must not already hold "sdk".
        mine.AddMember("sdk", rapidjson::Value(app["sdk"], mine.GetAllocator()), mine.GetAllocator());
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        mine.Accept(writer);
        settingsJson = out.GetString();
    }
    // Tests with a table call this once per case, so call counts and Lua's EVENTS begin afresh
    // each time. The ASSERT leaves only this method on failure; the caller carries on with its
    // next line.
    void Start(const std::string& scenario = "{}") {
        Relaunch(platform::Scenario::Parse(scenario));
        ASSERT_TRUE(StepUntil([&] { return Started(); }));
    }
    // The events Lua has received since the last call.
    std::vector<std::string> TakeEvents() {
        // The events cross from Lua as one string joined by newlines, so a payload text that
        // contained a newline would come out as two events. EVENTS is then replaced, which is why
        // a second call without new events gives an empty list.
        std::string all = LuaText("table.concat(EVENTS, '\\n')");
        Lua("EVENTS = {}");
        std::vector<std::string> out;
        // Without this return an empty string would go through the loop once and yield one empty
        // event instead of none.
        if (all.empty()) return out;
        size_t at = 0;
        for (;;) {
            size_t nl = all.find('\n', at);
            // For "a\nb" the first pass takes one character from 0 and moves on to 2. The second
            // finds no newline, and substr cuts the huge length down to the rest, "b".
            out.push_back(all.substr(at, nl - at));
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        return out;
    }
    // Evaluates the expression once and compares its text, so it also serves for calls made for
    // their effect, such as a show. Any text but "true" or "false" is recorded as a failure and
    // counts as false, without ending the test.
    bool LuaBool(const std::string& expression) {
        std::string text = LuaText(expression);
        EXPECT_TRUE(text == "true" || text == "false") << expression << " gave " << text;
        return text == "true";
    }
    // The relays' error logs (funnel reports to the unreachable report host fail beside them).
    std::vector<std::string> RelayErrors() const {
        std::vector<std::string> out;
        for (auto& t : log->Texts(engine::LogType::Error))
            if (!t.starts_with("Error: ")) out.push_back(t);
        return out;
    }
    size_t Errors(std::string_view text) const {
        size_t n = 0;
        // The comparison adds 0 or 1, so an entry holding the text twice still counts once. An
        // empty text would match each error entry, so callers with an optional text must test for
        // it first.
        for (auto& t : log->Texts(engine::LogType::Error)) n += t.find(text) != std::string::npos;
        return n;
    }
};

// Ads ----------------------------------------------------------------------------------------------------

TEST_F(RelaysTest, EachAdKindsEventsReachLuaInOrderAndTheHostReloads) {
    struct Case {
        const char* name;
        const char* scenario;
        const char* show;  // Lua, returning the show's result
        std::vector<std::string> events;
        const char* error;  // logged, or ""
    };
    // In each case the last event is the loaded event of the ad that replaces the one just used.
    // Its placement is empty because no show has named one yet. A failed show takes the same road
    // with its error event in place of the displayed and hidden ones.
    const Case cases[] = {
        {"interstitial shown and closed", "{}", "Main:ShowInterstitialAd('lobby', 'data-1')",
         {"OnInterstitialDisplayedEvent#1=ad:lobby", "OnInterstitialHiddenEvent#1=ad:lobby",
          "OnInterstitialLoadedEvent#1=ad:"},
         ""},
        {"rewarded shown, rewarded and closed", "{}", "Main:ShowRewardedVideo('bonus', 'data-2')",
         {"OnRewardedAdDisplayedEvent#1=ad:bonus", "OnRewardedAdReceivedRewardEvent#1=ad:bonus",
          "OnRewardedAdRevenuePaidEvent#1=ad:bonus", "OnRewardedAdHiddenEvent#1=ad:bonus", "OnRewardedAdLoadedEvent#1=ad:"},
         ""},
        {"interstitial fails to show", R"({"ads": {"showFails": true}})", "Main:ShowInterstitialAd('lobby', '')",
         {"OnInterstitialAdFailedToDisplayEvent#1=error:Display failed (scenario)", "OnInterstitialLoadedEvent#1=ad:"},
         "OnInterstitialAdFailedToDisplayEvent-----------------Display failed (scenario)"},
        {"rewarded fails to show", R"({"ads": {"showFails": true}})", "Main:ShowRewardedVideo('bonus', '')",
         {"OnRewardedAdFailedToDisplayEvent#1=error:Display failed (scenario)", "OnRewardedAdLoadedEvent#1=ad:"},
         "OnRewardedAdFailedToDisplayEvent-----------------Display failed (scenario)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.scenario);
        // The SDK came up and both ads loaded before there was a world (the world needs more frames than
        // the SDK's three): those events were dropped, the loads were made all the same.
        ASSERT_GT(engine->time().frameCount(), 4);
        EXPECT_EQ(TakeEvents(), std::vector<std::string>{});
        EXPECT_TRUE(log->Contains("OnSdkInitializedEvent[SdkConfiguration"));
        EXPECT_EQ(calls->Count("ads.LoadInterstitial"), 1u);
        EXPECT_EQ(calls->Count("ads.LoadRewardedAd"), 1u);
        ASSERT_TRUE(LuaBool("Main:IsInterstitialReady()"));
        ASSERT_TRUE(LuaBool("Main:HasRewardedVideo()"));

        // Clearing the log here limits the error count below to this show. The call record is not
        // cleared, so the loads made at startup stay in the total checked at the end of the case.
        log->Clear();
        EXPECT_TRUE(LuaBool(c.show));
        // The show's events and the reload that follows are spread over frames, and three steps
        // are enough for all of them to have reached Lua.
        Step(3);
        EXPECT_EQ(TakeEvents(), c.events);
        if (*c.error) {
            EXPECT_EQ(Errors(c.error), 1u);
        }
        // Ready again without Lua asking.
        EXPECT_TRUE(LuaBool("Main:IsInterstitialReady() and Main:HasRewardedVideo()"));
        // Three is one startup load for each kind plus one reload of the kind shown. A reload of
        // the other kind, or a second one for the same kind, would make it four.
        EXPECT_EQ(calls->Count("ads.LoadInterstitial") + calls->Count("ads.LoadRewardedAd"), 3u);
    }
    // Each event is logged with the payload's text form.
    EXPECT_TRUE(log->Contains("OnRewardedAdLoadedEvent[AdInfo network: local, placement: , revenue: 0.01]"));
    // Both texts belong to the last case, whose log was cleared just before its show. The loaded
    // text therefore comes from the reload after the failed display, not from startup.
    EXPECT_TRUE(log->Contains("OnRewardedAdFailedToDisplayEvent[ErrorInfo code: -1, message: Display failed (scenario)]"));
}

TEST_F(RelaysTest, SdkInitialisedEventLoadsBothAdsAndReachesALuaWorld) {
    // The SDK comes up only once the world exists.
    Start(R"({"ads": {"initializeAfterFrames": 400}})");
    // This guards the premise of the test: if the SDK had come up before the world, the events
    // checked below would have been dropped instead of heard.
    ASSERT_FALSE(calls->Contains("ads.LoadInterstitial"));
    // The wait is for the second of the two loads, so that both are on record when their order is
    // compared. The loaded events need one more frame to arrive.
    ASSERT_TRUE(StepUntil([&] { return calls->Contains("ads.LoadRewardedAd"); }, 500));
    auto loads = calls->Matching("ads.Load");
    EXPECT_EQ(loads, (std::vector<std::string>{"ads.LoadInterstitial", "ads.LoadRewardedAd"}));
    Step();
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"OnSdkInitializedEvent#1=config:Unknown", "OnInterstitialLoadedEvent#1=ad:",
                                                      "OnRewardedAdLoadedEvent#1=ad:"}));
}

TEST_F(RelaysTest, AdOperationsOverTheSdksStates) {
    // The relay ends some messages with the rewarded ad unit's id, and the error lists below are
    // compared whole, so this text has to equal the id in the app's settings file.
    const std::string rewardedUnit = "0000000000000001";
    struct Case {
        const char* name;
        const char* scenario;
        // Results of RequestInterstitialAd, ShowInterstitialAd, IsInterstitialReady, RequestRewardedVideo,
        // ShowRewardedVideo, HasRewardedVideo.
        std::vector<bool> results;
        // The loads are counted apart because the result does not tell them. With neither ad
        // ready, RequestInterstitialAd gives false and still starts a load, while
        // RequestRewardedVideo gives true for the one it starts.
        int interstitialLoads, rewardedLoads;  // loads the six operations started
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"SDK not initialised", R"({"ads": {"initializeAfterFrames": 100000}})",
         {false, false, false, false, false, false}, 0, 0,
         {"RequestRewardedVideo Not IsSdkInitialized" + rewardedUnit, "ShowRewardedVideo Not IsSdkInitialized" + rewardedUnit}},
        // Request first (no load: ready), then show: the ads are gone, the checks after the shows say so.
        {"both ready", "{}", {false, true, false, false, true, false}, 0, 0,
         {"RequestRewardedVideo Not IsSdkInitialized" + rewardedUnit}},
        {"neither ready", R"({"ads": {"interstitialLoads": ["fail"], "rewardedLoads": ["fail"]}})",
         {false, false, false, true, false, false}, 1, 1, {"ShowRewardedVideo Not IsSdkInitialized" + rewardedUnit}},
        {"readiness check throws", R"({"ads": {"throwOn": ["IsInterstitialReady", "IsRewardedAdReady"]}})",
         {false, false, false, false, false, false}, 0, 0,
         {"RequestInterstitialAd Not IsSdkInitializedIsInterstitialReady failed (scenario)",
          "ShowInterstitialAd Not IsSdkInitializedIsInterstitialReady failed (scenario)",
          "IsInterstitialReadyIsInterstitialReady failed (scenario)", "RequestRewardedVideoIsRewardedAdReady failed (scenario)",
          "ShowRewardedVideoIsRewardedAdReady failed (scenario)", "HasRewardedVideoIsRewardedAdReady failed (scenario)"}},
    };
    const char* operations[] = {"Main:RequestInterstitialAd()", "Main:ShowInterstitialAd('p', 'c')",
                                "Main:IsInterstitialReady()",   "Main:RequestRewardedVideo()",
                                "Main:ShowRewardedVideo('p', 'c')", "Main:HasRewardedVideo()"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.scenario);
        Step(2);
        // Startup has already made loads of its own, so the counts are taken here and subtracted
        // below. What remains was started by the six operations.
        size_t interstitial = calls->Count("ads.LoadInterstitial"), rewarded = calls->Count("ads.LoadRewardedAd");
        log->Clear();
        std::vector<bool> results;
        // No frame is stepped between the operations. In the case with both ads ready, each show
        // uses up its ad and the host's reload has had no frame to run in, so the readiness checks
        // that follow give false and no load is counted.
        for (const char* op : operations) results.push_back(LuaBool(op));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(calls->Count("ads.LoadInterstitial") - interstitial, static_cast<size_t>(c.interstitialLoads));
        EXPECT_EQ(calls->Count("ads.LoadRewardedAd") - rewarded, static_cast<size_t>(c.rewardedLoads));
        EXPECT_EQ(RelayErrors(), c.errors);
    }
}

TEST_F(RelaysTest, FailedLoadsRetryAfterTwoFourEightUpToSixtyFourSecondsOfGameTime) {
    // Each load consumes one entry of its list. The interstitial fails seven times, loads, fails
    // once more after it has been shown, and loads again: ten loads and eight failures. The
    // rewarded ad makes three loads, two of them failures.
    Start(R"({"ads": {"interstitialLoads": ["fail", "fail", "fail", "fail", "fail", "fail", "fail", "ok", "fail", "ok"],
                      "rewardedLoads": ["fail", "fail", "ok"]}})");
    // Loads made and failures seen, with the game time of the frame that saw them.
    struct Track {
        const char* call;
        const char* failure;
        // The two numbers say how much of the call record and the log has been turned into times
        // already, so they equal the sizes of the two lists after each observation.
        size_t calls = 0, failures = 0;
        std::vector<float> loadTimes = {}, failTimes = {};
    };
    Track tracks[] = {{"ads.LoadInterstitial", "OnInterstitialLoadFailedEvent-----------------No Fill"},
                      {"ads.LoadRewardedAd", "OnRewardedAdLoadFailedEvent-----------------No Fill"}};
    // Compares the running totals with what was seen before and stamps each new entry with the
    // current game time. It must run after every single step, because entries that pile up over
    // several frames would all get the time of the last one.
    auto observe = [&] {
        for (auto& t : tracks) {
            size_t calls_ = calls->Count(t.call), failures = Errors(t.failure);
            for (; t.calls < calls_; ++t.calls) t.loadTimes.push_back(engine->time().time());
            for (; t.failures < failures; ++t.failures) t.failTimes.push_back(engine->time().time());
        }
    };
    // The loads and failures of startup are taken in before the first timed step, so they carry
    // the time at which the world was found ready, whatever the frame they happened in.
    observe();
    const float worldAt = engine->time().time();
    const float dt = 0.25f;
    bool shown = false;
    // A thousand frames of a quarter second make 250 seconds of game time. The interstitial's
    // delays add up to 192, which leaves room for the frames lost between a retry and its failure.
    for (int frame = 0; frame < 1000; ++frame) {
        Step(1, dt);
        observe();
        // Once the interstitial has loaded, show it: the reload after the close fails once more.
        if (!shown && main->InterstitialretryAttempt == 0 && tracks[0].failures == 7) {
            // Seven failures with the counter at zero can only be seen once the eighth load has
            // succeeded and reset it. The flag keeps the show to a single time, since the state
            // could otherwise hold for more than one frame.
            ASSERT_TRUE(main->ShowInterstitialAd("lobby", ""));
            shown = true;
        }
    }
    // From each failure to the first load after it (a later frame).
    auto delays = [&](const Track& t) {
        std::vector<float> out;
        for (float failed : t.failTimes) {
            // The small margin skips loads stamped with the same frame as the failure. At startup
            // the first load and its failure share one time, and without the margin that load
            // would be taken for its own retry with a delay of zero.
            auto next = std::find_if(t.loadTimes.begin(), t.loadTimes.end(), [&](float l) { return l > failed + 0.01f; });
            if (next != t.loadTimes.end()) out.push_back(*next - failed);
        }
        return out;
    };
    // The delay doubles from 2 and stays at 64, so the sixth and seventh failures both wait 64
    // seconds. The final 2 belongs to the failure after the show: the success before it had reset
    // the counter, so the series starts over.
    const std::vector<float> interstitial = {2, 4, 8, 16, 32, 64, 64, 2}, rewarded = {2, 4};
    for (auto [track, expected] : {std::pair{&tracks[0], &interstitial}, std::pair{&tracks[1], &rewarded}}) {
        SCOPED_TRACE(track->call);
        auto got = delays(*track);
        ASSERT_EQ(got.size(), expected->size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            // The retry comes in the first frame at or after its delay.
            EXPECT_GE(got[i], (*expected)[i] - 0.01f);
            // The upper bound allows one frame more, as a retry can only start on a frame. A delay
            // of 2 seconds may therefore measure from 1.99 to 2.26.
            EXPECT_LE(got[i], (*expected)[i] + dt + 0.01f);
        }
    }
    // Nothing more: the last loads succeeded and reset the counters.
    EXPECT_EQ(tracks[0].loadTimes.size(), 10u);
    EXPECT_EQ(tracks[1].loadTimes.size(), 3u);
    EXPECT_EQ(main->InterstitialretryAttempt, 0);
    EXPECT_EQ(main->RewardedretryAttempt, 0);
    // Each failure after the first (which came before there was a world) reached Lua, with the error info.
    ASSERT_EQ(tracks[0].failTimes[0], worldAt);
    // These two checks justify the counts below: exactly the first of the eight interstitial
    // failures lies before the world, so seven reached Lua, and by the same reckoning one of the
    // two rewarded failures did.
    ASSERT_GT(tracks[0].failTimes[1], worldAt);
    auto events = TakeEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "OnInterstitialLoadFailedEvent#1=error:No Fill"), 7);
    EXPECT_EQ(std::count(events.begin(), events.end(), "OnRewardedAdLoadFailedEvent#1=error:No Fill"), 1);
    EXPECT_TRUE(log->Contains("OnInterstitialLoadFailedEvent[ErrorInfo code: 204, message: No Fill]"));
}

// Store ----------------------------------------------------------------------------------------------------

TEST_F(RelaysTest, StoreInitialisesByPayTypeAndPlatformAndRestores) {
    // PayType is a static of Util and would keep the last case's value for later tests.
    Restore<int32_t> restorePay(scriptutil::Util::PayType);
    struct Case {
        int32_t payType;
        engine::RuntimePlatform platform;
        const char* module;      // "" when initialisation is refused
        const char* extensions;  // the one field held: "Apple", "GooglePlay", "Amazon" or ""
        const char* scenario;
    };
    // The pay type picks the store module and the platform picks the extension, independently of
    // each other. Type 4 on Android opens the AppleAppStore module and holds no extension, while
    // type 3 in the macOS editor opens GooglePlay and holds the Apple one. An unknown type and a
    // module the store does not offer are refused with the same error.
    const Case cases[] = {
        {3, engine::RuntimePlatform::Android, "GooglePlay", "GooglePlay", "{}"},
        {5, engine::RuntimePlatform::Android, "AmazonAppstore", "Amazon", "{}"},
        {4, engine::RuntimePlatform::Android, "AppleAppStore", "", "{}"},
        {4, engine::RuntimePlatform::IPhonePlayer, "AppleAppStore", "Apple", "{}"},
        {3, engine::RuntimePlatform::OSXEditor, "GooglePlay", "Apple", "{}"},
        {7, engine::RuntimePlatform::Android, "", "", "{}"},
        {3, engine::RuntimePlatform::Android, "", "", R"({"store": {"modules": ["AmazonAppstore"]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.payType) + " on " + engine::RuntimePlatformName(c.platform) + " " + c.scenario);
        scriptutil::Util::PayType = c.payType;
        runtimePlatform = c.platform;
        Start(c.scenario);
        log->Clear();
        Lua("Main:InitUnityInAPPPurchasing({coins = 0, vip = 2, noads = 1})");
        EXPECT_TRUE(calls->Matching("store.Initialize").empty()) << "a frame later";
        Step();
        if (!*c.module) {
            EXPECT_EQ(Errors("无效支付渠道 无法初始化支付 Util.PayType " + std::to_string(c.payType)), 1u);
            // Initialisation starts a frame after the call, so a refusal is shown only by stepping
            // on and still seeing nothing.
            Step(3);
            EXPECT_TRUE(calls->Matching("store.Initialize").empty());
            EXPECT_FALSE(LuaBool("Main:IsInitialized()"));
            EXPECT_EQ(TakeEvents(), std::vector<std::string>{});
            continue;
        }
        EXPECT_TRUE(log->Contains("_InitUnityInAPPPurchasing---------------------------------"));
        // The products are expected in order of their ids, not in the order written in the Lua
        // table, whose traversal order the language leaves open.
        EXPECT_EQ(calls->Matching("store.Initialize"),
                  std::vector<std::string>{std::string("store.Initialize(") + c.module + ", [coins:0, noads:1, vip:2])"});
        EXPECT_FALSE(LuaBool("Main:IsInitialized()"));
        // The store answers one frame after it was asked, which is why IsInitialized is still
        // false just before this step.
        Step();
        EXPECT_TRUE(log->Contains("OnInitialized---------------------------------"));
        EXPECT_EQ(TakeEvents(), std::vector<std::string>{"UnityInAPPPurchasingOnInitialized#0"});
        EXPECT_TRUE(LuaBool("Main:IsInitialized()"));
        EXPECT_TRUE(LuaBool("Main.m_controller ~= nil"));
        // Joins the names of all the fields that are not nil. If two were held the text would read
        // like "AppleGooglePlay" and match no case, so this also proves that the others are empty.
        const std::string held = LuaText("(Main.Apple_extensions and 'Apple' or '') .. (Main.GooglePlay_extensions and "
                                         "'GooglePlay' or '') .. (Main.Amazon_extensions and 'Amazon' or '')");
        EXPECT_EQ(held, c.extensions);
        EXPECT_EQ(calls->Contains("store.RegisterDeferredListener"), std::string(c.extensions) == "Apple");

        // A second call does nothing once the store is up.
        Lua("Main:InitUnityInAPPPurchasing({coins = 0})");
        // A second initialisation would begin in a later frame, so checking at once would prove
        // nothing. The count of one includes the first call.
        Step(3);
        EXPECT_EQ(calls->Matching("store.Initialize").size(), 1u);
        EXPECT_EQ(TakeEvents(), std::vector<std::string>{});

        log->Clear();
        Lua("Main:RestorePurchases()");
        Step();
        const std::string extensions = c.extensions;
        // Restoring goes by the extension held, not by the module opened. Type 4 on Android
        // therefore lands in the other branch, although its module is AppleAppStore.
        if (extensions == "Apple" || extensions == "GooglePlay") {
            EXPECT_TRUE(log->Contains("RestorePurchases started ..."));
            EXPECT_TRUE(log->Contains("RestorePurchases continuing: True. If no further messages, no purchases available to restore."));
            EXPECT_EQ(calls->Matching("store.RestoreTransactions").size(), 1u);
        } else {
            EXPECT_TRUE(log->Contains(std::string("RestorePurchases FAIL. Not supported on this platform. Current = ") +
                                      engine::RuntimePlatformName(c.platform)));
            EXPECT_TRUE(calls->Matching("store.RestoreTransactions").empty());
        }
    }
}

TEST_F(RelaysTest, StoreInitialisationFailuresAndASecondInitialisationWhileOneRuns) {
    Restore<int32_t> restorePay(scriptutil::Util::PayType);
    scriptutil::Util::PayType = 3;
    Start(R"({"store": {"initialize": "NoProductsAvailable"}})");
    log->Clear();
    Lua("Main:InitUnityInAPPPurchasing({coins = 0})");
    // One step starts the initialisation and the next brings the store's answer.
    Step(2);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"UnityInAPPPurchasingOnInitializeFailed#1=1"});
    // The whole error list is compared, so an extra error would fail the test too. The first entry
    // carries the store's message after the dashes; the second is chosen by the reason number,
    // here 1.
    EXPECT_EQ(RelayErrors(),
              (std::vector<std::string>{"OnInitializeFailed---------------------------------NoProductsAvailable (scenario)",
                                        "No products available for purchase! Developer configuration error; check product metadata!"}));
    EXPECT_FALSE(LuaBool("Main:IsInitialized()"));
    // The one-argument form, which only Lua calls.
    log->Clear();
    Lua("Main:OnInitializeFailed(2)");
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"UnityInAPPPurchasingOnInitializeFailed#1=2"});
    // With no message given, the first entry ends at the dashes. Reason 2 selects the text about
    // the publisher console, as 0 below selects the one about disabled billing.
    EXPECT_EQ(RelayErrors(),
              (std::vector<std::string>{"OnInitializeFailed---------------------------------",
                                        "Is your App correctly uploaded on the relevant publisher console?"}));
    Lua("Main:OnInitializeFailed(0, 'from Lua')");
    EXPECT_TRUE(log->Contains("Billing disabled! Ask the user if billing is disabled in device settings."));
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"UnityInAPPPurchasingOnInitializeFailed#1=0"});

    // Lua may try again after a failure; two calls before the store answers start two initialisations.
    Start("{}");
    Lua("Main:InitUnityInAPPPurchasing({coins = 0}); Main:InitUnityInAPPPurchasing({coins = 0})");
    Step(2);
    // A call is turned away only once the store is up, not while an answer is pending. Both calls
    // here run before any step, so both go through and Lua hears the initialised event twice.
    EXPECT_EQ(calls->Matching("store.Initialize").size(), 2u);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"UnityInAPPPurchasingOnInitialized#0", "UnityInAPPPurchasingOnInitialized#0"}));
    EXPECT_TRUE(LuaBool("Main:IsInitialized()"));
}

TEST_F(RelaysTest, PurchasesFailuresConfirmationsAndFetches) {
    Restore<int32_t> restorePay(scriptutil::Util::PayType);
    scriptutil::Util::PayType = 3;
    const std::string notFound = "BuyProductID: FAIL. Not purchasing product, either is not found or is not available for purchase";
    // The product "gone" is known to the store but not available, whereas "ghost" below is not
    // known at all. Both must be turned down in the same way.
    Start(R"({"store": {"products": [{"id": "gone", "available": false}]}})");

    // Before the store is up.
    Lua("Main:BuyProductByID('coins', 'unused'); Main:ConfirmPendingPurchase('coins')");
    // The payload is the product id, a reason number and a text, joined by "@". The relay's own
    // refusals use 9 for a store that is not up and 8 for a product that cannot be bought.
    // ConfirmPendingPurchase reports through the same event and with the same text.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"OnPurchaseFailed#1=coins@9@BuyProductID FAIL. Not initialized.",
                                                      "OnPurchaseFailed#1=coins@9@BuyProductID FAIL. Not initialized."}));
    EXPECT_EQ(Errors("BuyProductID FAIL. Not initialized."), 2u);
    Lua("Main:RestorePurchases()");
    EXPECT_EQ(Errors("RestorePurchases FAIL. Not initialized."), 1u);
    try {
        Lua("Main:FetchAdditionalProducts('extra', 1)");
        // Reached only if the call raised nothing. A try block is used because the message is
        // checked as well, which EXPECT_THROW alone does not do.
        ADD_FAILURE() << "no error";
    } catch (const script::Error& e) {
        EXPECT_NE(std::string(e.what()).find("FetchAdditionalProducts: the store is not initialised"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(calls->Matching("store.FetchAdditionalProducts").empty());

    Lua("Main:InitUnityInAPPPurchasing({coins = 0})");
    Step(2);
    ASSERT_EQ(TakeEvents(), std::vector<std::string>{"UnityInAPPPurchasingOnInitialized#0"});

    // A purchase: relayed with its product and receipt, answered Complete.
    log->Clear();
    Lua("Main:BuyProductByID('coins', 'unused')");
    EXPECT_TRUE(log->Contains("Purchasing product asychronously: 'coins'"));
    EXPECT_TRUE(calls->Contains("store.InitiatePurchase(coins)"));
    Step();
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"ProcessPurchase#1=coins/local-transaction-1/true"});
    EXPECT_TRUE(log->Contains("ProcessPurchase---------------------------------"));
    EXPECT_TRUE(calls->Contains("store.ProcessPurchase(coins) -> Complete"));

    // Products that cannot be bought.
    for (const char* id : {"ghost", "gone"}) {
        SCOPED_TRACE(id);
        log->Clear();
        Lua(std::string("Main:BuyProductByID('") + id + "', '')");
        // The refusal reaches Lua within the call itself, so no step is needed, and the store is
        // never asked to start a purchase.
        EXPECT_EQ(TakeEvents(), std::vector<std::string>{"OnPurchaseFailed#1=" + std::string(id) + "@8@" + notFound});
        EXPECT_EQ(Errors(notFound), 1u);
        EXPECT_FALSE(calls->Contains(std::string("store.InitiatePurchase(") + id + ")"));
    }

    // Confirmations: a known product is confirmed; an unknown one is an error and confirms nothing.
    Lua("Main:ConfirmPendingPurchase('coins')");
    EXPECT_TRUE(calls->Contains("store.ConfirmPendingPurchase(coins)"));
    EXPECT_THROW(Lua("Main:ConfirmPendingPurchase('ghost')"), script::Error);
    EXPECT_EQ(calls->Matching("store.ConfirmPendingPurchase").size(), 1u);

    // A fetch that succeeds makes the product buyable.
    log->Clear();
    Lua("Main:FetchAdditionalProducts('extra', 1)");
    EXPECT_TRUE(log->Contains("Fetching additional products in progress"));
    EXPECT_TRUE(calls->Contains("store.FetchAdditionalProducts([extra:1])"));
    Step();
    EXPECT_TRUE(log->Contains("Successfully fetched additional products"));
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"FetchAdditionalProductsSuccessfully#1=extra"});
    Lua("Main:BuyProductByID('extra', '')");
    EXPECT_TRUE(calls->Contains("store.InitiatePurchase(extra)"));
    Step();
    // The transaction number is 2 although "ghost" and "gone" were tried in between: those
    // attempts never got to the store, so they used up no number.
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"ProcessPurchase#1=extra/local-transaction-2/true"});

    // Failures the store reports: the product id and the reason's number.
    auto coins = std::make_shared<platform::Product>();
    // The listener is called directly here with a product that has just an id, which is enough for
    // the event and the log text. The event arrives without a step.
    coins->definition.id = "coins";
    // The store's reasons run from 0 to 7, below the relay's own 8 and 9. Their payload has no
    // text part, so reason 4 gives "coins@4".
    for (int32_t r = 0; r <= 7; ++r) {
        SCOPED_TRACE(r);
        auto reason = static_cast<platform::PurchaseFailureReason>(r);
        log->Clear();
        main->OnPurchaseFailed(coins, reason);
        EXPECT_EQ(TakeEvents(), std::vector<std::string>{"OnPurchaseFailed#1=coins@" + std::to_string(r)});
        EXPECT_EQ(Errors(std::string("iap_test purchase failed id coins ,error type is ") + platform::FailureReasonName(reason)), 1u);
    }

    // Lua may call the listener itself, and replace the store's fields.
    EXPECT_EQ(LuaInteger("Main:ProcessPurchase(nil)"), 0) << "Complete: a world heard it";
    // The recorder counts arguments with select, which includes nil, so the event shows one
    // argument whose text is "nil" rather than none.
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"ProcessPurchase#1=nil"});
    // Whether the store counts as up depends on this field. Once Lua clears it, a purchase takes
    // the same refusal path as before initialisation.
    Lua("Main.m_controller = nil");
    EXPECT_FALSE(main->IsInitialized());
    Lua("Main:BuyProductByID('coins', '')");
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"OnPurchaseFailed#1=coins@9@BuyProductID FAIL. Not initialized."});
}

TEST_F(RelaysTest, StoreOutcomesOfTheScenario) {
    Restore<int32_t> restorePay(scriptutil::Util::PayType);
    struct Case {
        const char* name;
        int32_t payType;
        engine::RuntimePlatform platform;
        const char* scenario;
        const char* lua;  // after initialisation
        std::vector<std::string> events;
        const char* logged;
        const char* call;  // what the store saw last
    };
    // A deferred purchase sends Lua no event and leaves just a log entry and the call record. On
    // Amazon one purchase makes two events, with the user id ahead of the purchase so that Lua
    // knows it when the purchase arrives.
    const Case cases[] = {
        {"cancelled by the user", 3, engine::RuntimePlatform::Android, R"({"store": {"purchase": "UserCancelled"}})",
         "Main:BuyProductByID('coins', '')", {"OnPurchaseFailed#1=coins@4"},
         "iap_test purchase failed id coins ,error type is UserCancelled", "store.InitiatePurchase(coins)"},
        {"deferred for approval", 4, engine::RuntimePlatform::IPhonePlayer, R"({"store": {"purchase": "deferred"}})",
         "Main:BuyProductByID('coins', '')", {}, "延迟", "store.Deferred(coins)"},
        {"Amazon user id first", 5, engine::RuntimePlatform::Android, "{}", "Main:BuyProductByID('coins', '')",
         {"ProcessPurchaseamazonUserId#1=local-amazon-user", "ProcessPurchase#1=coins/local-transaction-1/true"},
         "ProcessPurchase---------------------------------", "store.ProcessPurchase(coins) -> Complete"},
        {"fetch fails", 3, engine::RuntimePlatform::Android, R"({"store": {"fetch": "NoProductsAvailable"}})",
         "Main:FetchAdditionalProducts('extra', 2)", {"FetchAdditionalProductsFailed#1=extra@NoProductsAvailable"},
         "Fetching additional products failed: NoProductsAvailable", "store.FetchAdditionalProducts([extra:2])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scriptutil::Util::PayType = c.payType;
        runtimePlatform = c.platform;
        Start(c.scenario);
        Lua("Main:InitUnityInAPPPurchasing({coins = 0})");
        Step(2);
        ASSERT_EQ(TakeEvents(), std::vector<std::string>{"UnityInAPPPurchasingOnInitialized#0"});
        log->Clear();
        Lua(c.lua);
        Step(2);
        EXPECT_EQ(TakeEvents(), c.events);
        EXPECT_TRUE(log->Contains(c.logged));
        // Comparing the last entry also shows that the store saw nothing further in the two frames
        // after the call.
        EXPECT_EQ(calls->Entries().back(), c.call);
    }
}

// A purchase is never lost: one that no world could hear, or whose handler raised, stays with the store,
// which delivers it again.
TEST_F(RelaysTest, PurchaseNobodyHeardIsDeliveredAgainOnceAWorldListens) {
    Restore<int32_t> restorePay(scriptutil::Util::PayType);
    scriptutil::Util::PayType = 3;
    Start(R"({"store": {"redeliverAfterFrames": 5}})");
    Lua("Main:InitUnityInAPPPurchasing({coins = 0, gems = 0, vip = 2})");
    Step(2);
    ASSERT_TRUE(LuaBool("Main:IsInitialized()"));
    // Drops the initialised event, so that the comparisons below hold purchases alone.
    TakeEvents();

    // No world: between the restart's teardown and the next world.
    main->ReStart = true;
    // This step carries out the teardown. The assertion after it makes sure that the purchase
    // falls into the gap where there is no Lua state, which is also why it is made from C++ and
    // not through a script.
    Step();
    ASSERT_EQ(main->LuaState(), nullptr);
    main->BuyProductByID("coins", "");
    Step();
    EXPECT_TRUE(calls->Contains("store.ProcessPurchase(coins) -> Pending"));
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    // The store delivers again after 5 frames, so a limit of 20 leaves room for more than one
    // attempt.
    ASSERT_TRUE(StepUntil([&] { return calls->Contains("store.ProcessPurchase(coins) -> Complete"); }, 20));
    // The same purchase, heard once, by the new world.
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"ProcessPurchase#1=coins/local-transaction-1/true"});
    EXPECT_TRUE(main->IsInitialized()) << "the restart leaves the store alone";

    // A world without EvtMgr, then one whose EvtMgr gains it.
    Lua("SAVED = EvtMgr; EvtMgr = nil; Main:BuyProductByID('gems', '')");
    // The first delivery comes in the next frame and another about five frames later, so eleven
    // frames hold at least two that end as Pending. With EvtMgr gone nothing is recorded in
    // EVENTS, and the single event expected below is the delivery that succeeded.
    Step(11);
    EXPECT_GE(calls->Count("store.ProcessPurchase(gems) -> Pending"), 2u);
    Lua("EvtMgr = SAVED");
    ASSERT_TRUE(StepUntil([&] { return calls->Contains("store.ProcessPurchase(gems) -> Complete"); }, 20));
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"ProcessPurchase#1=gems/local-transaction-2/true"});

    // A handler that raises: the error is reported, the purchase comes again and then goes through.
    log->Clear();
    // RAISED is a global that outlives the call, so the handler fails on the first delivery and
    // lets the second one through.
    Lua(R"(ON.ProcessPurchase = function(e)
        if not RAISED then RAISED = true; error("the handler broke") end
    end)");
    Lua("Main:BuyProductByID('vip', '')");
    Step();
    EXPECT_EQ(calls->Count("store.ProcessPurchase(vip) -> Pending"), 1u);
    auto exceptions = log->Texts(engine::LogType::Exception);
    // An error in the handler is logged as an exception and does not escape from the step. Exactly
    // one is expected, because the second delivery has not come yet.
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_NE(exceptions[0].find("the handler broke"), std::string::npos) << exceptions[0];
    ASSERT_TRUE(StepUntil([&] { return calls->Contains("store.ProcessPurchase(vip) -> Complete"); }, 20));
    // The recorder adds the event before it calls the handler, so the delivery that failed is
    // listed too. Both entries carry transaction 3, which shows that it is one purchase delivered
    // twice and not two purchases.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"ProcessPurchase#1=vip/local-transaction-3/true",
                                                      "ProcessPurchase#1=vip/local-transaction-3/true"}));
    EXPECT_EQ(calls->Count("store.ProcessPurchase(vip) -> Complete"), 1u);
}

}  // namespace
}  // namespace hosttest

// The phone's services as Main uses them: the SDK start-up, the device identifier, funnel reports and
// analytics events.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "engine/scene_object.h"
#include "host/update_game.h"
#include "platform/local_sdk.h"
#include "script/env.h"
#include "scriptutil/util.h"
#include "services/sdk_util.h"
#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

// Puts a global back to the value it had when the guard was made, also when a failed ASSERT leaves
// the test early. Make the guard before the first change, since saved is copied in the
// constructor. The slot is held by reference and has to outlive it.
template <typename T>
struct Restore {
    T& slot;
    T saved;
    explicit Restore(T& s) : slot(s), saved(s) {}
    ~Restore() { slot = saved; }
};

// Decodes one form field: "+" is a space, "%XX" a byte.
std::string FormDecode(std::string_view text) {
    // Works byte by byte, so a UTF-8 character sent as several escapes is put together again:
    // "%C3%A9" gives the two bytes of "é".
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            // An escape needs two more characters after the percent sign. In "a%2" the sign is at
            // index 1 and 1 + 2 is not below 3, so the text is kept as it stands. Two characters
            // that are no hex number make stoi throw, which fails the test.
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            // Skips the two digits; the loop's own increment skips the percent sign.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Keeps the fields as a list of pairs and not as a map, so that tests can check their order and
// would see a field sent twice. "a=1&b" gives (a, 1) and (b, empty).
std::vector<std::pair<std::string, std::string>> FormFields(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> fields;
    while (!body.empty()) {
        auto amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        auto eq = pair.find('=');
        // The pair is split before it is decoded, so an escaped "=" or "&" inside a value stays
        // part of that value. Only the first "=" separates; without one the whole pair is the
        // name.
        fields.emplace_back(FormDecode(pair.substr(0, eq)), eq == std::string_view::npos ? "" : FormDecode(pair.substr(eq + 1)));
        // Has to leave here after the last field: npos + 1 wraps to 0, so remove_prefix would take
        // nothing off and the loop would never end.
        if (amp == std::string_view::npos) break;
        body.remove_prefix(amp + 1);
    }
    return fields;
}

class ServicesTest : public HostFixture {
protected:
    // These two are static and outlive a test, so each test starts with no push app and a zero
    // count, whatever the one before left behind.
    ServicesTest() {
        services::SDKUtil::Firebaseapp.store(nullptr);
        services::SDKUtil::AIHelpCount.store(0);
    }
    // The settings of the app's file for the SDKs, beside the fixture's own.
    void AddSdkSettings() {
        rapidjson::Document app, mine;
        std::string appText = testsupport::ReadFile(std::filesystem::path(REELHOST_APP_SOURCE) / "reelhost.json");
        app.Parse(appText.data(), appText.size());
        mine.Parse(settingsJson.data(), settingsJson.size());
        // A failed ASSERT leaves only this helper, not the test that called it; settingsJson is
        // then unchanged.
        ASSERT_TRUE(app.IsObject() && mine.IsObject());
        // The section is copied deeply with the allocator of the target document, because the
        // memory of app is gone when this function returns.
        mine.AddMember("sdk", rapidjson::Value(app["sdk"], mine.GetAllocator()), mine.GetAllocator());
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        mine.Accept(writer);
        settingsJson = out.GetString();
    }
    // Looked up at each call, so after platform::Install it gives the service installed last. The
    // cast to a reference throws if that service is not the local one.
    platform::LocalPush& Push() { return dynamic_cast<platform::LocalPush&>(*platform::Get().push); }
    platform::LocalSupport& Support() { return dynamic_cast<platform::LocalSupport&>(*platform::Get().support); }
    // Lets the reports in flight arrive without moving game time on.
    void SettleReports() {
        // Waits in real time for the network and then runs a frame of zero length, so that
        // routines waiting on a request can go on while game-time waits stay where they are. The
        // round limit turns a hanging request into a failed expectation below instead of an
        // endless test.
        for (int i = 0; i < 400 && http->ActiveCount() > 0; ++i) {
            http->WaitForActivity(5);
            Step(1, 0.0f);
        }
        EXPECT_EQ(http->ActiveCount(), 0u);
    }
    // Narrows the host's posts to the funnel reports, in the order they are held there, so other
    // requests to the same host do not disturb the checks.
    std::vector<testsupport::ContentHost::Post> Reports() const {
        std::vector<testsupport::ContentHost::Post> out;
        for (auto& p : reportHost->Posts())
            if (p.path == "/record/user/action") out.push_back(p);
        return out;
    }
    // What a report's "desc" field should hold: the stored identifier, "#" and the app version.
    std::string Description() const { return engine->preferences().GetString("DeviceID") + "#" + engine->application().version(); }
};

// Entries from the first one that starts with prefix on.
std::vector<std::string> From(const std::vector<std::string>& entries, const std::string& prefix) {
    // Without a match the result is empty, so callers check the size before they index into it.
    auto it = std::find_if(entries.begin(), entries.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    return {it, entries.end()};
}

// The first frame is the host's own start-up and the second one starts the SDKs. The settings are
// added before the launch because the expected entries give the lengths of the configured keys.
TEST_F(ServicesTest, SdksStartInOneGoAFrameAfterTheHostInTheirOrder) {
    AddSdkSettings();
    Launch();
    Step();
    EXPECT_TRUE(calls->Contains("attribution.SendEvent(af_new Open, {af_new Open=1})"));
    EXPECT_FALSE(calls->Contains("social.Init")) << "not in the start-up's own frame";
    Step();
    const std::vector<std::string> expected = {
        "social.Init",
        "push.TokenReceived+=",
        "push.MessageReceived+=",
        "push.CheckAndFixDependencies",
        "attribution.SetDebug(false)",
        "attribution.Init(devKey: 22 chars, appId: 10 chars)",
        "attribution.Start",
        "ads.SetDataProcessingOptions([])",
        "ads.OnSdkInitialized+=",
        "ads.SetSdkKey(key: 86 chars)",
        "ads.InitializeSdk",
        "ads.OnInterstitialLoaded+=",
        "ads.OnInterstitialLoadFailed+=",
        "ads.OnInterstitialDisplayed+=",
        "ads.OnInterstitialClicked+=",
        "ads.OnInterstitialHidden+=",
        "ads.OnInterstitialDisplayFailed+=",
        "ads.OnRewardedAdLoaded+=",
        "ads.OnRewardedAdLoadFailed+=",
        "ads.OnRewardedAdDisplayed+=",
        "ads.OnRewardedAdClicked+=",
        "ads.OnRewardedAdRevenuePaid+=",
        "ads.OnRewardedAdHidden+=",
        "ads.OnRewardedAdDisplayFailed+=",
        "ads.OnRewardedAdReceivedReward+=",
        "support.Init(appKey: 61 chars, domain: 49 chars, appId: 66 chars)",
        "support.SetOnInit",
        "support.SetOnSessionClose",
        "support.SetOnSessionOpen",
    };
    auto started = From(calls->Entries(), "social.Init");
    // The push SDK's continuation asks for its app on the SDK's own thread, at any point.
    started.erase(std::remove(started.begin(), started.end(), "push.DefaultApp"), started.end());
    // Guards the range built below, which would run past the end of a shorter list. Entries after
    // the expected ones are allowed, as the SDKs may already be answering.
    ASSERT_GE(started.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(started.begin(), started.begin() + static_cast<long>(expected.size())), expected);
    // The host's own start-up events went before, and are not repeated.
    auto entries = calls->Entries();
    // A missing event would be found at end(), which is not less than anything in the list, so
    // this also fails when the event was not sent.
    EXPECT_LT(std::find(entries.begin(), entries.end(), "attribution.SendEvent(af_new Open, {af_new Open=1})"),
              std::find(entries.begin(), entries.end(), "social.Init"));
    EXPECT_EQ(calls->Count("attribution.SendEvent(af_Open, {af_Open=1})"), 1u);

    // Later frames: the SDKs answer; the social SDK is activated with tracking once it is ready.
    Step(3);
    // The push and support SDKs work on threads of their own. Joining them before the step makes
    // sure their work is done, so that frame can bring in what they logged and the checks below do
    // not depend on timing.
    Push().Join();
    Support().Join();
    Step();  // what the SDK threads logged
    auto later = From(calls->Entries(), "social.Initialized");
    ASSERT_GE(later.size(), 3u);
    EXPECT_EQ(later[1], "social.ActivateApp");
    EXPECT_EQ(later[2], "social.SetAdvertiserTracking(true)");
    // Filled by the push SDK's continuation, not by the start-up itself, hence read only after the
    // join.
    auto app = services::SDKUtil::Firebaseapp.load();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->Name, "[DEFAULT]");
    EXPECT_TRUE(log->Contains("OnSdkInitializedEvent[SdkConfiguration consentDialogState: Unknown, countryCode: ]"));
    EXPECT_TRUE(calls->Contains("support.StartUnreadMessageCountPolling"));
    EXPECT_TRUE(log->Contains("AIHelp_onAIHelpInit---------------------------------------------------------------"));
}

// The flag is turned round after the start-up frames, so a value read late would show up as the
// wrong argument.
TEST_F(ServicesTest, AttributionDebugIsTheTestFlagOfTheStartUpFrame) {
    Restore<bool> restore(scriptutil::Util::IsTest);
    for (bool test : {true, false}) {
        SCOPED_TRACE(test);
        scriptutil::Util::IsTest = test;
        Relaunch();
        Step(2);
        scriptutil::Util::IsTest = !test;  // too late to matter
        Step(2);
        // The call log starts anew with each launch, so comparing the whole list also proves that
        // the setting was made once per start.
        EXPECT_EQ(calls->Matching("attribution.SetDebug"),
                  std::vector<std::string>{std::string("attribution.SetDebug(") + (test ? "true" : "false") + ")"});
    }
}

// Covers the other branch of both SDKs: a social SDK that is ready skips Init and is activated at
// once, and a push SDK with missing dependencies logs its status name instead of asking for its
// app.
TEST_F(ServicesTest, ReadySocialSdkIsOnlyActivatedAndPushFailuresAreLogged) {
    Launch(platform::Scenario::Parse(R"({"social": {"initialized": true}, "push": {"status": 2, "statusName": "UnavailableMissing"}})"));
    Step(2);
    // The dependency check ends on the push thread. Without the join, the checks for the missing
    // app could pass simply because the check had not ended yet.
    Push().Join();
    auto started = From(calls->Entries(), "social.");
    ASSERT_GE(started.size(), 2u);
    EXPECT_EQ(started[0], "social.ActivateApp");
    EXPECT_EQ(started[1], "social.SetAdvertiserTracking(true)");
    EXPECT_FALSE(calls->Contains("social.Init"));
    Step();
    EXPECT_TRUE(log->Contains("Could not resolve all Firebase dependencies: UnavailableMissing"));
    // Still the null set by the fixture's constructor, as nothing was stored after the failed
    // check.
    EXPECT_FALSE(services::SDKUtil::Firebaseapp.load());
    EXPECT_FALSE(calls->Contains("push.DefaultApp"));
}

// Resuming differs from start-up in one point: activation is not followed by
// SetAdvertiserTracking. The exact lists below would show such an extra call.
TEST_F(ServicesTest, ResumeInitialisesAnUnreadySocialSdkAndOnlyActivates) {
    Launch();
    Step(2);
    // Push() reaches only the installed services, so the running ones are joined before they are
    // replaced.
    Push().Join();
    platform::Install(platform::MakeLocalServices());  // a social SDK that is not initialised yet
    // The new services write to a call log of their own; the old pointer would go on showing the
    // launch's calls.
    calls = platform::Get().calls;
    services::SDKUtil::ActivateOnResume();
    // Only Init happens inside the call. Activation has to wait for the SDK's answer, which comes
    // with the next frame.
    EXPECT_EQ(calls->Entries(), std::vector<std::string>{"social.Init"});
    Step();
    EXPECT_EQ(calls->Entries(), (std::vector<std::string>{"social.Init", "social.Initialized", "social.ActivateApp"}));
}

TEST_F(ServicesTest, PushHandlersLogFromTheSdkThreadOncePerInit) {
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    Push().Join();
    Push().DeliverToken("token-1");
    Push().DeliverMessage("sender-1");
    // Delivery runs on the SDK's thread: the join waits for the handlers and the step then brings
    // their messages into the log.
    Push().Join();
    Step();
    auto first = log->Texts();
    EXPECT_EQ(std::count(first.begin(), first.end(), "Received Registration Token: token-1"), 1);
    EXPECT_EQ(std::count(first.begin(), first.end(), "Received a new message from: sender-1"), 1);

    // Init again from Lua adds the handlers once more.
    Lua("Native.SDKUtil.Init()");
    Push().Join();
    // Cleared so that the count below sees only what the second delivery logs.
    log->Clear();
    Push().DeliverToken("token-2");
    Push().Join();
    Step();
    auto texts = log->Texts();
    // One line from the handler added at start-up and one from the handler added by the Init call
    // from Lua. Init does not remove or replace earlier handlers.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Received Registration Token: token-2"), 2);

    // What Lua sees of SDKUtil.
    Lua("Native.SDKUtil.OnTokenReceived(nil, 'from-lua')");
    // The handler reads From of its argument, so a plain Lua table can take the place of the SDK's
    // message.
    Lua("Native.SDKUtil.OnMessageReceived(nil, {From = 'lua-sender'})");
    Step();
    EXPECT_TRUE(log->Contains("Received Registration Token: from-lua"));
    EXPECT_TRUE(log->Contains("Received a new message from: lua-sender"));
    EXPECT_EQ(LuaText("Native.SDKUtil.Firebaseapp.Name"), "[DEFAULT]");
    EXPECT_EQ(LuaText("Native.SDKUtil.CanShowAIHelp"), "false");
    Lua("Native.SDKUtil.CanShowAIHelp = true; Native.SDKUtil.AIHelpCount = 5");
    EXPECT_TRUE(services::SDKUtil::CanShowAIHelp);
    // Put back by hand, since the fixture's constructor resets the count and the app but not this
    // flag.
    services::SDKUtil::CanShowAIHelp = false;
    EXPECT_EQ(services::SDKUtil::AIHelpCount.load(), 5);
    // (Read from C++: a world holding itself through a Lua value would outlive its host.)
    EXPECT_EQ(services::SDKUtil::LuaState.get(), main->LuaState());
    EXPECT_EQ(LuaText("type(Native.SDKUtil.LuaState)"), "userdata");
    // Frees the userdata made by the read above, so that no Lua value goes on holding the world.
    Lua("collectgarbage()");
}

TEST_F(ServicesTest, DeviceIdentifier) {
    // One launch for each row. The bridge column is the full list of calls, so it also checks that
    // the objects taken are released, the info object before the activity, even when the look-up
    // throws.
    struct Case {
        const char* name;
        const char* scenario;
        bool advertisingId;  // the advertising id is what is stored, else the engine's identifier
        std::vector<std::string> bridge;
        const char* error;  // logged, or ""
    };
    const std::string client = "android.com.google.android.gms.ads.identifier.AdvertisingIdClient.getAdvertisingIdInfo";
    const Case cases[] = {
        {"advertising id", R"({"android": {"advertisingId": "ad-123"}})", true,
         {"android.currentActivity", client, "android.advertisingIdInfo.getId", "android.release(advertisingIdInfo)",
          "android.release(activity)"},
         ""},
        {"empty advertising id", R"({"android": {"advertisingId": ""}})", false,
         {"android.currentActivity", client, "android.advertisingIdInfo.getId", "android.release(advertisingIdInfo)",
          "android.release(activity)"},
         ""},
        {"no advertising-id object", R"({"android": {"advertisingIdInfo": false}})", false,
         {"android.currentActivity", client, "android.release(activity)"}, ""},
        {"look-up throws", R"({"android": {"throwOn": ["getId"], "advertisingId": "ad-123"}})", false,
         {"android.currentActivity", client, "android.advertisingIdInfo.getId", "android.release(advertisingIdInfo)",
          "android.release(activity)"},
         "java.lang.Exception: getId failed"},
        {"no bridge", R"({"android": {"available": false}})", false, {"android.currentActivity"},
         "the Android bridge is not available on this platform"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Relaunch(platform::Scenario::Parse(c.scenario));
        // The launch has already stored an identifier. It is deleted and both logs are emptied, so
        // that the call below has to do the look-up and only its own traces are seen.
        engine->preferences().DeleteKey("DeviceID");
        calls->Clear();
        log->Clear();
        std::string id = main->GetDeviceID();
        // Where there is no usable advertising id (empty, no object, an exception, no bridge) the
        // engine's identifier is stored instead, so the result is not empty in any row.
        EXPECT_EQ(id, c.advertisingId ? "ad-123" : engine->application().deviceUniqueIdentifier());
        EXPECT_FALSE(id.empty());
        EXPECT_EQ(engine->preferences().GetString("DeviceID"), id);
        EXPECT_EQ(calls->Matching("android."), c.bridge);
        // This line is logged only when the id was obtained: in the throwing row the scenario does
        // hold ad-123, but it must not appear.
        EXPECT_EQ(log->Contains("getAdvertisingIdInfo------------ad-123"), c.advertisingId);
        if (*c.error) {
            EXPECT_TRUE(log->Contains(c.error));
        }
        // Stored: later calls ask nothing.
        calls->Clear();
        EXPECT_EQ(main->GetDeviceID(), id);
        EXPECT_TRUE(calls->Matching("android.").empty());
    }
    // The stored identifier wins over a changed advertising id, also on the next launch.
    Relaunch(platform::Scenario::Parse(R"({"android": {"advertisingId": "ad-456"}})"));
    EXPECT_TRUE(calls->Matching("android.currentActivity").empty());
    EXPECT_EQ(main->GetDeviceID(), engine->application().deviceUniqueIdentifier());
    engine->preferences().DeleteKey("DeviceID");
    EXPECT_EQ(main->GetDeviceID(), "ad-456");
}

TEST_F(ServicesTest, ReportsCarryTheExactFormOverHttps) {
    // Comes before the launch because the first report leaves in the start-up's first frame.
    ServeReports();
    platform::Scenario scenario;
    // The texts hold the characters that have a meaning in a form ("&", "=", "%", "+") and some
    // outside ASCII, so a value sent unescaped would split or change when decoded.
    scenario.launchNotification = platform::NotificationIntent{7, "offers & more", "Spin=win", "100% free +1", "日替"};
    Launch(scenario);
    Step();
    SettleReports();
    auto reports = Reports();
    // Not an exact count: the content update may send reports of its own after these two.
    ASSERT_GE(reports.size(), 2u);
    const std::string id = engine->preferences().GetString("DeviceID"), version = engine->application().version();
    const std::string channel = std::to_string(scriptutil::Util::ChannelID);
    // The first report: exactly six fields, in their order, as a URL-encoded form.
    EXPECT_EQ(reports[0].contentType, "application/x-www-form-urlencoded");
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // "rid" is sent although it is empty, and "desc" repeats the identifier and version that also
    // go out as fields of their own.
    EXPECT_EQ(FormFields(reports[0].body), (Fields{{"type", "62000"}, {"rid", ""}, {"desc", id + "#" + version},
                                                   {"channel", channel}, {"machineCode", id}, {"appVersion", version}}));
    const std::string text = "Notification received : 7\n\n Notification received: \n .Channel: offers & more\n .Title: Spin=win"
                             "\n .Text: 100% free +1\n .Group: 日替";
    EXPECT_EQ(FormFields(reports[1].body), (Fields{{"type", "44000"}, {"rid", ""}, {"desc", id + "#" + version},
                                                   {"channel", channel}, {"machineCode", id}, {"appVersion", version},
                                                   {"childDescInfo", text}}));
    // Nothing of the text goes through unescaped.
    EXPECT_EQ(reports[1].body.find(' '), std::string::npos);
    EXPECT_EQ(reports[1].body.find('\n'), std::string::npos);
}

TEST_F(ServicesTest, FailedReportIsLoggedOnceAndNotRetried) {
    ServeReports();
    // The host answers with an error status, so the requests do arrive and can be counted, while
    // the app sees them fail.
    reportHost->SetMode("500", "/record/user/action");
    Launch();
    Step();
    SettleReports();
    // Leaves room for a retry to be started, which the next settling would then bring to the host.
    Step(30);
    SettleReports();
    // Each report went once (the start-up's and the content update's), each failure logged once.
    auto types = ReportTypes();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0], "62000");
    auto unique = types;
    // Sorting puts equal types side by side, which std::unique needs. Types A, B, A become A, A,
    // B, and unique then returns an iterator before the end.
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end()) << "a report was sent again";
    auto texts = log->Texts();
    // As many error lines as reports: fewer would mean a silent failure, more a failure logged
    // twice.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("Error: "); }),
              static_cast<long>(types.size()));
}

TEST_F(ServicesTest, UnreachableReportHostIsNotNamedInTheLog) {
    // The fixture's report host is 127.0.0.1:9, where nothing listens.
    Launch();
    Step();
    SettleReports();
    Step(2);  // the report routine logs in the frame after its request ended
    auto texts = log->Texts();
    auto failed = std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("Error: "); });
    ASSERT_NE(failed, texts.end());
    // The message has to carry the placeholder where the host's name would be, so a maintainer can
    // still tell which request failed.
    EXPECT_NE(failed->find("<report host>"), std::string::npos) << *failed;
    // Goes through the whole log and not only the error found above, as the address could also
    // come out through another message.
    for (const auto& t : texts) EXPECT_EQ(t.find("127.0.0.1"), std::string::npos) << t;
}

TEST_F(ServicesTest, LoadingTimeReportsWhileStartUpStillLoads) {
    // Stays in place for all the cases below; only what the host has collected is reset between
    // them.
    ServeReports();
    // Without the update screen start-up never ends loading.
    RemoveContent("Assets/Games/PreDownLoad/UpdateRes/UpdatePrefab/ResourcesUpdate0.prefab");
    struct Case {
        float loadedAt;  // IsLoading turns false then (never when negative)
        std::vector<std::string> reports;
    };
    // The marks are 20, 40 and 90 seconds. Loading that ends at 30 has passed only the first, so
    // just 24000 is sent; loading that ends at 10 has passed none.
    const Case cases[] = {{-1, {"24000", "24001", "24002"}}, {30, {"24000"}}, {10, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loadedAt);
        reportHost->Reset();
        Relaunch();
        // Game time in half seconds: each check just before and just after a mark.
        std::vector<std::pair<float, size_t>> seen;  // (time, loading-time reports so far)
        auto loadingReports = [&] {
            std::vector<std::string> out;
            // The content update's other reports also reach this host, so only the types of the
            // loading-time group are kept.
            for (auto& type : ReportTypes())
                if (type.starts_with("240")) out.push_back(type);
            return out;
        };
        // Half a second has an exact binary form, so the sum does not drift and the times land on
        // the marks below.
        for (float t = 0.5f; t <= 95.0f; t += 0.5f) {
            Step(1, 0.5f);
            // Set by the test in place of a start-up that ends, and set again in each later frame.
            if (c.loadedAt >= 0 && engine->time().time() >= c.loadedAt) main->IsLoading = false;
            ASSERT_TRUE(c.loadedAt >= 0 || main->IsLoading);
            for (float mark : {19.5f, 20.5f, 39.5f, 40.5f, 89.5f, 90.5f})
                if (std::abs(engine->time().time() - mark) < 0.01f) {
                    // Settling runs frames of zero length, so the reports can arrive while the
                    // game clock stays at the mark.
                    SettleReports();
                    seen.emplace_back(mark, loadingReports().size());
                }
        }
        SettleReports();
        EXPECT_EQ(loadingReports(), c.reports);
        if (c.loadedAt < 0) {
            EXPECT_EQ(seen, (std::vector<std::pair<float, size_t>>{{19.5f, 0}, {20.5f, 1}, {39.5f, 1}, {40.5f, 2},
                                                                    {89.5f, 2}, {90.5f, 3}}));
            std::vector<std::string> childDesc;
            for (auto& p : Reports()) {
                auto fields = FormFields(p.body);
                if (!fields.empty() && fields[0].second.starts_with("240")) {
                    // The six fields common to the reports and, as the last one, the mark in
                    // seconds.
                    ASSERT_EQ(fields.size(), 7u);
                    EXPECT_EQ(fields[2].second, Description());
                    childDesc.push_back(fields[6].first + "=" + fields[6].second);
                }
            }
            EXPECT_EQ(childDesc, (std::vector<std::string>{"childDescInfo=20", "childDescInfo=40", "childDescInfo=90"}));
        }
    }
}

TEST_F(ServicesTest, AnalyticsEventsReachTheSdksWithTheirValues) {
    // The social SDK only becomes ready when the test says so.
    Launch(platform::Scenario::Parse(R"({"social": {"initAfterFrames": 100000}})"));
    // Start-up sends events too, so it has to be over before the call log is cleared and single
    // calls are compared.
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    calls->Clear();

    struct Case {
        const char* lua;
        const char* entry;  // "" when nothing reaches an SDK
    };
    // SendAnalyticsEventValues puts "af_" before the name, so an empty name still sends "af_";
    // SendAFEventValues passes the name as it is. The values appear sorted by key: level and coins
    // go in, coins comes out first.
    const Case early[] = {
        {"Main:SendAFEventValues('level_up', {level = '3', coins = '10'})", "attribution.SendEvent(level_up, {coins=10, level=3})"},
        {"Main:SendAnalyticsEventValues('spin', {bet = '5'})", "attribution.SendEvent(af_spin, {bet=5})"},
        {"Main:SendAnalyticsEventValues('', {})", "attribution.SendEvent(af_, {})"},
        {"Main:SendAppsFlyerUserID('player-7')", "attribution.SetCustomerUserId(player-7)"},
        // The social SDK is not ready: dropped without a trace.
        {"Main:SendFBEventValues('purchase', {item = 'sword'}, 1.5)", ""},
    };
    for (const auto& c : early) {
        SCOPED_TRACE(c.lua);
        calls->Clear();
        log->Clear();
        Lua(c.lua);
        // Sent inside the call; the routine is gone a frame later.
        EXPECT_EQ(calls->Entries(), *c.entry ? std::vector<std::string>{c.entry} : std::vector<std::string>{});
        Step();
        // A frame later the count is unchanged, so nothing is sent late or a second time.
        EXPECT_EQ(calls->Entries().size(), *c.entry ? 1u : 0u);
    }

    // A social SDK that is ready.
    platform::Install(platform::MakeLocalServices(platform::Scenario::Parse(R"({"social": {"initialized": true}})")));
    // Services swapped while the host runs take effect at the next call, but the test has to fetch
    // their new call log itself.
    calls = platform::Get().calls;
    // Numbers and booleans in the table reach the log as text. A missing amount is kept apart from
    // zero ("none" against "0"), and a nil table counts as an empty one.
    const Case ready_[] = {
        {"Main:SendFBEventValues('purchase', {item = 'sword', count = 2, vip = true}, 1.5)",
         "social.LogAppEvent(purchase, 1.5, {count=2, item=sword, vip=true})"},
        {"Main:SendFBEventValues('open', {})", "social.LogAppEvent(open, none, {})"},
        {"Main:SendFBEventValues('zero', nil, 0)", "social.LogAppEvent(zero, 0, {})"},
    };
    for (const auto& c : ready_) {
        SCOPED_TRACE(c.lua);
        calls->Clear();
        Lua(c.lua);
        EXPECT_EQ(calls->Entries(), std::vector<std::string>{c.entry});
    }
    // A wrong argument type is the script's mistake and is raised in the calling Lua code, unlike
    // a failure inside the SDK, which is only logged.
    EXPECT_THROW(Lua("Main:SendFBEventValues('bad', 'not a table')"), script::Error);

    // An SDK that refuses the event: logged as an error, the routine goes on.
    platform::Install(platform::MakeLocalServices(
        platform::Scenario::Parse(R"({"social": {"initialized": true, "throwOn": ["LogAppEvent"]}})")));
    // Does not throw here although the SDK does: the exception is caught by the host and shows up
    // as a log line.
    Lua("Main:SendFBEventValues('refused', {})");
    Step();
    EXPECT_TRUE(log->Contains("LogAppEvent failed (scenario)"));
}

}  // namespace
}  // namespace hosttest

namespace hosttest {
namespace {

TEST_F(ServicesTest, SupportCallbacksFromItsThreadReachTheHostSafely) {
    Launch(platform::Scenario::Parse(R"({"support": {"unreadCounts": [3]}})"));
    Step(3);  // the SDK start-up, then the support SDK reports itself ready from its thread
    Support().Join();
    ASSERT_TRUE(calls->Contains("support.StartUnreadMessageCountPolling"));
    // The unread count given by the scenario, stored from the support SDK's thread; the join above
    // makes it readable here.
    EXPECT_EQ(services::SDKUtil::AIHelpCount.load(), 3);

    // The three-second wait runs on the main thread, from the frame after the hand-over.
    Step(1, 0.0f);
    // Gives false also while the screen or the button does not exist yet, so the button's presence
    // is asserted separately before it is expected to be hidden.
    auto button = [&] {
        return main->ResourcesUpdate && main->ResourcesUpdate->ContactUsButton &&
               main->ResourcesUpdate->ContactUsButton->activeSelf();
    };
    // Stays below the three seconds of the wait: 5 steps of 0.5 give 2.5. The two steps after the
    // check bring it to 3.5.
    for (int i = 0; i < 5; ++i) Step(1, 0.5f);  // 2.5 s
    ASSERT_TRUE(main->ResourcesUpdate && main->ResourcesUpdate->ContactUsButton);
    EXPECT_FALSE(button());
    Step(2, 0.5f);  // 3.5 s
    EXPECT_TRUE(button());

    Support().FireSessionOpen();
    Support().FireSessionClose();
    Support().Join();
    // Written from the SDK's thread, waiting for the next frame.
    EXPECT_TRUE(main->OnAIHelpSessionOpen.load());
    EXPECT_TRUE(main->OnAIHelpSessionClose.load());
    Step();
    EXPECT_TRUE(log->Contains("AIHelp_OnAIHelpSessionOpen---------------------------------------------------------------"));
    EXPECT_TRUE(log->Contains("AIHelp_OnAIHelpSessionClose---------------------------------------------------------------"));
}

}  // namespace
}  // namespace hosttest

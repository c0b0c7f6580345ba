#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/local_sdk.h"
#include "tests/support/engine_fixture.h"

using namespace platform;

class LocalSdkTest : public testsupport::EngineFixture {};

TEST_F(LocalSdkTest, ScenarioDrivesAnswersAndEveryCallIsLogged) {
    Services s = MakeLocalServices(Scenario::Parse(R"({
        "android": {"advertisingId": "ad-123"},
        "launchNotification": {"id": 7, "channel": "daily", "title": "Spin", "text": "Free coins", "group": "g"}})"));
    // The handles from CurrentActivity and CallStaticObject are given back by hand below, and each
    // Release shows up in the log under the kind of object released.
    JavaHandle activity = s.android->CurrentActivity();
    auto info = s.android->CallStaticObject("com.google.android.gms.ads.identifier.AdvertisingIdClient",
                                            "getAdvertisingIdInfo", {activity});
    ASSERT_TRUE(info);
    EXPECT_EQ(s.android->CallString(*info, "getId"), "ad-123");
    s.android->Release(*info);
    s.android->Release(activity);
    auto n = s.notifications->LastNotificationIntent();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->id, 7);
    EXPECT_EQ(n->text, "Free coins");
    s.attribution->SendEvent("af_Open", {{"af_Open", "1"}});
    // Compares the whole log, so a missing, extra or reordered call fails the test, and so does a
    // change in how arguments are written.
    EXPECT_EQ(s.calls->Entries(),
              (std::vector<std::string>{"android.currentActivity",
                                        "android.com.google.android.gms.ads.identifier.AdvertisingIdClient.getAdvertisingIdInfo",
                                        "android.advertisingIdInfo.getId", "android.release(advertisingIdInfo)",
                                        "android.release(activity)", "notifications.GetLastNotificationIntent",
                                        "attribution.SendEvent(af_Open, {af_Open=1})"}));
}

// Covers four ways to fail: a method named in throwOn, an unknown class, a bridge marked
// unavailable, and a scenario that is not valid JSON. All of them surface as std::runtime_error,
// so callers need one handler.
TEST_F(LocalSdkTest, BridgeFailuresThrowAsTheRealOneCan) {
    Services s = MakeLocalServices(Scenario::Parse(R"({"android": {"throwOn": ["getId"]}})"));
    // Getting the info object still works here, because throwOn names getId alone; the failure
    // belongs to the later CallString.
    auto info = s.android->CallStaticObject("com.google.android.gms.ads.identifier.AdvertisingIdClient",
                                            "getAdvertisingIdInfo", {s.android->CurrentActivity()});
    EXPECT_THROW(s.android->CallString(*info, "getId"), std::runtime_error);
    EXPECT_THROW(s.android->CallStaticObject("no.such.Class", "x", {}), std::runtime_error);
    Services off = MakeLocalServices(Scenario::Parse(R"({"android": {"available": false}})"));
    EXPECT_THROW(off.android->CurrentActivity(), std::runtime_error);
    EXPECT_THROW(Scenario::Parse("{"), std::runtime_error);
}

TEST_F(LocalSdkTest, SdkCallbacksArriveOnLaterFrames) {
    Services s = MakeLocalServices();
    bool done = false;
    EXPECT_FALSE(s.social->IsInitialized());
    s.social->Init([&] { done = true; });
    EXPECT_FALSE(done) << "never inside the call";
    // One frame is enough for the queued callback to run and for IsInitialized to turn true.
    Step();
    EXPECT_TRUE(done);
    EXPECT_TRUE(s.social->IsInitialized());

    // The push SDK's continuation comes from a thread of its own, as the real one's does.
    std::string status;
    std::thread::id caller;
    // The lambda writes status and caller on the other thread without a lock. That is sound only
    // because this thread leaves both alone until Join has returned.
    s.push->CheckAndFixDependencies([&](const PushStatus& p) {
        status = p.name;
        caller = std::this_thread::get_id();
    });
    // Join belongs to the local class and is not reached through s.push itself. The cast is to a
    // reference, so a service of another type would throw std::bad_cast here and not go on with a
    // null pointer.
    dynamic_cast<LocalPush&>(*s.push).Join();
    EXPECT_EQ(status, "Available");
    EXPECT_NE(caller, std::this_thread::get_id());
}

TEST(Workers, RunWorkInOrderOnOneThreadAndJoinWhatWorkGave) {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    // Records the work's number together with the thread it ran on, so that order and threads
    // match index by index.
    auto record = [&](int n) {
        std::lock_guard lock(mutex);
        order.push_back(n);
        threads.push_back(std::this_thread::get_id());
    };
    Workers workers;
    workers.JoinAll();  // nothing given yet: returns at once
    // The first work waits until the third is given, so the work the second gives comes after the third.
    std::promise<void> allGiven;
    // share() turns the move-only future into a shared_future, which keeps the lambda copyable, as
    // a holder such as std::function requires.
    workers.Run([&, given = allGiven.get_future().share()] {
        given.wait();
        record(1);
    });
    // Gives more work from inside running work, so Run has to accept calls from the worker thread
    // itself without deadlock.
    workers.Run([&] {
        record(2);
        workers.Run([&] { record(4); });
    });
    workers.Run([&] { record(3); });
    allGiven.set_value();
    // JoinAll has to wait for work 4 as well, although that was given by work 2 and perhaps after
    // this call began. If it waited only for the three works given here, order could end at 3.
    workers.JoinAll();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(threads.size(), 4u);
    for (auto id : threads) {
        EXPECT_EQ(id, threads[0]);
        EXPECT_NE(id, std::this_thread::get_id());
    }
    // The thread is kept between bursts of work.
    workers.Run([&] { record(5); });
    // This second JoinAll shows that the object stays usable after the first one.
    workers.JoinAll();
    EXPECT_EQ(threads.back(), threads[0]);
}

// Shows that destroying Workers finishes the queued work and does not drop it. The first work is
// held back until just before the block ends, so work can still be waiting when the destructor
// runs.
TEST(Workers, WorkGivenBeforeTheyGoStillRuns) {
    std::promise<void> release;
    // ran and release are declared outside the block so that they outlive the worker thread, which
    // still uses them while Workers is being destroyed.
    std::atomic<int> ran{0};
    {
        Workers workers;
        workers.Run([&, held = release.get_future().share()] {
            held.wait();
            ++ran;
        });
        workers.Run([&] { ++ran; });
        release.set_value();
    }
    // Both works add one, so 2 means the held work and the one queued behind it ran before the
    // destructor returned.
    EXPECT_EQ(ran, 2);
}

TEST_F(LocalSdkTest, MalformedScenariosAreRefusedWithTheirReason) {
    struct Case {
        const char* json;
        const char* reason;
    };
    // An unknown word in a list or an enumerated setting is reported by quoting it, such as maybe
    // or Broken. The last three cases are reported by the path of the setting, such as
    // social.login, so whoever edits a scenario can find the place.
    const Case cases[] = {
        {"[]", "not an object"},
        {R"({"ads": {"interstitialLoads": ["ok", "maybe"]}})", "maybe"},
        {R"({"store": {"initialize": "Broken"}})", "Broken"},
        {R"({"store": {"modules": ["Elsewhere"]}})", "Elsewhere"},
        {R"({"games": {"signIn": "Later"}})", "Later"},
        {R"({"social": {"login": "perhaps"}})", "social.login"},
        {R"({"shareSheet": {"result": 3}})", "shareSheet.result"},
        {R"({"android": {"pluginAnswers": ["a@b"]}})", "android.pluginAnswers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            Scenario::Parse(c.json);
            // Reached only when Parse returns. An exception of another type is not caught below
            // and fails the test too.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// Passes made-up keys and ids through the calls that take them and searches each log entry for
// them. The log may give a length, as in 22 chars for devKey, but not the text.
TEST_F(LocalSdkTest, KeysAndIdsNeverReachTheCallLog) {
    Services s = MakeLocalServices();
    const std::string devKey = "Abcdefghij0123456789KL", appId = "1234567890", adKey = std::string(86, 'k');
    const std::string supportKey = "TENANTNAME_app_0123456789abcdef0123456789abcdef";
    const std::string domain = "tenant.help.example", supportId = "tenant_platform_0123456789abcdef";
    const std::string unit = "0123456789abcdef";
    s.attribution->Init(devKey, appId);
    s.ads->SetSdkKey(adKey);
    s.ads->LoadInterstitial(unit);
    s.ads->LoadRewardedAd(unit);
    s.support->Init(supportKey, domain, supportId);
    // Runs the frames on which the ad loads and the support start-up answer, so that whatever
    // those log is searched as well.
    Step(3);
    // The two long keys are searched by their first 8 and 10 characters, so an entry that shows
    // only a shortened key is caught too.
    for (const auto& entry : s.calls->Entries())
        for (const std::string& secret : {devKey, appId, adKey.substr(0, 8), supportKey.substr(0, 10), domain, supportId, unit}) {
            SCOPED_TRACE(entry);
            EXPECT_EQ(entry.find(secret), std::string::npos) << secret;
        }
    EXPECT_TRUE(s.calls->Contains("attribution.Init(devKey: 22 chars, appId: 10 chars)"));
    // An AdInfo is likely to be printed by its users, so its own text form has to leave the ad
    // unit out as well.
    AdInfo info{unit, "net", "menu", 0.5};
    EXPECT_EQ(info.ToString().find(unit), std::string::npos);
}

// Each load takes the next outcome from its list, and the last one repeats. Three interstitial
// loads over fail, ok give fail, ok, ok; three rewarded loads over a single fail give three
// failures.
TEST_F(LocalSdkTest, AdLoadsFollowTheScenarioAndTheLastOutcomeRepeats) {
    Services s = MakeLocalServices(Scenario::Parse(R"({"ads": {"interstitialLoads": ["fail", "ok"], "rewardedLoads": ["fail"]}})"));
    std::vector<std::string> events;
    s.ads->OnSdkInitialized([&](std::shared_ptr<SdkConfiguration> c) { events.push_back("init " + c->ToString()); });
    s.ads->OnInterstitialLoaded([&](const std::string&, std::shared_ptr<AdInfo>) { events.push_back("i loaded"); });
    s.ads->OnInterstitialLoadFailed([&](const std::string&, std::shared_ptr<AdErrorInfo> e) { events.push_back("i failed " + e->Message); });
    s.ads->OnRewardedAdLoadFailed([&](const std::string&, std::shared_ptr<AdErrorInfo>) { events.push_back("r failed"); });
    s.ads->OnInterstitialDisplayed([&](const std::string&, std::shared_ptr<AdInfo> a) { events.push_back("i shown " + a->Placement); });
    s.ads->OnInterstitialHidden([&](const std::string&, std::shared_ptr<AdInfo>) { events.push_back("i hidden"); });
    s.ads->OnInterstitialDisplayFailed(
        [&](const std::string&, std::shared_ptr<AdErrorInfo> e, std::shared_ptr<AdInfo>) { events.push_back("i display failed " + e->Message); });

    s.ads->InitializeSdk();
    EXPECT_FALSE(s.ads->IsInitialized());
    Step();
    EXPECT_TRUE(s.ads->IsInitialized());
    // One frame per round delivers both answers, the interstitial's first, which is why the two
    // kinds alternate in the expected events.
    for (int i = 0; i < 3; ++i) {
        s.ads->LoadInterstitial("u");
        s.ads->LoadRewardedAd("u");
        Step();
    }
    EXPECT_TRUE(s.ads->IsInterstitialReady("u"));
    EXPECT_FALSE(s.ads->IsRewardedAdReady("u"));
    s.ads->ShowInterstitial("u", "menu", "data");
    EXPECT_FALSE(s.ads->IsInterstitialReady("u")) << "a shown ad is used up";
    // Two frames cover the ad being shown and then hidden.
    Step(2);
    // Showing with nothing loaded does not throw; it answers through the display-failed callback
    // on the next frame.
    s.ads->ShowInterstitial("u", "menu", "data");  // nothing loaded
    Step();
    EXPECT_EQ(events, (std::vector<std::string>{"init [SdkConfiguration consentDialogState: Unknown, countryCode: ]",
                                                "i failed No Fill", "r failed", "i loaded", "r failed", "i loaded",
                                                "r failed", "i shown menu", "i hidden", "i display failed Ad not ready"}));
}

// Runs three stores in turn: one that starts and delivers purchases, one whose purchase, fetch and
// restore are refused, and one that fails to initialise.
TEST_F(LocalSdkTest, StoreInitialisesDeliversAndKeepsPendingPurchases) {
    // Writes each store callback to seen as a line of text, so the tests can compare content and
    // order at once. It also keeps the controller and extensions that OnInitialized hands over,
    // since purchases go through them.
    struct Listener : StoreListener {
        std::vector<std::string> seen;
        std::shared_ptr<StoreController> controller;
        std::shared_ptr<ExtensionProvider> extensions;
        // What ProcessPurchase returns next. The test changes it between frames to choose how the
        // store has to treat the following purchase.
        PurchaseProcessingResult answer = PurchaseProcessingResult::Complete;
        void OnInitializeFailed(InitializationFailureReason r, const std::string&) override {
            seen.push_back(std::string("init failed ") + FailureReasonName(r));
        }
        PurchaseProcessingResult ProcessPurchase(std::shared_ptr<PurchaseEvent> e) override {
            seen.push_back("purchase " + e->purchasedProduct->definition.id + " " +
                           (e->purchasedProduct->hasReceipt ? "with receipt" : "no receipt"));
            return answer;
        }
        void OnPurchaseFailed(std::shared_ptr<Product> item, PurchaseFailureReason r) override {
            seen.push_back("failed " + item->definition.id + " " + FailureReasonName(r));
        }
        void OnInitialized(std::shared_ptr<StoreController> c, std::shared_ptr<ExtensionProvider> x) override {
            seen.push_back("initialized");
            controller = std::move(c);
            extensions = std::move(x);
        }
    };
    {
        Services s = MakeLocalServices(Scenario::Parse(R"({"store": {"products": [{"id": "gone", "available": false}],
            "purchases": [{"product": "coins", "afterFrames": 2}]}})"));
        auto held = std::make_shared<Listener>();  // the store keeps its listener
        Listener& l = *held;
        ASSERT_TRUE(s.store->HasModule(StoreKind::AmazonAppstore));
        s.store->Initialize(held, StoreKind::AmazonAppstore, {{"coins", ProductType::Consumable}, {"vip", ProductType::Subscription}});
        EXPECT_TRUE(l.seen.empty());
        Step();
        ASSERT_EQ(l.seen, std::vector<std::string>{"initialized"});
        ASSERT_TRUE(l.controller->WithId("vip"));
        EXPECT_EQ(l.controller->WithId("vip")->definition.type, ProductType::Subscription);
        // The product gone is not in the list given to Initialize. It comes from the scenario's
        // products, so it is known but not for sale, while an id found in neither place gives an
        // empty result.
        EXPECT_FALSE(l.controller->WithId("gone")->availableToPurchase);
        EXPECT_FALSE(l.controller->WithId("unknown"));
        EXPECT_EQ(l.extensions->Amazon()->AmazonUserId(), "local-amazon-user");
        // Has to be set before the frames advance, because the purchase is delivered inside Step
        // and reads the answer there.
        l.answer = PurchaseProcessingResult::Pending;
        Step(2);  // the scenario's unasked purchase
        l.answer = PurchaseProcessingResult::Complete;
        l.controller->InitiatePurchase(l.controller->WithId("vip"));
        Step();
        EXPECT_EQ(l.seen, (std::vector<std::string>{"initialized", "purchase coins with receipt", "purchase vip with receipt"}));
        EXPECT_TRUE(s.calls->Contains("store.ProcessPurchase(coins) -> Pending"));
        EXPECT_TRUE(s.calls->Contains("store.ProcessPurchase(vip) -> Complete"));
        // The listener also holds the controller, so the two shared pointers form a cycle; without
        // this reset neither would be freed.
        l.controller.reset();  // the controller holds the listener
    }
    {
        // GooglePlay is the only module here, so HasModule is false for the Apple store. The
        // refused purchase must reach OnPurchaseFailed and not ProcessPurchase.
        Services s = MakeLocalServices(Scenario::Parse(R"({"store": {"modules": ["GooglePlay"], "purchase": "UserCancelled",
            "fetch": "NoProductsAvailable", "restoreSucceeds": false}})"));
        auto held = std::make_shared<Listener>();
        Listener& l = *held;
        EXPECT_FALSE(s.store->HasModule(StoreKind::AppleAppStore));
        s.store->Initialize(held, StoreKind::GooglePlay, {{"coins", ProductType::Consumable}});
        Step();
        ASSERT_TRUE(l.controller);
        l.controller->InitiatePurchase(l.controller->WithId("coins"));
        // The callbacks capture these strings by reference and write them during the Step below,
        // so the strings must stay in scope until then.
        std::string fetched, restored;
        l.controller->FetchAdditionalProducts({{"extra", ProductType::NonConsumable}}, [&] { fetched = "ok"; },
                                              [&](InitializationFailureReason r) { fetched = FailureReasonName(r); });
        l.extensions->GooglePlay()->RestoreTransactions([&](bool ok) { restored = ok ? "True" : "False"; });
        Step();
        EXPECT_EQ(l.seen, (std::vector<std::string>{"initialized", "failed coins UserCancelled"}));
        EXPECT_EQ(fetched, "NoProductsAvailable");
        EXPECT_EQ(restored, "False");
        l.controller.reset();
    }
    {
        Services s = MakeLocalServices(Scenario::Parse(R"({"store": {"initialize": "AppNotKnown"}})"));
        auto held = std::make_shared<Listener>();
        Listener& l = *held;
        s.store->Initialize(held, StoreKind::GooglePlay, {});
        Step();
        // OnInitialized does not run on this path, so no controller is stored and there is no
        // cycle to break.
        EXPECT_EQ(l.seen, std::vector<std::string>{"init failed AppNotKnown"});
    }
}

// Puts a default scenario and a refusing one through the same steps, with good choosing the
// expected answers. A refusal must still call back, with an empty token, a status or an empty
// code, and not stay silent.
TEST_F(LocalSdkTest, LoginsSignInsAndSharesAnswerAsTheScenarioSays) {
    Services ok = MakeLocalServices();
    Services refused = MakeLocalServices(Scenario::Parse(R"({"social": {"login": "fail"},
        "games": {"signIn": "Canceled"}, "shareSheet": {"result": 2, "target": ""}})"));
    for (Services* s : {&ok, &refused}) {
        const bool good = s == &ok;
        SCOPED_TRACE(good);
        std::shared_ptr<AccessToken> token;
        bool loginDone = false;
        s->social->LogInWithReadPermissions({"email", ""}, [&](std::shared_ptr<AccessToken> t) {
            token = std::move(t);
            loginDone = true;
        });
        // An optional keeps no answer yet apart from any real status, so a callback that does not
        // run fails the comparison below.
        std::optional<SignInStatus> signIn;
        s->games->Authenticate([&](SignInStatus st) { signIn = st; });
        std::optional<ShareSheetResult> shared;
        s->share->Share({"subject", "text", std::nullopt, "https://example.org/x"},
                        [&](ShareSheetResult r, const std::string&) { shared = r; });
        EXPECT_FALSE(loginDone) << "never inside the call";
        Step();
        EXPECT_TRUE(loginDone);
        EXPECT_EQ(static_cast<bool>(token), good);
        EXPECT_EQ(s->social->IsLoggedIn(), good);
        EXPECT_EQ(static_cast<bool>(s->social->CurrentAccessToken()), good);
        if (token) {
            // The empty permission is expected back unchanged, so the list is neither filtered nor
            // tidied.
            EXPECT_EQ(token->Permissions, (std::vector<std::string>{"email", ""}));
        }
        EXPECT_EQ(signIn, good ? SignInStatus::Success : SignInStatus::Canceled);
        EXPECT_EQ(s->games->IsAuthenticated(), good);
        // The scenario gives the share result as a number, and its 2 has to arrive as NotShared.
        EXPECT_EQ(shared, good ? ShareSheetResult::Shared : ShareSheetResult::NotShared);
        // Starts as a word no answer uses, so a refusal's empty code can be told from a callback
        // that did not run.
        std::string code = "unset";
        s->games->RequestServerSideAccess(true, [&](const std::string& c) { code = c; });
        Step();
        EXPECT_EQ(code, good ? "local-auth-code" : "");
        EXPECT_TRUE(s->calls->Contains("share.Share(subject, text, file=none, url=https://example.org/x)"));
    }
    // Logging out takes effect at once, with no frame in between.
    ok.social->LogOut();
    EXPECT_FALSE(ok.social->IsLoggedIn());
    EXPECT_FALSE(ok.social->CurrentAccessToken());

    Services throwing = MakeLocalServices(Scenario::Parse(R"({"social": {"throwOn": ["LogAppEvent"]}, "games": {"throwOn": ["Authenticate"]}})"));
    EXPECT_THROW(throwing.social->LogAppEvent("e", std::nullopt, {}), std::runtime_error);
    // A null callback will do here because the call is expected to throw.
    EXPECT_THROW(throwing.games->Authenticate(nullptr), std::runtime_error);
}

TEST_F(LocalSdkTest, SupportCallbacksComeFromWorkerThreads) {
    Services s = MakeLocalServices(Scenario::Parse(R"({"support": {"unreadCounts": [4, 0]}})"));
    auto& support = dynamic_cast<LocalSupport&>(*s.support);
    const auto mainId = std::this_thread::get_id();
    std::mutex m;
    std::vector<std::string> seen;
    bool offMain = true;
    // Runs on worker threads, so it locks before touching seen and offMain. offMain stays true
    // only if no note came from the main thread.
    auto note = [&](std::string what) {
        std::lock_guard lock(m);
        seen.push_back(std::move(what));
        offMain = offMain && std::this_thread::get_id() != mainId;
    };
    support.SetOnInit([&] {
        note("init");
        // Polling starts from inside the init callback, which is itself on a worker thread, so the
        // service has to accept calls from there.
        s.support->StartUnreadMessageCountPolling([&](int32_t n) { note("count " + std::to_string(n)); });
    });
    support.SetOnSessionOpen([&] { note("open"); });
    support.Init("k", "d", "i");
    // Step lets a frame hand out work, and Join waits until its callbacks have finished. Three
    // such pairs leave init, count 4 and count 0 in a fixed order.
    Step();  // ready one frame after Init
    support.Join();
    Step();
    support.Join();
    Step();
    support.Join();
    support.FireSessionOpen();
    support.Join();
    support.FireSessionClose();  // none set: nothing
    support.Join();
    // seen can be read without the mutex because the Join before it has let the workers finish.
    EXPECT_EQ(seen, (std::vector<std::string>{"init", "count 4", "count 0", "open"}));
    EXPECT_TRUE(offMain);
}

TEST_F(LocalSdkTest, NotificationsNeedTheirChannelAndMayBeRefused) {
    Services s = MakeLocalServices(Scenario::Parse(R"({"notifications": {"refuse": ["spam"]}})"));
    // The channel is not registered yet, so this throws. It uses up no id either: the first
    // notification that succeeds below still gets 1.
    EXPECT_THROW(s.notifications->Schedule({}, "daily"), std::runtime_error);
    NotificationChannel channel;
    for (const char* id : {"daily", "spam"}) {
        channel.id = id;
        s.notifications->RegisterChannel(channel);
    }
    EXPECT_EQ(s.notifications->Schedule({}, "daily"), 1);
    EXPECT_EQ(s.notifications->Schedule({}, "daily"), 2);
    // spam is registered by now, so this failure comes from the scenario's refuse list and not
    // from a missing channel.
    EXPECT_THROW(s.notifications->Schedule({}, "spam"), std::runtime_error);
}

// Five entries go into a log of three: entries 0 and 1 are pushed out and counted as dropped,
// while 2 to 4 remain, oldest first.
TEST(CallLog, KeepsTheNewestEntriesUpToItsCapacity) {
    CallLog log(3);
    for (int i = 0; i < 5; ++i) log.Record("sdk.Call(" + std::to_string(i) + ")");
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"sdk.Call(2)", "sdk.Call(3)", "sdk.Call(4)"}));
    EXPECT_EQ(log.dropped(), 2u);
    EXPECT_FALSE(log.Contains("sdk.Call(0)"));
    EXPECT_EQ(log.Matching("sdk.").size(), 3u);
    EXPECT_EQ(CallLog().Entries().size(), 0u);
}

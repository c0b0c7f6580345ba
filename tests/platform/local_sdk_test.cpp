#include <gtest/gtest.h>

#include "platform/local_sdk.h"
#include "tests/support/engine_fixture.h"

using namespace platform;

class LocalSdkTest : public testsupport::EngineFixture {};

TEST_F(LocalSdkTest, ScenarioDrivesAnswersAndEveryCallIsLogged) {
    Services s = MakeLocalServices(Scenario::Parse(R"({
        "android": {"advertisingId": "ad-123"},
        "launchNotification": {"id": 7, "channel": "daily", "title": "Spin", "text": "Free coins", "group": "g"}})"));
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
    EXPECT_EQ(s.calls->Entries(),
              (std::vector<std::string>{"android.currentActivity",
                                        "android.com.google.android.gms.ads.identifier.AdvertisingIdClient.getAdvertisingIdInfo",
                                        "android.advertisingIdInfo.getId", "android.release(advertisingIdInfo)",
                                        "android.release(activity)", "notifications.GetLastNotificationIntent",
                                        "attribution.SendEvent(af_Open, {af_Open=1})"}));
}

TEST_F(LocalSdkTest, BridgeFailuresThrowAsTheRealOneCan) {
    Services s = MakeLocalServices(Scenario::Parse(R"({"android": {"throwOn": ["getId"]}})"));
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
    Step();
    EXPECT_TRUE(done);
    EXPECT_TRUE(s.social->IsInitialized());

    std::string status;
    s.push->CheckAndFixDependencies([&](const PushStatus& p) { status = p.name; });
    Step();
    EXPECT_EQ(status, "Available");
}

TEST(CallLog, KeepsTheNewestEntriesUpToItsCapacity) {
    CallLog log(3);
    for (int i = 0; i < 5; ++i) log.Record("sdk.Call(" + std::to_string(i) + ")");
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"sdk.Call(2)", "sdk.Call(3)", "sdk.Call(4)"}));
    EXPECT_EQ(log.dropped(), 2u);
    EXPECT_FALSE(log.Contains("sdk.Call(0)"));
    EXPECT_EQ(log.Matching("sdk.").size(), 3u);
    EXPECT_EQ(CallLog().Entries().size(), 0u);
}

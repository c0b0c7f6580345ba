// What Main asks of the phone: the device identifier, funnel reports, analytics events, the SDK
// start-up and the support SDK's callbacks (the ad SDK's handlers are in main_ads.cpp).
#include <exception>
#include <string>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/web/http_client.h"
#include "engine/web/web_form.h"
#include "host/context.h"
#include "host/main.h"
#include "host/update_game.h"
#include "scriptutil/util.h"
#include "services/sdk_util.h"

namespace host {

// Gives Main its device id and uses it in the funnel reports, forwards analytics events to the
// attribution and social SDKs, and starts the SDKs. The id is found once, stored in the
// preferences and then reused by the reports. SDKInit runs the start-up and registers Main's
// handlers through ForSdk, which puts the shared sdkTarget_ and its mutex between an SDK and Main.
// Events and reports run as routines, so callers do not wait for them. An SDK the platform does
// not have is passed over.
std::string Main::GetDeviceID() {
    auto& prefs = context_->engine().preferences();
    // A stored id wins over everything below, so it stays the same even if the advertising id
    // changes later.
    if (prefs.HasKey("DeviceID")) return prefs.GetString("DeviceID");

    std::string id;
    if (auto* android = platform::Get().android.get()) {
        // Every handle taken on the way is released, the innermost first.
        std::vector<platform::JavaHandle> held;
        try {
            platform::JavaHandle activity = android->CurrentActivity();
            held.push_back(activity);
            // Needs the activity as its argument, and may throw, for instance where the class is
            // not in the app. The handles taken so far are already in held by then.
            auto info = android->CallStaticObject("com.google.android.gms.ads.identifier.AdvertisingIdClient",
                                                  "getAdvertisingIdInfo", {activity});
            if (info) {
                held.push_back(*info);
                id = android->CallString(*info, "getId");
                engine::LogInfo("getAdvertisingIdInfo------------{}", id);
            }
        } catch (const std::exception& e) {
            engine::LogError("{}", e.what());
            // Whatever went wrong, id is empty from here on and the fallback below takes over.
            id.clear();
        }
        // Placed after the try block so that the handles are released on the failing path too.
        for (auto it = held.rbegin(); it != held.rend(); ++it) android->Release(*it);
    }
    // One test covers four cases: no Android service, a failed call, no info object and an empty
    // advertising id.
    if (id.empty()) id = context_->engine().application().deviceUniqueIdentifier();
    prefs.SetString("DeviceID", id);
    prefs.Save();
    return id;
}

// Joins id and app version with "#": id "abc" and version "1.2" give "abc#1.2".
std::string Main::ReportDescription() {
    return GetDeviceID() + "#" + context_->engine().application().version();
}

// The texts are taken by value because the routine goes on after its caller has returned, when
// references could dangle.
engine::Routine Main::TrackBreakPoint(std::string type, std::string rid, std::string desc, std::string eventId,
                                      std::string moduleId, std::string childDescInfo) {
    engine::web::WebForm form;
    form.AddField("type", type);
    form.AddField("rid", rid);
    form.AddField("desc", desc);
    form.AddField("channel", std::to_string(scriptutil::Util::ChannelID));
    form.AddField("machineCode", GetDeviceID());
    form.AddField("appVersion", context_->engine().application().version());
    // These three are left out of the form when empty. The fields above are sent even when empty,
    // as rid is in the calls from LoadingTime.
    if (!childDescInfo.empty()) form.AddField("childDescInfo", childDescInfo);
    if (!eventId.empty()) form.AddField("eventId", eventId);
    if (!moduleId.empty()) form.AddField("moduleId", moduleId);

    const std::string& host = context_->addresses().reportHost;
    engine::web::RequestScope scope{context_->http().Post("https://" + host + "/user/action", std::move(form))};
    co_await engine::WaitFor(scope.request);
    if (!scope.request.succeeded()) {
        // The endpoint's host is a setting: error texts that name it say "<report host>" instead.
        std::string error = scope.request.error();
        // Keeps the bare name, since an error text may leave out the port or path: "myhost:8443"
        // gives "myhost". With neither ":" nor "/" the whole setting is taken.
        std::string name = host.substr(0, host.find_first_of(":/"));
        // An empty name would be found at every position and the loop would never end.
        if (!name.empty())
            for (size_t at = error.find(name); at != std::string::npos; at = error.find(name, at))
                error.replace(at, name.size(), "<report host>");
        engine::LogError("Error: {}", error);
    }
}

// The waits add up: 20, then 20 + 20 = 40, then 40 + 50 = 90 seconds, which is the number each
// report carries in childDescInfo. IsLoading is read anew after each wait, so a report goes out
// only if loading is still on at that moment. Each report is a routine of its own, so a slow
// request does not shift the next mark.
engine::Routine Main::LoadingTime() {
    co_await engine::WaitSeconds(20);
    if (IsLoading) StartRoutine(TrackBreakPoint("24000", "", ReportDescription(), "", "", "20"));
    co_await engine::WaitSeconds(20);
    if (IsLoading) StartRoutine(TrackBreakPoint("24001", "", ReportDescription(), "", "", "40"));
    co_await engine::WaitSeconds(50);
    if (IsLoading) StartRoutine(TrackBreakPoint("24002", "", ReportDescription(), "", "", "90"));
}

// The name serves as event name and as its single key: "login" is sent as login with {login: "1"}.
void Main::SendAttributionEvent(const std::string& name) { StartRoutine(_SendAFEventValues(name, {{name, "1"}})); }

void Main::SendAFEventValues(const std::string& EventName, const std::map<std::string, std::string>& EventValues) {
    StartRoutine(_SendAFEventValues(EventName, EventValues));
}

// Differs from SendAFEventValues only in the prefix: "login" goes out as "af_login". A name that
// already has the prefix gets it twice.
void Main::SendAnalyticsEventValues(const std::string& EventName, const std::map<std::string, std::string>& EventValues) {
    StartRoutine(_SendAFEventValues("af_" + EventName, EventValues));
}

void Main::SendAppsFlyerUserID(const std::string& UserID) {
    if (auto* attribution = platform::Get().attribution.get()) attribution->SetCustomerUserId(UserID);
}

void Main::SendFBEventValues(const std::string& EventName, const engine::Value::Map& EventValues,
                             std::optional<float> valueToSum) {
    StartRoutine(_SendFBEventValues(EventName, EventValues, valueToSum));
}

engine::Routine Main::_SendAFEventValues(std::string EventName, std::map<std::string, std::string> AnalyticsEventValues) {
    // Handed over whatever the SDK's state: before its start it keeps them itself.
    if (auto* attribution = platform::Get().attribution.get()) attribution->SendEvent(EventName, AnalyticsEventValues);
    co_await engine::NextFrame();
}

// Unlike the attribution events, these are dropped when the SDK is absent or not yet initialised.
// An error from the SDK is logged and ends here.
engine::Routine Main::_SendFBEventValues(std::string EventName, engine::Value::Map FBAnalyticsEventValues,
                                         std::optional<float> valueToSum) {
    auto* social = platform::Get().social.get();
    if (social && social->IsInitialized()) {
        try {
            social->LogAppEvent(EventName, valueToSum, FBAnalyticsEventValues);
        } catch (const std::exception& e) {
            engine::LogError("{}", e.what());
        }
    }
    co_await engine::NextFrame();
}

// Wraps a handler for an SDK that may call late or from another thread. The function holds the
// shared target instead of Main itself, so it can outlive Main: once target->main is null, the
// call does nothing. The mutex stays locked while the handler runs, so whoever clears the pointer
// under the same mutex waits for the handler to finish.
template <typename... A>
std::function<void(A...)> Main::ForSdk(void (Main::*handler)(A...)) {
    return [target = sdkTarget_, handler](A... args) {
        std::lock_guard lock(target->mutex);
        if (target->main) (target->main->*handler)(std::forward<A>(args)...);
    };
}

engine::Routine Main::SDKInit() {
    // One frame after the host's start-up, so its own start-up events go out first; no result is looked at.
    co_await engine::NextFrame();
    const auto& settings = context_->settings();
    auto& sdk = platform::Get();

    services::SDKUtil::Init();

    // Debug mode is set before Init, and Start comes last, once the keys are in place.
    if (auto* attribution = sdk.attribution.get()) {
        attribution->SetDebug(scriptutil::Util::IsTest);
        attribution->Init(devKey, appID);
        attribution->Start();
    }

    if (auto* ads = sdk.ads.get()) {
        ads->SetSocialDataProcessingOptions({});
        // Registered before the initialisation starts.
        ads->OnSdkInitialized(ForSdk(&Main::OnSdkInitializedEvent));
        ads->SetSdkKey(settings.GetString("sdk.ads.sdkKey"));
        ads->InitializeSdk();

        // The interstitial and rewarded handlers all go through ForSdk, so an ad event that
        // arrives after Main's end is ignored.
        ads->OnInterstitialLoaded(ForSdk(&Main::OnInterstitialLoadedEvent));
        ads->OnInterstitialLoadFailed(ForSdk(&Main::OnInterstitialLoadFailedEvent));
        ads->OnInterstitialDisplayed(ForSdk(&Main::OnInterstitialDisplayedEvent));
        ads->OnInterstitialClicked(ForSdk(&Main::OnInterstitialClickedEvent));
        ads->OnInterstitialHidden(ForSdk(&Main::OnInterstitialHiddenEvent));
        ads->OnInterstitialDisplayFailed(ForSdk(&Main::OnInterstitialAdFailedToDisplayEvent));

        ads->OnRewardedAdLoaded(ForSdk(&Main::OnRewardedAdLoadedEvent));
        ads->OnRewardedAdLoadFailed(ForSdk(&Main::OnRewardedAdLoadFailedEvent));
        ads->OnRewardedAdDisplayed(ForSdk(&Main::OnRewardedAdDisplayedEvent));
        ads->OnRewardedAdClicked(ForSdk(&Main::OnRewardedAdClickedEvent));
        ads->OnRewardedAdRevenuePaid(ForSdk(&Main::OnRewardedAdRevenuePaidEvent));
        ads->OnRewardedAdHidden(ForSdk(&Main::OnRewardedAdHiddenEvent));
        ads->OnRewardedAdDisplayFailed(ForSdk(&Main::OnRewardedAdFailedToDisplayEvent));
        ads->OnRewardedAdReceivedReward(ForSdk(&Main::OnRewardedAdReceivedRewardEvent));
    }

    if (auto* support = sdk.support.get()) {
        support->Init(settings.GetString("sdk.support.appKey"), settings.GetString("sdk.support.domain"),
                      settings.GetString("sdk.support.appId"));
        support->SetOnInit(ForSdk(&Main::AIHelp_onAIHelpInit));
        support->SetOnSessionClose(ForSdk(&Main::AIHelp_OnAIHelpSessionClose));
        support->SetOnSessionOpen(ForSdk(&Main::AIHelp_OnAIHelpSessionOpen));
    }

    // The plug-in's answers.
    if (auto* android = sdk.android.get()) android->SetPluginReceiver(ForSdk(&Main::PluginCallBack));
}

// Support SDK callbacks ------------------------------------------------------------------------------------

void Main::AIHelp_onAIHelpInit() {
    // The routine belongs to the main thread; the callback may come from any.
    context_->engine().mainThread().Post([target = sdkTarget_] {
        Main* main = nullptr;
        {
            // The lock covers only the reading of the pointer; the routine is started after it is
            // let go. Main may have gone between the post and this moment, hence the null test.
            std::lock_guard lock(target->mutex);
            main = target->main;
        }
        if (main) main->StartRoutine(main->InitCanShowAIHelp());
    });
    engine::LogInfo("AIHelp_onAIHelpInit---------------------------------------------------------------");
    if (auto* support = platform::Get().support.get())
        support->StartUnreadMessageCountPolling(ForSdk(&Main::AIHelp_StartUnreadMessageCountPolling));
}

void Main::AIHelp_StartUnreadMessageCountPolling(int32_t msgCount) {
    // An atomic store, as the poll may answer on any thread. The new count replaces the old one
    // and is not added to it.
    services::SDKUtil::AIHelpCount.store(msgCount);
    engine::LogInfo("AIHelp_StartUnreadMessageCountPolling---------------------------------------------------------------{}",
                    msgCount);
}

void Main::AIHelp_OnAIHelpSessionClose() {
    engine::LogInfo("AIHelp_OnAIHelpSessionClose---------------------------------------------------------------");
    // Only a flag is raised, because the callback may come from any thread. Two closings in a row
    // leave the same true as one.
    OnAIHelpSessionClose.store(true);
}

void Main::AIHelp_OnAIHelpSessionOpen() {
    engine::LogInfo("AIHelp_OnAIHelpSessionOpen---------------------------------------------------------------");
    OnAIHelpSessionOpen.store(true);
}

// Waits three seconds, then for as long as it takes until ResourcesUpdate is set. A screen without
// the button is left as it is.
engine::Routine Main::InitCanShowAIHelp() {
    co_await engine::WaitSeconds(3);
    // The update screen may still be loading: the button comes on once it is there.
    if (!ResourcesUpdate) co_await engine::WaitUntil([this] { return static_cast<bool>(ResourcesUpdate); });
    if (ResourcesUpdate->ContactUsButton) ResourcesUpdate->ContactUsButton->SetActive(true);
}

}  // namespace host

// The ad relay: Lua's requests for the interstitial and the rewarded ad, and the ad SDK's events, each
// passed on to Lua with the SDK's own object. Main keeps one ad of each kind loaded or loading: it reloads
// after a close or a display failure and retries failed loads with a growing delay.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>

#include "engine/log.h"
#include "host/main.h"
#include "script/event.h"

namespace host {

namespace {

// Borrowed pointer: the platform object keeps ownership, so don't delete it. It can be null, which
// is why each caller tests it before use.
platform::AdMediationSdk* Ads() { return platform::Get().ads.get(); }

// T needs a ToString() the logger can format. Name and text are joined without a separator, and a
// null payload logs the name alone, so handlers can pass on whatever the SDK gave them.
template <typename T>
void LogEvent(const char* name, const std::shared_ptr<T>& payload) {
    if (payload) engine::LogInfo("{}{}", name, payload->ToString());
    else engine::LogInfo("{}", name);
}

// A null error yields an empty string, so the failure handlers can log without testing the pointer
// first.
std::string MessageOf(const std::shared_ptr<platform::AdErrorInfo>& error) { return error ? error->Message : ""; }

}  // namespace

// Lua's operations ----------------------------------------------------------------------------------------

bool Main::RequestInterstitialAd() {
    try {
        auto* ads = Ads();
        // The order matters: the null test guards the calls after it, and readiness is asked only
        // of an initialized SDK. An ad that is ready is kept rather than loaded again.
        if (ads && ads->IsInitialized() && !ads->IsInterstitialReady(InterstitialAdUnitId)) LoadInterstitial();
    } catch (const std::exception& e) {
        engine::LogError("RequestInterstitialAd Not IsSdkInitialized{}", e.what());
    }
    // Scripts know this answer: a started load does not change it.
    return false;
}

bool Main::ShowInterstitialAd(const std::string& placement, const std::string& customData) {
    try {
        auto* ads = Ads();
        if (ads && ads->IsInitialized() && ads->IsInterstitialReady(InterstitialAdUnitId)) {
            // True means the show call was made, not that the ad appeared. That outcome arrives
            // later, through the displayed or failed-to-display event.
            ads->ShowInterstitial(InterstitialAdUnitId, placement, customData);
            return true;
        }
    } catch (const std::exception& e) {
        engine::LogError("ShowInterstitialAd Not IsSdkInitialized{}", e.what());
    }
    return false;
}

// False covers a missing SDK, one not yet initialized, no loaded ad and a caught exception alike,
// so callers cannot tell these apart.
bool Main::IsInterstitialReady() {
    try {
        auto* ads = Ads();
        return ads && ads->IsInitialized() && ads->IsInterstitialReady(InterstitialAdUnitId);
    } catch (const std::exception& e) {
        engine::LogError("IsInterstitialReady{}", e.what());
    }
    return false;
}

// Unlike the interstitial request, this returns true once a load has been asked for. The ad is not
// ready at that point; the loaded or load-failed event reports the result.
bool Main::RequestRewardedVideo() {
    try {
        auto* ads = Ads();
        if (ads && ads->IsInitialized() && !ads->IsRewardedAdReady(RewardedAdUnitId)) {
            LoadRewardedAd();
            return true;
        }
        // Also when the ad is merely ready already.
        engine::LogError("RequestRewardedVideo Not IsSdkInitialized{}", RewardedAdUnitId);
    } catch (const std::exception& e) {
        engine::LogError("RequestRewardedVideo{}", e.what());
    }
    return false;
}

bool Main::ShowRewardedVideo(const std::string& placement, const std::string& customData) {
    try {
        auto* ads = Ads();
        if (ads && ads->IsInitialized() && ads->IsRewardedAdReady(RewardedAdUnitId)) {
            ads->ShowRewardedAd(RewardedAdUnitId, placement, customData);
            return true;
        }
        // Also reached when the SDK is initialized but no ad is ready, so this message alone does
        // not prove missing initialization. The interstitial version returns false silently in
        // that case.
        engine::LogError("ShowRewardedVideo Not IsSdkInitialized{}", RewardedAdUnitId);
    } catch (const std::exception& e) {
        engine::LogError("ShowRewardedVideo{}", e.what());
    }
    return false;
}

bool Main::HasRewardedVideo() {
    try {
        auto* ads = Ads();
        return ads && ads->IsInitialized() && ads->IsRewardedAdReady(RewardedAdUnitId);
    } catch (const std::exception& e) {
        engine::LogError("HasRewardedVideo{}", e.what());
    }
    return false;
}

// Loads and delayed calls ---------------------------------------------------------------------------------

void Main::LoadInterstitial() {
    // Does nothing without an SDK, and checks neither initialization nor readiness. Exceptions
    // pass to the caller: RequestInterstitialAd catches them, the event handlers and InvokeLater
    // do not.
    if (auto* ads = Ads()) ads->LoadInterstitial(InterstitialAdUnitId);
}

void Main::LoadRewardedAd() {
    if (auto* ads = Ads()) ads->LoadRewardedAd(RewardedAdUnitId);
}

// Returns at once. The result of StartRoutine is not kept, so a call scheduled here cannot be
// cancelled through this class's code above or below.
void Main::Invoke(const std::string& methodName, float seconds) { StartRoutine(InvokeLater(methodName, seconds)); }

// The name is taken by value because the coroutine outlives the caller's string; a reference would
// dangle after the wait. Main itself must still exist when the wait ends, since the load runs on
// it.
engine::Routine Main::InvokeLater(std::string methodName, float seconds) {
    co_await engine::WaitSeconds(seconds);
    // Methods are found by comparing text, so these names must match the literals given to
    // RetryLoad. After a rename on one side only, the retry ends in the error below and no load
    // starts.
    if (methodName == "LoadInterstitial") LoadInterstitial();
    else if (methodName == "LoadRewardedAd") LoadRewardedAd();
    else engine::LogError("Main has no method {} to call", methodName);
}

// The counter is taken by reference, so each ad kind keeps its own run of failures until its
// loaded event resets it. With attempts at 2, a failure makes it 3 and waits 1 << 3 = 8 s; at 7 it
// becomes 8, is capped to 6 and waits 64 s. The INT32_MAX test prevents signed overflow, and the
// cap keeps the shift in range.
void Main::RetryLoad(int32_t& attempts, const char* method) {
    // 2, 4, 8, 16, 32, then 64 s for every later failure; earlier calls stay scheduled.
    attempts = attempts < INT32_MAX ? attempts + 1 : attempts;
    Invoke(method, static_cast<float>(1 << std::min(6, attempts)));
}

// The ad SDK's events --------------------------------------------------------------------------------------

void Main::OnSdkInitializedEvent(std::shared_ptr<platform::SdkConfiguration> configuration) {
    // The first loads start here, before Lua hears of the initialization, so a script's handler
    // runs with both already asked for.
    LoadInterstitial();
    LoadRewardedAd();
    script::SendEvent(LuaState(), "OnSdkInitializedEvent", configuration);
    LogEvent("OnSdkInitializedEvent", configuration);
}

void Main::OnInterstitialLoadedEvent(const std::string&, std::shared_ptr<platform::AdInfo> adInfo) {
    // Ends the run of failures: the next failed load waits 2 s again.
    InterstitialretryAttempt = 0;
    script::SendEvent(LuaState(), "OnInterstitialLoadedEvent", adInfo);
    LogEvent("OnInterstitialLoadedEvent", adInfo);
}

void Main::OnInterstitialLoadFailedEvent(const std::string&, std::shared_ptr<platform::AdErrorInfo> errorInfo) {
    // Scheduling comes before the script call, so the retry does not depend on what Lua does with
    // the event.
    RetryLoad(InterstitialretryAttempt, "LoadInterstitial");
    engine::LogError("OnInterstitialLoadFailedEvent-----------------{}", MessageOf(errorInfo));
    script::SendEvent(LuaState(), "OnInterstitialLoadFailedEvent", errorInfo);
    LogEvent("OnInterstitialLoadFailedEvent", errorInfo);
}

void Main::OnInterstitialDisplayedEvent(const std::string&, std::shared_ptr<platform::AdInfo> adInfo) {
    script::SendEvent(LuaState(), "OnInterstitialDisplayedEvent", adInfo);
    LogEvent("OnInterstitialDisplayedEvent", adInfo);
}

void Main::OnInterstitialClickedEvent(const std::string&, std::shared_ptr<platform::AdInfo> adInfo) {
    script::SendEvent(LuaState(), "OnInterstitialClickedEvent", adInfo);
    LogEvent("OnInterstitialClickedEvent", adInfo);
}

void Main::OnInterstitialHiddenEvent(const std::string&, std::shared_ptr<platform::AdInfo> adInfo) {
    // A shown interstitial is used up, so its replacement is requested at once. The retry counter
    // is left alone.
    LoadInterstitial();
    script::SendEvent(LuaState(), "OnInterstitialHiddenEvent", adInfo);
    LogEvent("OnInterstitialHiddenEvent", adInfo);
}

void Main::OnInterstitialAdFailedToDisplayEvent(const std::string&, std::shared_ptr<platform::AdErrorInfo> errorInfo,
                                                std::shared_ptr<platform::AdInfo>) {
    // Reloads without a delay; only if that load fails does RetryLoad start spacing out attempts.
    // Lua receives the error object, while the ad info is dropped.
    LoadInterstitial();
    engine::LogError("OnInterstitialAdFailedToDisplayEvent-----------------{}", MessageOf(errorInfo));
    script::SendEvent(LuaState(), "OnInterstitialAdFailedToDisplayEvent", errorInfo);
    LogEvent("OnInterstitialAdFailedToDisplayEvent", errorInfo);
}

void Main::OnRewardedAdLoadedEvent(const std::string&, std::shared_ptr<platform::AdInfo> adInfo) {
    RewardedretryAttempt = 0;
    script::SendEvent(LuaState(), "OnRewardedAdLoadedEvent", adInfo);
    LogEvent("OnRewardedAdLoadedEvent", adInfo);
}

void Main::OnRewardedAdLoadFailedEvent(const std::string&, std::shared_ptr<platform::AdErrorInfo> errorInfo) {
    // Uses the rewarded counter, so interstitial failures do not lengthen this delay.
    RetryLoad(RewardedretryAttempt, "LoadRewardedAd");
    engine::LogError("OnRewardedAdLoadFailedEvent-----------------{}", MessageOf(errorInfo));
    script::SendEvent(LuaState(), "OnRewardedAdLoadFailedEvent", errorInfo);
    LogEvent("OnRewardedAdLoadFailedEvent", errorInfo);
}

void Main::OnRewardedAdDisplayedEvent(const std::string&, std::shared_ptr<platform::AdInfo> adInfo) {
    script::SendEvent(LuaState(), "OnRewardedAdDisplayedEvent", adInfo);
    LogEvent("OnRewardedAdDisplayedEvent", adInfo);
}

void Main::OnRewardedAdClickedEvent(const std::string&, std::shared_ptr<platform::AdInfo> adInfo) {
    script::SendEvent(LuaState(), "OnRewardedAdClickedEvent", adInfo);
    LogEvent("OnRewardedAdClickedEvent", adInfo);
}

void Main::OnRewardedAdRevenuePaidEvent(const std::string&, std::shared_ptr<platform::AdInfo> adInfo) {
    script::SendEvent(LuaState(), "OnRewardedAdRevenuePaidEvent", adInfo);
    LogEvent("OnRewardedAdRevenuePaidEvent", adInfo);
}

void Main::OnRewardedAdHiddenEvent(const std::string&, std::shared_ptr<platform::AdInfo> adInfo) {
    // Reloads whether or not a reward event came; closing the ad says nothing here about the
    // reward being earned.
    LoadRewardedAd();
    script::SendEvent(LuaState(), "OnRewardedAdHiddenEvent", adInfo);
    LogEvent("OnRewardedAdHiddenEvent", adInfo);
}

void Main::OnRewardedAdFailedToDisplayEvent(const std::string&, std::shared_ptr<platform::AdErrorInfo> errorInfo,
                                            std::shared_ptr<platform::AdInfo>) {
    LoadRewardedAd();
    engine::LogError("OnRewardedAdFailedToDisplayEvent-----------------{}", MessageOf(errorInfo));
    script::SendEvent(LuaState(), "OnRewardedAdFailedToDisplayEvent", errorInfo);
    LogEvent("OnRewardedAdFailedToDisplayEvent", errorInfo);
}

// No reload here: the hidden event does that once the ad closes.
void Main::OnRewardedAdReceivedRewardEvent(const std::string&, const platform::AdReward&,
                                           std::shared_ptr<platform::AdInfo> adInfo) {
    // The reward's label and amount stay here: rewards are the server's business.
    script::SendEvent(LuaState(), "OnRewardedAdReceivedRewardEvent", adInfo);
    LogEvent("OnRewardedAdReceivedRewardEvent", adInfo);
}

}  // namespace host

#pragma once
// Interfaces of the phone's SDKs and of the Android bridge, as the host uses them. This host has none of
// the real ones: platform::Services holds local stand-ins (local_sdk.h) that record every call in the
// CallLog and behave as a scenario says. Main thread, unless a member says otherwise.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/call_log.h"

namespace platform {

// A Java object reached through the Android bridge.
using JavaHandle = int64_t;

class AndroidBridge {
public:
    virtual ~AndroidBridge() = default;
    // The engine's current activity; throws std::runtime_error when the bridge is unavailable.
    virtual JavaHandle CurrentActivity() = 0;
    // A static method returning an object; nullopt for null. Throws when the class or method is missing.
    virtual std::optional<JavaHandle> CallStaticObject(const std::string& className, const std::string& method,
                                                       const std::vector<JavaHandle>& args) = 0;
    virtual std::string CallString(JavaHandle object, const std::string& method) = 0;
    virtual void CallVoid(JavaHandle object, const std::string& method, const std::string& arg) = 0;
    virtual void Release(JavaHandle handle) = 0;
};

class AttributionSdk {
public:
    virtual ~AttributionSdk() = default;
    virtual void SetDebug(bool on) = 0;
    virtual void Init(const std::string& devKey, const std::string& appId) = 0;
    virtual void Start() = 0;
    // Accepted before Init too.
    virtual void SendEvent(const std::string& name, const std::map<std::string, std::string>& values) = 0;
};

class SocialSdk {
public:
    virtual ~SocialSdk() = default;
    virtual bool IsInitialized() = 0;
    // onDone runs on the main thread once initialised (never inside this call).
    virtual void Init(std::function<void()> onDone) = 0;
    virtual void ActivateApp() = 0;
    virtual void SetAdvertiserTracking(bool on) = 0;
};

struct NotificationIntent {
    int32_t id = 0;
    std::string channel, title, text, group;
};

class LocalNotifications {
public:
    virtual ~LocalNotifications() = default;
    // The notification that launched the app, if one did.
    virtual std::optional<NotificationIntent> LastNotificationIntent() = 0;
};

struct PushStatus {
    int32_t code = 0;  // 0: available
    std::string name = "Available";
};

class PushMessaging {
public:
    virtual ~PushMessaging() = default;
    // Handlers add up; each registration hears every later token or message. They may run on any thread.
    virtual void AddTokenReceived(std::function<void(const std::string& token)> handler) = 0;
    virtual void AddMessageReceived(std::function<void(const std::string& from)> handler) = 0;
    // The continuation may run on another thread.
    virtual void CheckAndFixDependencies(std::function<void(const PushStatus&)> continuation) = 0;
    virtual std::string DefaultApp() = 0;
};

class AdMediationSdk {
public:
    virtual ~AdMediationSdk() = default;
    virtual void SetSocialDataProcessingOptions(const std::vector<std::string>& options) = 0;
    virtual void OnSdkInitialized(std::function<void(const std::string& configuration)> handler) = 0;
    virtual void SetSdkKey(const std::string& key) = 0;
    virtual void InitializeSdk() = 0;
};

class SupportSdk {
public:
    virtual ~SupportSdk() = default;
    virtual void Init(const std::string& appKey, const std::string& domain, const std::string& appId) = 0;
    // Callbacks may run on any thread.
    virtual void SetOnInit(std::function<void()> cb) = 0;
    virtual void SetOnSessionClose(std::function<void()> cb) = 0;
    virtual void SetOnSessionOpen(std::function<void()> cb) = 0;
    virtual void UpdateUserInfo(const std::string& userId, const std::string& userName,
                                const std::string& customDataJson) = 0;
    virtual void ShowConversation(bool alwaysShowHumanSupportButtonInBotPage) = 0;
};

// The SDKs of this process.
struct Services {
    std::shared_ptr<CallLog> calls;
    std::unique_ptr<AndroidBridge> android;
    std::unique_ptr<AttributionSdk> attribution;
    std::unique_ptr<SocialSdk> social;
    std::unique_ptr<LocalNotifications> notifications;
    std::unique_ptr<PushMessaging> push;
    std::unique_ptr<AdMediationSdk> ads;
    std::unique_ptr<SupportSdk> support;
};

Services& Get();
// Replaces the services (tests install fresh stand-ins per test).
void Install(Services services);

}  // namespace platform


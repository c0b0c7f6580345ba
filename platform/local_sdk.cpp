#include "platform/local_sdk.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <stdexcept>

#include "engine/engine.h"
#include "engine/log.h"

namespace platform {

namespace {

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out;
}

void Later(std::function<void()> f) {
    if (auto* e = engine::Engine::TryCurrent()) e->mainThread().Post(std::move(f));
}

class LocalAndroid : public AndroidBridge {
public:
    LocalAndroid(std::shared_ptr<CallLog> log, const Scenario& s) : log_(std::move(log)), s_(s) {}

    JavaHandle CurrentActivity() override {
        log_->Record("android.currentActivity");
        Check("currentActivity");
        return Make("activity");
    }
    std::optional<JavaHandle> CallStaticObject(const std::string& cls, const std::string& method,
                                               const std::vector<JavaHandle>& args) override {
        log_->Record("android." + cls + "." + method);
        Check(method);
        if (cls == "com.google.android.gms.ads.identifier.AdvertisingIdClient" && method == "getAdvertisingIdInfo")
            return Make("advertisingIdInfo");
        if (cls == "com.brevont.myplugin.MyPluginClass" && method == "GetInstance") return Make("plugin");
        throw std::runtime_error("java.lang.ClassNotFoundException: " + cls);
    }
    std::string CallString(JavaHandle object, const std::string& method) override {
        log_->Record("android." + Kind(object) + "." + method);
        Check(method);
        if (Kind(object) == "advertisingIdInfo" && method == "getId") return s_.advertisingId;
        throw std::runtime_error("java.lang.NoSuchMethodError: " + method);
    }
    void CallVoid(JavaHandle object, const std::string& method, const std::string& arg) override {
        log_->Record("android." + Kind(object) + "." + method + "(" + arg + ")");
        Check(method);
    }
    void Release(JavaHandle handle) override {
        log_->Record("android.release(" + Kind(handle) + ")");
        objects_.erase(handle);
    }

private:
    void Check(const std::string& method) {
        if (!s_.androidAvailable) throw std::runtime_error("the Android bridge is not available on this platform");
        if (std::find(s_.androidThrowOn.begin(), s_.androidThrowOn.end(), method) != s_.androidThrowOn.end())
            throw std::runtime_error("java.lang.Exception: " + method + " failed");
    }
    JavaHandle Make(std::string kind) {
        JavaHandle h = next_++;
        objects_[h] = std::move(kind);
        return h;
    }
    std::string Kind(JavaHandle h) const {
        auto it = objects_.find(h);
        return it == objects_.end() ? "released" : it->second;
    }
    std::shared_ptr<CallLog> log_;
    Scenario s_;
    std::map<JavaHandle, std::string> objects_;
    JavaHandle next_ = 1;
};

class LocalAttribution : public AttributionSdk {
public:
    explicit LocalAttribution(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void SetDebug(bool on) override { log_->Record(std::string("attribution.SetDebug(") + (on ? "true" : "false") + ")"); }
    void Init(const std::string& devKey, const std::string& appId) override {
        // Keys are settings: the log shows that they were passed, not their values.
        log_->Record("attribution.Init(" + std::to_string(devKey.size()) + " chars, " + appId + ")");
    }
    void Start() override { log_->Record("attribution.Start"); }
    void SendEvent(const std::string& name, const std::map<std::string, std::string>& values) override {
        std::vector<std::string> parts;
        for (auto& [k, v] : values) parts.push_back(k + "=" + v);
        log_->Record("attribution.SendEvent(" + name + ", {" + Join(parts) + "})");
    }

private:
    std::shared_ptr<CallLog> log_;
};

class LocalSocial : public SocialSdk {
public:
    LocalSocial(std::shared_ptr<CallLog> log, bool initialized) : log_(std::move(log)), initialized_(initialized) {}
    bool IsInitialized() override { return initialized_; }
    void Init(std::function<void()> onDone) override {
        log_->Record("social.Init");
        Later([this, onDone = std::move(onDone)] {
            initialized_ = true;
            if (onDone) onDone();
        });
    }
    void ActivateApp() override { log_->Record("social.ActivateApp"); }
    void SetAdvertiserTracking(bool on) override {
        log_->Record(std::string("social.SetAdvertiserTracking(") + (on ? "true" : "false") + ")");
    }

private:
    std::shared_ptr<CallLog> log_;
    bool initialized_;
};

class LocalNotificationService : public LocalNotifications {
public:
    LocalNotificationService(std::shared_ptr<CallLog> log, std::optional<NotificationIntent> launch)
        : log_(std::move(log)), launch_(std::move(launch)) {}
    std::optional<NotificationIntent> LastNotificationIntent() override {
        log_->Record("notifications.GetLastNotificationIntent");
        return launch_;
    }

private:
    std::shared_ptr<CallLog> log_;
    std::optional<NotificationIntent> launch_;
};

class LocalPush : public PushMessaging {
public:
    LocalPush(std::shared_ptr<CallLog> log, PushStatus status) : log_(std::move(log)), status_(std::move(status)) {}
    void AddTokenReceived(std::function<void(const std::string&)> handler) override {
        log_->Record("push.TokenReceived+=");
        tokenHandlers_.push_back(std::move(handler));
    }
    void AddMessageReceived(std::function<void(const std::string&)> handler) override {
        log_->Record("push.MessageReceived+=");
        messageHandlers_.push_back(std::move(handler));
    }
    void CheckAndFixDependencies(std::function<void(const PushStatus&)> continuation) override {
        log_->Record("push.CheckAndFixDependencies");
        Later([status = status_, continuation = std::move(continuation)] { continuation(status); });
    }
    std::string DefaultApp() override { return "[DEFAULT]"; }

private:
    std::shared_ptr<CallLog> log_;
    PushStatus status_;
    std::vector<std::function<void(const std::string&)>> tokenHandlers_, messageHandlers_;
};

class LocalAds : public AdMediationSdk {
public:
    explicit LocalAds(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void SetSocialDataProcessingOptions(const std::vector<std::string>& options) override {
        log_->Record("ads.SetDataProcessingOptions([" + Join(options) + "])");
    }
    void OnSdkInitialized(std::function<void(const std::string&)> handler) override {
        log_->Record("ads.OnSdkInitialized+=");
        initialized_.push_back(std::move(handler));
    }
    void SetSdkKey(const std::string& key) override {
        log_->Record("ads.SetSdkKey(" + std::to_string(key.size()) + " chars)");
    }
    void InitializeSdk() override {
        log_->Record("ads.InitializeSdk");
        Later([this] {
            for (auto& h : initialized_) h("{\"consentDialogState\":\"Unknown\"}");
        });
    }

private:
    std::shared_ptr<CallLog> log_;
    std::vector<std::function<void(const std::string&)>> initialized_;
};

class LocalSupport : public SupportSdk {
public:
    LocalSupport(std::shared_ptr<CallLog> log, bool readyAfterInit) : log_(std::move(log)), ready_(readyAfterInit) {}
    void Init(const std::string& appKey, const std::string& domain, const std::string& appId) override {
        log_->Record("support.Init(" + domain + ")");
        if (ready_)
            Later([this] {
                if (onInit_) onInit_();
            });
    }
    void SetOnInit(std::function<void()> cb) override {
        log_->Record("support.SetOnInit");
        onInit_ = std::move(cb);
    }
    void SetOnSessionClose(std::function<void()> cb) override {
        log_->Record("support.SetOnSessionClose");
        onClose_ = std::move(cb);
    }
    void SetOnSessionOpen(std::function<void()> cb) override {
        log_->Record("support.SetOnSessionOpen");
        onOpen_ = std::move(cb);
    }
    void UpdateUserInfo(const std::string& userId, const std::string& userName, const std::string& json) override {
        log_->Record("support.UpdateUserInfo(" + userId + ", " + userName + ", " + json + ")");
    }
    void ShowConversation(bool alwaysShowHuman) override {
        log_->Record(std::string("support.ShowConversation(") + (alwaysShowHuman ? "true" : "false") + ")");
    }

private:
    std::shared_ptr<CallLog> log_;
    bool ready_;
    std::function<void()> onInit_, onClose_, onOpen_;
};

}  // namespace

Scenario Scenario::Parse(const std::string& json) {
    rapidjson::Document d;
    d.Parse(json.c_str(), json.size());
    if (d.HasParseError() || !d.IsObject())
        throw std::runtime_error(std::string("platform scenario: ") +
                                 (d.HasParseError() ? rapidjson::GetParseError_En(d.GetParseError()) : "not an object"));
    Scenario s;
    auto str = [](const rapidjson::Value& o, const char* k, std::string def = {}) {
        auto it = o.FindMember(k);
        return it != o.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString()) : def;
    };
    auto boolean = [](const rapidjson::Value& o, const char* k, bool def) {
        auto it = o.FindMember(k);
        return it != o.MemberEnd() && it->value.IsBool() ? it->value.GetBool() : def;
    };
    if (auto it = d.FindMember("android"); it != d.MemberEnd() && it->value.IsObject()) {
        s.androidAvailable = boolean(it->value, "available", true);
        s.advertisingId = str(it->value, "advertisingId");
        if (auto t = it->value.FindMember("throwOn"); t != it->value.MemberEnd() && t->value.IsArray())
            for (auto& m : t->value.GetArray())
                if (m.IsString()) s.androidThrowOn.emplace_back(m.GetString());
    }
    if (auto it = d.FindMember("social"); it != d.MemberEnd() && it->value.IsObject())
        s.socialInitialized = boolean(it->value, "initialized", false);
    if (auto it = d.FindMember("launchNotification"); it != d.MemberEnd() && it->value.IsObject()) {
        NotificationIntent n;
        if (auto id = it->value.FindMember("id"); id != it->value.MemberEnd() && id->value.IsInt()) n.id = id->value.GetInt();
        n.channel = str(it->value, "channel");
        n.title = str(it->value, "title");
        n.text = str(it->value, "text");
        n.group = str(it->value, "group");
        s.launchNotification = n;
    }
    if (auto it = d.FindMember("push"); it != d.MemberEnd() && it->value.IsObject()) {
        if (auto c = it->value.FindMember("status"); c != it->value.MemberEnd() && c->value.IsInt())
            s.pushStatus.code = c->value.GetInt();
        s.pushStatus.name = str(it->value, "statusName", s.pushStatus.code == 0 ? "Available" : "UnavailableOther");
    }
    if (auto it = d.FindMember("support"); it != d.MemberEnd() && it->value.IsObject())
        s.supportReadyAfterInit = boolean(it->value, "readyAfterInit", true);
    return s;
}

Services MakeLocalServices(const Scenario& scenario) {
    Services s;
    s.calls = std::make_shared<CallLog>();
    s.android = std::make_unique<LocalAndroid>(s.calls, scenario);
    s.attribution = std::make_unique<LocalAttribution>(s.calls);
    s.social = std::make_unique<LocalSocial>(s.calls, scenario.socialInitialized);
    s.notifications = std::make_unique<LocalNotificationService>(s.calls, scenario.launchNotification);
    s.push = std::make_unique<LocalPush>(s.calls, scenario.pushStatus);
    s.ads = std::make_unique<LocalAds>(s.calls);
    s.support = std::make_unique<LocalSupport>(s.calls, scenario.supportReadyAfterInit);
    return s;
}

namespace {
Services& Slot() {
    static Services services = MakeLocalServices();
    return services;
}
}  // namespace

Services& Get() { return Slot(); }

void Install(Services services) { Slot() = std::move(services); }

}  // namespace platform

#pragma once
// Local stand-ins for the phone's SDKs: they record every call in the CallLog and answer as a scenario
// says. A scenario is a JSON object (all members optional; the values shown are the defaults unless
// marked "e.g."):
//   {"android": {"available": true, "advertisingIdInfo": true, "advertisingId": "", "throwOn": ["getId"],
//                "pluginAnswers": {"TestCall": ["Paid@1@ok"]}},                                   (e.g.)
//    "social": {"initialized": false, "initAfterFrames": 1, "loggedIn": false, "login": "ok" | "fail",
//               "token": "local-token", "userId": "local-user", "throwOn": ["LogAppEvent"],
//               "share": {"postId": "local-post", "cancelled": false, "error": ""}},
//    "games": {"authenticated": false, "signIn": "Success" | "InternalError" | "Canceled",
//              "serverAuthCode": "local-auth-code", "throwOn": ["Authenticate"], "answerTwice": false},
//    "shareSheet": {"result": 1, "target": "local.chat"},
//    "launchNotification": {"id": 7, "channel": "c", "title": "t", "text": "x", "group": "g"},   (e.g.)
//    "notifications": {"refuse": ["channel-id"]},                                               (e.g.)
//    "push": {"status": 0, "statusName": "Available", "token": "", "messagesFrom": []},
//    "ads": {"initializeAfterFrames": 1, "loadAfterFrames": 1, "interstitialLoads": ["ok", "fail"],
//            "rewardedLoads": ["ok"], "showFails": false, "throwOn": ["ShowRewardedAd"]},
//    "store": {"modules": ["GooglePlay", "AppleAppStore", "AmazonAppstore"], "initialize": "ok" | <reason>,
//              "initializeAfterFrames": 1, "products": [{"id": "coins", "available": true}], (e.g.)
//              "purchase": "ok" | "deferred" | <reason>, "purchases": [{"product": "coins", "afterFrames": 3}], (e.g.)
//              "redeliverAfterFrames": 30,
//              "amazonUserId": "local-amazon-user", "restoreSucceeds": true, "fetch": "ok" | <reason>},
//    "support": {"readyAfterInit": true, "initAfterFrames": 1, "unreadCounts": []}}
// Load outcome lists are used in order, the last one repeating ("ok" when empty). Reasons are the names
// of the failure reasons (platform::FailureReasonName).
//
// Callbacks the real SDKs deliver later come on a later frame through the engine's main-thread queue.
// The push SDK's continuation and token and message handlers, and every support callback, come from a
// worker thread instead, as the real ones do; the stand-in joins its workers when it is destroyed.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sdk.h"

namespace platform {

struct Scenario {
    bool androidAvailable = true;
    bool androidAdvertisingInfo = true;  // false: the look-up returns null
    std::string advertisingId;
    std::vector<std::string> androidThrowOn;  // method names that throw
    // Answers the plug-in sends, in order, a frame after each call of that method.
    std::map<std::string, std::vector<std::string>> pluginAnswers;

    bool socialInitialized = false;
    int socialInitAfterFrames = 1;
    bool socialLoggedIn = false;
    bool socialLoginSucceeds = true;
    std::string socialToken = "local-token", socialUserId = "local-user";
    std::vector<std::string> socialThrowOn;
    ShareResult socialShare{"local-post", false, "", ""};

    bool gamesAuthenticated = false;
    SignInStatus gamesSignIn = SignInStatus::Success;
    std::string gamesServerAuthCode = "local-auth-code";
    std::vector<std::string> gamesThrowOn;
    bool gamesAnswerTwice = false;  // every completion runs twice, as a faulty SDK might

    ShareSheetResult shareSheetResult = ShareSheetResult::Shared;
    std::string shareSheetTarget = "local.chat";

    std::optional<NotificationIntent> launchNotification;
    std::vector<std::string> notificationsRefuse;  // channel ids whose notifications are refused

    PushStatus pushStatus;
    std::string pushToken;                  // delivered after the dependency check, when not empty
    std::vector<std::string> pushMessagesFrom;

    int adsInitializeAfterFrames = 1;
    int adsLoadAfterFrames = 1;
    std::vector<bool> adsInterstitialLoads, adsRewardedLoads;  // true: the load succeeds
    bool adsShowFails = false;
    std::vector<std::string> adsThrowOn;

    std::vector<StoreKind> storeModules{StoreKind::GooglePlay, StoreKind::AppleAppStore, StoreKind::AmazonAppstore};
    std::optional<InitializationFailureReason> storeInitializeFails;
    int storeInitializeAfterFrames = 1;
    struct StoreProduct {
        std::string id;
        bool available = true;
    };
    std::vector<StoreProduct> storeProducts;  // besides those the host asks for
    std::optional<PurchaseFailureReason> storePurchaseFails;
    bool storePurchaseDeferred = false;  // purchases wait for approval: only the deferred listener hears
    int storeRedeliverAfterFrames = 30;  // a purchase answered Pending comes again (0: never)
    struct Arrival {
        std::string product;
        int afterFrames = 1;  // after the store has initialised
    };
    std::vector<Arrival> storePurchases;  // purchases the store delivers unasked (restored, deferred)
    std::string storeAmazonUserId = "local-amazon-user";
    bool storeRestoreSucceeds = true;
    std::optional<InitializationFailureReason> storeFetchFails;

    bool supportReadyAfterInit = true;
    int supportInitAfterFrames = 1;
    std::vector<int32_t> supportUnreadCounts;  // reported in order once polling starts

    // Throws std::runtime_error on malformed JSON or an unknown name.
    static Scenario Parse(const std::string& json);
};

// The thread a stand-in calls back from: one, made at the first work and kept, running work in the order
// given (a thread per callback made start-up wait for thread creation). Work given by work runs too;
// the thread ends when the stand-in goes, once all work has run.
class Workers {
public:
    Workers() = default;
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    void Run(std::function<void()> work);
    // Waits until all work given so far, and all work it gave, has run. Not from the worker itself.
    void JoinAll();

private:
    void Loop();
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The push SDK's stand-in, with what a test needs to play the SDK's side.
class LocalPush : public PushMessaging {
public:
    LocalPush(std::shared_ptr<CallLog> log, const Scenario& scenario);
    void AddTokenReceived(std::function<void(const std::string&)> handler) override;
    void AddMessageReceived(std::function<void(const std::string&)> handler) override;
    void CheckAndFixDependencies(std::function<void(const PushStatus&)> continuation) override;
    std::shared_ptr<PushApp> DefaultApp() override;

    // Deliver to every handler from a worker thread.
    void DeliverToken(const std::string& token);
    void DeliverMessage(const std::string& from);
    // Waits for every worker (tests).
    void Join() { workers_.JoinAll(); }

private:
    std::shared_ptr<CallLog> log_;
    Scenario s_;
    std::mutex mutex_;
    std::vector<std::function<void(const std::string&)>> tokenHandlers_, messageHandlers_;
    Workers workers_;
};

// The support SDK's stand-in; its callbacks come from worker threads.
class LocalSupport : public SupportSdk {
public:
    LocalSupport(std::shared_ptr<CallLog> log, const Scenario& scenario);
    void Init(const std::string& appKey, const std::string& domain, const std::string& appId) override;
    void SetOnInit(std::function<void()> cb) override;
    void SetOnSessionClose(std::function<void()> cb) override;
    void SetOnSessionOpen(std::function<void()> cb) override;
    void StartUnreadMessageCountPolling(std::function<void(int32_t)> cb) override;
    void UpdateUserInfo(const std::string& userId, const std::string& userName, const std::string& json) override;
    void ShowConversation(bool alwaysShowHuman) override;

    // Raise a callback from a worker thread (nothing when none is set).
    void FireInit();
    void FireUnreadCount(int32_t count);
    void FireSessionOpen();
    void FireSessionClose();
    void Join() { workers_.JoinAll(); }

private:
    void Fire(const std::function<void()>& cb);
    std::shared_ptr<CallLog> log_;
    Scenario s_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::mutex mutex_;
    std::function<void()> onInit_, onClose_, onOpen_;
    std::function<void(int32_t)> onCount_;
    Workers workers_;
};

// Fresh local services sharing one call log.
Services MakeLocalServices(const Scenario& scenario = {});

}  // namespace platform

#pragma once
// Interfaces of the phone's SDKs and of the Android bridge, as the host uses them. This host has none of
// the real ones: platform::Services holds local stand-ins (local_sdk.h) that record every call in the
// CallLog and behave as a scenario says. Main thread, unless a member says otherwise; callbacks that
// the real SDK makes on a thread of its own are marked "any thread".

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/value.h"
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
    // Where the makers' plug-in sends its answers (one text each); they come on the main thread, never
    // inside the call that asked. Replaces the receiver set before.
    virtual void SetPluginReceiver(std::function<void(const std::string& answer)> receiver) = 0;
};

// Attribution analytics ------------------------------------------------------------------------------

class AttributionSdk {
public:
    virtual ~AttributionSdk() = default;
    virtual void SetDebug(bool on) = 0;
    virtual void Init(const std::string& devKey, const std::string& appId) = 0;
    virtual void Start() = 0;
    // Accepted before Init too.
    virtual void SendEvent(const std::string& name, const std::map<std::string, std::string>& values) = 0;
    virtual void SetCustomerUserId(const std::string& id) = 0;
};

// Social SDK: activation, app events, login, sharing --------------------------------------------------

struct AccessToken {
    std::string TokenString;
    std::string UserId;
    std::vector<std::string> Permissions;
};

struct ShareResult {
    std::string PostId;
    bool Cancelled = false;
    std::string Error;
    std::string RawResult;
};

class SocialSdk {
public:
    virtual ~SocialSdk() = default;
    virtual bool IsInitialized() = 0;
    // onDone runs on the main thread once initialised (never inside this call).
    virtual void Init(std::function<void()> onDone) = 0;
    virtual void ActivateApp() = 0;
    virtual void SetAdvertiserTracking(bool on) = 0;
    // Throws std::runtime_error when the SDK refuses the event.
    virtual void LogAppEvent(const std::string& name, std::optional<float> valueToSum,
                             const engine::Value::Map& parameters) = 0;

    virtual bool IsLoggedIn() = 0;
    // The current token; null when there is none.
    virtual std::shared_ptr<AccessToken> CurrentAccessToken() = 0;
    // The completion gets the new token, or null when the login produced none (refused or cancelled).
    using LoginDone = std::function<void(std::shared_ptr<AccessToken>)>;
    virtual void LogInWithReadPermissions(const std::vector<std::string>& permissions, LoginDone done) = 0;
    virtual void LogInWithPublishPermissions(const std::vector<std::string>& permissions, LoginDone done) = 0;
    virtual void LogOut() = 0;
    using ShareDone = std::function<void(const ShareResult&)>;
    // Addresses are absolute URIs; the host checks them before it calls.
    virtual void FeedShare(const std::string& toId, const std::string& link, const std::string& linkName,
                           const std::string& linkCaption, const std::string& linkDescription,
                           const std::string& picture, const std::string& mediaSource, ShareDone done) = 0;
    virtual void ShareLink(const std::optional<std::string>& contentUrl, const std::string& contentTitle,
                           const std::string& contentDescription, const std::optional<std::string>& photoUrl,
                           ShareDone done) = 0;
};

// Games services: sign-in and the server auth code ------------------------------------------------------

enum class SignInStatus : int32_t { Success = 0, InternalError = 1, Canceled = 2 };
const char* SignInStatusName(SignInStatus status);

class GamesServices {
public:
    virtual ~GamesServices() = default;
    virtual bool IsAuthenticated() = 0;
    // Completions run on the main thread, never inside the call. The starts may throw.
    virtual void Authenticate(std::function<void(SignInStatus)> done) = 0;
    virtual void ManuallyAuthenticate(std::function<void(SignInStatus)> done) = 0;
    // The code is empty when access was refused.
    virtual void RequestServerSideAccess(bool forceRefreshToken, std::function<void(const std::string& code)> done) = 0;
};

// Native share sheet ------------------------------------------------------------------------------------

struct ShareRequest {
    std::string subject;
    std::string text;
    std::optional<std::string> filePath;
    std::optional<std::string> url;
};

// 0 unknown, 1 shared, 2 not shared.
enum class ShareSheetResult : int32_t { Unknown = 0, Shared = 1, NotShared = 2 };

class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    // The completion gets the result and the text of the app the user shared to.
    virtual void Share(const ShareRequest& request,
                       std::function<void(ShareSheetResult result, const std::string& target)> done) = 0;
};

// Local notifications -------------------------------------------------------------------------------------

struct NotificationIntent {
    int32_t id = 0;
    std::string channel, title, text, group;
};

struct NotificationChannel {
    std::string id, name, description;
    int32_t importance = 3;  // 0 none, 2 low, 3 default, 4 high
    bool canBypassDnd = false, canShowBadge = false, enableLights = false, enableVibration = false;
    std::vector<int64_t> vibrationPattern;
    int32_t lockScreenVisibility = 1;  // -1 secret, 0 private, 1 public
};

struct ScheduledNotification {
    std::string title, text, smallIcon, largeIcon, group;
    int32_t style = 0;  // 0 none, 2 big text
    int32_t number = 0;
    std::optional<int64_t> repeatIntervalMs;
    int64_t fireTimeMs = 0;  // milliseconds after the epoch
};

class LocalNotifications {
public:
    virtual ~LocalNotifications() = default;
    // The notification that launched the app, if one did.
    virtual std::optional<NotificationIntent> LastNotificationIntent() = 0;
    virtual void CancelAllNotifications() = 0;
    virtual void CancelAllDisplayedNotifications() = 0;
    virtual void CancelAllScheduledNotifications() = 0;
    // Registering an id again replaces its settings.
    virtual void RegisterChannel(const NotificationChannel& channel) = 0;
    // The id the service gives it; throws std::runtime_error when the service refuses it.
    virtual int32_t Schedule(const ScheduledNotification& notification, const std::string& channelId) = 0;
};

// Push messaging ------------------------------------------------------------------------------------------

// The push SDK's default app.
struct PushApp {
    std::string Name;
};

struct PushStatus {
    int32_t code = 0;  // 0: available
    std::string name = "Available";
};

class PushMessaging {
public:
    virtual ~PushMessaging() = default;
    // Handlers add up; each registration hears every later token or message. Any thread.
    virtual void AddTokenReceived(std::function<void(const std::string& token)> handler) = 0;
    virtual void AddMessageReceived(std::function<void(const std::string& from)> handler) = 0;
    // The continuation runs on a worker thread.
    virtual void CheckAndFixDependencies(std::function<void(const PushStatus&)> continuation) = 0;
    // The SDK's default app. Any thread.
    virtual std::shared_ptr<PushApp> DefaultApp() = 0;
};

// Ad mediation ------------------------------------------------------------------------------------------------

struct AdInfo {
    std::string AdUnitIdentifier, NetworkName, Placement;
    double Revenue = 0;
    std::string ToString() const;
};

struct AdErrorInfo {
    int32_t Code = 0;
    std::string Message;
    std::string ToString() const;
};

struct AdReward {
    std::string Label;
    int32_t Amount = 0;
};

struct SdkConfiguration {
    std::string ConsentDialogState = "Unknown";
    std::string CountryCode;
    std::string ToString() const;
};

// Events come on the main thread.
class AdMediationSdk {
public:
    virtual ~AdMediationSdk() = default;
    virtual void SetSocialDataProcessingOptions(const std::vector<std::string>& options) = 0;
    virtual void SetSdkKey(const std::string& key) = 0;
    // Without a list of ad units.
    virtual void InitializeSdk() = 0;
    virtual bool IsInitialized() = 0;

    virtual void LoadInterstitial(const std::string& unit) = 0;
    virtual bool IsInterstitialReady(const std::string& unit) = 0;
    virtual void ShowInterstitial(const std::string& unit, const std::string& placement, const std::string& customData) = 0;
    virtual void LoadRewardedAd(const std::string& unit) = 0;
    virtual bool IsRewardedAdReady(const std::string& unit) = 0;
    virtual void ShowRewardedAd(const std::string& unit, const std::string& placement, const std::string& customData) = 0;

    using InitializedHandler = std::function<void(std::shared_ptr<SdkConfiguration>)>;
    using AdInfoHandler = std::function<void(const std::string& unit, std::shared_ptr<AdInfo>)>;
    using ErrorHandler = std::function<void(const std::string& unit, std::shared_ptr<AdErrorInfo>)>;
    using DisplayFailedHandler =
        std::function<void(const std::string& unit, std::shared_ptr<AdErrorInfo>, std::shared_ptr<AdInfo>)>;
    using RewardHandler = std::function<void(const std::string& unit, const AdReward&, std::shared_ptr<AdInfo>)>;
    // Each adds a handler.
    virtual void OnSdkInitialized(InitializedHandler handler) = 0;
    virtual void OnInterstitialLoaded(AdInfoHandler handler) = 0;
    virtual void OnInterstitialLoadFailed(ErrorHandler handler) = 0;
    virtual void OnInterstitialDisplayed(AdInfoHandler handler) = 0;
    virtual void OnInterstitialClicked(AdInfoHandler handler) = 0;
    virtual void OnInterstitialHidden(AdInfoHandler handler) = 0;
    virtual void OnInterstitialDisplayFailed(DisplayFailedHandler handler) = 0;
    virtual void OnRewardedAdLoaded(AdInfoHandler handler) = 0;
    virtual void OnRewardedAdLoadFailed(ErrorHandler handler) = 0;
    virtual void OnRewardedAdDisplayed(AdInfoHandler handler) = 0;
    virtual void OnRewardedAdClicked(AdInfoHandler handler) = 0;
    virtual void OnRewardedAdRevenuePaid(AdInfoHandler handler) = 0;
    virtual void OnRewardedAdHidden(AdInfoHandler handler) = 0;
    virtual void OnRewardedAdDisplayFailed(DisplayFailedHandler handler) = 0;
    virtual void OnRewardedAdReceivedReward(RewardHandler handler) = 0;
};

// In-app purchasing ------------------------------------------------------------------------------------------

enum class StoreKind { GooglePlay, AppleAppStore, AmazonAppstore };
enum class ProductType : int32_t { Consumable = 0, NonConsumable = 1, Subscription = 2 };
enum class InitializationFailureReason : int32_t { PurchasingUnavailable = 0, NoProductsAvailable = 1, AppNotKnown = 2 };
enum class PurchaseFailureReason : int32_t {
    PurchasingUnavailable = 0,
    ExistingPurchasePending = 1,
    ProductUnavailable = 2,
    SignatureInvalid = 3,
    UserCancelled = 4,
    PaymentDeclined = 5,
    DuplicateTransaction = 6,
    Unknown = 7,
};
enum class PurchaseProcessingResult : int32_t { Complete = 0, Pending = 1 };
const char* StoreKindName(StoreKind kind);
const char* FailureReasonName(InitializationFailureReason reason);
const char* FailureReasonName(PurchaseFailureReason reason);

struct ProductDefinition {
    std::string id;
    ProductType type = ProductType::Consumable;
};

struct Product {
    ProductDefinition definition;
    bool availableToPurchase = true;
    bool hasReceipt = false;
    std::string receipt;
    std::string transactionID;
};

struct PurchaseEvent {
    std::shared_ptr<Product> purchasedProduct;
};

class StoreController {
public:
    virtual ~StoreController() = default;
    // The product with that id; null when the store does not know it.
    virtual std::shared_ptr<Product> WithId(const std::string& id) = 0;
    virtual std::vector<std::shared_ptr<Product>> All() = 0;
    // The outcome comes later through the listener.
    virtual void InitiatePurchase(std::shared_ptr<Product> product) = 0;
    virtual void ConfirmPendingPurchase(std::shared_ptr<Product> product) = 0;
    virtual void FetchAdditionalProducts(const std::vector<ProductDefinition>& products, std::function<void()> ok,
                                         std::function<void(InitializationFailureReason)> failed) = 0;
};

class AppleExtensions {
public:
    virtual ~AppleExtensions() = default;
    virtual void RestoreTransactions(std::function<void(bool success)> done) = 0;
    virtual void RegisterDeferredListener(std::function<void(std::shared_ptr<Product>)> listener) = 0;
};

class GooglePlayExtensions {
public:
    virtual ~GooglePlayExtensions() = default;
    virtual void RestoreTransactions(std::function<void(bool success)> done) = 0;
};

class AmazonExtensions {
public:
    virtual ~AmazonExtensions() = default;
    virtual std::string AmazonUserId() = 0;
};

class ExtensionProvider {
public:
    virtual ~ExtensionProvider() = default;
    virtual std::shared_ptr<AppleExtensions> Apple() = 0;
    virtual std::shared_ptr<GooglePlayExtensions> GooglePlay() = 0;
    virtual std::shared_ptr<AmazonExtensions> Amazon() = 0;
};

// Called on the main thread.
class StoreListener {
public:
    virtual ~StoreListener() = default;
    virtual void OnInitializeFailed(InitializationFailureReason reason, const std::string& message) = 0;
    virtual PurchaseProcessingResult ProcessPurchase(std::shared_ptr<PurchaseEvent> e) = 0;
    virtual void OnPurchaseFailed(std::shared_ptr<Product> item, PurchaseFailureReason reason) = 0;
    virtual void OnInitialized(std::shared_ptr<StoreController> controller, std::shared_ptr<ExtensionProvider> extensions) = 0;
};

class Purchasing {
public:
    virtual ~Purchasing() = default;
    // Whether the store's module is present in this build.
    virtual bool HasModule(StoreKind kind) = 0;
    // The service keeps the listener: the outcome comes on a later frame, and purchases keep coming.
    virtual void Initialize(std::shared_ptr<StoreListener> listener, StoreKind module,
                            const std::vector<ProductDefinition>& products) = 0;
};

// Customer support ----------------------------------------------------------------------------------------------

class SupportSdk {
public:
    virtual ~SupportSdk() = default;
    virtual void Init(const std::string& appKey, const std::string& domain, const std::string& appId) = 0;
    // Callbacks run on any thread.
    virtual void SetOnInit(std::function<void()> cb) = 0;
    virtual void SetOnSessionClose(std::function<void()> cb) = 0;
    virtual void SetOnSessionOpen(std::function<void()> cb) = 0;
    virtual void StartUnreadMessageCountPolling(std::function<void(int32_t count)> cb) = 0;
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
    std::unique_ptr<GamesServices> games;
    std::unique_ptr<ShareSheet> share;
    std::unique_ptr<LocalNotifications> notifications;
    std::unique_ptr<PushMessaging> push;
    std::unique_ptr<AdMediationSdk> ads;
    std::unique_ptr<Purchasing> store;
    std::unique_ptr<SupportSdk> support;
};

Services& Get();
// Replaces the services (tests install fresh stand-ins per test).
void Install(Services services);

}  // namespace platform

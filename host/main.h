#pragma once
// Main: the one host component. It sits on the scene object "Main" of the start scene, which is never
// unloaded; it starts the app up, owns the Lua world and the script store and serves Lua every frame.
// Main thread only, except the support SDK's flags (atomics).
//
// Its members are spread over files by concern: main.cpp (fields, start-up, address rewrite, destroy),
// main_lua.cpp (the Lua world, script store and entry script), main_services.cpp (device identifier,
// funnel reports, attribution events, SDK start-up), main_ads.cpp (the ad relay), main_store.cpp (the
// in-app purchase relay), main_notifications.cpp (the local-notification schedule), main_social.cpp and
// main_plugin.cpp (social queries, the Android plug-in), main_frame.cpp (the frame pump, pause, quit and the
// restart), main_assets.cpp (the asset service), main_scripts.cpp (script and protocol loading for Lua),
// main_version.cpp (version check and forced update), main_update.cpp (content update and pre-load
// download), main_waiters.cpp (Lua waiters), main_web.cpp (web requests, texture cache, screen capture),
// main_waiters_bind.cpp, test_log_bind.cpp, main_bind.cpp, main_relays_bind.cpp, main_services_bind.cpp and
// update_bind.cpp (what Lua sees).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/component.h"
#include "engine/content/content_system.h"
#include "engine/content/package_loader.h"
#include "engine/object.h"
#include "engine/ordered_map.h"
#include "engine/routine.h"
#include "engine/type_registry.h"
#include "engine/web/http_client.h"
#include "platform/sdk.h"
#include "script/bytes.h"
#include "script/function_ref.h"

namespace engine {
class Animator;
class AudioSource;
class SceneObject;
class Template;
class Transform;
namespace ui {
class Camera;
class Canvas;
class RichText;
}  // namespace ui
}  // namespace engine

namespace script {
class ChunkCache;
class Env;
struct WorldView;
}

namespace scriptutil {
class TimerManager;
}
namespace view {
class LuaBehaviour;
}

namespace host {

class Context;
class Main;
class TestLog;
class UpdateGame;

// Store objects of the in-app purchase relay.
class StoreController;
class StoreExtensions;
// Who the SDKs' callbacks reach: Main while it lives, nothing after (the SDKs outlive it, and some call
// from their own threads). Recursive: an SDK may call back from inside a call a handler makes.
struct SdkCallbackTarget {
    std::recursive_mutex mutex;
    Main* main = nullptr;
};

// Main is also the purchasing service's store listener (main_store.cpp).
class Main : public engine::Component, public platform::StoreListener {
    ENGINE_TYPE(Main, engine::Component)
public:
    static constexpr const char* kObjectName = "Main";
    static constexpr const char* kUpdatePackage = "UpdateRes";
    // The wait before a failed start-up request (a template, the update check, the download size) is made again.
    static constexpr float kStartupRetrySeconds = 1;
    static constexpr const char* kScriptLabel = "SuperRes";
    static constexpr const char* kUiRootKey = "Assets/Games/PreDownLoad/CommonRes/UIRootPrefab/UIRoot.prefab";
    static constexpr const char* kEntryScriptKey = "Assets/Games/PreDownLoad/SuperRes/Lua/EntryPoint.lua";
    static constexpr const char* kPluginClass = "com.brevont.myplugin.MyPluginClass";

    Main();
    ~Main() override;

    // The host object of the running app (the component on the object named "Main"), or nullptr.
    static Main* Find();

    // How start-up went, for the executable's exit status (no Lua surface).
    struct StartupOutcome {
        bool entryRan = false;      // the entry script ran to its end at least once
        bool entryRaised = false;   // a run of the entry script raised
        bool forcedUpdate = false;  // the version check asked for a store update
    };
    const StartupOutcome& startupOutcome() const { return startupOutcome_; }
    // Compiled scripts kept across starts in the persistent data folder (null before the first world).
    script::ChunkCache* chunkCache() const { return chunkCache_.get(); }

    // Fields, in declaration order. "scene": set by the start scene, never assigned by the code.
    bool IsLoading = true;
    bool IsFirstLoading = true;
    engine::Handle<engine::SceneObject> UIRoot;
    engine::Handle<engine::SceneObject> DownGame;             // scene
    engine::Handle<engine::ui::RichText> DownGameText;            // scene
    engine::Handle<engine::Transform> BackGroundParent;       // scene
    engine::Handle<engine::Transform> ResourcesUpdateParent;  // scene
    std::shared_ptr<engine::OrderedMap<std::string, float>> CutDownTime =
        std::make_shared<engine::OrderedMap<std::string, float>>();
    std::string MinimumVersion;
    std::string AppDownLoadAddress;
    std::string AppNotificationsAddress;
    engine::content::AsyncHandle<engine::Template*> BackGroundHandle;
    engine::content::AsyncHandle<engine::Template*> ResourcesUpdateHandle;
    engine::Handle<UpdateGame> ResourcesUpdate;
    engine::Handle<TestLog> UILog;                          // scene
    int32_t IsShowLog = 0;
    engine::Handle<view::LuaBehaviour> AllUIBehaviour;      // scene
    engine::Handle<engine::AudioSource> UIAudio;            // scene
    engine::Handle<engine::AudioSource> UIEffectAudio;      // scene
    engine::Handle<engine::ui::Camera> UICamera;                // scene
    engine::Handle<engine::ui::Canvas> Canvas;                  // scene
    engine::Handle<scriptutil::TimerManager> Timer;         // scene
    std::string devKey, appID;                              // settings
    std::atomic<bool> OnAIHelpSessionClose{false}, OnAIHelpSessionOpen{false};
    std::optional<platform::JavaHandle> pluginObject;
    // LuaState: see below (public read, private write).
    std::unordered_map<std::string, script::Bytes> _luas;  // hashed: thousands of keys share a long prefix
    engine::OrderedMap<int64_t, engine::content::OperationHandle> _loadHandle;
    engine::OrderedMap<int32_t, std::vector<script::LuaFunctionRef>> MainLuaCallBack;
    std::shared_ptr<platform::StoreController> m_controller;
    std::shared_ptr<platform::AppleExtensions> Apple_extensions;
    std::shared_ptr<platform::GooglePlayExtensions> GooglePlay_extensions;
    std::shared_ptr<platform::AmazonExtensions> Amazon_extensions;
    std::shared_ptr<engine::content::PackageUpdate> updateBundleDataInfo;
    std::string AssetsUrl;  // the content host's base address, ending in a slash
    float AIHelpCountTime = 0;
    float AIHelpCountAllTime = 60;
    engine::OrderedMap<std::string, int32_t> AllAssetsBundle;
    bool ReStart = false;
    script::LuaFunctionRef _setDeltaTime;  // SetDeltaTime(float)
    std::vector<script::LuaFunctionRef> _updateLuaFunc;
    int32_t InterstitialretryAttempt = 0, RewardedretryAttempt = 0;
    std::optional<platform::NotificationIntent> AndroidreceivedNotification;
    int32_t _loadTotalCount = 0;

    static std::string RewardedAdUnitId, InterstitialAdUnitId;  // settings

    // The current Lua world; none before the first Init and during a restart.
    script::Env* LuaState() const { return luaState_.get(); }
    const std::shared_ptr<script::Env>& SharedLuaState() const { return luaState_; }
    // What Lua sees of the current world (Main.LuaState): one object per world that does not keep it
    // alive, so a world that holds it can still be closed.
    using WorldView = script::WorldView;
    const std::shared_ptr<WorldView>& LuaStateView() const { return luaStateView_; }

    // Start-up ------------------------------------------------------------------------------------
    // The update screen, then the version check. Nothing awaits it.
    engine::Routine InitializePackage();
    // The content address rewrite, installed into the content system at start-up.
    std::string InternalIdTransformFunc(const engine::content::ResourceLocation& location) const;

    // Version check and forced update ------------------------------------------------------------
    static constexpr const char* kVersionFile = "MinimumVersion.txt";
    // A version file request that receives no byte for this long fails like a network error.
    static constexpr float kVersionStallSeconds = 60;
    // An invalid version file is asked for again after this long.
    static constexpr float kVersionRetrySeconds = 5;
    // Starts one run of the version check: it reads AssetsUrl + "MinimumVersion.txt" (over HTTP, or from
    // the folder when AssetsUrl is a folder path) and shows the forced-update panel or calls CheckDownLoad.
    engine::RoutineHandle GetMinimumVersion();
    // The forced-update panel's buttons: open the store address, quit.
    void DownGameConfirmButton();
    void DownGameCancelButton();

    // Content update and pre-load download ---------------------------------------------------------
    static constexpr const char* kPreloadLabel = "PreDownLoad";
    using SizeCallback = std::function<void(int64_t)>;
    using DownloadCallback = std::function<void(const engine::content::OperationHandle&)>;
    // Content initialisation, catalog check and update, then StartDownLoad.
    void CheckDownLoad();
    // The pre-load download's size, the download when one is needed (repeated 1 s after a failure), then
    // UpdateEnd.
    void StartDownLoad();
    // Bytes the labels still need: CScallback, then the Lua callback (when a world exists), with 0 when the
    // size query failed.
    void GetDownloadSize(std::vector<std::string> Label, script::LuaFunctionRef callback, SizeCallback CScallback);
    // Downloads what the labels need: the start callbacks run before the call returns, the end callbacks
    // once with the finished handle, whatever the outcome.
    void DownloadPackage(std::vector<std::string> Label, script::LuaFunctionRef Downloadcallback,
                         script::LuaFunctionRef DownloadEndcallback, DownloadCallback CScallback,
                         DownloadCallback CSEndcallback, int32_t Priority);
    // Ends the update phase and starts Init.
    void UpdateEnd();

    // Lua world, script store and entry script -----------------------------------------------------
    engine::RoutineHandle Init();
    // The script locations of a label's answer: the first DataAsset location of each id, in order.
    static std::vector<engine::content::LocationPtr> ChooseScriptLocations(
        const std::vector<engine::content::LocationPtr>& answer);
    void LoadLua(script::Bytes bytes, const std::string& path);
    bool ExistLua(const std::string& path) const;
    // The stored script's text, or nothing when the path is not stored.
    std::optional<std::string_view> StoredLua(const std::string& path) const;
    // Runs the stored script; false (nothing run) when the path is not stored. A Lua error comes back as
    // script::Error. Results are left to the binding, which calls RunStored itself.
    bool DoLua(const std::string& path);

    // Asset loading service ----------------------------------------------------------------------
    // Loads by key: each returns the id its handle is registered under in _loadHandle. The function gets
    // (result, id) on success, (nil, id) on failure; nothing is called while no Lua world exists (the
    // handle stays) or when the function is nil. The handle stays registered until ReleaseLoadHandle.
    int64_t LoadAudio(const std::string& key, script::LuaFunctionRef function);
    int64_t LoadAtlas(const std::string& key, script::LuaFunctionRef function);
    int64_t LoadSpriteAsset(const std::string& key, script::LuaFunctionRef function);
    int64_t LoadSprite(const std::string& key, script::LuaFunctionRef function);
    int64_t LoadAllSprites(const std::string& key, script::LuaFunctionRef function);
    int64_t LoadObject(const std::string& key, script::LuaFunctionRef function);
    int64_t LoadObjectArray(const std::string& key, script::LuaFunctionRef function);
    // Every clip of the label, failing as a whole; on success the function gets a one-element array
    // whose element 0 is the array of clips, then the id.
    int64_t LoadAudioFromLabel(const std::string& label, script::LuaFunctionRef function);
    // Only the label's locations; the function is called with no arguments either way.
    int64_t LoadAssetFromLabel(const std::string& label, script::LuaFunctionRef function);
    // A tracked instance under parent (local placement), not registered; the function gets the instance,
    // or no arguments on failure.
    void Instantiate(const std::string& key, engine::Transform* parent, script::LuaFunctionRef function);
    void ReleaseInstance(engine::SceneObject* instance);
    // The engine's unload of one asset, then (still inside the call) the function with no arguments.
    void UnloadAsset(engine::Object* asset, script::LuaFunctionRef function);
    // The function gets the pass's done flag when the engine's pass over unused assets ends.
    void UnloadUnusedAssets(script::LuaFunctionRef function);
    // Updates every catalog that has an update; the function gets true on success, else false; the
    // update's handle is released in every case.
    void UpdateCatLog(script::LuaFunctionRef function);
    // Releases and unregisters the handle under id; nothing when the id is unknown or its handle is no
    // longer valid (the entry then stays).
    void ReleaseLoadHandle(int64_t id);
    // Releases every registered handle that is still valid, in order, then empties the registry.
    void ReleaseLoadHandle();

    // Script and protocol loading ------------------------------------------------------------------
    // The DataAsset at key into the script store under key (only while a Lua world exists); the function
    // gets the key and whether it was stored. The load's handle is released in every case.
    void LoadLuaFromKey(const std::string& key, script::LuaFunctionRef function);
    // Every DataAsset of the label into the store (a routine on Main); once all have completed, the
    // function gets true when every load succeeded.
    void LoadLuaFromLabel(const std::string& label, script::LuaFunctionRef function);
    // Every DataAsset of the label as one list, failing as a whole; on success the function gets the
    // array of assets, which stay loaded only during the call. Nothing is called on failure.
    void LoadProtoFromLabel(const std::string& label, script::LuaFunctionRef function);

    // Lua waiters (main_waiters.cpp) ----------------------------------------------------------------
    // Each function is called with no arguments at most once, then released. Waiters on one animator or
    // audio source share the list under its hash code: the first routine whose condition holds calls the
    // whole list. A missing or destroyed object registers nothing.
    // After Time seconds of game time (a later frame, also for 0, negative or NaN), when a world exists.
    void CSCoroutine(float Time, script::LuaFunctionRef function);
    // Plays the state on layer 0 from normalizedTime, then waits like CkeckAniEnd.
    void PlayAni(engine::Animator* animator, const std::string& name, script::LuaFunctionRef function,
                 float normalizedTime, float Uppropgress, float Downpropgress);
    // Until layer 0 is in the state with its normalized time at least Uppropgress (0: never) or at most
    // Downpropgress (1: never).
    void CkeckAniEnd(engine::Animator* animator, const std::string& name, script::LuaFunctionRef function,
                     float Uppropgress, float Downpropgress);
    // Set the parameter, then wait until layer 0 is in another clip than before, at normalized time 0.99.
    void SetAniTrigger(engine::Animator* animator, const std::string& name, script::LuaFunctionRef function);
    void SetAniBool(engine::Animator* animator, const std::string& name, bool state, script::LuaFunctionRef function);
    void SetAniFloat(engine::Animator* animator, const std::string& name, float num, script::LuaFunctionRef function);
    // An error setting the value is logged, and the wait goes on.
    void SetAniInteger(engine::Animator* animator, const std::string& name, int32_t num, script::LuaFunctionRef function);
    // Until the source is not playing; key and effectid are not used.
    void CkeckAudioEnd(engine::AudioSource* source, const std::string& key, int64_t effectid,
                       script::LuaFunctionRef function);
    // Release the functions under one key, or under every key, uncalled.
    void RemoveMainLuaCallBack(int32_t ID);
    void RemoveAllMainLuaCallBack();

    // Web requests, texture cache and screen capture (main_web.cpp) --------------------------------
    // The function gets 0 and the body (usable during the call only) on success, 1 on failure (a
    // connection error or a status of 400 or more, whose text is logged). GetWebRequest, PostWebRequest
    // and GetWebTexture wait under the URL's hash: the first request of that URL to complete serves all.
    void GetWebRequest(const std::string& url, script::LuaFunctionRef function);
    void GetWebRequest2(const std::string& url, script::LuaFunctionRef function);
    // Success passes 0 alone.
    void PostWebRequest(const std::string& url, engine::web::WebForm form, script::LuaFunctionRef function);
    // The picture as a sprite (owned by Lua); a failure calls nothing. With Save the picture is kept as
    // "<hash>.png" and "<hash>Size" in the persistent data folder, and a valid entry is handed out instead
    // of later downloads.
    void GetWebTexture(const std::string& url, script::LuaFunctionRef function, bool Save);
    // The screen as "<ScreenName>.png" in the persistent data folder; returns the file's path. A name with
    // a path separator, "..", or a NUL byte is refused (std::invalid_argument).
    std::string CapruerScreen(const std::string& ScreenName);

    // The log console's ten-tap toggle, with Main's own tap counter IsShowLog.
    void ShowLog();

    // Services of the phone -----------------------------------------------------------------------
    std::string GetDeviceID();
    engine::Routine TrackBreakPoint(std::string type, std::string rid, std::string desc, std::string eventId,
                                    std::string moduleId, std::string childDescInfo);
    engine::Routine LoadingTime();
    engine::Routine SDKInit();
    // The attribution event of start-up: one value, the name mapped to "1".
    void SendAttributionEvent(const std::string& name);

    // Analytics events: each starts a routine that sends at once and ends a frame later.
    void SendAFEventValues(const std::string& EventName, const std::map<std::string, std::string>& EventValues);
    // The same with "af_" put in front of the name.
    void SendAnalyticsEventValues(const std::string& EventName, const std::map<std::string, std::string>& EventValues);
    // At once, without a routine.
    void SendAppsFlyerUserID(const std::string& UserID);
    // Sent only while the social SDK is initialised; no number to sum passes none, not zero.
    void SendFBEventValues(const std::string& EventName, const engine::Value::Map& EventValues,
                           std::optional<float> valueToSum);
    engine::Routine _SendAFEventValues(std::string EventName, std::map<std::string, std::string> AnalyticsEventValues);
    engine::Routine _SendFBEventValues(std::string EventName, engine::Value::Map FBAnalyticsEventValues,
                                       std::optional<float> valueToSum);

    // Handlers of the ad SDK's events, registered by the SDK start-up: each logs its name followed by
    // the text form of its payload.
    void OnSdkInitializedEvent(std::shared_ptr<platform::SdkConfiguration> configuration);
    void OnInterstitialLoadedEvent(const std::string& adUnitId, std::shared_ptr<platform::AdInfo> adInfo);
    void OnInterstitialLoadFailedEvent(const std::string& adUnitId, std::shared_ptr<platform::AdErrorInfo> errorInfo);
    void OnInterstitialDisplayedEvent(const std::string& adUnitId, std::shared_ptr<platform::AdInfo> adInfo);
    void OnInterstitialClickedEvent(const std::string& adUnitId, std::shared_ptr<platform::AdInfo> adInfo);
    void OnInterstitialHiddenEvent(const std::string& adUnitId, std::shared_ptr<platform::AdInfo> adInfo);
    void OnInterstitialAdFailedToDisplayEvent(const std::string& adUnitId, std::shared_ptr<platform::AdErrorInfo> errorInfo,
                                              std::shared_ptr<platform::AdInfo> adInfo);
    void OnRewardedAdLoadedEvent(const std::string& adUnitId, std::shared_ptr<platform::AdInfo> adInfo);
    void OnRewardedAdLoadFailedEvent(const std::string& adUnitId, std::shared_ptr<platform::AdErrorInfo> errorInfo);
    void OnRewardedAdDisplayedEvent(const std::string& adUnitId, std::shared_ptr<platform::AdInfo> adInfo);
    void OnRewardedAdClickedEvent(const std::string& adUnitId, std::shared_ptr<platform::AdInfo> adInfo);
    void OnRewardedAdRevenuePaidEvent(const std::string& adUnitId, std::shared_ptr<platform::AdInfo> adInfo);
    void OnRewardedAdHiddenEvent(const std::string& adUnitId, std::shared_ptr<platform::AdInfo> adInfo);
    void OnRewardedAdFailedToDisplayEvent(const std::string& adUnitId, std::shared_ptr<platform::AdErrorInfo> errorInfo,
                                          std::shared_ptr<platform::AdInfo> adInfo);
    void OnRewardedAdReceivedRewardEvent(const std::string& adUnitId, const platform::AdReward& reward,
                                         std::shared_ptr<platform::AdInfo> adInfo);

    // Ad mediation relay: what Lua asks of the two ad units. Each returns false while the SDK is not
    // initialised, and when the SDK throws (logged).
    // Loads the interstitial when none is ready; false on every path.
    bool RequestInterstitialAd();
    bool ShowInterstitialAd(const std::string& placement, const std::string& customData);
    bool IsInterstitialReady();
    // True exactly when it starts a load.
    bool RequestRewardedVideo();
    bool ShowRewardedVideo(const std::string& placement, const std::string& customData);
    bool HasRewardedVideo();

    // In-app purchase relay ------------------------------------------------------------------------
    // The store's products: id to type (0 consumable, 1 non-consumable, 2 subscription). Nothing while a
    // controller is held; the store comes up a frame later at the earliest.
    void InitUnityInAPPPurchasing(const std::map<std::string, int32_t>& ProductList);
    bool IsInitialized() const { return static_cast<bool>(m_controller); }
    // payload is not used.
    void BuyProductByID(const std::string& productId, const std::string& payload);
    // Raises an error for a product the store does not know.
    void ConfirmPendingPurchase(const std::string& productId);
    void RestorePurchases();
    // Raises an error without a store controller.
    void FetchAdditionalProducts(const std::string& Id, int32_t type);
    // The store listener. ProcessPurchase answers Pending when no world heard the purchase, so that the
    // store delivers it again; a Lua error raised by the handler leaves the call.
    void OnInitializeFailed(platform::InitializationFailureReason error, const std::string& message) override;
    platform::PurchaseProcessingResult ProcessPurchase(std::shared_ptr<platform::PurchaseEvent> e) override;
    void OnPurchaseFailed(std::shared_ptr<platform::Product> item, platform::PurchaseFailureReason r) override;
    void OnInitialized(std::shared_ptr<platform::StoreController> controller,
                       std::shared_ptr<platform::ExtensionProvider> extensions) override;
    // The service never calls this one; Lua can.
    void OnInitializeFailed(platform::InitializationFailureReason error);

    // Callbacks of the support SDK (its threads): they write atomics, or hand over to the main thread.
    void AIHelp_onAIHelpInit();
    void AIHelp_StartUnreadMessageCountPolling(int32_t msgCount);
    void AIHelp_OnAIHelpSessionClose();
    void AIHelp_OnAIHelpSessionOpen();

    // Social queries (main_social.cpp). The token's text; raises an error when there is no current token.
    bool FBIsLoggedIn();
    std::string GetFacebookCurrentAccessToken();
    // Placeholders: nothing is done, lf is neither called nor released.
    void LoginApple(script::LuaFunctionRef lf);
    void GetIDFA();

    // The makers' Android plug-in (main_plugin.cpp). Each call logs, then passes OrderInfo to the plug-in's
    // method of the same name; without the plug-in it raises an error and nothing reaches the plug-in.
    void TestCall(const std::string& OrderInfo);
    void GetBangsInfo(const std::string& OrderInfo);
    // An answer of the plug-in: sent to Lua as the event named by its first "@" field, with every field
    // as the payload (a list). Logged and dropped while no Lua world exists.
    void PluginCallBack(const std::string& text);

    // The funnel-report description: device identifier, "#", app version.
    std::string ReportDescription();

    // For the binding and the frame pump.
    void AddUpdate(script::LuaFunctionRef lf);
    Context& context() const { return *context_; }

protected:
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    // Version check and content update.
    engine::Routine MinimumVersionRun();
    void PrepareUpdateScreen();
    void OnPreloadSize(int64_t size);
    engine::Routine StartDownLoadLater();
    // The notification schedule (main_notifications.cpp), started by the version check when its entry asks
    // for it: fetch the list at AppNotificationsAddress, cancel every notification scheduled before, then
    // schedule one entry per frame. A failed fetch tries again after a wait, reading the address again.
    static constexpr double kNotificationsTimeoutSeconds = 10;
    static constexpr float kNotificationsRetrySeconds = 60;
    engine::Routine GetAllNotifications();

    void InstallFailureLoggers();
    void StartUp();
    engine::Routine InitRoutine();
    void OnUiRootReady(const engine::content::AsyncHandle<engine::SceneObject*>& handle);
    void PublishGlobals();
    void InstallStoreSearcher();
    // After the entry script: the world's newly compiled scripts into the chunk cache, a share per frame
    // (a first start with thousands of scripts would otherwise stall one frame), then the file is written.
    static constexpr size_t kChunksDumpedPerFrame = 500;
    engine::Routine SaveCompiledScripts(std::weak_ptr<script::Env> world);
    // Asset loading service.
    enum class LoadReply { ResultAndId, WrappedResultAndId, Nothing };
    int64_t RegisterLoad(const engine::content::OperationHandle& load, script::LuaFunctionRef function, LoadReply reply);
    // Script and protocol loading.
    engine::Routine LoadLuaFromLabelRoutine(std::string label, script::LuaFunctionRef function);
    // Lua waiters and web requests.
    void AddWaiter(int32_t key, script::LuaFunctionRef function);
    engine::Routine WaiterRoutine(int32_t key, engine::Handle<engine::Object> target, std::function<bool()> condition);
    engine::Routine DelayRoutine(float seconds, script::LuaFunctionRef function);
    static bool ClipWaitPossible(engine::Animator* animator);
    void WaitForClipChange(engine::Animator* animator, std::string startClip, script::LuaFunctionRef function);
    engine::Routine RequestRoutine(int32_t key, engine::web::HttpRequest request, bool passBody);
    engine::Routine OwnRequestRoutine(engine::web::HttpRequest request, script::LuaFunctionRef function);
    engine::Routine TextureRoutine(int32_t key, std::string url, engine::web::HttpRequest request, bool save);

    // The ad relay: loads of the two units, also called by name after a delay.
    void LoadInterstitial();
    void LoadRewardedAd();
    // Calls the method of that name after seconds of game time. Calls stack; none is cancelled.
    void Invoke(const std::string& methodName, float seconds);
    engine::Routine InvokeLater(std::string methodName, float seconds);
    // Algorithm of a failed load: the next try after 2^min(6, n) s, n the failures in a row.
    void RetryLoad(int32_t& attempts, const char* method);
    void CallPlugin(const char* method, const std::string& OrderInfo);
    // The store relay.
    engine::Routine InitializePurchasing(platform::StoreKind module, std::vector<platform::ProductDefinition> products);
    void OnDeferred(std::shared_ptr<platform::Product> item);
    // What the purchasing service holds as its listener: it reaches Main while Main lives.
    std::shared_ptr<platform::StoreListener> storeListener_;

    // Three seconds after the support SDK is ready, the update screen's Contact-us button comes on.
    engine::Routine InitCanShowAIHelp();
    // f(main) on the calling thread while Main lives; nothing after.
    template <typename... A>
    std::function<void(A...)> ForSdk(void (Main::*handler)(A...));

    Context* context_;
    std::shared_ptr<SdkCallbackTarget> sdkTarget_ = std::make_shared<SdkCallbackTarget>();
    std::shared_ptr<script::Env> luaState_;
    std::shared_ptr<script::ChunkCache> chunkCache_;  // outlives worlds: a restart finds what the last start compiled
    std::shared_ptr<WorldView> luaStateView_;
    engine::RoutineHandle initRoutine_;
    int unhandledToken_ = 0;
    int taskHandlerToken_ = 0;

    // Frame pump, pause, quit and restart ---------------------------------------------------------
public:
    // The frame update: countdowns, the package loader, the frame time and the update functions, the
    // support SDK's news, then a requested restart. A Lua error ends it where it is raised.
    void Update() override;
    // Heartbeats off while paused; on resume the social SDK is activated; then Lua is told.
    void OnApplicationPause(bool paused) override;
    void OnApplicationQuit() override;

private:
    StartupOutcome startupOutcome_;
    void CountDown(float dt);
    void ForwardSupportNews(float dt);
    // Lets go of the Lua world and everything the host holds of it, then starts up again from the
    // version check.
    void Restart();
    // What a restart lets go of: every Lua function the host holds, the world, the UI root and the load
    // handles. Also done by an Init over a live world.
    void ReleaseWorld();
};

}  // namespace host

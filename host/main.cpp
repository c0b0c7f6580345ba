/*
 * Brings the app up and takes it down again. The constructor binds to the current Context and
 * reads its settings, Awake installs the failure loggers, and Start launches several independent
 * routines, ending with InitializePackage. That task loads the background and the update screen,
 * starts the version check, then looks for a newer update package. The loggers and the address
 * rewrite must be in place before package work begins. OnDestroy cuts off SDK callbacks first,
 * then closes the Lua world, and removes the loggers last.
 */
#include "host/main.h"

#include <stdexcept>

#include "engine/content/template.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/media/audio_source.h"
#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/ui/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/text.h"
#include "host/bundle_table.h"
#include "host/context.h"
#include "host/test_log.h"
#include "host/update_game.h"
#include "script/env.h"
#include "scriptutil/timer_manager.h"
#include "scriptutil/util.h"
#include "sockets/lua/main_thread.h"
#include "view/lua_behaviour.h"

namespace host {

using engine::content::AsyncOperationStatus;

ENGINE_DEFINE_TYPE(Main, "Main", [](engine::TypeBuilder<Main>& t) {
    t.Field("IsLoading", &Main::IsLoading)
        .Field("IsFirstLoading", &Main::IsFirstLoading)
        .Field("UIRoot", &Main::UIRoot)
        .Field("DownGame", &Main::DownGame)
        .Field("DownGameText", &Main::DownGameText)
        .Field("BackGroundParent", &Main::BackGroundParent)
        .Field("ResourcesUpdateParent", &Main::ResourcesUpdateParent)
        .Field("MinimumVersion", &Main::MinimumVersion)
        .Field("AppDownLoadAddress", &Main::AppDownLoadAddress)
        .Field("AppNotificationsAddress", &Main::AppNotificationsAddress)
        .Field("ResourcesUpdate", &Main::ResourcesUpdate)
        .Field("UILog", &Main::UILog)
        .Field("AllUIBehaviour", &Main::AllUIBehaviour)
        .Field("UIAudio", &Main::UIAudio)
        .Field("UIEffectAudio", &Main::UIEffectAudio)
        .Field("UICamera", &Main::UICamera)
        .Field("Canvas", &Main::Canvas)
        .Field("Timer", &Main::Timer)
        .Field("AssetsUrl", &Main::AssetsUrl)
        .Field("AIHelpCountTime", &Main::AIHelpCountTime)
        .Field("AIHelpCountAllTime", &Main::AIHelpCountAllTime)
        .Field("ReStart", &Main::ReStart);
    // For the forced-update panel's buttons.
    t.Method("DownGameConfirmButton", &Main::DownGameConfirmButton)
        .Method("DownGameCancelButton", &Main::DownGameCancelButton);
})

std::string Main::RewardedAdUnitId;
std::string Main::InterstitialAdUnitId;

namespace {

// The number AppVest picks the variant: with 3, "BackGround" becomes
// ".../UpdatePrefab/BackGround3.prefab".
std::string TemplateKey(const char* name) {
    return std::string("Assets/Games/PreDownLoad/UpdateRes/UpdatePrefab/") + name +
           std::to_string(scriptutil::Util::AppVest) + ".prefab";
}

// Loads a template of the update package and instantiates it under parent (local placement).
engine::SceneObject* Place(const engine::content::AsyncHandle<engine::Template*>& handle, engine::Transform* parent) {
    engine::Template* tpl = handle.Result();
    // The callers in InitializePackage loop until the result is non-null, so this throw guards
    // against a caller that does not.
    if (!tpl) throw std::runtime_error(handle.description() + " failed: " + handle.OperationException());
    return tpl->Instantiate(parent, false);
}

void LogRetry(const std::string& what, const std::string& error) {
    engine::LogError("InitializePackage: {} failed: {}; trying again in {} s", what, error,
                     static_cast<int>(Main::kStartupRetrySeconds));
}

}  // namespace

Main::Main() : context_(Context::Current()) {
    // Other methods dereference context_ without checking it, so construction stops here when no
    // Context is alive.
    if (!context_) throw std::logic_error("Main needs a host::Context");
    const auto& settings = context_->settings();
    devKey = settings.GetString("sdk.attribution.devKey");
    appID = settings.GetString("sdk.attribution.appID");
    RewardedAdUnitId = settings.GetString("sdk.ads.rewardedAdUnitId");
    InterstitialAdUnitId = settings.GetString("sdk.ads.interstitialAdUnitId");
    AssetsUrl = context_->addresses().contentHost;
    sdkTarget_->main = this;
}

Main::~Main() {
    // A callback that holds the mutex on another thread finishes first; one that takes it
    // afterwards finds null. OnDestroy does the same, and repeating it covers a Main destroyed
    // without that call.
    std::lock_guard lock(sdkTarget_->mutex);
    sdkTarget_->main = nullptr;
}

Main* Main::Find() {
    // No engine, no object of that name, or no Main on the object: each gives nullptr, so callers
    // must check.
    auto* engine = engine::Engine::TryCurrent();
    if (!engine) return nullptr;
    auto* object = engine->Find(kObjectName);
    return object ? object->GetComponent<Main>() : nullptr;
}

void Main::Awake() { InstallFailureLoggers(); }

void Main::Start() { StartUp(); }

// Failures nobody caught, and failures of the package loader's tasks, go to the loader's error log.
void Main::InstallFailureLoggers() {
    auto& packages = context_->packages();
    // The handlers capture the loader by reference, not this, so the loader must outlive both
    // registrations. OnDestroy ends them by the tokens kept here.
    unhandledToken_ = engine::AddUnhandledExceptionHandler([&packages](const std::string& text) { packages.LogError(text); });
    taskHandlerToken_ = packages.AddTaskExceptionHandler([&packages](const std::string& text) { packages.LogError(text); });
}

// Start-up reports, the opening notification, the built-in bundle list, the first-open event, the address
// rewrite, the SDKs and the plugin, then the update screen's task. Runs to its end without waiting.
void Main::StartUp() {
    auto& engine = context_->engine();
    auto& app = engine.application();
    auto& services = platform::Get();

    std::string description = ReportDescription();
    StartRoutine(TrackBreakPoint("62000", "", description, "", "", ""));
    StartRoutine(LoadingTime());
    app.SetScreenNeverSleeps(true);

    // A platform without a notification service is treated like a start without a notification.
    AndroidreceivedNotification = services.notifications ? services.notifications->LastNotificationIntent() : std::nullopt;
    if (AndroidreceivedNotification) {
        const auto& n = *AndroidreceivedNotification;
        std::string text = "Notification received : " + std::to_string(n.id) + "\n" + "\n Notification received: " +
                           "\n .Channel: " + n.channel + "\n .Title: " + n.title + "\n .Text: " + n.text +
                           "\n .Group: " + n.group;
        engine::LogInfo("openappNotification{}", text);
        StartRoutine(TrackBreakPoint("44000", "", ReportDescription(), "", "", text));
    } else {
        engine::LogInfo("No notifications received.");
    }

    // When the resource is missing or unreadable the table stays empty, and
    // InternalIdTransformFunc then sends no bundle to the app folder.
    if (auto text = app.LoadTextResource("AllAssetsBundle")) {
        engine::LogInfo("{}", *text);
        if (auto table = ParseBundleTable(*text))
            AllAssetsBundle = *std::move(table);
        else
            engine::LogError("AllAssetsBundle is not a JSON object; every bundle comes from the content host");
    }

    auto& prefs = engine.preferences();
    if (!prefs.HasKey("Frist_open")) {
        // The flag is saved before the event goes out, so a crash in between loses the event
        // instead of sending it again at the next start. The key's spelling is stored on devices:
        // changing it would make existing installs count as first opens.
        prefs.SetInt("Frist_open", 1);
        prefs.Save();
        SendAttributionEvent("af_Frist_open");
    }
    SendAttributionEvent("af_Open");

    // Installed before InitializePackage starts, so its first template addresses already pass
    // through the rewrite.
    context_->content().SetInternalIdTransform(
        [this](const engine::content::ResourceLocation& location) { return InternalIdTransformFunc(location); });
    app.SetTargetFrameRate(60);
    // AssetsUrl is settled here once, while the rewrite reads IsSelectSever at each call.
    if (scriptutil::Util::IsSelectSever) AssetsUrl = context_->addresses().testContentHost;

    StartRoutine(SDKInit());

    if (services.android) {
        try {
            // An exception here leaves pluginObject empty and start-up goes on.
            pluginObject = services.android->CallStaticObject(kPluginClass, "GetInstance", {});
        } catch (const std::exception& e) {
            engine::LogError("GetInstance {}: {}", kPluginClass, e.what());
        }
    }
    SendAttributionEvent("af_new Open");

    context_->packages().RunTask(InitializePackage(), this);
}

// Each await resumes on the main thread; an exception ends the task and reaches the loader's handler.
engine::Routine Main::InitializePackage() {
    auto& packages = context_->packages();
    packages.SetDefaultPackage(kUpdatePackage);
    auto init = packages.InitializePackage(kUpdatePackage);
    co_await engine::WaitFor(init);

    // Start-up cannot go on without these templates: a request that fails (a status 500, a dropped
    // connection) is made again a second later, as the pre-load download is.
    for (;;) {
        BackGroundHandle = packages.LoadTemplate(TemplateKey("BackGround"));
        co_await engine::WaitFor(BackGroundHandle);
        if (BackGroundHandle.Result()) break;
        LogRetry(BackGroundHandle.description(), BackGroundHandle.OperationException());
        // The failed handle is released before the next round overwrites the member, so repeated
        // failures do not pile up handles. The one that succeeds stays in the member.
        BackGroundHandle.Release();
        co_await engine::WaitSeconds(kStartupRetrySeconds);
    }
    Place(BackGroundHandle, BackGroundParent.get());

    for (;;) {
        ResourcesUpdateHandle = packages.LoadTemplate(TemplateKey("ResourcesUpdate"));
        co_await engine::WaitFor(ResourcesUpdateHandle);
        if (ResourcesUpdateHandle.Result()) break;
        LogRetry(ResourcesUpdateHandle.description(), ResourcesUpdateHandle.OperationException());
        ResourcesUpdateHandle.Release();
        co_await engine::WaitSeconds(kStartupRetrySeconds);
    }
    engine::SceneObject* screen = Place(ResourcesUpdateHandle, ResourcesUpdateParent.get());
    auto* update = screen->GetComponent<UpdateGame>();
    // Unlike a failed load, this is not retried: the exception ends the task.
    if (!update) throw std::runtime_error("the update screen's template has no UpdateGame component");
    ResourcesUpdate = engine::Handle<UpdateGame>(update);
    screen->SetActive(true);
    if (update->VersionText) update->VersionText->SetText("v" + context_->engine().application().version());
    if (update->ProgressText) update->ProgressText->SetText("READY");

    // Only starts the version check. Its routine handle is dropped, so it and the update check
    // below run side by side and neither waits for the other.
    GetMinimumVersion();

    auto check = packages.CheckForUpdates({{kUpdatePackage, false}});
    co_await engine::WaitFor(check);
    // Tests the status, not the result, and each round needs a new request because the released
    // handle cannot be used again.
    while (check.Status() != AsyncOperationStatus::Succeeded) {
        LogRetry("update check of " + std::string(kUpdatePackage), check.OperationException());
        check.Release();
        co_await engine::WaitSeconds(kStartupRetrySeconds);
        check = packages.CheckForUpdates({{kUpdatePackage, false}});
        co_await engine::WaitFor(check);
    }
    // The result is copied into the member before the handle is released; OnDestroy cancels the
    // update through that member.
    updateBundleDataInfo = check.Result();
    check.Release();
    // Both callbacks are set before Download, so a download that ends at once still reports. The
    // texts say that the update screen's download finished or was cancelled; the second also
    // stands for a failure, whose reason is not logged.
    updateBundleDataInfo->OnFinished = [] { engine::LogInfo("更新界面下载完成"); };
    updateBundleDataInfo->OnCancelledOrFailed = [](const std::string&) { engine::LogError("更新界面下载取消"); };
    if (updateBundleDataInfo->UpdateNeeded()) {
        engine::LogInfo("需要下载更新界面");
        // Not awaited: the task ends here while the download goes on.
        updateBundleDataInfo->Download();
    } else {
        engine::LogInfo("不需要下载更新界面");
    }
}

// Built-in bundles load from the app folder; with the test server selected, the content host's name in
// an address becomes the test host's.
std::string Main::InternalIdTransformFunc(const engine::content::ResourceLocation& location) const {
    // Comes before the server choice, so a built-in bundle is read from the app folder even when
    // the test server is selected.
    if (location.IsBundle && AllAssetsBundle.contains(location.PrimaryKey))
        return (context_->content().runtimePath() / location.PrimaryKey).string();
    if (scriptutil::Util::IsSelectSever) {
        std::string from = HostNameOf(context_->addresses().contentHost);
        std::string to = HostNameOf(context_->addresses().testContentHost);
        // An empty name must be kept out, because find would match it at any position and the loop
        // below would insert text without end.
        if (!from.empty() && location.InternalId.find(from) != std::string::npos) {
            std::string id = location.InternalId;
            // Continues after the inserted name. When "cdn.example" becomes "test.cdn.example",
            // searching again from the same position would find the old name inside the new one
            // and never finish.
            for (size_t at = id.find(from); at != std::string::npos; at = id.find(from, at + to.size()))
                id.replace(at, from.size(), to);
            return id;
        }
    }
    return location.InternalId;
}

// Stops the package update and lets go of the failure loggers.
void Main::OnDestroy() {
    {
        // Comes first, so SDK threads cannot reach Main while the rest is taken down. The inner
        // block frees the mutex before that longer work starts.
        std::lock_guard lock(sdkTarget_->mutex);
        sdkTarget_->main = nullptr;
    }
    if (updateBundleDataInfo) updateBundleDataInfo->Cancel();
    // The world's sockets must not outlive the engine whose queue their callbacks go to.
    if (luaState_) Talvern::Net::Lua::EndWorld(*luaState_);
    // A world without its host has nothing left to serve it: it closes now, while the engine and the
    // socket library it holds objects of still run, not whenever the last holder (SDKUtil) lets go.
    if (luaState_) luaState_->Dispose();
    // The loggers go last, so that failures during the steps above still reach the error log.
    engine::RemoveUnhandledExceptionHandler(unhandledToken_);
    context_->packages().RemoveTaskExceptionHandler(taskHandlerToken_);
}

// Appends without looking for duplicates: a function added twice has two entries in the list.
void Main::AddUpdate(script::LuaFunctionRef lf) { _updateLuaFunc.push_back(std::move(lf)); }

}  // namespace host

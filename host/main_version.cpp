// The version check of Main: the version file, the comparison with the app's version and the
// forced-update panel.
#include <string>

#include "engine/engine.h"
#include "engine/file_io.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/ui/slider.h"
#include "engine/ui/text.h"
#include "engine/web/address.h"
#include "engine/web/curl_library.h"
#include "engine/web/http_client.h"
#include "host/context.h"
#include "host/log_switch.h"
#include "host/main.h"
#include "host/update_game.h"
#include "host/version_file.h"
#include "scriptutil/util.h"

namespace host {

engine::RoutineHandle Main::GetMinimumVersion() { return StartRoutine(MinimumVersionRun()); }

void Main::PrepareUpdateScreen() {
    if (!ResourcesUpdate) return;
    UpdateGame& screen = *ResourcesUpdate;
    screen.sceneObject()->SetActive(true);
    if (screen.DownloadPage) screen.DownloadPage->SetActive(true);
    if (screen.Progress) screen.Progress->SetValue(0);
    screen.GetVersionResProgress = 0;
    screen.LoadingProgress = -1;
    if (screen.VersionText) screen.VersionText->SetText("v" + context_->engine().application().version());
    if (screen.ProgressText) screen.ProgressText->SetText("CHECK UPDATE VERSION");
}

engine::Routine Main::MinimumVersionRun() {
    auto& engine = context_->engine();
    ApplyStoredLogSwitch(*this);
    PrepareUpdateScreen();
    const std::string url = AssetsUrl + kVersionFile;
    engine::LogInfo("GetMinimumVersion----------------------{}", url);

    bool fetched = false;
    std::string body, error;
    // AssetsUrl is a folder path when the content root is a folder.
    if (engine::web::IsWebAddress(url)) {
        engine::web::RequestScope scope{context_->http().Get(url)};
        // The request itself has no time-out; one that stalls fails here like a network error.
        int64_t seen = 0;
        float lastByte = engine.time().unscaledTime();
        bool stalled = false;
        for (;;) {
            co_await engine::NextFrame();
            if (scope.request.IsDone()) break;
            float now = engine.time().unscaledTime();
            if (scope.request.downloadedBytes() != seen) {
                seen = scope.request.downloadedBytes();
                lastByte = now;
            } else if (now - lastByte >= kVersionStallSeconds) {
                stalled = true;
                scope.request.Cancel();
                break;
            }
        }
        if (stalled) {
            error = "no byte received for " + std::to_string(static_cast<int>(kVersionStallSeconds)) + " s from " + url;
        } else if (!scope.request.succeeded()) {
            error = scope.request.error();
        } else {
            fetched = true;
            body = scope.request.text();
        }
    } else {
        // Read like a request: never inside the call that started the run, so retries come once a frame.
        co_await engine::NextFrame();
        if (auto text = engine::ReadFile(url)) {
            fetched = true;
            body = std::move(*text);
        } else {
            error = "cannot read " + url;
        }
    }
    if (!fetched) {
        GetMinimumVersion();
        engine::LogError("Error: {}", error);
        co_return;
    }

    const std::string& appVersion = engine.application().version();
    std::string problem;
    std::optional<std::vector<float>> minimum, app;
    std::optional<AppVersionInfo> info = ReadVersionFile(body, scriptutil::Util::AppVest, problem);
    if (info) minimum = ParseVersion(info->ANDROIDMinimumVersion, problem);
    if (minimum) {
        app = ParseVersion(appVersion, problem);
        if (!app) problem = "the app's " + problem;
    }
    if (!app) {
        // Start-up cannot go on without a verdict: the screen keeps "CHECK UPDATE VERSION" and asks again.
        engine::LogError("GetMinimumVersion: {} is not usable: {}; checking again in {} s", url, problem,
                         static_cast<int>(kVersionRetrySeconds));
        co_await engine::WaitSeconds(kVersionRetrySeconds);
        GetMinimumVersion();
        co_return;
    }

    MinimumVersion = info->ANDROIDMinimumVersion;
    AppDownLoadAddress =
        scriptutil::Util::PayType == 5 ? info->AmazonAppDownLoadAddress : info->ANDROIDAppDownLoadAddress;
    AppNotificationsAddress = info->ANDROIDAppNotificationsAddress;
    if (info->UseCShadrpANDROIDNotifications) StartRoutine(GetAllNotifications());
    if (DownGameText) DownGameText->SetText(info->DownGameText);
    engine::LogInfo("GetMinimumVersion----------------------{} {}", appVersion, MinimumVersion);

    if (IsTooOld(*app, *minimum)) {
        // Start-up stops here until the user presses one of the panel's buttons.
        startupOutcome_.forcedUpdate = true;
        engine::web::EndCurlDeferral();
        if (ResourcesUpdate) ResourcesUpdate->sceneObject()->SetActive(false);
        if (DownGame) DownGame->SetActive(true);
        co_return;
    }
    CheckDownLoad();
}

void Main::DownGameConfirmButton() { context_->engine().application().OpenURL(AppDownLoadAddress); }

void Main::DownGameCancelButton() { context_->engine().application().Quit(); }

}  // namespace host

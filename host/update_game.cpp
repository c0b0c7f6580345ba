/*
 * Moves one progress bar through download, version check and loading, with a phase method for each
 * that Update calls every frame. A negative progress value marks the version or loading phase as
 * idle, and a value of 0 or more written from outside starts it. The phases share the bar, so the
 * download and loading phases switch the version phase off, and loading, which runs last, has the
 * final word in a frame.
 */
#include "host/update_game.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/ui/slider.h"
#include "engine/ui/text.h"
#include "host/contact_data.h"
#include "host/log_switch.h"
#include "host/main.h"
#include "platform/sdk.h"
#include "scriptutil/util.h"

namespace host {

ENGINE_DEFINE_TYPE(UpdateGame, "UpdateGame", [](engine::TypeBuilder<UpdateGame>& t) {
    t.Field("DownloadPage", &UpdateGame::DownloadPage)
        .Field("ContactUsButton", &UpdateGame::ContactUsButton)
        .Field("Progress", &UpdateGame::Progress)
        .Field("ProgressText", &UpdateGame::ProgressText)
        .Field("VersionText", &UpdateGame::VersionText)
        .Field("GetVersionResProgress", &UpdateGame::GetVersionResProgress)
        .Field("LoadingProgress", &UpdateGame::LoadingProgress)
        .Field("LoadingProgressBase", &UpdateGame::LoadingProgressBase);
    // Registered as a property, so that a write by name goes through SetEndClose and can hide the
    // screen.
    t.Property<bool>("EndClose", &UpdateGame::EndClose, &UpdateGame::SetEndClose);
    // For the template's controls.
    t.Method("ShowLog", &UpdateGame::ShowLog).Method("ContactUs", &UpdateGame::ContactUs);
})

namespace {
constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1048576;
}  // namespace

void UpdateGame::Awake() {
    if (auto* m = Main::Find()) main = engine::Handle<Main>(m);
}

// The end of loading writes one true and other code can write the other; whichever comes second
// hides the screen. Writing false starts the count again.
void UpdateGame::SetEndClose(bool value) {
    if (value && _EndClose) {
        sceneObject()->SetActive(false);
        return;
    }
    _EndClose = value;
}

void UpdateGame::Update() {
    float dt = engine::Engine::Current().time().deltaTime();
    DownloadPhase();
    VersionPhase(dt);
    LoadingPhase(dt);
}

// The total picks the units. Below 1 MiB both numbers are in KiB: 262144 of 524288 gives
// "[256.00K/512.00k]". From 1 MiB on, the downloaded part switches to MiB by itself: 1572864 of
// 2097152 gives "[1.50M/2.00M]".
std::string UpdateGame::DownloadText(int64_t total, int64_t downloaded) {
    auto kib = [](int64_t bytes) { return static_cast<float>(bytes) / static_cast<float>(kKiB); };
    auto mib = [](int64_t bytes) { return static_cast<float>(bytes) / static_cast<float>(kMiB); };
    std::string d, u, t, v;
    if (total / kMiB == 0) {
        d = fmt::format("{:.2f}", kib(downloaded));
        u = "K/";
        t = fmt::format("{:.2f}", kib(total));
        v = "k]";
    } else {
        t = fmt::format("{:.2f}", mib(total));
        v = "M]";
        if (downloaded / kMiB == 0) {
            d = fmt::format("{:.2f}", kib(downloaded));
            u = "K/";
        } else {
            d = fmt::format("{:.2f}", mib(downloaded));
            u = "M/";
        }
    }
    return "LOADING DYNAMIC RESOURCES [" + d + u + t + v;
}

void UpdateGame::DownloadPhase() {
    if (!Downloadhandle.IsValid() || Downloadhandle.IsDone()) return;
    engine::content::DownloadStatus status = Downloadhandle.GetDownloadStatus();
    const int64_t T = status.TotalBytes, D = status.DownloadedBytes;
    // The first KiB of a larger download is ignored: 800 of 5000 bytes shows nothing, while 300 of
    // 900 moves the bar.
    if (D < 1 || !(T <= kKiB || D > kKiB)) return;
    // Otherwise VersionPhase would pull the bar back later in the same frame. The download fills
    // 0.2 to 0.8 of the bar, so half done shows 0.5.
    GetVersionResProgress = -1;
    // No total, no bar: the fraction would divide by zero.
    if (T > 0) SetBar(std::clamp(static_cast<float>(static_cast<double>(D) / static_cast<double>(T)) * 0.6f + 0.2f, 0.0f, 1.0f));
    if (D > kKiB) SetStatus(DownloadText(T, D));
}

void UpdateGame::VersionPhase(float dt) {
    if (GetVersionResProgress < 0) return;
    // Takes five seconds from 0 to 1 and fills the first fifth of the bar.
    GetVersionResProgress += dt / 5.0f;
    SetBar(GetVersionResProgress * 0.2f);
    if (GetVersionResProgress >= 1) GetVersionResProgress = -1;
}

void UpdateGame::LoadingPhase(float dt) {
    if (LoadingProgress < 0) return;
    GetVersionResProgress = -1;
    SetStatus("");
    // One second in all, or five times as fast once EndClose is already true: from 0.4 the rest
    // then takes 0.12 seconds.
    LoadingProgress += _EndClose ? 5.0f * dt : dt;
    // From the base to the full bar: base 0.2 and progress 0.5 give 0.6.
    SetBar(LoadingProgressBase + (1.0f - LoadingProgressBase) * LoadingProgress);
    if (LoadingProgress >= 1) {
        LoadingProgress = -1;
        SetEndClose(true);
    }
}

void UpdateGame::SetBar(float value) {
    if (Progress) Progress->SetValue(value);
}

void UpdateGame::SetStatus(const std::string& text) {
    if (ProgressText) ProgressText->SetText(text);
}

void UpdateGame::ShowLog() {
    if (main) TapLogSwitch(IsShowLog, *main);
}

void UpdateGame::ContactUs() {
    auto* support = platform::Get().support.get();
    if (!support) return;
    auto& prefs = engine::Engine::Current().preferences();
    // The channel number in the key keeps each channel's user data apart.
    const std::string key = "ContactData" + std::to_string(scriptutil::Util::ChannelID);
    if (prefs.HasKey(key)) {
        std::string problem;
        if (auto data = ParseContactData(prefs.GetString(key), problem)) {
            support->UpdateUserInfo(data->userId, data->userName, data->customDataJsonstring);
        } else {
            // The conversation still opens, only without the user's data.
            engine::LogError("ContactUs: the preference {} is not valid contact data ({})", key, problem);
        }
    }
    support->ShowConversation(true);
}

}  // namespace host

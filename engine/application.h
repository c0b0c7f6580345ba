#pragma once
// The application facade: version, folders, frame-rate cap, URLs, quit, pause and device facts.
// Main thread only.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace engine {

enum class RuntimePlatform { Android, IPhonePlayer, LinuxPlayer, WindowsEditor, OSXEditor, LinuxEditor };
enum class NetworkReachability { NotReachable, ReachableViaCarrierDataNetwork, ReachableViaLocalAreaNetwork };

const char* RuntimePlatformName(RuntimePlatform p);

struct ApplicationOptions {
    std::filesystem::path appFolder = ".";        // read-only built-in resources and bundles
    std::filesystem::path persistentDataFolder;   // preferences, caches, screenshots
    std::string version = "1.0.0";
    RuntimePlatform platform = RuntimePlatform::Android;
    std::string deviceUniqueIdentifier;           // empty: one is made and kept in the data folder
};

class Application {
public:
    explicit Application(ApplicationOptions options);

    const std::string& version() const { return options_.version; }
    RuntimePlatform platform() const { return options_.platform; }
    void SetPlatform(RuntimePlatform p) { options_.platform = p; }
    bool isEditor() const;
    const std::filesystem::path& appFolder() const { return options_.appFolder; }
    const std::filesystem::path& persistentDataPath() const { return options_.persistentDataFolder; }
    const std::string& deviceUniqueIdentifier() const { return options_.deviceUniqueIdentifier; }

    // A built-in text resource: appFolder/resources/<name>.txt or .json.
    std::optional<std::string> LoadTextResource(const std::string& name) const;

    int targetFrameRate() const { return targetFrameRate_; }
    void SetTargetFrameRate(int fps) { targetFrameRate_ = fps; }
    bool screenNeverSleeps() const { return neverSleep_; }
    void SetScreenNeverSleeps(bool on) { neverSleep_ = on; }

    // Recorded; nothing is opened on this host.
    void OpenURL(const std::string& url) { openedUrls_.push_back(url); }
    const std::vector<std::string>& openedUrls() const { return openedUrls_; }

    // Ends the frame loop after the current frame; components hear OnApplicationQuit.
    void Quit() { quitRequested_ = true; }
    bool quitRequested() const { return quitRequested_; }
    bool isPaused() const { return paused_; }

    std::string clipboard() const { return clipboard_; }
    void SetClipboard(std::string text) { clipboard_ = std::move(text); }
    NetworkReachability internetReachability() const { return reachability_; }
    void SetInternetReachability(NetworkReachability r) { reachability_ = r; }

    int screenWidth() const { return screenWidth_; }
    int screenHeight() const { return screenHeight_; }
    void SetScreenSize(int w, int h) { screenWidth_ = w; screenHeight_ = h; }

private:
    friend class Engine;
    ApplicationOptions options_;
    int targetFrameRate_ = -1;
    bool neverSleep_ = false;
    bool quitRequested_ = false;
    bool paused_ = false;
    std::vector<std::string> openedUrls_;
    std::string clipboard_;
    NetworkReachability reachability_ = NetworkReachability::ReachableViaLocalAreaNetwork;
    int screenWidth_ = 1920, screenHeight_ = 1080;
};

}  // namespace engine

#pragma once
// The bundle-package loader of the update screen: a small facade over the content system's store. A
// package is a content label; its templates are the label's assets. Main thread only.
//
// Its events (download progress, finished, cancelled or failed) are raised from Update(), which the host
// calls once per frame. Exceptions of the loader's tasks go to every handler of the task exception list.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/content/content_system.h"
#include "engine/routine.h"

namespace engine {
class Template;
}

namespace engine::content {

// The result of an update check: whether the packages need a download, and that download.
class PackageUpdate {
public:
    bool UpdateNeeded() const { return updateNeeded_; }
    int64_t TotalBytes() const { return totalBytes_; }
    const std::vector<std::string>& packages() const { return packages_; }
    // The running or finished download (invalid before Download()).
    const OperationHandle& download() const { return download_; }
    bool IsDownloading() const { return download_.IsValid() && !download_.IsDone(); }

    // Starts the download of what the packages still miss; a second call while one runs does nothing.
    void Download();
    // Ends a running download; OnCancelledOrFailed follows from the next Update().
    void Cancel();

    std::function<void(int64_t downloaded, int64_t total)> OnProgress;
    std::function<void(int64_t bytesPerSecond)> OnSpeed;
    std::function<void()> OnFinished;
    std::function<void(const std::string& error)> OnCancelledOrFailed;

private:
    friend class PackageLoader;
    void Step(double now);
    ContentSystem* content_ = nullptr;
    std::vector<std::string> packages_;
    bool updateNeeded_ = false;
    int64_t totalBytes_ = 0;
    OperationHandle download_;
    bool reported_ = false;
    int64_t lastBytes_ = 0;
    double lastTime_ = -1;
};

class PackageLoader {
public:
    explicit PackageLoader(ContentSystem& content) : content_(content) {}
    ~PackageLoader();

    const std::string& defaultPackage() const { return defaultPackage_; }
    void SetDefaultPackage(std::string name) { defaultPackage_ = std::move(name); }

    // Succeeds when the content is initialised and the package (label) exists.
    AsyncHandle<bool> InitializePackage(const std::string& name);
    // The template at key, which must belong to the package (the default one when package is empty).
    AsyncHandle<Template*> LoadTemplate(const std::string& key, const std::string& package = "");
    // Updates the catalog when the root's changed, then asks what the packages still miss. Each package's
    // flag is carried for the caller; the check is the same either way.
    AsyncHandle<std::shared_ptr<PackageUpdate>> CheckForUpdates(const std::map<std::string, bool>& packages);

    // The per-frame update: raises the events of running downloads.
    void Update();

    // The loader's error log (the engine log at error level).
    void LogError(const std::string& text) const;
    // The task exception handler list: handlers add to those already there.
    int AddTaskExceptionHandler(std::function<void(const std::string&)> handler);
    void RemoveTaskExceptionHandler(int token);
    void ReportTaskException(std::exception_ptr ex) const;
    // Starts a task routine on owner; an exception that ends it goes to the handler list.
    RoutineHandle RunTask(Routine task, Object* owner = nullptr);

private:
    ContentSystem& content_;
    std::string defaultPackage_;
    std::map<int, std::function<void(const std::string&)>> handlers_;
    int nextToken_ = 1;
    std::vector<std::weak_ptr<PackageUpdate>> updates_;
};

}  // namespace engine::content

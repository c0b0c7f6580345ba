/*
 * Runs update checks, downloads and template loads by chaining asynchronous content operations
 * behind one outer handle. Completion callbacks fail that outer operation, complete it or start
 * the next step. A finished check yields a PackageUpdate record, which the loader also tracks by
 * weak pointer. Update() steps the tracked records, and Step() turns polled figures into events,
 * so a started download raises none until Update() runs.
 */
#include "engine/content/package_loader.h"

#include <algorithm>

#include "engine/content/template.h"
#include "engine/engine.h"
#include "engine/log.h"

namespace engine::content {

// Clears reported_ and the speed sample first, as Step() would otherwise stay silent or measure
// the new run against the old one's bytes.
void PackageUpdate::Download() {
    if (!content_ || IsDownloading()) return;
    if (download_.IsValid()) download_.Release();
    reported_ = false;
    lastBytes_ = 0;
    lastTime_ = -1;
    download_ = content_->DownloadDependenciesAsync(packages_);
}

void PackageUpdate::Cancel() {
    if (content_ && IsDownloading()) content_->CancelDownload(download_);
}

void PackageUpdate::Step(double now) {
    if (!download_.operation() || reported_) return;
    DownloadStatus s = download_.GetDownloadStatus();
    if (OnProgress) OnProgress(s.DownloadedBytes, s.TotalBytes);
    // A rate needs two samples, and lastTime_ stays below zero until the first is taken. With 1000
    // bytes at 2.0 s and 3000 at 2.5 s, the figure is 2000 / 0.5 = 4000. Two steps at the same
    // time raise no speed event, which also avoids a division by zero.
    if (lastTime_ >= 0 && now > lastTime_ && OnSpeed)
        OnSpeed(static_cast<int64_t>(static_cast<double>(s.DownloadedBytes - lastBytes_) / (now - lastTime_)));
    lastBytes_ = s.DownloadedBytes;
    lastTime_ = now;
    if (!download_.IsDone()) return;
    // Set before the final callbacks, so an OnFinished handler that calls Download() leaves the
    // flag cleared and the new run gets its own events.
    reported_ = true;
    if (download_.Status() == AsyncOperationStatus::Succeeded) {
        if (OnFinished) OnFinished();
    } else if (OnCancelledOrFailed) {
        OnCancelledOrFailed(download_.OperationException());
    }
}

// Records are shared with callers and can outlive the loader. Releasing their downloads and
// clearing content_ turns later Download() and Cancel() calls into no-ops.
PackageLoader::~PackageLoader() {
    for (auto& weak : updates_)
        if (auto u = weak.lock()) {
            u->download_.Release();
            u->content_ = nullptr;
        }
}

AsyncHandle<bool> PackageLoader::InitializePackage(const std::string& name) {
    OperationHandle op = content_.CreateOperation("InitializePackage " + name);
    // A location lookup both initialises the content and tells whether the package has assets.
    auto lookup = content_.LoadResourceLocationsAsync(name);
    lookup.Completed([this, op, name](const AsyncHandle<std::vector<LocationPtr>>& h) {
        if (h.Status() != AsyncOperationStatus::Succeeded)
            content_.FailOperation(op, h.OperationException());
        else if (h.Result().empty())
            content_.FailOperation(op, "there is no package " + name);
        else
            content_.CompleteOperation(op, Value(true), true);
        h.Release();
    });
    return AsyncHandle<bool>(op);
}

AsyncHandle<Template*> PackageLoader::LoadTemplate(const std::string& key, const std::string& package) {
    std::string name = package.empty() ? defaultPackage_ : package;
    OperationHandle op = content_.CreateOperation("LoadTemplate " + key);
    auto load = content_.LoadAssetAsync<Template>(key);
    load.Completed([this, op, key, name](const AsyncHandle<Template*>& h) {
        if (h.Status() != AsyncOperationStatus::Succeeded) {
            content_.FailOperation(op, h.OperationException());
            h.Release();
            return;
        }
        // Membership is judged by the labels of the key's catalog entry. With a package name set,
        // a missing catalog or entry counts as not belonging; with neither a name nor a default
        // the test is skipped.
        const CatalogEntry* entry = content_.catalog() ? content_.catalog()->FindEntry(key) : nullptr;
        if (!name.empty() && (!entry || std::find(entry->labels.begin(), entry->labels.end(), name) == entry->labels.end())) {
            content_.FailOperation(op, key + " is not in the package " + name);
            h.Release();
            return;
        }
        // The result is the inner load's object, so that load stays held until the outer operation
        // is released.
        content_.CompleteOperation(op, Value(static_cast<Object*>(h.Result())), {}, [h] { h.Release(); });
    });
    return AsyncHandle<Template*>(op);
}

AsyncHandle<std::shared_ptr<PackageUpdate>> PackageLoader::CheckForUpdates(const std::map<std::string, bool>& packages) {
    std::vector<std::string> names;
    for (auto& [name, flag] : packages) names.push_back(name);
    OperationHandle op = content_.CreateOperation("CheckForUpdates " + (names.empty() ? std::string() : names.front()));
    // The last step of the chain, reached directly or after a catalog update. The callbacks copy
    // it by value because they run from a later poll, when this function has returned.
    auto measure = [this, op, names] {
        auto size = content_.GetDownloadSizeAsync(names);
        size.Completed([this, op, names](const AsyncHandle<int64_t>& h) {
            if (h.Status() != AsyncOperationStatus::Succeeded) {
                content_.FailOperation(op, h.OperationException());
            } else {
                auto record = std::make_shared<PackageUpdate>();
                record->content_ = &content_;
                record->packages_ = names;
                record->totalBytes_ = h.Result();
                record->updateNeeded_ = h.Result() > 0;
                updates_.push_back(record);
                content_.CompleteOperation(op, Value(), record);
            }
            h.Release();
        });
    };
    auto check = content_.CheckForCatalogUpdates();
    check.Completed([this, op, measure](const AsyncHandle<std::vector<std::string>>& h) {
        std::vector<std::string> changed = h.Result();
        bool ok = h.Status() == AsyncOperationStatus::Succeeded;
        std::string error = h.OperationException();
        h.Release();
        if (!ok) return content_.FailOperation(op, error);
        if (changed.empty()) return measure();
        auto update = content_.UpdateCatalogs(changed);
        update.Completed([this, op, measure](const AsyncHandle<std::vector<std::string>>& u) {
            bool ok = u.Status() == AsyncOperationStatus::Succeeded;
            std::string error = u.OperationException();
            u.Release();
            if (!ok) return content_.FailOperation(op, error);
            measure();
        });
    });
    return AsyncHandle<std::shared_ptr<PackageUpdate>>(op);
}

void PackageLoader::Update() {
    double now = Engine::Current().time().realtimeSinceStartup();
    std::erase_if(updates_, [](auto& w) { return w.expired(); });
    // Steps over a copy, so a change of updates_ from within an event handler cannot invalidate
    // the iteration.
    for (auto& weak : std::vector<std::weak_ptr<PackageUpdate>>(updates_))
        if (auto u = weak.lock()) u->Step(now);
}

void PackageLoader::LogError(const std::string& text) const { Log::Write(LogType::Error, text); }

int PackageLoader::AddTaskExceptionHandler(std::function<void(const std::string&)> handler) {
    int token = nextToken_++;
    handlers_[token] = std::move(handler);
    return token;
}

void PackageLoader::RemoveTaskExceptionHandler(int token) { handlers_.erase(token); }

void PackageLoader::ReportTaskException(std::exception_ptr ex) const {
    std::string text = DescribeException(ex);
    // Copied so that a handler may add or remove handlers, itself included, while the list is
    // being called.
    auto handlers = handlers_;
    if (handlers.empty()) {
        ReportUnhandledException(ex);
        return;
    }
    for (auto& [token, h] : handlers) h(text);
}

RoutineHandle PackageLoader::RunTask(Routine task, Object* owner) {
    return Engine::Current().routines().Start(std::move(task), owner,
                                              [this](std::exception_ptr ex) { ReportTaskException(ex); });
}

}  // namespace engine::content

// The content update of Main: content initialisation, catalog check and update, the pre-load download
// and the end of the update phase.
#include <string>

#include "engine/content/content_system.h"
#include "engine/log.h"
#include "engine/ui/text.h"
#include "host/context.h"
#include "host/main.h"
#include "host/one_shot.h"
#include "host/update_game.h"

namespace host {

using engine::content::AsyncHandle;
using engine::content::AsyncOperationStatus;
using engine::content::OperationHandle;

namespace {

// The screen and its text element may both be missing. The text is then dropped and the update
// goes on.
void SetStatus(Main& main, const char* text) {
    if (main.ResourcesUpdate && main.ResourcesUpdate->ProgressText) main.ResourcesUpdate->ProgressText->SetText(text);
}

// Restarts LoadingProgress at 0 on a new base. OnPreloadSize passes 0.2 when there is nothing to
// download and 0.8 after a finished download. Without an update screen there is nothing to set.
void StartLoadingPhase(Main& main, float base) {
    if (!main.ResourcesUpdate) return;
    main.ResourcesUpdate->LoadingProgressBase = base;
    main.ResourcesUpdate->LoadingProgress = 0;
}

// A function of a world that has been disposed since is not called.
template <typename... Args>
void CallIfLive(const script::LuaFunctionRef& f, const Args&... args) {
    if (f.IsCallable()) f.Call(args...);
}

}  // namespace

// Initialisation, the catalog check and the update: each step goes on whether the one before
// succeeded or not.
void Main::CheckDownLoad() {
    StartRoutine(TrackBreakPoint("12", "", ReportDescription(), "", "", ""));
    SetStatus(*this, "CHECK UPDATE");
    engine::LogInfo("CHECK UPDATE RES----------------------");
    // The operations below may complete after this Main is gone, so every callback holds a handle
    // and tests it before use.
    engine::Handle<Main> self(this);
    context_->content().InitializeAsync().Completed([self](const AsyncHandle<bool>& init) {
        if (self) {
            auto check = self->context_->content().CheckForCatalogUpdates();
            check.Completed([self](const AsyncHandle<std::vector<std::string>>& done) {
                // The early return skips the release at the end of the callback, so the handle is
                // released here as well.
                if (!self) return done.Release();
                std::vector<std::string> changed = done.Result();
                // With changed catalogs, StartDownLoad waits for the completion of UpdateCatalogs,
                // so the size query is not made while the update is still running. An empty list
                // goes there directly.
                if (!changed.empty()) {
                    auto update = self->context_->content().UpdateCatalogs(changed);
                    update.Completed([self](const AsyncHandle<std::vector<std::string>>& updated) {
                        if (self) self->StartDownLoad();
                        updated.Release();
                    });
                } else {
                    self->StartDownLoad();
                }
                // Releases the handle of the check only. The update may still be running at this
                // point and releases its own handle in its own callback.
                done.Release();
            });
        }
        init.Release();
    });
}

// Runs again after each failed query or download, by way of StartDownLoadLater, so every retry
// asks for the size anew instead of trusting an earlier answer.
void Main::StartDownLoad() {
    engine::LogInfo("StartDownLoad----------------------------");
    SetStatus(*this, "CHECK UPDATE SIZE");
    engine::Handle<Main> self(this);
    // Not through GetDownloadSize, which reads a failure as 0: a failed query would skip the download.
    auto query = context_->content().GetDownloadSizeAsync({kPreloadLabel});
    query.Completed([self](const AsyncHandle<int64_t>& done) {
        bool ok = done.IsValid() && done.Status() == AsyncOperationStatus::Succeeded;
        int64_t size = ok ? done.Result() : 0;
        std::string error = ok ? std::string() : done.OperationException();
        // The size and the error text were copied out above because the handle is not read after
        // this. The release comes before the test of self, so it also happens when Main is gone.
        done.Release();
        if (!self) return;
        if (ok) return self->OnPreloadSize(size);
        engine::LogError("StartDownLoad: the download size of {} is unknown: {}; trying again in {} s", kPreloadLabel,
                         error, static_cast<int>(kStartupRetrySeconds));
        self->StartRoutine(self->StartDownLoadLater());
    });
}

// A size of 0 or less means there is nothing to fetch, and the phase ends at once. From 1 byte on,
// UpdateEnd is reached only through the end callback of a download that succeeded.
void Main::OnPreloadSize(int64_t size) {
    engine::LogInfo("StartDownLoad----------------------------{}", size);
    if (size < 1) {
        SetStatus(*this, "LOADING");
        StartLoadingPhase(*this, 0.2f);
        UpdateEnd();
        return;
    }
    StartRoutine(TrackBreakPoint("13", "", ReportDescription(), "", "", ""));
    engine::Handle<Main> self(this);
    // Both Lua functions are left empty: this download reports to the two C++ callbacks alone.
    DownloadPackage(
        {kPreloadLabel}, {}, {},
        [self](const OperationHandle& download) {
            // DownloadPackage calls this before it registers the completion, so the screen holds
            // the handle before the end callback can run.
            if (self && self->ResourcesUpdate) self->ResourcesUpdate->Downloadhandle = download;
        },
        [self](const OperationHandle& download) {
            if (!self) return;
            if (!download.IsValid() || download.Status() != AsyncOperationStatus::Succeeded) {
                engine::LogError("StartDownLoad: the download of {} failed: {}; trying again in 1 s", kPreloadLabel,
                                 download.OperationException());
                // A failed download goes back to the size query, not straight to another download.
                // If nothing is left to fetch by then, the retry ends through the branch for sizes
                // below 1.
                self->StartRoutine(self->StartDownLoadLater());
                return;
            }
            // The new base is set before UpdateEnd, because that call goes on into Init.
            StartLoadingPhase(*self, 0.8f);
            self->UpdateEnd();
            self->StartRoutine(self->TrackBreakPoint("14", "", self->ReportDescription(), "", "", ""));
        },
        0);
}

engine::Routine Main::StartDownLoadLater() {
    co_await engine::WaitSeconds(kStartupRetrySeconds);
    StartDownLoad();
}

// A failed query reads as 0.
void Main::GetDownloadSize(std::vector<std::string> Label, script::LuaFunctionRef callback, SizeCallback CScallback) {
    auto query = context_->content().GetDownloadSizeAsync(std::move(Label));
    engine::Handle<Main> self(this);
    query.Completed([self, callback, CScallback](const AsyncHandle<int64_t>& done) {
        // Declared ahead of the early return, so that leaving by that path is covered too.
        ReleaseOnExit release{OperationHandle(done), callback};
        if (!self) return;
        bool ok = done.IsValid() && done.Status() == AsyncOperationStatus::Succeeded;
        int64_t size = ok ? done.Result() : 0;
        // The C++ callback comes before the Lua one and is called after a failure too, then with
        // 0.
        if (CScallback) CScallback(size);
        // CScallback may have restarted the world; look again.
        if (self && self->LuaState() && !callback.IsEmpty()) CallIfLive(callback, size);
    });
}

// The start callbacks run inside this call, C++ before Lua. The completion is registered after
// them, so no end callback can overtake a start callback. At the end C++ again comes before Lua.
void Main::DownloadPackage(std::vector<std::string> Label, script::LuaFunctionRef Downloadcallback,
                           script::LuaFunctionRef DownloadEndcallback, DownloadCallback CScallback,
                           DownloadCallback CSEndcallback, int32_t Priority) {
    OperationHandle download = context_->content().DownloadDependenciesAsync(
        std::move(Label), engine::content::MergeMode::Union, Priority);
    if (CScallback) CScallback(download);
    if (!Downloadcallback.IsEmpty()) {
        CallIfLive(Downloadcallback, std::make_shared<OperationHandle>(download));
        // The start function is called at most once, so it is given up here and not kept until the
        // download ends.
        Downloadcallback.Release();
    }
    download.Completed([DownloadEndcallback, CSEndcallback](const OperationHandle& done) {
        ReleaseOnExit release{done, DownloadEndcallback};
        // Called for failed downloads as well: the receiver has to test validity and status
        // itself, as OnPreloadSize does.
        if (CSEndcallback) CSEndcallback(done);
        if (!DownloadEndcallback.IsEmpty()) CallIfLive(DownloadEndcallback, std::make_shared<OperationHandle>(done));
    });
}

// Failures in the size query or the download loop back through StartDownLoadLater and do not get
// here, so Init follows either an empty download or a complete one.
void Main::UpdateEnd() {
    SendAttributionEvent("af_loading_success");
    engine::LogInfo("UpdateEnd----------------------------");
    Init();
}

}  // namespace host

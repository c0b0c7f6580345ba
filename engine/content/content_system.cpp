// The content system's operations: their handles' records, completion and the per-frame poll. Its other
// members are spread over files by concern: content_catalogs.cpp (the catalog in use and its updates),
// content_locations.cpp (keys and labels to locations), content_bundles.cpp (the bundle store, sizes and
// downloads), content_assets.cpp (loading assets) and content_instances.cpp (template instances).
#include "engine/content/content_system.h"

#include <algorithm>

#include "engine/content/content_records.h"
#include "engine/engine.h"
#include "engine/log.h"

namespace engine::content {

namespace {
ContentSystem* currentSystem = nullptr;
}

ContentSystem::ContentSystem(Engine& engine, web::HttpClient& http, ContentOptions options)
    : engine_(engine),
      http_(http),
      options_(std::move(options)),
      failures_([this](std::function<void()> fn, int frames) { Defer(std::move(fn), frames); }),
      alive_(std::make_shared<int>(0)),
      previous_(currentSystem) {
    phaseToken_ = engine_.AddPhaseHandler(Phase::Completions, [this] { Poll(); });
    currentSystem = this;
}

ContentSystem* ContentSystem::Current() { return currentSystem; }

ContentSystem::~ContentSystem() {
    if (currentSystem == this) currentSystem = previous_;
    engine_.RemovePhaseHandler(phaseToken_);
    alive_.reset();
    for (auto& [hash, d] : downloads_) d->request.Cancel();
    for (auto& [id, weak] : live_)
        if (auto op = weak.lock()) {
            op->system = nullptr;
            op->onRelease = nullptr;
            op->onCancel = nullptr;
            if (op->downloadStatus) {
                op->finalDownload = op->downloadStatus();
                op->downloadStatus = nullptr;
            }
        }
    for (auto& op : toNotify_) op->system = nullptr;
    work_.clear();
    assets_.clear();
    bundles_.clear();
}

void ContentSystem::SetInternalIdTransform(std::function<std::string(const ResourceLocation&)> transform) {
    transform_ = std::move(transform);
}

std::string ContentSystem::TransformInternalId(const ResourceLocation& location) const {
    return transform_ ? transform_(location) : location.InternalId;
}

std::vector<std::string> ContentSystem::LiveHandleDescriptions() const {
    std::vector<std::string> out;
    for (auto& [id, weak] : live_) {
        auto op = weak.lock();
        out.push_back(op ? op->description : "(dropped without release)");
    }
    return out;
}

std::shared_ptr<detail::Operation> ContentSystem::NewOperation(std::string description) {
    auto op = std::make_shared<detail::Operation>();
    op->system = this;
    op->id = nextId_++;
    op->description = std::move(description);
    live_[op->id] = op;
    return op;
}

namespace {
// Ends an operation once: its last download figures are kept and it can no longer be cancelled.
bool Finish(detail::Operation& op, AsyncOperationStatus status) {
    if (op.done) return false;
    op.done = true;
    if (op.downloadStatus) {
        op.finalDownload = op.downloadStatus();
        op.downloadStatus = nullptr;
    }
    op.finalDownload.IsDone = true;
    op.onCancel = nullptr;
    op.status = status;
    return true;
}
}  // namespace

void ContentSystem::Succeed(const std::shared_ptr<detail::Operation>& op, Value value, std::any result,
                            std::function<void()> onRelease) {
    if (!Finish(*op, AsyncOperationStatus::Succeeded)) return;
    if (!op->valid) {
        // Released while running: give back at once what the result would hold.
        if (onRelease) onRelease();
        return;
    }
    op->value = std::move(value);
    op->result = std::move(result);
    op->onRelease = std::move(onRelease);
    QueueCallbacks(op);
}

void ContentSystem::Fail(const std::shared_ptr<detail::Operation>& op, const std::string& error) {
    if (!Finish(*op, AsyncOperationStatus::Failed)) return;
    op->error = error;
    LogWarning("content: {} failed: {}", op->description, error);
    if (op->valid) QueueCallbacks(op);
}

OperationHandle ContentSystem::CreateOperation(std::string description) {
    return OperationHandle(NewOperation(std::move(description)));
}

void ContentSystem::CompleteOperation(const OperationHandle& handle, Value value, std::any result,
                                      std::function<void()> onRelease) {
    if (handle.operation() && handle.operation()->system == this)
        Succeed(handle.operation(), std::move(value), std::move(result), std::move(onRelease));
    else if (onRelease)
        onRelease();
}

void ContentSystem::FailOperation(const OperationHandle& handle, const std::string& error) {
    if (handle.operation() && handle.operation()->system == this) Fail(handle.operation(), error);
}

void ContentSystem::QueueCallbacks(const std::shared_ptr<detail::Operation>& op) {
    if (op->queued) return;
    op->queued = true;
    toNotify_.push_back(op);
}

void ContentSystem::ReleaseOperation(detail::Operation& op) {
    if (!op.valid) return;
    op.valid = false;
    live_.erase(op.id);
    op.callbacks.clear();
    if (auto release = std::move(op.onRelease)) {
        op.onRelease = nullptr;
        release();
    }
}

void ContentSystem::Defer(std::function<void()> fn, int frames) { work_.push_back({frames, std::move(fn)}); }

void ContentSystem::Poll() {
    // Work queued while this runs waits for the next frame.
    auto batch = std::move(work_);
    work_.clear();
    for (auto& w : batch) {
        if (w.framesLeft > 0) {
            --w.framesLeft;
            work_.push_back(std::move(w));
            continue;
        }
        try {
            w.fn();
        } catch (...) {
            ReportUnhandledException(std::current_exception());
        }
    }
    auto notify = std::move(toNotify_);
    toNotify_.clear();
    for (auto& op : notify) op->queued = false;
    for (auto& op : notify) {
        auto callbacks = std::move(op->callbacks);
        op->callbacks.clear();
        OperationHandle handle(op);
        for (auto& cb : callbacks) {
            if (!op->valid) break;  // released by an earlier callback
            try {
                cb(handle);
            } catch (...) {
                ReportUnhandledException(std::current_exception());
            }
        }
    }
}

void ContentSystem::Start(const std::shared_ptr<detail::Operation>& op, std::function<void()> step) {
    Defer([this, op, step = std::move(step)] {
        if (!op->valid) {
            // Released before it began: nothing to do.
            op->done = true;
            op->status = AsyncOperationStatus::Failed;
            op->error = "released before it started";
            return;
        }
        // Ended before it began (cancelled): a result now would hold its assets with nobody to release them.
        if (op->done) return;
        if (catalog_) return step();  // the common case, without making the failure callback
        WhenReady(step, [this, op](const std::string& e) { Fail(op, e); });
    });
}

void ContentSystem::StartAfterLabels(const std::shared_ptr<detail::Operation>& op, std::vector<std::string> keys,
                                     std::function<void()> step) {
    // A delayed label runs the whole check again later, so the step holds itself through the retry.
    auto run = std::make_shared<std::function<void()>>();
    *run = [this, op, keys = std::move(keys), step = std::move(step),
            self = std::weak_ptr<std::function<void()>>(run)] {
        if (op->done) return;
        for (auto& k : keys)
            if (catalog_->HasLabel(k) &&
                failures_.Intercept(
                    FailureRule::Target::Label, k, [me = self.lock()] { (*me)(); },
                    [this, op](const std::string& e) { Fail(op, e); }))
                return;
        step();
    };
    Start(op, [run] { (*run)(); });
}

}  // namespace engine::content

/*
 * Handles read a shared operation record, or empty defaults when they have none. Callbacks and
 * release go through the content system while it lives, and a release through one handle ends the
 * operation for all that share it.
 */
#include "engine/content/handle.h"

#include "engine/content/content_system.h"

namespace engine::content {

const char* StatusName(AsyncOperationStatus status) {
    switch (status) {
        case AsyncOperationStatus::None: return "None";
        case AsyncOperationStatus::Succeeded: return "Succeeded";
        case AsyncOperationStatus::Failed: return "Failed";
    }
    return "?";
}

namespace {
// Accessors return references, so their defaults must outlive the call.
const std::string kEmptyText;
const Value kNull;
}  // namespace

const std::string& OperationHandle::OperationException() const { return op_ ? op_->error : kEmptyText; }
const std::string& OperationHandle::description() const { return op_ ? op_->description : kEmptyText; }
const Value& OperationHandle::ResultValue() const {
    return op_ && op_->status == AsyncOperationStatus::Succeeded ? op_->value : kNull;
}

DownloadStatus OperationHandle::GetDownloadStatus() const {
    if (!op_) return {};
    // Live figures exist only while the operation runs; its end stores the last ones in
    // finalDownload.
    if (op_->downloadStatus) return op_->downloadStatus();
    return op_->finalDownload;
}

float OperationHandle::PercentComplete() const {
    if (IsDone()) return 1.0f;
    if (op_->downloadStatus) return op_->downloadStatus().Percent();
    return 0.0f;
}

void OperationHandle::Completed(std::function<void(const OperationHandle&)> callback) const {
    if (!op_ || !op_->valid || !callback) return;
    op_->callbacks.push_back(std::move(callback));
    // On a finished operation the callback is queued for a later poll, not called from here.
    if (op_->done && op_->system) op_->system->QueueCallbacks(op_);
}

void OperationHandle::Release() const {
    if (!op_ || !op_->valid) return;
    if (op_->system) {
        op_->system->ReleaseOperation(*op_);
    } else {
        // The system's destructor has already dropped onRelease, so only the record is left to
        // close.
        op_->valid = false;
        op_->callbacks.clear();
    }
}

}  // namespace engine::content

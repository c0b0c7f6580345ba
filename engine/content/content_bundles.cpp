// The content system's bundle store: bundle addresses, the download cache checked against the catalog's
// hashes, open bundles shared by the assets that hold them, download sizes and downloads.
#include <algorithm>

#include "engine/content/content_records.h"
#include "engine/content/hash.h"
#include "engine/log.h"
#include "engine/web/address.h"

namespace engine::content {

namespace fs = std::filesystem;

std::string ContentSystem::BundleAddress(const CatalogBundle& bundle, bool& remote) const {
    std::string address = TransformInternalId(*BundleLocation(bundle));
    if (address.rfind("file://", 0) == 0) address.erase(0, 7);
    remote = web::IsWebAddress(address);
    return address;
}

// The file is named by hash, not by bundle name: a bundle that changes in a new catalog gets a new
// file, and one that stays the same is still found after an update.
fs::path ContentSystem::CachedBundlePath(const CatalogBundle& bundle) const {
    return options_.cacheFolder / "bundles" / (bundle.hash + ".zip");
}

// A cheap test by existence and size, without reading the contents. FetchBundle does the hash
// check before a cached file is used.
bool ContentSystem::IsCached(const CatalogBundle& bundle) const {
    std::error_code ec;
    fs::path p = CachedBundlePath(bundle);
    // file_size sets ec itself, so ec is tested last; a failed call returns the largest unsigned
    // value, which is no valid size either.
    return fs::is_regular_file(p, ec) && static_cast<int64_t>(fs::file_size(p, ec)) == bundle.size && !ec;
}

// Adds up the catalog sizes of the remote bundles, dependencies included, that are not in the
// cache. With bundles of 10, 20 and 30 bytes and the second one cached, the result is 40. A key
// that matches nothing fails the whole operation.
AsyncHandle<int64_t> ContentSystem::GetDownloadSizeAsync(std::vector<std::string> keys) {
    auto op = NewOperation("GetDownloadSize " + (keys.empty() ? std::string() : keys.front()));
    StartAfterLabels(op, keys, [this, op, keys] {
        std::vector<std::string> missing;
        auto entries = Resolve(keys, MergeMode::Union, &missing);
        if (!missing.empty()) return Fail(op, "no asset or label " + missing.front());
        int64_t size = 0;
        for (const CatalogBundle* b : BundlesFor(entries)) {
            bool remote = false;
            BundleAddress(*b, remote);
            // DownloadDependenciesAsync picks its bundles by the same test; keep the two alike, or
            // the size announced here differs from the total it reports.
            if (remote && !IsCached(*b)) size += b->size;
        }
        Succeed(op, Value(size), size);
    });
    return AsyncHandle<int64_t>(op);
}

// Gets a verified copy of the bundle into the cache, then calls done with "" or an error text.
// With a good cached copy done runs before this method returns, otherwise when the request
// completes. owner tags the waiter, so that a cancelled operation can withdraw its own waiters and
// leave the others.
void ContentSystem::FetchBundle(const CatalogBundle& bundle, int64_t owner, const Done& done) {
    fs::path path = CachedBundlePath(bundle);
    if (IsCached(bundle)) {
        // Checked at every open: the file may have changed since it was downloaded.
        if (Sha256File(path) == bundle.hash) return done("");
        // A cached file that does not match its hash is never loaded: fetch it again.
        LogWarning("content: cached bundle {} is corrupt; fetching it again", bundle.name);
        std::error_code ec;
        fs::remove(path, ec);
    }
    // A bundle already on its way is joined, not requested twice: the new waiter shares the result
    // of the running request.
    auto found = downloads_.find(bundle.hash);
    if (found != downloads_.end()) {
        found->second->waiters.emplace_back(owner, done);
        return;
    }
    bool remote = false;
    std::string address = BundleAddress(bundle, remote);
    auto d = std::make_unique<Download>();
    d->size = bundle.size;
    d->waiters.emplace_back(owner, done);
    ++downloadCount_;
    web::HttpRequestOptions request;
    request.url = address;
    request.downloadFile = path;
    request.stallSeconds = options_.stallSeconds;
    d->request = http_.Send(std::move(request));
    // The completion can come after this system is destroyed, so it checks this token before it
    // touches any member.
    std::weak_ptr<int> alive = alive_;
    // Copied because the bundle record belongs to the catalog, which UseCatalog may replace while
    // the request runs.
    std::string hash = bundle.hash, name = bundle.name;
    int64_t size = bundle.size;
    d->request.OnCompleted([this, alive, hash, name, size, path, address](const web::HttpRequest& r) {
        if (alive.expired()) return;
        auto it = downloads_.find(hash);
        // A cancelled download has had its record taken out already, and nobody is left to tell.
        if (it == downloads_.end()) return;
        // The record leaves downloads_ before the waiters run, so a waiter that asks for the
        // bundle again starts a new request and does not join a finished one.
        auto record = std::move(it->second);
        downloads_.erase(it);
        std::string error;
        if (!r.succeeded()) {
            error = "cannot download bundle " + name + " from " + address + ": " + r.error();
        } else {
            std::error_code ec;
            auto got = fs::file_size(path, ec);
            // The cheap tests come first: a missing file or a wrong length is settled without
            // hashing.
            if (ec || static_cast<int64_t>(got) != size || Sha256File(path) != hash) {
                error = "bundle " + name + " from " + address + " does not match its catalog hash";
                // Left in place, a file of the right length but wrong contents would pass IsCached
                // and be taken for a finished download.
                fs::remove(path, ec);
            }
        }
        for (auto& [owner, cb] : record->waiters) cb(error);
    });
    downloads_.emplace(bundle.hash, std::move(d));
}

// Hands out the one open Bundle for this hash, opening it on first use. Each successful done
// carries one reference, which the receiver gives back through ReleaseBundle; on failure done gets
// nullptr and the error. done may run before this method returns.
void ContentSystem::AcquireBundle(const CatalogBundle& bundle, std::function<void(Bundle*, const std::string&)> done) {
    if (failures_.Armed()) {
        // The retry closure keeps its own copy, so it does not depend on how long the caller's
        // reference lives.
        CatalogBundle copy = bundle;
        if (failures_.Intercept(
                FailureRule::Target::Bundle, bundle.name, [this, copy, done] { AcquireBundle(copy, done); },
                [done](const std::string& e) { done(nullptr, e); }))
            return;
    }
    auto found = bundles_.find(bundle.hash);
    if (found != bundles_.end()) {
        Bundle* b = found->second.get();
        // Still opening: the caller queues, and its reference is counted when the open succeeds.
        if (b->loading) {
            b->waiters.push_back(std::move(done));
        } else {
            ++b->refs;
            done(b, "");
        }
        return;
    }
    auto owned = std::make_unique<Bundle>();
    Bundle* b = owned.get();
    b->hash = bundle.hash;
    b->name = bundle.name;
    b->location = BundleLocation(bundle);
    b->waiters.push_back(std::move(done));
    // Stored before the open starts: open looks the record up by hash, and for a local bundle that
    // happens before this method returns. Later callers for the same hash find it and wait.
    bundles_.emplace(bundle.hash, std::move(owned));

    // The common last step for local and downloaded bundles. A fetch error skips the archive and
    // takes the same failure path as an archive that cannot be opened.
    auto open = [this, hash = bundle.hash](const std::string& fetchError, const fs::path& file) {
        auto it = bundles_.find(hash);
        if (it == bundles_.end()) return;
        std::string error = fetchError;
        std::shared_ptr<BundleArchive> archive;
        if (error.empty()) archive = BundleArchive::Open(file, error);
        if (!archive) {
            // Removed from the map before the waiters hear of the failure, so one that tries again
            // begins with a new record.
            auto failed = std::move(it->second);
            bundles_.erase(it);
            for (auto& w : failed->waiters) w(nullptr, error);
            return;
        }
        Bundle* b = it->second.get();
        b->archive = std::move(archive);
        b->loading = false;
        // The list is moved out first, with loading already false: a waiter that acquires this
        // bundle again is served at once and cannot change the list being walked.
        auto waiters = std::move(b->waiters);
        b->waiters.clear();
        for (auto& w : waiters) {
            ++b->refs;
            w(b, "");
        }
    };
    bool remote = false;
    std::string address = BundleAddress(bundle, remote);
    if (!remote) return open("", fs::path(address));
    fs::path cached = CachedBundlePath(bundle);
    // Owner 0 marks a load. Cancelling a download removes waiters by operation id, so this one
    // stays and keeps the request alive, as long as no operation has id 0.
    FetchBundle(bundle, 0, [open, cached](const std::string& error) { open(error, cached); });
}

// Gives back one reference from AcquireBundle; null is ignored. The last one erases the record and
// with it the Bundle, so the pointer must not be used afterwards.
void ContentSystem::ReleaseBundle(Bundle* bundle) {
    if (!bundle || --bundle->refs > 0) return;
    bundles_.erase(bundle->hash);
}

// Fills the cache with the remote bundles the keys need, without opening them or taking
// references.
OperationHandle ContentSystem::DownloadDependenciesAsync(std::vector<std::string> keys, MergeMode mode, int priority) {
    auto op = NewOperation("DownloadDependencies " + (keys.empty() ? std::string() : keys.front()));
    // Shared by the status, cancel and completion closures. finished counts whole bundles, and
    // hashes lists those not yet reported.
    struct Progress {
        int64_t total = 0;
        int64_t finished = 0;
        int pending = 0;
        std::string error;
        std::vector<std::string> hashes;
    };
    auto progress = std::make_shared<Progress>();
    op->downloadStatus = [this, progress] {
        DownloadStatus s;
        s.TotalBytes = progress->total;
        s.DownloadedBytes = progress->finished;
        for (auto& h : progress->hashes) {
            auto it = downloads_.find(h);
            // Adds the bytes of bundles under way: with 10 of 30 bytes finished and 5 received of
            // the next bundle, the status shows 15. The cap at the catalog size keeps an overlong
            // response from pushing the figure past the total.
            if (it != downloads_.end()) s.DownloadedBytes += std::min(it->second->request.downloadedBytes(), it->second->size);
        }
        return s;
    };
    op->onCancel = [this, op, progress] {
        for (auto& h : progress->hashes) {
            auto it = downloads_.find(h);
            if (it == downloads_.end()) continue;
            auto& waiters = it->second->waiters;
            std::erase_if(waiters, [&](auto& w) { return w.first == op->id; });
            // The request is stopped when no other operation or load still waits for the bundle.
            if (waiters.empty()) {
                // The handle is copied because erasing the record destroys the one inside it.
                // Erasing comes before Cancel, so a completion caused by the cancel finds no
                // record and returns.
                auto request = it->second->request;
                downloads_.erase(it);
                request.Cancel();
            }
        }
        progress->hashes.clear();
        Fail(op, "cancelled");
    };
    StartAfterLabels(op, keys, [this, op, keys, mode, progress] {
        std::vector<std::string> missing;
        auto entries = Resolve(keys, mode, &missing);
        if (!missing.empty()) return Fail(op, "no asset or label " + missing.front());
        std::vector<const CatalogBundle*> needed;
        for (const CatalogBundle* b : BundlesFor(entries)) {
            bool remote = false;
            BundleAddress(*b, remote);
            if (remote && !IsCached(*b)) needed.push_back(b);
        }
        for (auto* b : needed) progress->total += b->size;
        if (needed.empty()) return Succeed(op, Value(true), true);
        // The full count and the hashes are set before the first FetchBundle, which can call back
        // before it returns. Counting up inside the loop could reach zero after the first bundle
        // and end the operation early.
        progress->pending = static_cast<int>(needed.size());
        for (auto* b : needed) progress->hashes.push_back(b->hash);
        for (auto* b : needed) {
            int64_t size = b->size;
            std::string hash = b->hash;
            FetchBundle(*b, op->id, [this, op, progress, size, hash](const std::string& error) {
                // One failure does not stop the others: the first error is kept and the operation
                // ends with the last report. If the second of three fails, pending still goes 2,
                // 1, 0, and then Fail gets the second's error.
                std::erase(progress->hashes, hash);
                if (error.empty())
                    progress->finished += size;
                else if (progress->error.empty())
                    progress->error = error;
                if (--progress->pending > 0) return;
                if (progress->error.empty())
                    Succeed(op, Value(true), true);
                else
                    Fail(op, progress->error);
            });
            // The operation may have been ended during the call above; the remaining bundles are
            // then not requested.
            if (op->done) break;
        }
    });
    (void)priority;
    return OperationHandle(op);
}

void ContentSystem::CancelDownload(const OperationHandle& download) {
    auto op = download.operation();
    if (!op || op->done || op->system != this) return;
    if (op->onCancel) {
        // Called through a copy, so the closure outlives its own run even if ending the operation
        // clears onCancel.
        auto cancel = op->onCancel;
        cancel();
    } else {
        Fail(op, "cancelled");
    }
}

}  // namespace engine::content

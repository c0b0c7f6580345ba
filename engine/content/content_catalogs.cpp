// The content system's catalog: the one in use (cached, built-in or fetched from the root), update
// checks and updates.
#include <algorithm>
#include <cctype>

#include "engine/application.h"
#include "engine/content/catalog_cache.h"
#include "engine/content/content_system.h"
#include "engine/content/hash.h"
#include "engine/file_io.h"
#include "engine/log.h"
#include "engine/settings.h"
#include "engine/web/address.h"
#include "engine/web/http_client.h"

namespace engine::content {

namespace fs = std::filesystem;

namespace {

// Strips white space from both ends; " ab\n" gives "ab", and a string of nothing but white space
// becomes empty. The lambda takes unsigned char because isspace is undefined for negative char
// values.
std::string Trim(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    // base() of the reverse iterator points just past the last character kept, which is where the
    // erase has to begin.
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

}  // namespace

// Keeps the catalog shipped with the app apart from the cache, which is written under the
// persistent data path. root may be empty: FetchText then reports an error, while a cached or
// built-in catalog still works.
ContentOptions ContentOptions::For(const Application& app, std::string root) {
    ContentOptions o;
    o.root = std::move(root);
    o.runtimeFolder = app.appFolder() / "content";
    o.cacheFolder = app.persistentDataPath() / "content";
    return o;
}

ContentOptions ContentOptions::FromSettings(const Application& app, const Settings& settings) {
    ContentOptions o = For(app, settings.GetString("content.root"));
    // The value already in the options is passed as the fallback for a missing setting.
    o.stallSeconds = settings.GetInt("content.stallSeconds", o.stallSeconds);
    return o;
}


bool ContentSystem::RootIsRemote() const { return web::IsWebAddress(options_.root); }

// A remote root is joined as text with a slash added if it has none, because fs::path may insert
// the platform's own separator. A local root goes through fs::path.
std::string ContentSystem::RootPath(const std::string& file) const {
    if (RootIsRemote()) return options_.root + (options_.root.ends_with("/") ? "" : "/") + file;
    return (fs::path(options_.root) / file).string();
}

// Reads one small file from the root and passes done either true and the text or false and an
// error. With an empty or local root done runs before this method returns, with a remote one when
// the request completes, so callers must cope with both.
void ContentSystem::FetchText(const std::string& name, std::function<void(bool, std::string)> done) {
    if (options_.root.empty()) {
        done(false, "no content root is set");
        return;
    }
    std::string address = RootPath(name);
    if (!RootIsRemote()) {
        auto text = ReadFile(address);
        if (text)
            done(true, std::move(*text));
        else
            done(false, "cannot read " + address);
        return;
    }
    // If the system is gone by then, done is dropped without a call, since the closures passed in
    // hold a pointer to the system.
    std::weak_ptr<int> alive = alive_;
    web::HttpRequestOptions request;
    request.url = address;
    request.stallSeconds = options_.stallSeconds;
    http_.Send(std::move(request)).OnCompleted([alive, address, done = std::move(done)](const web::HttpRequest& r) {
        if (alive.expired()) return;
        if (r.succeeded())
            done(true, r.text());
        else
            done(false, address + ": " + r.error());
    });
}

// Gets the root's catalog text and passes it on only if its SHA-256 equals the text of
// catalog.hash. It does not parse the catalog or change the one in use; that is left to
// UseCatalog.
void ContentSystem::FetchCatalog(std::function<void(bool ok, std::string text)> done) {
    // The hash first: a catalog read while the root is being replaced is caught by the comparison.
    FetchText("catalog.hash", [this, done = std::move(done)](bool ok, std::string hash) {
        if (!ok) return done(false, std::move(hash));
        // Trimmed because a hash file may end in a line break, as the one WriteCachedCatalog
        // writes does, and the comparison below is exact.
        FetchText("catalog.json", [this, done, hash = Trim(std::move(hash))](bool ok, std::string json) {
            if (!ok) return done(false, std::move(json));
            if (Sha256Hex(json) != hash) {
                std::string error = RootPath("catalog.json") + " does not match " + RootPath("catalog.hash");
                LogError("content: {}", error);
                return done(false, std::move(error));
            }
            done(true, std::move(json));
        });
    });
}

// Parses the text and makes it the catalog in use. The hash is taken as given and not checked
// here, so the caller must pass the one that belongs to json.
bool ContentSystem::UseCatalog(const std::string& json, const std::string& hash, const std::string& source,
                               std::string& error) {
    try {
        // Parsed into a local first: if Parse throws a CatalogError, the catalog, hash and source
        // in use stay as they were.
        auto parsed = std::make_shared<const Catalog>(Catalog::Parse(json, source));
        // Entry and bundle pointers taken from the old catalog die with it unless someone else
        // shares it, so they must not be kept across this point.
        catalog_ = std::move(parsed);
        catalogHash_ = hash;
        catalogSource_ = source;
        return true;
    } catch (const CatalogError& e) {
        error = e.what();
        return false;
    }
}

// Call after UseCatalog has accepted the same text: the parsed copy is saved from catalog_, while
// the JSON comes from the argument. A failed write is logged and leaves the catalog in use alone;
// the next start just has less to reuse.
void ContentSystem::WriteCachedCatalog(const std::string& json, const std::string& hash) {
    // The hash goes last: a catalog without its matching hash is not used at the next start.
    const fs::path file = options_.cacheFolder / "catalog.json";
    if (!WriteFileAtomically(file, json) || !WriteFileAtomically(options_.cacheFolder / "catalog.hash", hash + "\n")) {
        LogWarning("content: cannot keep the catalog in {}", options_.cacheFolder.string());
        return;
    }
    // The stamp is read after the write, so it describes the file the next start will find.
    // Without a stamp no parsed copy is saved, and that start can still hash and parse the JSON.
    if (auto stamp = StampOf(file)) SaveCatalogCache(options_.cacheFolder / "catalog.bin", *catalog_, *stamp, hash);
}

// Tries the sources in order: the parsed cache, the cached JSON, the app's built-in catalog, then
// the root. All but the last finish before this method returns.
void ContentSystem::StartInitialize() {
    // A fetch from the root may still be running; later callers are already in readyWaiters_ and
    // are served when it ends.
    if (initializing_) return;
    initializing_ = true;
    std::string error;
    if (auto cachedHash = ReadFile(options_.cacheFolder / "catalog.hash")) {
        const std::string expected = Trim(std::move(*cachedHash));
        const fs::path file = options_.cacheFolder / "catalog.json";
        const fs::path parsed = options_.cacheFolder / "catalog.bin";
        // The same file (stamp) as when its bytes were hashed and parsed, and the same hash beside it: the
        // parsed copy is that catalog, and neither the hash nor the parse needs doing again.
        if (auto stamp = StampOf(file)) {
            if (auto kept = LoadCatalogCache(parsed, *stamp, expected)) {
                catalog_ = std::make_shared<const Catalog>(std::move(*kept));
                catalogHash_ = expected;
                catalogSource_ = "cache";
                return FinishInitialize("");
            }
        }
        FileStamp stamp;
        // The stamp comes from the same read as the bytes, so the parsed copy saved below is tied
        // to exactly what was hashed.
        if (auto cachedJson = ReadFile(file, &stamp)) {
            // The hash is worked out once per start: it checks the cached copy and names the catalog in use.
            std::string hash = Sha256Hex(*cachedJson);
            // A cached copy that does not match or does not parse is passed over, and the search
            // goes on with the built-in catalog.
            if (expected == hash && UseCatalog(*cachedJson, hash, "cache", error)) {
                SaveCatalogCache(parsed, *catalog_, stamp, hash);
                return FinishInitialize("");
            }
        }
    }
    // A built-in catalog ends the search either way: if it cannot be parsed, its error is reported
    // and the root is not asked.
    if (auto builtIn = ReadFile(options_.runtimeFolder / "catalog.json")) {
        if (UseCatalog(*builtIn, Sha256Hex(*builtIn), "app", error)) return FinishInitialize("");
        return FinishInitialize(error);
    }
    FetchCatalog([this](bool ok, std::string text) {
        if (!ok) return FinishInitialize("cannot load the catalog: " + text);
        std::string error;
        if (!UseCatalog(text, Sha256Hex(text), "root", error)) return FinishInitialize(error);
        // catalogHash_ was set by UseCatalog just above, so the text need not be hashed a second
        // time.
        WriteCachedCatalog(text, catalogHash_);
        FinishInitialize("");
    });
}

// Ends the attempt and serves everyone queued by WhenReady. What decides between next and fail is
// whether a catalog is in use, not whether error is empty.
void ContentSystem::FinishInitialize(const std::string& error) {
    initializing_ = false;
    // The flag is reset and the list moved out before any waiter runs, so a waiter that calls
    // WhenReady after a failure queues for a new attempt and does not disturb this loop.
    auto waiters = std::move(readyWaiters_);
    readyWaiters_.clear();
    for (auto& [next, fail] : waiters) {
        if (catalog_)
            next();
        else
            fail(error);
    }
}

// Runs next at once if a catalog is in use; otherwise queues both closures and starts loading,
// unless that is already under way.
void ContentSystem::WhenReady(const std::function<void()>& next, const Done& fail) {
    if (catalog_) return next();
    // Queued before StartInitialize, which may finish within the call; an entry added afterwards
    // would miss it.
    readyWaiters_.emplace_back(next, fail);
    StartInitialize();
}

AsyncHandle<bool> ContentSystem::InitializeAsync() {
    auto op = NewOperation("Initialize");
    Start(op, [this, op] { Succeed(op, Value(true), true); });
    return AsyncHandle<bool>(op);
}

// Fetches just the hash file and compares it with the hash of the catalog in use. The result names
// kCatalogId if they differ and is empty if not; nothing is replaced until UpdateCatalogs is
// called.
AsyncHandle<std::vector<std::string>> ContentSystem::CheckForCatalogUpdates() {
    auto op = NewOperation("CheckForCatalogUpdates");
    Start(op, [this, op] {
        FetchText("catalog.hash", [this, op](bool ok, std::string text) {
            if (!ok) return Fail(op, "cannot check the catalog: " + text);
            std::vector<std::string> changed;
            if (Trim(text) != catalogHash_) changed.push_back(kCatalogId);
            Value::List list;
            for (auto& c : changed) list.emplace_back(c);
            Succeed(op, Value(std::move(list)), changed);
        });
    });
    return AsyncHandle<std::vector<std::string>>(op);
}

// Fetches the root's catalog and switches to it if it differs. Without a list the catalog is
// updated; the result names what changed and is empty when the root has the same one.
AsyncHandle<std::vector<std::string>> ContentSystem::UpdateCatalogs(std::optional<std::vector<std::string>> catalogs) {
    auto op = NewOperation("UpdateCatalogs");
    Start(op, [this, op, catalogs] {
        auto done = [this, op](std::vector<std::string> updated) {
            Value::List list;
            for (auto& c : updated) list.emplace_back(c);
            Succeed(op, Value(std::move(list)), updated);
        };
        if (catalogs && std::find(catalogs->begin(), catalogs->end(), kCatalogId) == catalogs->end()) {
            // kCatalogId is not in the list here, so the first id is unknown and fails the
            // operation: {"x", "y"} reports x. An empty list skips the loop and succeeds with
            // nothing updated.
            for (auto& c : *catalogs)
                if (c != kCatalogId) return Fail(op, "unknown catalog " + c);
            return done({});
        }
        FetchCatalog([this, op, done](bool ok, std::string text) {
            if (!ok) return Fail(op, "cannot update the catalog: " + text);
            std::string hash = Sha256Hex(text);
            // The same bytes are already in use: keeping the old object spares a parse and leaves
            // pointers into it valid.
            if (hash == catalogHash_) return done({});
            std::string error;
            if (!UseCatalog(text, hash, "root", error)) return Fail(op, error);
            WriteCachedCatalog(text, catalogHash_);
            LogInfo("content: catalog updated ({} bundles, {} entries)", catalog_->bundles().size(),
                    catalog_->entries().size());
            done({kCatalogId});
        });
    });
    return AsyncHandle<std::vector<std::string>>(op);
}

}  // namespace engine::content

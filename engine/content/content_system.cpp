#include "engine/content/content_system.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/content/bundle.h"
#include "engine/content/data_asset.h"
#include "engine/content/hash.h"
#include "engine/content/template.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/media/animator_controller.h"
#include "engine/media/audio_clip.h"
#include "engine/media/material.h"
#include "engine/media/skeleton.h"
#include "engine/media/sprite.h"
#include "engine/media/texture.h"
#include "engine/settings.h"
#include "engine/web/http_client.h"

namespace engine::content {

namespace fs = std::filesystem;

// Handles ----------------------------------------------------------------------------------------------

const char* StatusName(AsyncOperationStatus status) {
    switch (status) {
        case AsyncOperationStatus::None: return "None";
        case AsyncOperationStatus::Succeeded: return "Succeeded";
        case AsyncOperationStatus::Failed: return "Failed";
    }
    return "?";
}

namespace {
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
    if (op_->done && op_->system) op_->system->QueueCallbacks(op_);
}

void OperationHandle::Release() const {
    if (!op_ || !op_->valid) return;
    if (op_->system) {
        op_->system->ReleaseOperation(*op_);
    } else {
        op_->valid = false;
        op_->callbacks.clear();
    }
}

// Options ----------------------------------------------------------------------------------------------

ContentOptions ContentOptions::For(const Application& app, std::string root) {
    ContentOptions o;
    o.root = std::move(root);
    o.runtimeFolder = app.appFolder() / "content";
    o.cacheFolder = app.persistentDataPath() / "content";
    return o;
}

ContentOptions ContentOptions::FromSettings(const Application& app, const Settings& settings) {
    return For(app, settings.GetString("content.root"));
}

// Records ----------------------------------------------------------------------------------------------

struct ContentSystem::Bundle {
    std::string hash;
    std::string name;
    std::shared_ptr<BundleArchive> archive;
    int refs = 0;
    bool loading = true;
    std::vector<std::function<void(Bundle*, const std::string&)>> waiters;
};

struct ContentSystem::Asset {
    std::string id;  // key and bundle hash
    CatalogEntry entry;
    bool loading = true;
    int refs = 0;
    std::vector<std::shared_ptr<Object>> objects;  // the main object first
    std::vector<Asset*> dependencies;
    Bundle* bundle = nullptr;
    std::vector<std::function<void(Asset*, const std::string&)>> waiters;
};

struct ContentSystem::Download {
    web::HttpRequest request;
    int64_t size = 0;
    std::vector<std::pair<int64_t, Done>> waiters;  // owner, callback
};

namespace {

bool IsRemote(const std::string& address) {
    return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

std::string Trim(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

std::optional<std::string> ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

bool WriteAtomically(const fs::path& file, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    fs::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << bytes;
        out.flush();
        if (!out) return false;
    }
    fs::rename(tmp, file, ec);
    return !ec;
}

std::string Stem(const std::string& key) {
    auto slash = key.find_last_of('/');
    std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
    auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

float JsonFloat(const rapidjson::Value& v, float fallback) { return v.IsNumber() ? v.GetFloat() : fallback; }

// The sprites that an entry's meta lists ({"sprites": [{"name", "rect", "pivot", "pixelsPerUnit", "border"}]}), or
// one sprite of the whole texture.
std::vector<std::shared_ptr<Sprite>> MakeSprites(const std::shared_ptr<Texture>& texture, const CatalogEntry& entry,
                                                 std::string& error) {
    std::vector<std::shared_ptr<Sprite>> out;
    rapidjson::Document meta;
    if (!entry.meta.empty()) meta.Parse(entry.meta.data(), entry.meta.size());
    if (!entry.meta.empty() && meta.IsObject() && meta.HasMember("sprites") && meta["sprites"].IsArray()) {
        for (auto& s : meta["sprites"].GetArray()) {
            if (!s.IsObject() || !s.HasMember("name") || !s["name"].IsString()) {
                error = "a sprite of " + entry.key + " has no name";
                return {};
            }
            Rect rect{0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height())};
            if (s.HasMember("rect")) {
                auto& r = s["rect"];
                if (!r.IsArray() || r.Size() != 4) {
                    error = "sprite " + std::string(s["name"].GetString()) + " of " + entry.key + " has a bad rect";
                    return {};
                }
                rect = {JsonFloat(r[0], 0), JsonFloat(r[1], 0), JsonFloat(r[2], 0), JsonFloat(r[3], 0)};
            }
            if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 || rect.xMax() > texture->width() ||
                rect.yMax() > texture->height()) {
                error = "sprite " + std::string(s["name"].GetString()) + " of " + entry.key + " lies outside its texture";
                return {};
            }
            Vector2 pivot{0.5f, 0.5f};
            if (s.HasMember("pivot") && s["pivot"].IsArray() && s["pivot"].Size() == 2)
                pivot = {JsonFloat(s["pivot"][0], 0.5f), JsonFloat(s["pivot"][1], 0.5f)};
            float ppu = s.HasMember("pixelsPerUnit") ? JsonFloat(s["pixelsPerUnit"], 100.0f) : 100.0f;
            std::shared_ptr<Sprite> sprite(Sprite::Create(texture, rect, pivot, ppu));
            sprite->SetName(s["name"].GetString());
            if (s.HasMember("border") && s["border"].IsArray() && s["border"].Size() == 4) {
                auto& b = s["border"];
                sprite->SetBorder({JsonFloat(b[0], 0), JsonFloat(b[1], 0), JsonFloat(b[2], 0), JsonFloat(b[3], 0)});
            }
            out.push_back(std::move(sprite));
        }
        return out;
    }
    std::shared_ptr<Sprite> sprite(Sprite::Create(
        texture, Rect{0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height())}));
    sprite->SetName(Stem(entry.key));
    out.push_back(std::move(sprite));
    return out;
}

// Whether an entry of this type can give an object of the wanted type.
bool Provides(const CatalogEntry& entry, const TypeInfo& wanted, bool array) {
    const TypeInfo* main = TypeRegistry::Instance().Find(entry.type);
    if (main && main->IsA(wanted)) return true;
    if (&wanted == &Sprite::StaticType())
        return entry.type == "Texture" || (array && (entry.type == "SpriteAtlas" || entry.type == "SpriteAsset"));
    if (&wanted == &Texture::StaticType()) return array && (entry.type == "SpriteAtlas" || entry.type == "SpriteAsset");
    return false;
}

}  // namespace

// The system --------------------------------------------------------------------------------------------

ContentSystem::ContentSystem(Engine& engine, web::HttpClient& http, ContentOptions options)
    : engine_(engine), http_(http), options_(std::move(options)), alive_(std::make_shared<int>(0)) {
    phaseToken_ = engine_.AddPhaseHandler(Phase::Completions, [this] { Poll(); });
}

ContentSystem::~ContentSystem() {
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

// Operations ---------------------------------------------------------------------------------------------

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
    if (std::find(toNotify_.begin(), toNotify_.end(), op) == toNotify_.end()) toNotify_.push_back(op);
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

bool ContentSystem::Inject(FailureRule::Target target, const std::string& name, const std::function<void()>& retry,
                           const Done& fail) {
    if (skipInjection_) {
        skipInjection_ = false;
        return false;
    }
    for (auto& rule : rules_) {
        if (rule.target != target || rule.name != name || rule.times == 0) continue;
        if (rule.times > 0) --rule.times;
        if (rule.action == FailureRule::Action::Fail) {
            fail("injected failure for " + name);
        } else {
            std::weak_ptr<int> alive = alive_;
            Defer(
                [this, alive, retry] {
                    if (alive.expired()) return;
                    skipInjection_ = true;
                    retry();
                    skipInjection_ = false;
                },
                std::max(0, rule.frames - 1));
        }
        return true;
    }
    return false;
}

// Catalogs ----------------------------------------------------------------------------------------------

bool ContentSystem::RootIsRemote() const { return IsRemote(options_.root); }

std::string ContentSystem::RootPath(const std::string& file) const {
    if (RootIsRemote()) return options_.root + (options_.root.ends_with("/") ? "" : "/") + file;
    return (fs::path(options_.root) / file).string();
}

void ContentSystem::FetchText(const std::string& name, std::function<void(bool, std::string)> done) {
    if (options_.root.empty()) {
        done(false, "no content root is set");
        return;
    }
    std::string address = RootPath(name);
    if (!RootIsRemote()) {
        auto text = ReadText(address);
        if (text)
            done(true, std::move(*text));
        else
            done(false, "cannot read " + address);
        return;
    }
    std::weak_ptr<int> alive = alive_;
    http_.Get(address).OnCompleted([alive, address, done = std::move(done)](const web::HttpRequest& r) {
        if (alive.expired()) return;
        if (r.succeeded())
            done(true, r.text());
        else
            done(false, address + ": " + r.error());
    });
}

bool ContentSystem::UseCatalog(const std::string& json, const std::string& source, std::string& error) {
    try {
        auto parsed = std::make_unique<Catalog>(Catalog::Parse(json, source));
        catalog_ = std::move(parsed);
        catalogHash_ = Sha256Hex(json);
        catalogSource_ = source;
        return true;
    } catch (const CatalogError& e) {
        error = e.what();
        return false;
    }
}

void ContentSystem::WriteCachedCatalog(const std::string& json, const std::string& hash) {
    // The hash goes last: a catalog without its matching hash is not used at the next start.
    if (!WriteAtomically(options_.cacheFolder / "catalog.json", json) ||
        !WriteAtomically(options_.cacheFolder / "catalog.hash", hash + "\n"))
        LogWarning("content: cannot keep the catalog in {}", options_.cacheFolder.string());
}

void ContentSystem::StartInitialize() {
    if (initializing_) return;
    initializing_ = true;
    std::string error;
    auto cachedJson = ReadText(options_.cacheFolder / "catalog.json");
    auto cachedHash = ReadText(options_.cacheFolder / "catalog.hash");
    if (cachedJson && cachedHash && Trim(*cachedHash) == Sha256Hex(*cachedJson) && UseCatalog(*cachedJson, "cache", error))
        return FinishInitialize("");
    if (auto builtIn = ReadText(options_.runtimeFolder / "catalog.json")) {
        if (UseCatalog(*builtIn, "app", error)) return FinishInitialize("");
        return FinishInitialize(error);
    }
    FetchText("catalog.json", [this](bool ok, std::string text) {
        if (!ok) return FinishInitialize("cannot load the catalog: " + text);
        std::string error;
        if (!UseCatalog(text, "root", error)) return FinishInitialize(error);
        WriteCachedCatalog(text, catalogHash_);
        FinishInitialize("");
    });
}

void ContentSystem::FinishInitialize(const std::string& error) {
    initializing_ = false;
    auto waiters = std::move(readyWaiters_);
    readyWaiters_.clear();
    for (auto& [next, fail] : waiters) {
        if (catalog_)
            next();
        else
            fail(error);
    }
}

void ContentSystem::WhenReady(const std::function<void()>& next, const Done& fail) {
    if (catalog_) return next();
    readyWaiters_.emplace_back(next, fail);
    StartInitialize();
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
        WhenReady(step, [this, op](const std::string& e) { Fail(op, e); });
    });
}

AsyncHandle<bool> ContentSystem::InitializeAsync() {
    auto op = NewOperation("Initialize");
    Start(op, [this, op] { Succeed(op, Value(true), true); });
    return AsyncHandle<bool>(op);
}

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

AsyncHandle<std::vector<std::string>> ContentSystem::UpdateCatalogs(std::optional<std::vector<std::string>> catalogs) {
    auto op = NewOperation("UpdateCatalogs");
    Start(op, [this, op, catalogs] {
        auto done = [this, op](std::vector<std::string> updated) {
            Value::List list;
            for (auto& c : updated) list.emplace_back(c);
            Succeed(op, Value(std::move(list)), updated);
        };
        if (catalogs && std::find(catalogs->begin(), catalogs->end(), kCatalogId) == catalogs->end()) {
            for (auto& c : *catalogs)
                if (c != kCatalogId) return Fail(op, "unknown catalog " + c);
            return done({});
        }
        FetchText("catalog.json", [this, op, done](bool ok, std::string text) {
            if (!ok) return Fail(op, "cannot update the catalog: " + text);
            if (Sha256Hex(text) == catalogHash_) return done({});
            std::string error;
            if (!UseCatalog(text, "root", error)) return Fail(op, error);
            WriteCachedCatalog(text, catalogHash_);
            LogInfo("content: catalog updated ({} bundles, {} entries)", catalog_->bundles().size(),
                    catalog_->entries().size());
            done({kCatalogId});
        });
    });
    return AsyncHandle<std::vector<std::string>>(op);
}

// Locations ---------------------------------------------------------------------------------------------

LocationPtr ContentSystem::BundleLocation(const CatalogBundle& bundle) const {
    auto loc = std::make_shared<ResourceLocation>();
    loc->InternalId = RootPath(bundle.file);
    loc->PrimaryKey = bundle.file;
    loc->ResourceType = "Bundle";
    loc->IsBundle = true;
    loc->BundleName = bundle.name;
    loc->BundleSize = bundle.size;
    loc->BundleHash = bundle.hash;
    return loc;
}

LocationPtr ContentSystem::AssetLocation(const CatalogEntry& entry) const {
    auto loc = std::make_shared<ResourceLocation>();
    loc->InternalId = entry.path;
    loc->PrimaryKey = entry.key;
    loc->ResourceType = entry.type;
    if (const CatalogBundle* b = catalog_->FindBundle(entry.bundle)) loc->Dependencies.push_back(BundleLocation(*b));
    return loc;
}

std::vector<const CatalogEntry*> ContentSystem::Resolve(const std::vector<std::string>& keys, MergeMode mode,
                                                        std::vector<std::string>* missing) const {
    std::vector<std::vector<const CatalogEntry*>> sets;
    for (auto& key : keys) {
        std::vector<const CatalogEntry*> set;
        if (catalog_->HasLabel(key))
            set = catalog_->EntriesWithLabel(key);
        else if (const CatalogEntry* e = catalog_->FindEntry(key))
            set.push_back(e);
        else if (missing)
            missing->push_back(key);
        sets.push_back(std::move(set));
    }
    std::vector<const CatalogEntry*> out;
    if (sets.empty()) return out;
    if (mode == MergeMode::None || mode == MergeMode::UseFirst) {
        for (auto& s : sets)
            if (!s.empty()) return s;
        return out;
    }
    if (mode == MergeMode::Intersection) {
        for (auto* e : sets[0]) {
            bool everywhere = true;
            for (size_t i = 1; i < sets.size() && everywhere; ++i)
                everywhere = std::find(sets[i].begin(), sets[i].end(), e) != sets[i].end();
            if (everywhere && std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
        }
        return out;
    }
    std::set<const CatalogEntry*> seen;
    for (auto& s : sets)
        for (auto* e : s)
            if (seen.insert(e).second) out.push_back(e);
    return out;
}

std::vector<const CatalogBundle*> ContentSystem::BundlesFor(const std::vector<const CatalogEntry*>& entries) const {
    std::vector<const CatalogBundle*> out;
    std::set<std::string> seenKeys;
    std::vector<const CatalogEntry*> todo(entries.begin(), entries.end());
    while (!todo.empty()) {
        const CatalogEntry* e = todo.back();
        todo.pop_back();
        if (!seenKeys.insert(e->key).second) continue;
        const CatalogBundle* b = catalog_->FindBundle(e->bundle);
        if (b && std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
        for (auto& d : e->dependencies)
            if (const CatalogEntry* de = catalog_->FindEntry(d)) todo.push_back(de);
    }
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name < b->name; });
    return out;
}

AsyncHandle<std::vector<LocationPtr>> ContentSystem::LoadResourceLocationsAsync(std::vector<std::string> keys,
                                                                                MergeMode mode, const TypeInfo* type) {
    auto op = NewOperation("LoadResourceLocations " + (keys.empty() ? std::string() : keys.front()));
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, op, keys, mode, type, self = std::weak_ptr<std::function<void()>>(step)] {
        for (auto& k : keys)
            if (catalog_->HasLabel(k) &&
                Inject(FailureRule::Target::Label, k, [me = self.lock()] { (*me)(); }, [this, op](const std::string& e) { Fail(op, e); }))
                return;
        std::vector<LocationPtr> out;
        for (const CatalogEntry* e : Resolve(keys, mode, nullptr)) {
            const TypeInfo* t = TypeRegistry::Instance().Find(e->type);
            if (type && !(t && t->IsA(*type))) continue;
            out.push_back(AssetLocation(*e));
        }
        Succeed(op, Value(), out);
    };
    Start(op, [step] { (*step)(); });
    return AsyncHandle<std::vector<LocationPtr>>(op);
}

// Bundles -----------------------------------------------------------------------------------------------

std::string ContentSystem::BundleAddress(const CatalogBundle& bundle, bool& remote) const {
    std::string address = TransformInternalId(*BundleLocation(bundle));
    if (address.rfind("file://", 0) == 0) address.erase(0, 7);
    remote = IsRemote(address);
    return address;
}

fs::path ContentSystem::CachedBundlePath(const CatalogBundle& bundle) const {
    return options_.cacheFolder / "bundles" / (bundle.hash + ".zip");
}

bool ContentSystem::IsCached(const CatalogBundle& bundle) const {
    std::error_code ec;
    fs::path p = CachedBundlePath(bundle);
    return fs::is_regular_file(p, ec) && static_cast<int64_t>(fs::file_size(p, ec)) == bundle.size && !ec;
}

AsyncHandle<int64_t> ContentSystem::GetDownloadSizeAsync(std::vector<std::string> keys) {
    auto op = NewOperation("GetDownloadSize " + (keys.empty() ? std::string() : keys.front()));
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, op, keys, self = std::weak_ptr<std::function<void()>>(step)] {
        for (auto& k : keys)
            if (catalog_->HasLabel(k) &&
                Inject(FailureRule::Target::Label, k, [me = self.lock()] { (*me)(); }, [this, op](const std::string& e) { Fail(op, e); }))
                return;
        std::vector<std::string> missing;
        auto entries = Resolve(keys, MergeMode::Union, &missing);
        if (!missing.empty()) return Fail(op, "no asset or label " + missing.front());
        int64_t size = 0;
        for (const CatalogBundle* b : BundlesFor(entries)) {
            bool remote = false;
            BundleAddress(*b, remote);
            if (remote && !IsCached(*b)) size += b->size;
        }
        Succeed(op, Value(size), size);
    };
    Start(op, [step] { (*step)(); });
    return AsyncHandle<int64_t>(op);
}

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
    d->request = http_.Download(address, path);
    std::weak_ptr<int> alive = alive_;
    std::string hash = bundle.hash, name = bundle.name;
    int64_t size = bundle.size;
    d->request.OnCompleted([this, alive, hash, name, size, path, address](const web::HttpRequest& r) {
        if (alive.expired()) return;
        auto it = downloads_.find(hash);
        if (it == downloads_.end()) return;
        auto record = std::move(it->second);
        downloads_.erase(it);
        std::string error;
        if (!r.succeeded()) {
            error = "cannot download bundle " + name + " from " + address + ": " + r.error();
        } else {
            std::error_code ec;
            auto got = fs::file_size(path, ec);
            if (ec || static_cast<int64_t>(got) != size || Sha256File(path) != hash) {
                error = "bundle " + name + " from " + address + " does not match its catalog hash";
                fs::remove(path, ec);
            }
        }
        for (auto& [owner, cb] : record->waiters) cb(error);
    });
    downloads_.emplace(bundle.hash, std::move(d));
}

void ContentSystem::AcquireBundle(const CatalogBundle& bundle, std::function<void(Bundle*, const std::string&)> done) {
    CatalogBundle copy = bundle;
    if (Inject(
            FailureRule::Target::Bundle, bundle.name, [this, copy, done] { AcquireBundle(copy, done); },
            [done](const std::string& e) { done(nullptr, e); }))
        return;
    auto found = bundles_.find(bundle.hash);
    if (found != bundles_.end()) {
        Bundle* b = found->second.get();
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
    b->waiters.push_back(std::move(done));
    bundles_.emplace(bundle.hash, std::move(owned));

    auto open = [this, hash = bundle.hash](const std::string& fetchError, const fs::path& file) {
        auto it = bundles_.find(hash);
        if (it == bundles_.end()) return;
        std::string error = fetchError;
        std::shared_ptr<BundleArchive> archive;
        if (error.empty()) archive = BundleArchive::Open(file, error);
        if (!archive) {
            auto failed = std::move(it->second);
            bundles_.erase(it);
            for (auto& w : failed->waiters) w(nullptr, error);
            return;
        }
        Bundle* b = it->second.get();
        b->archive = std::move(archive);
        b->loading = false;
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
    FetchBundle(bundle, 0, [open, cached](const std::string& error) { open(error, cached); });
}

void ContentSystem::ReleaseBundle(Bundle* bundle) {
    if (!bundle || --bundle->refs > 0) return;
    bundles_.erase(bundle->hash);
}

OperationHandle ContentSystem::DownloadDependenciesAsync(std::vector<std::string> keys, MergeMode mode, int priority) {
    auto op = NewOperation("DownloadDependencies " + (keys.empty() ? std::string() : keys.front()));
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
            if (waiters.empty()) {
                auto request = it->second->request;
                downloads_.erase(it);
                request.Cancel();
            }
        }
        progress->hashes.clear();
        Fail(op, "cancelled");
    };
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, op, keys, mode, progress, self = std::weak_ptr<std::function<void()>>(step)] {
        if (op->done) return;
        for (auto& k : keys)
            if (catalog_->HasLabel(k) &&
                Inject(FailureRule::Target::Label, k, [me = self.lock()] { (*me)(); }, [this, op](const std::string& e) { Fail(op, e); }))
                return;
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
        progress->pending = static_cast<int>(needed.size());
        for (auto* b : needed) progress->hashes.push_back(b->hash);
        for (auto* b : needed) {
            int64_t size = b->size;
            std::string hash = b->hash;
            FetchBundle(*b, op->id, [this, op, progress, size, hash](const std::string& error) {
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
            if (op->done) break;
        }
    };
    (void)priority;
    Start(op, [step] { (*step)(); });
    return OperationHandle(op);
}

void ContentSystem::CancelDownload(const OperationHandle& download) {
    auto op = download.operation();
    if (!op || op->done || op->system != this) return;
    if (op->onCancel) {
        auto cancel = op->onCancel;
        cancel();
    } else {
        Fail(op, "cancelled");
    }
}

// Assets ------------------------------------------------------------------------------------------------

void ContentSystem::AcquireAsset(const CatalogEntry& entry, std::set<std::string> chain,
                                 std::function<void(Asset*, const std::string&)> done) {
    CatalogEntry copy = entry;
    if (Inject(
            FailureRule::Target::Key, entry.key, [this, copy, chain, done] { AcquireAsset(copy, chain, done); },
            [done](const std::string& e) { done(nullptr, e); }))
        return;
    const CatalogBundle* bundle = catalog_->FindBundle(entry.bundle);
    if (!bundle) return done(nullptr, "asset " + entry.key + " names a missing bundle " + entry.bundle);
    std::string id = entry.key + "\n" + bundle->hash;
    auto found = assets_.find(id);
    if (found != assets_.end()) {
        Asset* a = found->second.get();
        if (a->loading) {
            if (chain.count(entry.key)) return done(nullptr, "asset " + entry.key + " depends on itself");
            a->waiters.push_back(std::move(done));
        } else {
            ++a->refs;
            done(a, "");
        }
        return;
    }
    if (chain.count(entry.key)) return done(nullptr, "asset " + entry.key + " depends on itself");
    auto owned = std::make_unique<Asset>();
    Asset* a = owned.get();
    a->id = id;
    a->entry = entry;
    a->waiters.push_back(std::move(done));
    assets_.emplace(id, std::move(owned));
    chain.insert(entry.key);
    LoadAssetData(a, entry, std::move(chain));
}

void ContentSystem::LoadAssetData(Asset* asset, const CatalogEntry& entry, std::set<std::string> chain) {
    struct Pending {
        int left = 0;
        std::string error;
    };
    auto pending = std::make_shared<Pending>();
    std::string id = asset->id;
    auto afterDependencies = [this, id, pending] {
        auto it = assets_.find(id);
        if (it == assets_.end()) return;
        Asset* a = it->second.get();
        if (!pending->error.empty()) return FinishAsset(a, pending->error);
        const CatalogBundle* bundle = catalog_->FindBundle(a->entry.bundle);
        if (!bundle) return FinishAsset(a, "asset " + a->entry.key + " names a missing bundle");
        AcquireBundle(*bundle, [this, id](Bundle* b, const std::string& error) {
            auto it = assets_.find(id);
            if (it == assets_.end()) {
                ReleaseBundle(b);
                return;
            }
            Asset* a = it->second.get();
            if (!b) return FinishAsset(a, error);
            a->bundle = b;
            std::string readError;
            std::string path = TransformInternalId(*AssetLocation(a->entry));
            auto bytes = b->archive->Read(path, readError);
            if (!bytes) return FinishAsset(a, readError);
            const CatalogEntry& e = a->entry;
            const std::string& type = e.type;
            std::string why;
            if (type == "DataAsset") {
                auto d = std::make_shared<DataAsset>(std::move(*bytes));
                a->objects.push_back(d);
            } else if (type == "Texture" || type == "SpriteAtlas" || type == "SpriteAsset") {
                auto texture = std::make_shared<Texture>();
                if (!texture->LoadImage(*bytes, &why)) return FinishAsset(a, "cannot decode " + e.key + ": " + why);
                texture->SetName(Stem(e.key));
                auto sprites = MakeSprites(texture, e, why);
                if (!why.empty()) return FinishAsset(a, why);
                if (type == "SpriteAtlas") {
                    auto atlas = std::make_shared<SpriteAtlas>();
                    for (auto& s : sprites) atlas->sprites.Add(s);
                    a->objects.push_back(atlas);
                } else if (type == "SpriteAsset") {
                    auto set = std::make_shared<SpriteAsset>();
                    for (auto& s : sprites) set->sprites.Add(s);
                    a->objects.push_back(set);
                }
                a->objects.push_back(texture);
                for (auto& s : sprites) a->objects.push_back(s);
            } else if (type == "AudioClip") {
                auto clip = AudioClip::FromWav(*bytes, &why);
                if (!clip) return FinishAsset(a, "cannot decode " + e.key + ": " + why);
                a->objects.push_back(std::shared_ptr<AudioClip>(std::move(clip)));
            } else if (type == "Material" || type == "AnimatorController") {
                rapidjson::Document doc;
                doc.Parse(reinterpret_cast<const char*>(bytes->data()), bytes->size());
                if (doc.HasParseError() || !doc.IsObject()) return FinishAsset(a, e.key + " is not a JSON object");
                if (type == "Material") {
                    auto m = std::make_shared<Material>();
                    if (doc.HasMember("shader") && doc["shader"].IsString()) m->shaderName = doc["shader"].GetString();
                    if (doc.HasMember("color") && doc["color"].IsArray() && doc["color"].Size() == 4) {
                        auto& c = doc["color"];
                        m->color = {JsonFloat(c[0], 1), JsonFloat(c[1], 1), JsonFloat(c[2], 1), JsonFloat(c[3], 1)};
                    }
                    a->objects.push_back(m);
                } else {
                    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
                    auto ctl = AnimatorController::FromJson(text, &why);
                    if (!ctl) return FinishAsset(a, e.key + " is not a valid controller: " + why);
                    a->objects.push_back(ctl);
                }
            } else if (type == "SkeletonData") {
                std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
                auto data = SkeletonData::FromJson(text, &why);
                if (!data) return FinishAsset(a, e.key + " is not valid skeleton data: " + why);
                a->objects.push_back(data);
            } else if (type == "Template") {
                // Asset references resolve to the dependencies, which are loaded and held by now.
                AssetResolver resolver = [this, a](const std::string& key, const TypeInfo* wanted) -> Object* {
                    const CatalogEntry* target = catalog_->FindEntry(key);
                    for (Asset* d : a->dependencies)
                        if (target && d->entry.key == target->key) return Pick(d, wanted ? *wanted : Object::StaticType());
                    return nullptr;
                };
                try {
                    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
                    a->objects.push_back(std::shared_ptr<Template>(Template::Parse(text, e.key, resolver)));
                } catch (const TemplateError& ex) {
                    return FinishAsset(a, ex.what());
                }
            } else {
                return FinishAsset(a, "asset " + e.key + " has an unknown type " + type);
            }
            if (a->objects.front()->name().empty()) a->objects.front()->SetName(Stem(e.key));
            FinishAsset(a, "");
        });
    };
    pending->left = static_cast<int>(entry.dependencies.size());
    if (pending->left == 0) return afterDependencies();
    // Copies: the entry may belong to a catalog that an update replaces meanwhile.
    std::vector<CatalogEntry> deps;
    for (auto& key : entry.dependencies) {
        const CatalogEntry* d = catalog_->FindEntry(key);
        if (!d) {
            pending->error = "asset " + entry.key + " depends on a missing key " + key;
            return afterDependencies();
        }
        deps.push_back(*d);
    }
    for (auto& d : deps) {
        AcquireAsset(d, chain, [this, id, pending, afterDependencies, key = d.key](Asset* dep, const std::string& error) {
            auto it = assets_.find(id);
            if (it == assets_.end()) {
                if (dep) ReleaseAsset(dep);
                return;
            }
            if (dep)
                it->second->dependencies.push_back(dep);
            else if (pending->error.empty())
                pending->error = "dependency " + key + " of " + it->second->entry.key + ": " + error;
            if (--pending->left == 0) afterDependencies();
        });
    }
}

void ContentSystem::FinishAsset(Asset* asset, const std::string& error) {
    auto waiters = std::move(asset->waiters);
    asset->waiters.clear();
    if (!error.empty()) {
        auto it = assets_.find(asset->id);
        std::unique_ptr<Asset> failed = std::move(it->second);
        assets_.erase(it);
        for (Asset* d : failed->dependencies) ReleaseAsset(d);
        ReleaseBundle(failed->bundle);
        for (auto& w : waiters) w(nullptr, error);
        return;
    }
    asset->loading = false;
    asset->refs += static_cast<int>(waiters.size());
    for (auto& w : waiters) w(asset, "");
}

void ContentSystem::ReleaseAsset(Asset* asset) {
    if (!asset || --asset->refs > 0) return;
    auto it = assets_.find(asset->id);
    if (it == assets_.end()) return;
    std::unique_ptr<Asset> gone = std::move(it->second);
    assets_.erase(it);
    for (Asset* d : gone->dependencies) ReleaseAsset(d);
    ReleaseBundle(gone->bundle);
}

Object* ContentSystem::Pick(Asset* asset, const TypeInfo& type) const {
    for (auto& o : asset->objects)
        if (type.IsInstance(o.get())) return o.get();
    return nullptr;
}

OperationHandle ContentSystem::LoadAsset(const std::string& key, const TypeInfo& type) {
    auto op = NewOperation("LoadAsset " + key);
    Start(op, [this, op, key, &type] {
        const CatalogEntry* entry = catalog_->FindEntry(key);
        if (!entry)
            for (auto* e : catalog_->EntriesWithLabel(key))
                if (Provides(*e, type, false)) {
                    entry = e;
                    break;
                }
        if (!entry) return Fail(op, "no asset at key " + key);
        if (!Provides(*entry, type, false))
            return Fail(op, "asset " + key + " is a " + entry->type + ", not a " + type.name());
        AcquireAsset(*entry, {}, [this, op, key, &type](Asset* a, const std::string& error) {
            if (!a) return Fail(op, error);
            Object* o = Pick(a, type);
            if (!o) {
                ReleaseAsset(a);
                return Fail(op, "asset " + key + " holds no " + type.name());
            }
            Succeed(op, Value(o), {}, [this, a] { ReleaseAsset(a); });
        });
    });
    return OperationHandle(op);
}

OperationHandle ContentSystem::LoadAssetArray(const std::string& key, const TypeInfo& type) {
    auto op = NewOperation("LoadAssetArray " + key);
    Start(op, [this, op, key, &type] {
        const CatalogEntry* entry = catalog_->FindEntry(key);
        if (!entry) return Fail(op, "no asset at key " + key);
        if (!Provides(*entry, type, true))
            return Fail(op, "asset " + key + " is a " + entry->type + ", not a " + type.name());
        AcquireAsset(*entry, {}, [this, op, &type](Asset* a, const std::string& error) {
            if (!a) return Fail(op, error);
            Value::List list;
            for (auto& o : a->objects)
                if (type.IsInstance(o.get())) list.emplace_back(o.get());
            Succeed(op, Value(std::move(list)), {}, [this, a] { ReleaseAsset(a); });
        });
    });
    return OperationHandle(op);
}

OperationHandle ContentSystem::LoadAssets(std::vector<std::string> keys, const TypeInfo& type, MergeMode mode) {
    auto op = NewOperation("LoadAssets " + (keys.empty() ? std::string() : keys.front()));
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, op, keys, &type, mode, self = std::weak_ptr<std::function<void()>>(step)] {
        for (auto& k : keys)
            if (catalog_->HasLabel(k) &&
                Inject(FailureRule::Target::Label, k, [me = self.lock()] { (*me)(); }, [this, op](const std::string& e) { Fail(op, e); }))
                return;
        std::vector<std::string> missing;
        std::vector<const CatalogEntry*> entries;
        for (auto* e : Resolve(keys, mode, &missing))
            if (Provides(*e, type, false)) entries.push_back(e);
        if (!missing.empty()) return Fail(op, "no asset or label " + missing.front());
        struct Gather {
            std::vector<Asset*> assets;
            int left = 0;
            std::string error;
        };
        auto gather = std::make_shared<Gather>();
        gather->assets.resize(entries.size(), nullptr);
        gather->left = static_cast<int>(entries.size());
        auto finish = [this, op, gather, &type] {
            if (!gather->error.empty()) {
                // The load fails as a whole: what did load goes back at once.
                for (Asset* a : gather->assets) ReleaseAsset(a);
                return Fail(op, gather->error);
            }
            Value::List list;
            for (Asset* a : gather->assets) list.emplace_back(Pick(a, type));
            auto assets = gather->assets;
            Succeed(op, Value(std::move(list)), {}, [this, assets] {
                for (Asset* a : assets) ReleaseAsset(a);
            });
        };
        if (entries.empty()) return finish();
        for (size_t i = 0; i < entries.size(); ++i) {
            AcquireAsset(*entries[i], {}, [gather, i, finish](Asset* a, const std::string& error) {
                gather->assets[i] = a;
                if (!a && gather->error.empty()) gather->error = error;
                if (--gather->left == 0) finish();
            });
        }
    };
    Start(op, [step] { (*step)(); });
    return OperationHandle(op);
}

// Instances ---------------------------------------------------------------------------------------------

AsyncHandle<SceneObject*> ContentSystem::InstantiateAsync(const std::string& key, Transform* parent,
                                                          bool worldPositionStays, bool trackHandle) {
    auto op = NewOperation("Instantiate " + key);
    Handle<Transform> parentHandle(parent);
    bool hadParent = parent != nullptr;
    Start(op, [this, op, key, parentHandle, hadParent, worldPositionStays, trackHandle] {
        const CatalogEntry* entry = catalog_->FindEntry(key);
        if (!entry) return Fail(op, "no asset at key " + key);
        if (entry->type != "Template") return Fail(op, "asset " + key + " is a " + entry->type + ", not a Template");
        AcquireAsset(*entry, {}, [=, this](Asset* a, const std::string& error) {
            if (!a) return Fail(op, error);
            auto* tpl = static_cast<Template*>(Pick(a, Template::StaticType()));
            if (hadParent && !parentHandle) {
                ReleaseAsset(a);
                return Fail(op, "the parent of " + key + " is gone");
            }
            SceneObject* instance = nullptr;
            try {
                instance = tpl->Instantiate(parentHandle.get(), worldPositionStays);
            } catch (const std::exception& e) {
                ReleaseAsset(a);
                return Fail(op, e.what());
            }
            Handle<SceneObject> held(instance);
            int32_t instanceId = instance->GetInstanceID();
            if (trackHandle) instances_[instanceId] = op;
            Succeed(op, Value(static_cast<Object*>(instance)), {}, [this, a, held, instanceId] {
                instances_.erase(instanceId);
                if (SceneObject* o = held.get()) engine_.Destroy(o);
                ReleaseAsset(a);
            });
        });
    });
    return AsyncHandle<SceneObject*>(op);
}

bool ContentSystem::ReleaseInstance(SceneObject* instance) {
    if (!instance) return false;
    auto it = instances_.find(instance->GetInstanceID());
    if (it == instances_.end()) return false;
    std::shared_ptr<detail::Operation> op = it->second;
    instances_.erase(it);
    if (!op->valid) return false;
    ReleaseOperation(*op);
    return true;
}

}  // namespace engine::content

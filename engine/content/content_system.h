#pragma once
// The content system: assets by address key and label from a content root, with a cache of downloaded
// bundles. Main thread only; every operation returns a handle at once and completes in a later frame.
//
//   content::ContentSystem content(engine, http, content::ContentOptions::For(engine.application(), root));
//   auto h = content.LoadAssetAsync<DataAsset>("Assets/Lua/EntryPoint.lua");
//   h.Completed([](const auto& h) { if (h.Status() == content::AsyncOperationStatus::Succeeded) Use(h.Result()); });
//   ...
//   h.Release();
//
// A content root (a folder or an http(s) base address) holds catalog.json, catalog.hash and the bundles
// (zip files). The app folder's content/ holds the built-in catalog and built-in bundles; bundles that
// come over HTTP are kept under the data folder's content/bundles/ by hash and checked against it before
// use, so a corrupt or partial file is fetched again and never loaded. A catalog fetched from the root is
// kept in the data folder too and used from the next start on.
//
// Loaded assets are shared and counted: an asset (and its bundle) is freed when the last handle that holds
// it is released.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/content/catalog.h"
#include "engine/content/failure_injection.h"
#include "engine/content/handle.h"
#include "engine/object.h"
#include "engine/type_registry.h"

namespace engine {
class Application;
class Engine;
class SceneObject;
class Settings;
class Transform;
namespace web {
class HttpClient;
}
}  // namespace engine

namespace engine::content {

struct ResourceLocation;
using LocationPtr = std::shared_ptr<const ResourceLocation>;

// Where an asset or a bundle is. Asset locations depend on the location of their bundle.
struct ResourceLocation {
    std::string InternalId;    // assets: the path inside the bundle; bundles: URL or file path
    std::string PrimaryKey;    // assets: the address key; bundles: the bundle's file name
    std::string ResourceType;  // the asset type name ("DataAsset", "Template", ...); "Bundle" for bundles
    // True for bundle locations: their data is the bundle request options (name, size and hash).
    bool IsBundle = false;
    std::string BundleName;
    int64_t BundleSize = 0;
    std::string BundleHash;
    std::vector<LocationPtr> Dependencies;
};

enum class MergeMode { None, UseFirst, Union, Intersection };

struct ContentOptions {
    std::string root;                       // folder or http(s) base address of the content
    std::filesystem::path runtimeFolder;    // built-in catalog and bundles (app folder's content/)
    std::filesystem::path cacheFolder;      // downloaded catalog and bundles (data folder's content/)
    // A request of the content root fails when no byte of it arrives for this many seconds (0: never).
    int64_t stallSeconds = 30;

    // The app's folders, with root as the content root.
    static ContentOptions For(const Application& app, std::string root);
    // For(app, settings "content.root"), with settings "content.stallSeconds".
    static ContentOptions FromSettings(const Application& app, const Settings& settings);
};

class ContentSystem {
public:
    static constexpr const char* kCatalogId = "catalog";

    // Registers its poll with the engine's Completions phase; destroy it before the engine and the client.
    ContentSystem(Engine& engine, web::HttpClient& http, ContentOptions options);
    ~ContentSystem();
    ContentSystem(const ContentSystem&) = delete;
    ContentSystem& operator=(const ContentSystem&) = delete;
    // The content system of this process (the most recent one alive), or nullptr: for code that serves
    // Lua without a host to hand it one.
    static ContentSystem* Current();

    const ContentOptions& options() const { return options_; }
    bool initialized() const { return catalog_ != nullptr; }
    const Catalog* catalog() const { return catalog_.get(); }
    const std::string& catalogHash() const { return catalogHash_; }
    // Where the catalog in use came from: "cache", "app" or "root" (empty before initialisation).
    const std::string& catalogSource() const { return catalogSource_; }

    // The rewrite applied to every location the system resolves (asset path or bundle address).
    void SetInternalIdTransform(std::function<std::string(const ResourceLocation&)> transform);
    std::string TransformInternalId(const ResourceLocation& location) const;
    const std::filesystem::path& runtimePath() const { return options_.runtimeFolder; }

    // Catalogs ------------------------------------------------------------------------------------
    // Loads the catalog in use (cached, else built-in, else fetched from the root). Loads start it on
    // their own when it has not run.
    AsyncHandle<bool> InitializeAsync();
    // The catalogs whose root copy differs from the one in use ({kCatalogId} or nothing).
    AsyncHandle<std::vector<std::string>> CheckForCatalogUpdates();
    // Fetches and uses the root catalog when it changed (all catalogs when none are named); the result
    // names the catalogs that were replaced.
    AsyncHandle<std::vector<std::string>> UpdateCatalogs(std::optional<std::vector<std::string>> catalogs = {});

    // Locations, sizes, downloads -----------------------------------------------------------------
    // The asset locations of keys or labels (type: only assets of that type). Unknown keys give none.
    AsyncHandle<std::vector<LocationPtr>> LoadResourceLocationsAsync(std::vector<std::string> keys,
                                                                     MergeMode mode = MergeMode::Union,
                                                                     const TypeInfo* type = nullptr);
    AsyncHandle<std::vector<LocationPtr>> LoadResourceLocationsAsync(const std::string& key,
                                                                     const TypeInfo* type = nullptr) {
        return LoadResourceLocationsAsync(std::vector<std::string>{key}, MergeMode::Union, type);
    }
    // Bytes still to download for the bundles the keys' assets need (cached and local bundles count 0).
    AsyncHandle<int64_t> GetDownloadSizeAsync(std::vector<std::string> keys);
    // Downloads those bundles into the cache; GetDownloadStatus() shows the progress. priority is kept
    // for the caller's reference: downloads run side by side as the HTTP client takes them.
    OperationHandle DownloadDependenciesAsync(std::vector<std::string> keys, MergeMode mode = MergeMode::Union,
                                              int priority = 0);
    // Ends a running download as failed ("cancelled"); bundles already in the cache stay.
    void CancelDownload(const OperationHandle& download);

    // Loads ---------------------------------------------------------------------------------------
    OperationHandle LoadAsset(const std::string& key, const TypeInfo& type);
    // The objects of the asset at key that have the type, as one list (a texture's sprites).
    OperationHandle LoadAssetArray(const std::string& key, const TypeInfo& type);
    // Every asset of the type that the keys or labels name, as one list; fails as a whole when one fails.
    OperationHandle LoadAssets(std::vector<std::string> keys, const TypeInfo& type, MergeMode mode = MergeMode::Union);

    template <typename T>
    AsyncHandle<T*> LoadAssetAsync(const std::string& key) {
        return AsyncHandle<T*>(LoadAsset(key, T::StaticType()));
    }
    template <typename T>
    AsyncHandle<std::vector<T*>> LoadAssetArrayAsync(const std::string& key) {
        return AsyncHandle<std::vector<T*>>(LoadAssetArray(key, T::StaticType()));
    }
    template <typename T>
    AsyncHandle<std::vector<T*>> LoadAssetsAsync(std::vector<std::string> keys, MergeMode mode = MergeMode::Union) {
        return AsyncHandle<std::vector<T*>>(LoadAssets(std::move(keys), T::StaticType(), mode));
    }
    template <typename T>
    AsyncHandle<std::vector<T*>> LoadAssetsAsync(const std::string& label) {
        return LoadAssetsAsync<T>(std::vector<std::string>{label});
    }

    // Instances -----------------------------------------------------------------------------------
    // Instantiates the template at key under parent (a root when nullptr). With trackHandle the instance
    // is known to ReleaseInstance, also when nobody keeps the handle. Releasing the handle destroys the
    // instance.
    AsyncHandle<SceneObject*> InstantiateAsync(const std::string& key, Transform* parent = nullptr,
                                               bool worldPositionStays = false, bool trackHandle = true);
    // Destroys a tracked instance and releases its handle; false (and nothing done) for other objects.
    bool ReleaseInstance(SceneObject* instance);

    void Release(const OperationHandle& handle) { handle.Release(); }

    // Operations of facades over the store (the package loader), which complete them themselves; they
    // count as live handles like any other.
    OperationHandle CreateOperation(std::string description);
    void CompleteOperation(const OperationHandle& handle, Value value, std::any result = {},
                           std::function<void()> onRelease = nullptr);
    void FailOperation(const OperationHandle& handle, const std::string& error);

    // For tests -----------------------------------------------------------------------------------
    size_t LiveHandleCount() const { return live_.size(); }
    std::vector<std::string> LiveHandleDescriptions() const;
    size_t LoadedAssetCount() const { return assets_.size(); }
    size_t LoadedBundleCount() const { return bundles_.size(); }
    // Bundle downloads started since the system was created.
    int downloadCount() const { return downloadCount_; }
    // Operations that touch the rule's key, label or bundle fail, or wait.
    void InjectFailure(FailureRule rule) { failures_.Add(std::move(rule)); }
    void ClearFailures() { failures_.Clear(); }

    // The frame calls it: runs queued steps and the completions they produce.
    void Poll();

    // Used by handles.
    void ReleaseOperation(detail::Operation& op);
    void QueueCallbacks(const std::shared_ptr<detail::Operation>& op);

private:
    struct Bundle;
    struct Asset;
    struct Download;
    struct Work {
        int framesLeft;
        std::function<void()> fn;
    };
    using Done = std::function<void(const std::string& error)>;

    std::shared_ptr<detail::Operation> NewOperation(std::string description);
    void Succeed(const std::shared_ptr<detail::Operation>& op, Value value, std::any result = {},
                 std::function<void()> onRelease = nullptr);
    void Fail(const std::shared_ptr<detail::Operation>& op, const std::string& error);
    void Defer(std::function<void()> fn, int frames = 0);
    // Runs step in a later poll, once the catalog is in use (or fails the operation).
    void Start(const std::shared_ptr<detail::Operation>& op, std::function<void()> step);
    // Start, then the step once no injected failure takes one of the labels among keys.
    void StartAfterLabels(const std::shared_ptr<detail::Operation>& op, std::vector<std::string> keys,
                          std::function<void()> step);

    void WhenReady(const std::function<void()>& next, const Done& fail);
    void StartInitialize();
    void FinishInitialize(const std::string& error);
    // hash: the catalog's SHA-256 (hex), which its users compare with catalog.hash.
    bool UseCatalog(const std::string& json, const std::string& hash, const std::string& source, std::string& error);
    void WriteCachedCatalog(const std::string& json, const std::string& hash);
    void FetchText(const std::string& name, std::function<void(bool ok, std::string text)> done);
    // The root's catalog.json, once it matches the root's catalog.hash (else a failure).
    void FetchCatalog(std::function<void(bool ok, std::string text)> done);
    bool RootIsRemote() const;
    std::string RootPath(const std::string& file) const;

    bool HasInternalIdTransform() const { return static_cast<bool>(transform_); }
    // The path to read an asset at, after the rewrite.
    std::string ReadPath(const CatalogEntry& entry, const LocationPtr& bundle);
    LocationPtr BundleLocation(const CatalogBundle& bundle) const;
    LocationPtr AssetLocation(const CatalogEntry& entry) const;
    // With its bundle's location already made (an open bundle keeps one for all its assets).
    LocationPtr AssetLocation(const CatalogEntry& entry, LocationPtr bundle) const;
    // Entries named by keys and labels; unknown names are listed in missing.
    std::vector<const CatalogEntry*> Resolve(const std::vector<std::string>& keys, MergeMode mode,
                                             std::vector<std::string>* missing) const;
    std::vector<const CatalogBundle*> BundlesFor(const std::vector<const CatalogEntry*>& entries) const;
    // The bundle's address after the rewrite; true when it is fetched over HTTP.
    std::string BundleAddress(const CatalogBundle& bundle, bool& remote) const;
    std::filesystem::path CachedBundlePath(const CatalogBundle& bundle) const;
    bool IsCached(const CatalogBundle& bundle) const;

    // Gets a bundle into the cache; owner identifies the waiter for cancelling.
    void FetchBundle(const CatalogBundle& bundle, int64_t owner, const Done& done);
    void AcquireBundle(const CatalogBundle& bundle, std::function<void(Bundle*, const std::string&)> done);
    void ReleaseBundle(Bundle* bundle);
    void AcquireAsset(const CatalogEntry& entry, std::set<std::string> chain,
                      std::function<void(Asset*, const std::string&)> done);
    void LoadAssetData(const std::shared_ptr<Asset>& asset, std::set<std::string> chain);
    void FinishAsset(Asset* asset, const std::string& error);
    void ReleaseAsset(Asset* asset);
    Object* Pick(Asset* asset, const TypeInfo& type) const;

    Engine& engine_;
    web::HttpClient& http_;
    ContentOptions options_;
    int phaseToken_ = 0;
    std::shared_ptr<const Catalog> catalog_;  // shared with the assets loaded from it
    std::string catalogHash_;
    std::string catalogSource_;
    bool initializing_ = false;
    std::string initError_;
    std::vector<std::pair<std::function<void()>, Done>> readyWaiters_;
    std::function<std::string(const ResourceLocation&)> transform_;
    // Handed to the rewrite for every asset read and kept, so its texts reuse their buffers.
    ResourceLocation readLocation_;
    bool readLocationBusy_ = false;
    std::vector<Work> work_;
    std::vector<std::shared_ptr<detail::Operation>> toNotify_;
    std::map<int64_t, std::weak_ptr<detail::Operation>> live_;
    // Tracked instances by instance id; the entry keeps the operation until its release, so an instance
    // whose handle nobody kept can still be given back.
    std::map<int32_t, std::shared_ptr<detail::Operation>> instances_;
    std::map<std::string, std::unique_ptr<Bundle>> bundles_;      // by hash
    // By key and bundle hash, a view of the asset's own id. Shared only so that a step still to come holds
    // a weak reference, which tells it the record it began with is gone.
    std::unordered_map<std::string_view, std::shared_ptr<Asset>> assets_;
    std::map<std::string, std::unique_ptr<Download>> downloads_;  // by hash
    FailureInjection failures_;
    std::shared_ptr<int> alive_;  // HTTP callbacks check it: they may arrive after the system is gone
    int64_t nextId_ = 1;
    int downloadCount_ = 0;
    ContentSystem* previous_;
};

}  // namespace engine::content

// The content system's locations: keys and labels to catalog entries, their bundles and their locations.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "engine/content/content_records.h"

namespace engine::content {

// Describes a bundle at its place under the root, before any rewrite. InternalId is the part
// BundleAddress passes on to be transformed, while PrimaryKey keeps the plain file name from the
// catalog.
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

// An entry whose bundle the catalog does not list gets a location without dependencies.
LocationPtr ContentSystem::AssetLocation(const CatalogEntry& entry) const {
    const CatalogBundle* b = catalog_->FindBundle(entry.bundle);
    return AssetLocation(entry, b ? BundleLocation(*b) : nullptr);
}

// Adds to Dependencies without clearing it, so the location must come in with an empty list.
void FillAssetLocation(ResourceLocation& location, const CatalogEntry& entry, LocationPtr bundle) {
    location.InternalId = entry.path;
    location.PrimaryKey = entry.key;
    location.ResourceType = entry.type;
    if (bundle) location.Dependencies.push_back(std::move(bundle));
}

// Gives the path to read an entry by, after the transform if one is set. One location object is
// kept and refilled for each read, so a transform that wants to keep anything from it must copy
// it.
std::string ContentSystem::ReadPath(const CatalogEntry& entry, const LocationPtr& bundle) {
    if (!transform_) return entry.path;
    if (readLocationBusy_) {
        // A rewrite that reads an asset itself: the kept location is in use further up.
        ResourceLocation location;
        FillAssetLocation(location, entry, bundle);
        return transform_(location);
    }
    // Resets the kept location when the method is left, also when the transform throws; otherwise
    // the busy flag would stay set and later reads would build a new location each time.
    struct Busy {
        ResourceLocation& location;
        bool& busy;
        ~Busy() {
            location.Dependencies.clear();  // holds no bundle once the read is done
            busy = false;
        }
    } busy{readLocation_, readLocationBusy_};
    readLocationBusy_ = true;
    // assign can reuse the memory the strings already have, which is the gain of keeping the
    // location.
    readLocation_.InternalId.assign(entry.path);
    readLocation_.PrimaryKey.assign(entry.key);
    readLocation_.ResourceType.assign(entry.type);
    readLocation_.Dependencies.clear();
    if (bundle) readLocation_.Dependencies.push_back(bundle);
    return transform_(readLocation_);
}

LocationPtr ContentSystem::AssetLocation(const CatalogEntry& entry, LocationPtr bundle) const {
    auto loc = std::make_shared<ResourceLocation>();
    FillAssetLocation(*loc, entry, std::move(bundle));
    return loc;
}

// Builds one set of entries per key and merges them by mode. With one key giving {1, 2} and
// another {2, 3}, UseFirst returns {1, 2}, Intersection {2} and Union {1, 2, 3}. The pointers
// belong to the catalog in use and must not outlive it.
std::vector<const CatalogEntry*> ContentSystem::Resolve(const std::vector<std::string>& keys, MergeMode mode,
                                                        std::vector<std::string>* missing) const {
    std::vector<std::vector<const CatalogEntry*>> sets;
    for (auto& key : keys) {
        std::vector<const CatalogEntry*> set;
        // A label wins over an entry key of the same name.
        if (catalog_->HasLabel(key))
            set = catalog_->EntriesWithLabel(key);
        else if (const CatalogEntry* e = catalog_->FindEntry(key))
            set.push_back(e);
        else if (missing)
            missing->push_back(key);
        // An unknown key adds an empty set, so with several keys it makes an Intersection empty,
        // while UseFirst and Union pass over it.
        sets.push_back(std::move(set));
    }
    std::vector<const CatalogEntry*> out;
    if (sets.empty()) return out;
    // One label or key: its entries are already distinct.
    if (sets.size() == 1) return std::move(sets.front());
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
            // The result follows the order of the first set, and the search in out drops repeats.
            if (everywhere && std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
        }
        return out;
    }
    std::unordered_set<const CatalogEntry*> seen;
    for (auto& s : sets)
        for (auto* e : s)
            if (seen.insert(e).second) out.push_back(e);
    return out;
}

// Collects the bundles the entries need, following dependencies to any depth. Dependencies or
// bundles that the catalog does not list are skipped without an error.
std::vector<const CatalogBundle*> ContentSystem::BundlesFor(const std::vector<const CatalogEntry*>& entries) const {
    std::vector<const CatalogBundle*> out;
    // Entries of the catalog in use, one per key: their addresses tell them apart.
    std::unordered_set<const CatalogEntry*> seen;
    seen.reserve(entries.size());
    std::vector<const CatalogEntry*> todo(entries.begin(), entries.end());
    while (!todo.empty()) {
        const CatalogEntry* e = todo.back();
        todo.pop_back();
        // This also ends cycles: if A and B depend on each other, the second visit to A stops
        // here.
        if (!seen.insert(e).second) continue;
        const CatalogBundle* b = catalog_->FindBundle(e->bundle);
        if (b && std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
        for (auto& d : e->dependencies)
            if (const CatalogEntry* de = catalog_->FindEntry(d)) todo.push_back(de);
    }
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name < b->name; });
    return out;
}

// Describes the matching entries without loading anything. Unknown keys are not reported, as
// Resolve gets no missing list; they just add no locations.
AsyncHandle<std::vector<LocationPtr>> ContentSystem::LoadResourceLocationsAsync(std::vector<std::string> keys,
                                                                                MergeMode mode, const TypeInfo* type) {
    auto op = NewOperation("LoadResourceLocations " + (keys.empty() ? std::string() : keys.front()));
    StartAfterLabels(op, keys, [this, op, keys, mode, type] {
        std::vector<LocationPtr> out;
        // One location per bundle, shared by its entries' locations (a label may name thousands).
        std::map<std::string, LocationPtr, std::less<>> bundles;
        for (const CatalogEntry* e : Resolve(keys, mode, nullptr)) {
            const TypeInfo* t = TypeRegistry::Instance().Find(e->type);
            // With a type filter, an entry whose type is not registered is left out; without one
            // it is kept.
            if (type && !(t && t->IsA(*type))) continue;
            // The slot starts out null and is filled on first sight of the bundle. One that the
            // catalog lacks stays null and is not looked up again, and its entries get no
            // dependency.
            auto [at, added] = bundles.try_emplace(e->bundle);
            if (added)
                if (const CatalogBundle* b = catalog_->FindBundle(e->bundle)) at->second = BundleLocation(*b);
            out.push_back(AssetLocation(*e, at->second));
        }
        Succeed(op, Value(), out);
    });
    return AsyncHandle<std::vector<LocationPtr>>(op);
}

}  // namespace engine::content

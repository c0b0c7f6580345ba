// The content system's assets: loading an entry with its dependencies and its bundle, shared and counted
// records of loaded assets, and the loads by key, by label and as arrays.
#include <algorithm>

#include "engine/content/asset_decoders.h"
#include "engine/content/content_records.h"
#include "engine/media/sprite.h"
#include "engine/media/texture.h"

namespace engine::content {

namespace {

// Whether an entry of this type can give an object of the wanted type.
bool Provides(const CatalogEntry& entry, const TypeInfo& wanted, bool array) {
    // Null for a type name that is not registered; the special cases below go by the name alone.
    const TypeInfo* main = TypeRegistry::Instance().Find(entry.type);
    if (main && main->IsA(wanted)) return true;
    // A texture can give a sprite, but an atlas or sprite asset counts only when an array is asked
    // for.
    if (&wanted == &Sprite::StaticType())
        return entry.type == "Texture" || (array && (entry.type == "SpriteAtlas" || entry.type == "SpriteAsset"));
    if (&wanted == &Texture::StaticType()) return array && (entry.type == "SpriteAtlas" || entry.type == "SpriteAsset");
    return false;
}

}  // namespace

// Hands done either an asset with one reference for the caller, to be returned through
// ReleaseAsset, or null and an error. done may run before this returns. chain holds the keys of
// the assets whose loading led here, which is how a cycle is noticed.
void ContentSystem::AcquireAsset(const CatalogEntry& entry, std::set<std::string> chain,
                                 std::function<void(Asset*, const std::string&)> done) {
    if (failures_.Armed()) {
        // The callbacks may outlive the reference to entry, so they hold a copy. When Intercept
        // takes the load over, done is left to them.
        CatalogEntry copy = entry;
        if (failures_.Intercept(
                FailureRule::Target::Key, entry.key, [this, copy, chain, done] { AcquireAsset(copy, chain, done); },
                [done](const std::string& e) { done(nullptr, e); }))
            return;
    }
    const CatalogBundle* bundle = catalog_->FindBundle(entry.bundle);
    if (!bundle) return done(nullptr, "asset " + entry.key + " names a missing bundle " + entry.bundle);
    std::string id;
    id.reserve(entry.key.size() + 1 + bundle->hash.size());
    // With the bundle's hash in the id, the same key in a changed bundle gets a record of its own,
    // and holders of the earlier asset keep theirs.
    id.append(entry.key).append(1, '\n').append(bundle->hash);
    auto found = assets_.find(id);
    if (found != assets_.end()) {
        Asset* a = found->second.get();
        if (a->loading) {
            // Waiting here would never end: if A needs B and B needs A, the request for A comes
            // with A in its chain, and A cannot finish before B does.
            if (chain.count(entry.key)) return done(nullptr, "asset " + entry.key + " depends on itself");
            a->waiters.push_back(std::move(done));
        } else {
            // Counted before done runs, so the asset is already held if done releases something.
            ++a->refs;
            done(a, "");
        }
        return;
    }
    // A key in the chain may have no record under this id, for instance after a catalog update
    // gave its bundle another hash.
    if (chain.count(entry.key)) return done(nullptr, "asset " + entry.key + " depends on itself");
    auto a = std::make_shared<Asset>();
    a->id = std::move(id);
    const auto& entries = catalog_->entries();
    std::less<const CatalogEntry*> before;
    // An entry inside the current catalog's array is pointed to, with the catalog kept beside it;
    // any other, such as a dependency's copy, is stored in the record. std::less is used because
    // plain < on pointers into different arrays has no specified result.
    if (!entries.empty() && !before(&entry, entries.data()) && before(&entry, entries.data() + entries.size())) {
        a->entry = &entry;
        a->catalog = catalog_;
    } else {
        a->entry = &a->ownEntry.emplace(entry);
    }
    // The waiter and the record must both be in place before loading starts: the load may finish
    // within the call, and FinishAsset takes its references from the waiters and looks the record
    // up in assets_.
    a->waiters.push_back(std::move(done));
    assets_.emplace(a->id, a);
    // The chain only matters to dependencies, which an asset without any never walks.
    if (!entry.dependencies.empty()) chain.insert(entry.key);
    LoadAssetData(a, std::move(chain));
}

// Loads dependencies first, then the bundle, then decodes the bytes, and ends in FinishAsset on
// success or failure. The callbacks hold the record weakly, so a pending step does not keep it
// alive.
void ContentSystem::LoadAssetData(const std::shared_ptr<Asset>& asset, std::set<std::string> chain) {
    const CatalogEntry& entry = *asset->entry;
    struct Pending {
        int left = 0;
        std::string error;
    };
    // Only dependencies are counted (most assets have none).
    auto pending = entry.dependencies.empty() ? nullptr : std::make_shared<Pending>();
    // Each step goes on only while the record it began with is still the loaded one.
    std::weak_ptr<Asset> record = asset;
    auto afterDependencies = [this, record, pending] {
        auto held = record.lock();
        if (!held) return;
        Asset* a = held.get();
        if (pending && !pending->error.empty()) return FinishAsset(a, pending->error);
        const CatalogBundle* bundle = catalog_->FindBundle(a->entry->bundle);
        if (!bundle) return FinishAsset(a, "asset " + a->entry->key + " names a missing bundle");
        AcquireBundle(*bundle, [this, record](Bundle* b, const std::string& error) {
            auto held = record.lock();
            if (!held) {
                // The bundle was acquired for a record that is gone, so nobody else would give it
                // back.
                ReleaseBundle(b);
                return;
            }
            Asset* a = held.get();
            if (!b) return FinishAsset(a, error);
            // Stored before anything else can fail, because FinishAsset releases the bundle
            // through this field.
            a->bundle = b;
            std::string readError;
            auto bytes = b->archive->Read(ReadPath(*a->entry, b->location), readError);
            if (!bytes) return FinishAsset(a, readError);
            const CatalogEntry& e = *a->entry;
            const AssetDecoder* decode = FindAssetDecoder(e.type);
            if (!decode) return FinishAsset(a, "asset " + e.key + " has an unknown type " + e.type);
            // Asset references resolve to the dependencies, which are loaded and held by now.
            AssetResolver resolver = [this, a](const std::string& key, const TypeInfo* wanted) -> Object* {
                // The key may be an alias, so it is turned into its entry first and the main keys
                // are compared. A key that is not among the loaded dependencies gives null.
                const CatalogEntry* target = catalog_->FindEntry(key);
                for (Asset* d : a->dependencies)
                    if (target && d->entry->key == target->key) return Pick(d, wanted ? *wanted : Object::StaticType());
                return nullptr;
            };
            DecodeInput in{e, *bytes, resolver};
            // An empty text means success, and a decoder that reports success must have added at
            // least one object, since the next line uses the first.
            if (std::string why = (*decode)(in, a->objects); !why.empty()) return FinishAsset(a, why);
            if (a->objects.front()->name().empty()) a->objects.front()->SetName(AssetName(e.key));
            FinishAsset(a, "");
        });
    };
    if (!pending) return afterDependencies();
    // Set to the full number before any load starts. Dependencies may finish within AcquireAsset,
    // and a count raised one at a time would reach zero after the first and start decoding too
    // early.
    pending->left = static_cast<int>(entry.dependencies.size());
    // Copies: the entry may belong to a catalog that an update replaces meanwhile.
    std::vector<CatalogEntry> deps;
    // All keys are looked up before any dependency is loaded, so a missing one fails the asset
    // with nothing to give back.
    for (auto& key : entry.dependencies) {
        const CatalogEntry* d = catalog_->FindEntry(key);
        if (!d) {
            pending->error = "asset " + entry.key + " depends on a missing key " + key;
            return afterDependencies();
        }
        deps.push_back(*d);
    }
    for (auto& d : deps) {
        AcquireAsset(d, chain, [this, record, pending, afterDependencies, key = d.key](Asset* dep, const std::string& error) {
            auto held = record.lock();
            if (!held) {
                // The reference was meant for a record that no longer exists.
                if (dep) ReleaseAsset(dep);
                return;
            }
            if (dep)
                held->dependencies.push_back(dep);
            else if (pending->error.empty())
                pending->error = "dependency " + key + " of " + held->entry->key + ": " + error;
            // One failure does not end the wait. With three dependencies and the first failing,
            // the other two still arrive and are recorded, so FinishAsset can release them.
            if (--pending->left == 0) afterDependencies();
        });
    }
}

// Ends a load and calls everyone waiting for it. The waiters are moved out first, because a
// callback may come back into the content system and touch this record.
void ContentSystem::FinishAsset(Asset* asset, const std::string& error) {
    auto waiters = std::move(asset->waiters);
    asset->waiters.clear();
    if (!error.empty()) {
        auto it = assets_.find(asset->id);
        // Keeps the record alive past the erase, while its dependencies and bundle are given back.
        std::shared_ptr<Asset> failed = std::move(it->second);
        assets_.erase(it);
        for (Asset* d : failed->dependencies) ReleaseAsset(d);
        ReleaseBundle(failed->bundle);
        // Called after the record is erased, so a waiter that asks for the same asset again starts
        // a new load.
        for (auto& w : waiters) w(nullptr, error);
        return;
    }
    asset->loading = false;
    // All references are added before any waiter runs. With three waiters the count is 3, so a
    // first one that releases at once leaves 2 and the asset stays for the others.
    asset->refs += static_cast<int>(waiters.size());
    for (auto& w : waiters) w(asset, "");
}

// Ignores null, which lets LoadAssets pass the empty slots of a failed load. The last release
// takes the record out of the table and then releases its dependencies, which may go the same way
// in turn.
void ContentSystem::ReleaseAsset(Asset* asset) {
    if (!asset || --asset->refs > 0) return;
    auto it = assets_.find(asset->id);
    if (it == assets_.end()) return;
    std::shared_ptr<Asset> gone = std::move(it->second);
    assets_.erase(it);
    for (Asset* d : gone->dependencies) ReleaseAsset(d);
    ReleaseBundle(gone->bundle);
}

// Gives the first match in decoding order. The asset still owns the object, so the pointer holds
// only while the asset does.
Object* ContentSystem::Pick(Asset* asset, const TypeInfo& type) const {
    for (auto& o : asset->objects)
        if (type.IsInstance(o.get())) return o.get();
    return nullptr;
}

OperationHandle ContentSystem::LoadAsset(const std::string& key, const TypeInfo& type) {
    auto op = NewOperation("LoadAsset " + key);
    // The step runs once: its key moves on into the completion.
    Start(op, [this, op, key, &type]() mutable {
        // An address wins over a label of the same text. Failing that, key is tried as a label,
        // and the first entry in catalog order that can give the type is taken.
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
        AcquireAsset(*entry, {}, [this, op, key = std::move(key), &type](Asset* a, const std::string& error) {
            if (!a) return Fail(op, error);
            Object* o = Pick(a, type);
            // Provides went by the entry's type name; only the decoded objects show whether one of
            // the wanted type is there.
            if (!o) {
                ReleaseAsset(a);
                return Fail(op, "asset " + key + " holds no " + type.name());
            }
            // The reference taken by AcquireAsset passes to the operation, along with the function
            // that gives it back.
            Succeed(op, Value(o), {}, [this, a] { ReleaseAsset(a); });
        });
    });
    return OperationHandle(op);
}

// Gives all matching objects of one asset, such as the sprites of an atlas. Unlike LoadAsset it
// does not try the key as a label.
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
    StartAfterLabels(op, keys, [this, op, keys, &type, mode] {
        std::vector<std::string> missing;
        std::vector<const CatalogEntry*> entries;
        // Entries that cannot give the type are left out without an error, while a key that
        // matches nothing fails the load.
        for (auto* e : Resolve(keys, mode, &missing))
            if (Provides(*e, type, false)) entries.push_back(e);
        if (!missing.empty()) return Fail(op, "no asset or label " + missing.front());
        struct Gather {
            std::vector<Asset*> assets;
            int left = 0;
            std::string error;
        };
        auto gather = std::make_shared<Gather>();
        // One slot per entry, so the result follows the order of entries even if the second
        // finishes before the first.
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
        // With nothing to load no callback would ever call finish, so it is called here and gives
        // an empty list.
        if (entries.empty()) return finish();
        for (size_t i = 0; i < entries.size(); ++i) {
            AcquireAsset(*entries[i], {}, [gather, i, finish](Asset* a, const std::string& error) {
                // Null for a failed load. The first error is kept, and finish waits for the last
                // callback so that it sees every asset that has to be released.
                gather->assets[i] = a;
                if (!a && gather->error.empty()) gather->error = error;
                if (--gather->left == 0) finish();
            });
        }
    });
    return OperationHandle(op);
}

}  // namespace engine::content

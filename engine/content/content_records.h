#pragma once
// The content system's records of loaded bundles, loaded assets and running downloads, shared by the
// files that its members are spread over. Not for use outside engine/content/.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/content/bundle.h"
#include "engine/content/content_system.h"
#include "engine/web/http_client.h"

namespace engine::content {

struct ContentSystem::Bundle {
    std::string hash;
    std::string name;
    std::shared_ptr<BundleArchive> archive;
    LocationPtr location;  // made once: the location of each of its assets names it
    int refs = 0;
    bool loading = true;
    std::vector<std::function<void(Bundle*, const std::string&)>> waiters;
};

struct ContentSystem::Asset {
    std::string id;  // key and bundle hash
    // Its entry in the catalog it was loaded from, held so that an update cannot take the entry away;
    // an entry that belongs to no catalog in use is copied into ownEntry.
    const CatalogEntry* entry = nullptr;
    std::shared_ptr<const Catalog> catalog;
    std::optional<CatalogEntry> ownEntry;
    bool loading = true;
    int refs = 0;
    std::vector<std::shared_ptr<Object>> objects;  // the main object first
    std::vector<Asset*> dependencies;
    Bundle* bundle = nullptr;
    std::vector<std::function<void(Asset*, const std::string&)>> waiters;
};

// An asset's location, with its bundle's as its one dependency.
void FillAssetLocation(ResourceLocation& location, const CatalogEntry& entry, LocationPtr bundle);

struct ContentSystem::Download {
    web::HttpRequest request;
    int64_t size = 0;
    std::vector<std::pair<int64_t, Done>> waiters;  // owner, callback
};

}  // namespace engine::content

#pragma once
// What the bytes of a bundle entry become, by the entry's asset type: one decoder per type name.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/content/catalog.h"
#include "engine/content/template.h"
#include "engine/object.h"

namespace engine::content {

struct DecodeInput {
    const CatalogEntry& entry;
    std::vector<uint8_t>& bytes;
    // Templates: their asset references, to the entry's loaded dependencies.
    const AssetResolver& assets;
};

// Appends the asset's objects, the main object first; returns the failure's text, or "" on success.
using AssetDecoder = std::function<std::string(DecodeInput& in, std::vector<std::shared_ptr<Object>>& objects)>;

// The decoder of an asset type name, or nullptr for a type that no decoder reads.
const AssetDecoder* FindAssetDecoder(const std::string& type);

// An asset's default name: its key's file name without the extension.
std::string AssetName(const std::string& key);

}  // namespace engine::content

#pragma once
// The packer: turns a plain folder into a content root (catalog.json, catalog.hash and zip bundles).
//
// The folder holds the assets, keyed by their path below it ("Assets/Lua/EntryPoint.lua"), and pack.json:
//   { "bundles": [ { "name": "lua", "include": ["Assets/**/*.lua"] }, { "name": "ui", "include": ["**"] } ],
//     "labels":  [ { "label": "SuperRes", "include": ["Assets/Games/PreDownLoad/SuperRes/**"] } ],
//     "types":   [ { "type": "DataAsset", "include": ["**/*.pb"] } ],
//     "files":   [ "MinimumVersion.txt" ] }
// A file goes into the first bundle whose globs match it ("*" stays within a folder, "**" crosses
// folders, "?" is one character); a file no bundle takes is an error. Labels add up. The type is the
// first matching rule's, else it follows the extension (.prefab Template, .png/.jpg Texture, .wav
// AudioClip, .mat Material, .controller AnimatorController, .skeleton SkeletonData, anything else
// DataAsset). A file X.meta.json beside X is X's type-specific settings (a texture's sprites), not an
// asset. A template's asset references become its dependencies and must name files of the folder. Files
// that "files" names are no assets: they are copied into the root as they are, beside the catalog (the
// version file).

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/content/catalog.h"

namespace tools::pack {

class PackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Packs src into out (created when missing; stale bundles there are removed). Throws PackError.
engine::content::Catalog Pack(const std::filesystem::path& src, const std::filesystem::path& out);

// Glob match of a "/"-separated path.
bool GlobMatch(std::string_view pattern, std::string_view path);

}  // namespace tools::pack

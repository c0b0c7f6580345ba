#pragma once
// The content catalog: the bundles of a content root and the entries (assets) inside them.
//
// catalog.json:
//   { "format": 1,
//     "bundles": [ { "name": "ui", "file": "ui_0f3a9c2b1d4e.zip", "size": 1234, "hash": "<sha-256 hex>" } ],
//     "entries": [ { "key": "Assets/UI/Root.prefab", "aliases": [], "type": "Template", "bundle": "ui",
//                    "path": "Assets/UI/Root.prefab", "labels": ["PreDownLoad"],
//                    "dependencies": ["Assets/UI/bg.png"], "meta": { ... } } ] }
// catalog.hash holds the SHA-256 of catalog.json, so an update check reads a few bytes only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine::content {

struct CatalogBundle {
    std::string name;
    std::string file;  // file name in the content root; also the bundle location's primary key
    int64_t size = 0;
    std::string hash;  // SHA-256 of the file
};

struct CatalogEntry {
    std::string key;                   // the address
    std::vector<std::string> aliases;  // further addresses of the same asset
    std::string type;                  // asset type name ("DataAsset", "Template", "Texture", ...)
    std::string bundle;                // bundle name
    std::string path;                  // file inside the bundle
    std::vector<std::string> labels;
    std::vector<std::string> dependencies;  // keys of assets this one refers to
    std::string meta;                  // type-specific settings as JSON text ("" when none)
};

class CatalogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Catalog {
public:
    // Parses and checks a catalog (every bundle and dependency named exists, keys are unique); throws
    // CatalogError naming origin and the problem.
    static Catalog Parse(std::string_view json, std::string_view origin);
    std::string ToJson() const;
    // A compact binary form that loads without a JSON parse. FromBinary checks what Parse checks and gives
    // nothing for bytes that are not exactly one such form (cut short, trailing bytes, inconsistent).
    void AppendBinary(std::string& out) const;
    static std::optional<Catalog> FromBinary(std::string_view bytes);

    void AddBundle(CatalogBundle bundle);
    void AddEntry(CatalogEntry entry);

    const std::vector<CatalogBundle>& bundles() const { return bundles_; }
    const std::vector<CatalogEntry>& entries() const { return entries_; }
    const CatalogEntry* FindEntry(std::string_view keyOrAlias) const;
    const CatalogBundle* FindBundle(std::string_view name) const;
    bool HasLabel(std::string_view label) const { return labels_.count(std::string(label)) != 0; }
    // Entries carrying the label, in catalog order.
    std::vector<const CatalogEntry*> EntriesWithLabel(std::string_view label) const;

private:
    // Looked up by string_view without making a string.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    template <typename V>
    using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

    // Indexes keys, aliases, bundles and labels; false when a key or a bundle name is used twice (the
    // text of the first repeated one in repeated).
    bool Index(std::string* repeated = nullptr);
    void CheckDependencies(std::string_view origin) const;
    std::vector<CatalogBundle> bundles_;
    std::vector<CatalogEntry> entries_;
    // Hashed: every load looks its key up, and thousands of keys share a long folder prefix.
    TextMap<size_t> byKey_;
    std::map<std::string, size_t, std::less<>> byBundle_;
    std::map<std::string, std::vector<size_t>, std::less<>> labels_;
};

}  // namespace engine::content

/*
 * Turns a source folder into bundles and a catalog. Pack reads pack.json into lists of glob rules,
 * then walks the folder and gives each asset its bundle, labels, type, settings and dependencies
 * while its bytes go to the writer of its bundle. The zips are written before the catalog, since
 * the catalog records their hash and size. Paths are relative to the source folder and
 * "/"-separated throughout, because the globs, the catalog keys and the dependency check all
 * compare them as plain text.
 */
#include "tools/pack/packer.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/content/bundle.h"
#include "engine/content/hash.h"
#include "engine/content/template.h"

namespace tools::pack {

namespace fs = std::filesystem;
using engine::content::Catalog;
using engine::content::CatalogBundle;
using engine::content::CatalogEntry;

bool GlobMatch(std::string_view p, std::string_view s) {
    if (p.empty()) return s.empty();
    if (p.starts_with("**")) {
        std::string_view rest = p.substr(2);
        // "**/" also matches no folder at all.
        if (rest.starts_with("/") && GlobMatch(rest.substr(1), s)) return true;
        // Tries every tail of the path, the empty one included, which is what lets a closing "**"
        // match. With "/b.lua" left of the pattern, "x/y/b.lua" matches at i = 3.
        for (size_t i = 0; i <= s.size(); ++i)
            if (GlobMatch(rest, s.substr(i))) return true;
        return false;
    }
    if (p[0] == '*') {
        for (size_t i = 0; i <= s.size(); ++i) {
            if (GlobMatch(p.substr(1), s.substr(i))) return true;
            // The break comes after the attempt at the slash, so the rest of the pattern may begin
            // with "/", but the star itself does not step over it: "*.lua" does not match
            // "a/b.lua".
            if (i < s.size() && s[i] == '/') break;
        }
        return false;
    }
    // Stars that match nothing were dealt with above, so what is left of the pattern needs a byte.
    // This also guards s[0] below.
    if (s.empty()) return false;
    if (p[0] == '?' ? s[0] != '/' : p[0] == s[0]) return GlobMatch(p.substr(1), s.substr(1));
    return false;
}

namespace {

// One shape for the bundle, label and type lists. A rule with an empty include list matches
// nothing.
struct Rule {
    std::string value;  // bundle name, label or type
    std::vector<std::string> include;
    bool Matches(const std::string& path) const {
        for (auto& g : include)
            if (GlobMatch(g, path)) return true;
        return false;
    }
};

std::string ReadAll(const fs::path& file) {
    // Binary mode keeps the bytes as they are on disk, with no change of line ends.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw PackError("cannot read " + file.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads one list of pack.json. A missing list means no rules, while a malformed entry throws. The
// result keeps the order of the file, which matters because the first match wins for bundles and
// types.
std::vector<Rule> Rules(const rapidjson::Document& doc, const char* list, const char* valueName) {
    std::vector<Rule> out;
    auto it = doc.FindMember(list);
    if (it == doc.MemberEnd()) return out;
    if (!it->value.IsArray()) throw PackError(std::string("pack.json: \"") + list + "\" must be a list");
    for (auto& r : it->value.GetArray()) {
        // HasMember has to come before the lookup: operator[] of RapidJSON asserts on a missing
        // name.
        if (!r.IsObject() || !r.HasMember(valueName) || !r[valueName].IsString() || !r.HasMember("include") ||
            !r["include"].IsArray())
            throw PackError(std::string("pack.json: every entry of \"") + list + "\" needs \"" + valueName +
                            "\" and \"include\"");
        Rule rule{r[valueName].GetString(), {}};
        for (auto& g : r["include"].GetArray()) {
            if (!g.IsString()) throw PackError(std::string("pack.json: globs of \"") + list + "\" must be texts");
            rule.include.emplace_back(g.GetString());
        }
        out.push_back(std::move(rule));
    }
    return out;
}

// "files": globs of files that the root serves as they are, beside the catalog (the version file).
std::vector<std::string> PlainFiles(const rapidjson::Document& doc) {
    std::vector<std::string> out;
    auto it = doc.FindMember("files");
    if (it == doc.MemberEnd()) return out;
    if (!it->value.IsArray()) throw PackError("pack.json: \"files\" must be a list of globs");
    for (auto& g : it->value.GetArray()) {
        if (!g.IsString()) throw PackError("pack.json: globs of \"files\" must be texts");
        out.emplace_back(g.GetString());
    }
    return out;
}

std::string TypeByExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // "A.PNG" is a Texture too. The unsigned char parameter keeps bytes above 0x7F from reaching
    // tolower as negative numbers.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".prefab") return "Template";
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") return "Texture";
    if (ext == ".wav") return "AudioClip";
    if (ext == ".mat") return "Material";
    if (ext == ".controller") return "AnimatorController";
    if (ext == ".skeleton") return "SkeletonData";
    return "DataAsset";
}

}  // namespace

// The assets and their references are checked before anything is written, so a bad pack.json, an
// asset without a bundle or an unknown dependency leaves the output folder as it was. Clashes of
// plain files are found later, after the zips.
Catalog Pack(const fs::path& src, const fs::path& out) {
    std::error_code ec;
    // The overload with an error code gives false for a missing path instead of throwing, so the
    // caller gets a PackError.
    if (!fs::is_directory(src, ec)) throw PackError("no folder " + src.string());
    fs::path manifestFile = src / "pack.json";
    if (!fs::is_regular_file(manifestFile, ec)) throw PackError("no pack.json in " + src.string());
    std::string manifestText = ReadAll(manifestFile);
    rapidjson::Document manifest;
    manifest.Parse(manifestText.data(), manifestText.size());
    if (manifest.HasParseError())
        throw PackError(std::string("pack.json: ") + rapidjson::GetParseError_En(manifest.GetParseError()) +
                        " at offset " + std::to_string(manifest.GetErrorOffset()));
    if (!manifest.IsObject()) throw PackError("pack.json must be a JSON object");
    auto bundleRules = Rules(manifest, "bundles", "name");
    auto labelRules = Rules(manifest, "labels", "label");
    auto typeRules = Rules(manifest, "types", "type");
    auto plainGlobs = PlainFiles(manifest);
    if (bundleRules.empty()) throw PackError("pack.json names no bundle");

    // Every file below src, by its "/"-separated path, sorted so that the output does not depend on the
    // order the file system lists them in.
    std::vector<std::string> files, plain;
    for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        std::string rel = fs::relative(it->path(), src).generic_string();
        // Only the top pack.json is left out; one in a subfolder is an asset. Settings files are
        // skipped before the plain globs are tried, so "files" cannot pick them up.
        if (rel == "pack.json" || rel.ends_with(".meta.json")) continue;
        bool isPlain = std::any_of(plainGlobs.begin(), plainGlobs.end(), [&](const std::string& g) { return GlobMatch(g, rel); });
        (isPlain ? plain : files).push_back(rel);
    }
    std::sort(files.begin(), files.end());
    // Holds assets only, so a template that refers to a plain file fails the dependency check
    // below.
    std::set<std::string> keys(files.begin(), files.end());

    // Sorted by bundle name, which fixes the order of bundles in the catalog. A bundle that no
    // file went to gets no writer and therefore no zip.
    std::map<std::string, engine::content::BundleWriter> writers;
    std::vector<CatalogEntry> entries;
    for (const std::string& path : files) {
        CatalogEntry e;
        e.key = path;
        e.path = path;
        // The first match wins, so narrow rules belong before a catch-all such as "**". A rule
        // with an empty name counts as no bundle and ends in the error below.
        for (auto& r : bundleRules)
            if (r.Matches(path)) {
                e.bundle = r.value;
                break;
            }
        if (e.bundle.empty()) throw PackError("no bundle of pack.json takes " + path);
        // Every matching rule adds its label, and two rules with the same label add it once.
        for (auto& r : labelRules)
            if (r.Matches(path) && std::find(e.labels.begin(), e.labels.end(), r.value) == e.labels.end())
                e.labels.push_back(r.value);
        e.type = TypeByExtension(path);
        // A rule overrides the extension: a .png that a "DataAsset" rule matches is no Texture.
        for (auto& r : typeRules)
            if (r.Matches(path)) {
                e.type = r.value;
                break;
            }
        std::string bytes = ReadAll(src / path);
        fs::path metaFile = src / (path + ".meta.json");
        // Settings are looked up from the asset's side, so a settings file without its asset is
        // ignored. The text is only checked to be a JSON object and is stored unchanged.
        if (fs::is_regular_file(metaFile, ec)) {
            std::string meta = ReadAll(metaFile);
            rapidjson::Document d;
            d.Parse(meta.data(), meta.size());
            if (d.HasParseError() || !d.IsObject()) throw PackError(metaFile.string() + " is not a JSON object");
            e.meta = meta;
        }
        // Tests the final type, so a file that a rule made a Template has its references read as
        // well.
        if (e.type == "Template") {
            try {
                e.dependencies = engine::Template::AssetKeys(bytes, path);
            } catch (const engine::TemplateError& ex) {
                throw PackError(ex.what());
            }
            for (auto& d : e.dependencies)
                if (!keys.count(d)) throw PackError(path + " refers to " + d + ", which is not in " + src.string());
        }
        writers[e.bundle].Add(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        entries.push_back(std::move(e));
    }

    fs::create_directories(out, ec);
    if (ec) throw PackError("cannot create " + out.string() + ": " + ec.message());
    Catalog catalog;
    std::set<std::string> bundleFiles;
    for (auto& [name, writer] : writers) {
        CatalogBundle b;
        b.name = name;
        b.file = name + ".zip";
        fs::path file = out / b.file;
        try {
            writer.Write(file);
        } catch (const std::exception& ex) {
            throw PackError(ex.what());
        }
        // Hashes the finished file on disk, not the data in memory, so hash and size describe the
        // bytes a reader will get.
        auto hash = engine::content::Sha256File(file);
        if (!hash) throw PackError("cannot read back " + file.string());
        b.hash = *hash;
        b.size = static_cast<int64_t>(fs::file_size(file));
        bundleFiles.insert(b.file);
        catalog.AddBundle(std::move(b));
    }
    for (auto& e : entries) catalog.AddEntry(std::move(e));
    for (const std::string& path : plain) {
        // A plain file must not land on the catalog or on a zip just written, such as "ui.zip"
        // beside a bundle named "ui".
        if (path == "catalog.json" || path == "catalog.hash" || bundleFiles.count(path))
            throw PackError("pack.json: the file " + path + " would replace a file of the content root");
        fs::path target = out / path;
        // An error here is not checked by itself: without the folder the copy below fails and sets
        // ec again.
        fs::create_directories(target.parent_path(), ec);
        fs::copy_file(src / path, target, fs::copy_options::overwrite_existing, ec);
        if (ec) throw PackError("cannot copy " + path + " into " + out.string() + ": " + ec.message());
    }
    for (auto& f : fs::directory_iterator(out))
        if (f.is_regular_file() && f.path().extension() == ".zip" && !bundleFiles.count(f.path().filename().string()))
            fs::remove(f.path(), ec);

    std::string json = catalog.ToJson();
    // Read back through the parser, so a packed root always loads.
    try {
        Catalog::Parse(json, (out / "catalog.json").string());
    } catch (const std::exception& ex) {
        throw PackError(ex.what());
    }
    std::ofstream(out / "catalog.json", std::ios::binary | std::ios::trunc) << json;
    // The hash covers exactly the bytes of catalog.json, which binary mode keeps unchanged; the
    // newline after it is not part of the hash.
    std::ofstream(out / "catalog.hash", std::ios::binary | std::ios::trunc) << engine::content::Sha256Hex(json) << "\n";
    return catalog;
}

}  // namespace tools::pack

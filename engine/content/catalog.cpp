/*
 * Turns catalogs into and out of two forms, JSON and a compact binary one, and answers lookups by
 * key, alias, bundle name and label. Both loaders fill the bundle and entry vectors, have Index
 * build the lookup tables, and then check dependencies through those tables, so that order
 * matters. The tables hold positions in the vectors instead of pointers, so they stay right when a
 * vector grows. Parse reports a bad catalog by throwing through Fail, while FromBinary turns the
 * same checks into an empty result.
 */
#include "engine/content/catalog.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include "engine/json_depth.h"

namespace engine::content {

namespace {

// Never returns, so code after a failed check may rely on the condition that was tested.
[[noreturn]] void Fail(std::string_view origin, const std::string& what) {
    throw CatalogError("catalog " + std::string(origin) + ": " + what);
}

// The caller passes in where to say which object is at fault. An absent member gives an empty text
// if it is not required, but a member of another type, null included, fails either way.
std::string Text(const rapidjson::Value& object, const char* name, std::string_view origin, std::string_view where,
                 bool required = true) {
    auto it = object.FindMember(name);
    if (it == object.MemberEnd()) {
        if (required) Fail(origin, std::string(where) + " has no \"" + name + "\"");
        return {};
    }
    if (!it->value.IsString()) Fail(origin, std::string(where) + ": \"" + name + "\" must be a text");
    // The length is passed along because a JSON text may hold a NUL, which would end a plain C
    // string early.
    return {it->value.GetString(), it->value.GetStringLength()};
}

// An absent list counts as empty, which lets ToJson leave out empty aliases and dependencies. One
// item that is not a text fails the whole list.
std::vector<std::string> Texts(const rapidjson::Value& object, const char* name, std::string_view origin,
                               std::string_view where) {
    std::vector<std::string> out;
    auto it = object.FindMember(name);
    if (it == object.MemberEnd()) return out;
    if (!it->value.IsArray()) Fail(origin, std::string(where) + ": \"" + name + "\" must be a list of texts");
    for (auto& v : it->value.GetArray()) {
        if (!v.IsString()) Fail(origin, std::string(where) + ": \"" + name + "\" must be a list of texts");
        out.emplace_back(v.GetString(), v.GetStringLength());
    }
    return out;
}

// Shared by Parse and FromBinary, so neither form can bring in a file name that leads out of its
// folder. The bundle's name is not checked here.
void CheckBundle(const CatalogBundle& bundle, std::string_view origin, const std::string& where) {
    // The file name becomes a path under the root and the cache folder.
    if (bundle.file.empty() || bundle.file.find('/') != std::string::npos ||
        bundle.file.find('\\') != std::string::npos || bundle.file == "." || bundle.file == "..")
        Fail(origin, where + ": \"file\" must be a plain file name");
    // AcquireAsset joins the hash into asset ids as plain text, so allowing one spelling per hash
    // keeps one id per asset.
    if (bundle.hash.size() != 64 || bundle.hash.find_first_not_of("0123456789abcdef") != std::string::npos)
        Fail(origin, where + ": \"hash\" must be a SHA-256 in lower-case hex");
}

}  // namespace

Catalog Catalog::Parse(std::string_view json, std::string_view origin) {
    rapidjson::Document doc;
    // Must come before the parse: rapidjson's default parser recurses for each nested level, so
    // deep input could exhaust the stack before any check of the result.
    if (JsonNestsTooDeep(json)) Fail(origin, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError())
        Fail(origin, std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " at offset " +
                         std::to_string(doc.GetErrorOffset()));
    if (!doc.IsObject()) Fail(origin, "the top level must be an object");
    auto format = doc.FindMember("format");
    // A catalog without a format member is read as format 1.
    if (format != doc.MemberEnd() && (!format->value.IsInt() || format->value.GetInt() != 1))
        Fail(origin, "unsupported format (this host reads format 1)");

    Catalog c;
    auto bundles = doc.FindMember("bundles");
    if (bundles == doc.MemberEnd() || !bundles->value.IsArray()) Fail(origin, "\"bundles\" must be a list");
    for (auto& b : bundles->value.GetArray()) {
        if (!b.IsObject()) Fail(origin, "every bundle must be an object");
        CatalogBundle bundle;
        bundle.name = Text(b, "name", origin, "a bundle");
        std::string where = "bundle \"" + bundle.name + "\"";
        bundle.file = Text(b, "file", origin, where);
        bundle.hash = Text(b, "hash", origin, where);
        auto size = b.FindMember("size");
        // A whole number is required: 1234 passes, while 1234.0 is a double to rapidjson and
        // fails, as does a number beyond the int64_t range.
        if (size == b.MemberEnd() || !size->value.IsInt64() || size->value.GetInt64() < 0)
            Fail(origin, where + ": \"size\" must be a byte count");
        bundle.size = size->value.GetInt64();
        CheckBundle(bundle, origin, where);
        // The table is filled during the loop, ahead of Index, because the entries below need it
        // to check their bundle names. The position is taken before the push, so it is that of the
        // new bundle.
        if (c.byBundle_.count(bundle.name)) Fail(origin, where + " is listed twice");
        c.byBundle_[bundle.name] = c.bundles_.size();
        c.bundles_.push_back(std::move(bundle));
    }

    auto entries = doc.FindMember("entries");
    if (entries == doc.MemberEnd() || !entries->value.IsArray()) Fail(origin, "\"entries\" must be a list");
    std::string where;  // one buffer for every entry's name in messages
    for (auto& e : entries->value.GetArray()) {
        if (!e.IsObject()) Fail(origin, "every entry must be an object");
        CatalogEntry entry;
        entry.key = Text(e, "key", origin, "an entry");
        where.assign("entry \"").append(entry.key).append("\"");
        entry.type = Text(e, "type", origin, where);
        entry.bundle = Text(e, "bundle", origin, where);
        entry.path = Text(e, "path", origin, where);
        entry.aliases = Texts(e, "aliases", origin, where);
        entry.labels = Texts(e, "labels", origin, where);
        entry.dependencies = Texts(e, "dependencies", origin, where);
        auto meta = e.FindMember("meta");
        if (meta != e.MemberEnd()) {
            // The settings are kept as compact JSON text and not interpreted here. The writer
            // escapes control characters, so the C string from the buffer cannot be cut at a NUL.
            if (!meta->value.IsObject()) Fail(origin, where + ": \"meta\" must be an object");
            rapidjson::StringBuffer buf;
            rapidjson::Writer<rapidjson::StringBuffer> w(buf);
            meta->value.Accept(w);
            entry.meta = buf.GetString();
        }
        // Works whatever the order of the two lists in the JSON, since all bundles have been read
        // by now.
        if (!c.byBundle_.count(entry.bundle)) Fail(origin, where + " names a bundle that is not listed: " + entry.bundle);
        c.entries_.push_back(std::move(entry));
    }
    std::string repeated;
    // Keys and aliases share one table, so an alias equal to another entry's key, or to its own,
    // is a repeat too. Index has to run before CheckDependencies, which looks up in that table.
    if (!c.Index(&repeated)) Fail(origin, "the key \"" + repeated + "\" is used twice");
    c.CheckDependencies(origin);
    return c;
}

// Runs once all entries are indexed, so an entry may depend on a later one, and may name it by an
// alias. Cycles pass this check; AcquireAsset looks for them while loading.
void Catalog::CheckDependencies(std::string_view origin) const {
    for (auto& entry : entries_)
        for (auto& d : entry.dependencies)
            if (!FindEntry(d)) Fail(origin, "entry \"" + entry.key + "\" depends on a missing key: " + d);
}

void Catalog::AddBundle(CatalogBundle bundle) {
    // The name is copied into the table before the move below empties the bundle. For a name
    // already present emplace changes nothing, so lookups keep giving the first bundle.
    byBundle_.emplace(bundle.name, bundles_.size());
    bundles_.push_back(std::move(bundle));
}

void Catalog::AddEntry(CatalogEntry entry) {
    // The position of the entry about to be added, taken before the push.
    size_t i = entries_.size();
    entries_.push_back(std::move(entry));
    const CatalogEntry& e = entries_.back();
    // An address already in the table keeps its earlier entry; unlike Parse, adding reports no
    // repeat.
    byKey_.emplace(e.key, i);
    for (auto& a : e.aliases) byKey_.emplace(a, i);
    for (auto& l : e.labels) {
        auto& list = labels_[l];
        // Positions only grow, so a label repeated within one entry can only be at the back of the
        // list. Labels a, a on entry 3 add a single 3.
        if (list.empty() || list.back() != i) list.push_back(i);
    }
}

// Rebuilds all three tables from the vectors. It goes on after a repeat, so the tables are
// complete even when the result is false, with the first holder of a name winning.
bool Catalog::Index(std::string* repeated) {
    byKey_.clear();
    byBundle_.clear();
    labels_.clear();
    byKey_.reserve(entries_.size());
    bool unique = true;
    auto add = [&](const std::string& key, size_t i) {
        // Returns when the address is new, or when an earlier repeat has been noted already, so
        // only the first one is reported.
        if (byKey_.emplace(key, i).second || !unique) return;
        unique = false;
        if (repeated) *repeated = key;
    };
    for (size_t i = 0; i < bundles_.size(); ++i)
        if (!byBundle_.emplace(bundles_[i].name, i).second && unique) {
            unique = false;
            if (repeated) *repeated = bundles_[i].name;
        }
    for (size_t i = 0; i < entries_.size(); ++i) {
        add(entries_[i].key, i);
        for (auto& a : entries_[i].aliases) add(a, i);
        for (auto& l : entries_[i].labels) {
            auto& list = labels_[l];
            if (list.empty() || list.back() != i) list.push_back(i);
        }
    }
    return unique;
}

// The pointer leads into entries_, so adding an entry may leave it dangling. The string_view is
// looked up without making a string, through the transparent hash.
const CatalogEntry* Catalog::FindEntry(std::string_view key) const {
    auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : &entries_[it->second];
}

const CatalogBundle* Catalog::FindBundle(std::string_view name) const {
    auto it = byBundle_.find(name);
    return it == byBundle_.end() ? nullptr : &bundles_[it->second];
}

std::vector<const CatalogEntry*> Catalog::EntriesWithLabel(std::string_view label) const {
    std::vector<const CatalogEntry*> out;
    auto it = labels_.find(label);
    if (it == labels_.end()) return out;
    for (size_t i : it->second) out.push_back(&entries_[i]);
    return out;
}

namespace {

// Little-endian fixed-width numbers and length-prefixed texts; every read is bounds-checked.
void PutU32(std::string& out, uint32_t v) {
    char b[4];
    // Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    out.append(b, 4);
}

void PutI64(std::string& out, int64_t v) {
    // Shifting the unsigned form keeps the bit pattern of a negative number, which I64 casts back.
    const auto u = static_cast<uint64_t>(v);
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(u >> (8 * i));
    out.append(b, 8);
}

// The length goes first and no terminator follows, so a text may hold any byte: "ui" becomes 02 00
// 00 00 75 69.
void PutText(std::string& out, std::string_view text) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

void PutTexts(std::string& out, const std::vector<std::string>& list) {
    PutU32(out, static_cast<uint32_t>(list.size()));
    for (auto& t : list) PutText(out, t);
}

// Takes values off the front of rest. A failure sticks: after the first short read every further
// one yields zero or nothing, so callers can read a whole structure and test ok once at the end.
struct BinaryReader {
    std::string_view rest;
    bool ok = true;

    uint32_t U32() {
        if (rest.size() < 4) return Cut();
        uint32_t v = 0;
        // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and set
        // all the higher bits.
        for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(rest[i])} << (8 * i);
        rest.remove_prefix(4);
        return v;
    }
    int64_t I64() {
        if (rest.size() < 8) return Cut();
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(rest[i])} << (8 * i);
        rest.remove_prefix(8);
        return static_cast<int64_t>(v);
    }
    // A count of items that each take at least min bytes: a damaged count must not reserve gigabytes.
    uint32_t Count(size_t min) {
        uint32_t n = U32();
        // Division avoids the overflow that n * min could have. With 100 bytes left and items of
        // at least 32, a count of 4 is refused because 100 / 32 is 3.
        if (ok && n > rest.size() / min) return Cut();
        return n;
    }
    void Text(std::string& out) {
        uint32_t n = U32();
        if (!ok || n > rest.size()) {
            Cut();
            return;
        }
        out.assign(rest.data(), n);
        rest.remove_prefix(n);
    }
    void Texts(std::vector<std::string>& out) {
        // Even an empty text takes the 4 bytes of its length.
        uint32_t n = Count(4);
        out.resize(n);
        for (auto& t : out) Text(t);
    }
    // Emptying rest is what makes later reads fail as well, so a loop over items already allocated
    // runs out quickly. The zero stands in for the value that was not read.
    uint32_t Cut() {
        ok = false;
        rest = {};
        return 0;
    }
};

constexpr std::string_view kBinaryOrigin = "binary";

}  // namespace

// The order of fields is the whole format, as nothing is tagged: FromBinary has to read them in
// exactly this order. The lookup tables are not written, since they can be rebuilt.
void Catalog::AppendBinary(std::string& out) const {
    PutU32(out, static_cast<uint32_t>(bundles_.size()));
    for (auto& b : bundles_) {
        PutText(out, b.name);
        PutText(out, b.file);
        PutI64(out, b.size);
        PutText(out, b.hash);
    }
    PutU32(out, static_cast<uint32_t>(entries_.size()));
    for (auto& e : entries_) {
        PutText(out, e.key);
        PutTexts(out, e.aliases);
        PutText(out, e.type);
        PutText(out, e.bundle);
        PutText(out, e.path);
        PutTexts(out, e.labels);
        PutTexts(out, e.dependencies);
        PutText(out, e.meta);
    }
}

std::optional<Catalog> Catalog::FromBinary(std::string_view bytes) {
    BinaryReader in{bytes};
    Catalog c;
    // The smallest bundle is three text lengths of 4 bytes and an 8-byte size, 20 bytes in all.
    c.bundles_.resize(in.Count(4 * 3 + 8));
    for (auto& b : c.bundles_) {
        in.Text(b.name);
        in.Text(b.file);
        b.size = in.I64();
        in.Text(b.hash);
    }
    // The smallest entry is 32 bytes: five text lengths and three list counts, 4 bytes each. A new
    // field in the format changes this minimum.
    c.entries_.resize(in.Count(4 * 8));
    for (auto& e : c.entries_) {
        in.Text(e.key);
        in.Texts(e.aliases);
        in.Text(e.type);
        in.Text(e.bundle);
        in.Text(e.path);
        in.Texts(e.labels);
        in.Texts(e.dependencies);
        in.Text(e.meta);
    }
    // Tested before the contents are, because after a short read the remaining fields are just
    // empty or zero.
    if (!in.ok || !in.rest.empty()) return std::nullopt;
    // The same guarantees as a parsed catalog: callers rely on them, and a bundle's file becomes a path.
    try {
        for (auto& b : c.bundles_) {
            if (b.size < 0) return std::nullopt;
            CheckBundle(b, kBinaryOrigin, b.name);
        }
        // Builds the tables that FindBundle and CheckDependencies look in, so it has to come
        // before both.
        if (!c.Index()) return std::nullopt;
        for (auto& e : c.entries_)
            if (!c.FindBundle(e.bundle)) return std::nullopt;
        c.CheckDependencies(kBinaryOrigin);
    } catch (const CatalogError&) {
        return std::nullopt;
    }
    return c;
}

// Writes what Parse accepts, with bundles and entries in their stored order, so the same catalog
// gives the same text.
std::string Catalog::ToJson() const {
    rapidjson::StringBuffer buf;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buf);
    w.SetIndent(' ', 1);
    auto texts = [&](const char* name, const std::vector<std::string>& list) {
        w.Key(name);
        w.StartArray();
        for (auto& s : list) w.String(s);
        w.EndArray();
    };
    w.StartObject();
    w.Key("format");
    w.Int(1);
    w.Key("bundles");
    w.StartArray();
    for (auto& b : bundles_) {
        w.StartObject();
        w.Key("name");
        w.String(b.name);
        w.Key("file");
        w.String(b.file);
        w.Key("size");
        w.Int64(b.size);
        w.Key("hash");
        w.String(b.hash);
        w.EndObject();
    }
    w.EndArray();
    w.Key("entries");
    w.StartArray();
    for (auto& e : entries_) {
        w.StartObject();
        w.Key("key");
        w.String(e.key);
        // Empty aliases and dependencies are left out, which Parse reads back as empty lists;
        // labels are written even when empty.
        if (!e.aliases.empty()) texts("aliases", e.aliases);
        w.Key("type");
        w.String(e.type);
        w.Key("bundle");
        w.String(e.bundle);
        w.Key("path");
        w.String(e.path);
        texts("labels", e.labels);
        if (!e.dependencies.empty()) texts("dependencies", e.dependencies);
        if (!e.meta.empty()) {
            // Parsed again so that it goes out as a nested object and not as a quoted text. Text
            // that is not a JSON object is left out.
            rapidjson::Document meta;
            meta.Parse(e.meta.data(), e.meta.size());
            if (!meta.HasParseError() && meta.IsObject()) {
                w.Key("meta");
                meta.Accept(w);
            }
        }
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return std::string(buf.GetString(), buf.GetSize()) + "\n";
}

}  // namespace engine::content

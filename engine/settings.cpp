/*
 * Turns a JSON settings text into a flat map from dotted path to text and converts values when
 * they are read. Load reads the file and hands it to Parse, which checks the nesting, parses and
 * flattens. The typed getters all go through Find, where an environment variable wins over the
 * map, and return the fallback when the value is missing or, for numbers and booleans, does not
 * convert.
 */
#include "engine/settings.h"

#include "engine/file_io.h"
#include "engine/json_depth.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace engine {

namespace {

// Recurses through objects and stores the leaves: {"content":{"host":"a","port":80}} becomes
// content.host = a and content.port = 80. An array is kept whole as JSON text under its path. A
// null leaves no entry, so readers get their fallback.
void Flatten(const rapidjson::Value& v, const std::string& prefix, std::map<std::string, std::string>& out) {
    if (v.IsObject()) {
        for (auto& m : v.GetObject()) {
            std::string key = prefix.empty() ? m.name.GetString() : prefix + "." + m.name.GetString();
            Flatten(m.value, key, out);
        }
        return;
    }
    if (v.IsString()) {
        out[prefix] = std::string(v.GetString(), v.GetStringLength());
    } else if (v.IsBool()) {
        out[prefix] = v.GetBool() ? "true" : "false";
    } else if (!v.IsNull()) {
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        v.Accept(w);
        out[prefix] = buf.GetString();
    }
}

std::string EnvName(const std::string& path) {
    std::string name = "REELHOST_";
    // The cast to unsigned char matters because toupper is undefined for negative char values.
    // Characters other than dots and letters usually pass unchanged.
    for (char c : path) name += c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

Settings Settings::Parse(const std::string& json) {
    // Checked before parsing, since both the parser and Flatten recurse once per nesting level.
    if (JsonNestsTooDeep(json))
        throw std::runtime_error("settings: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    rapidjson::Document doc;
    doc.Parse(json.c_str(), json.size());
    if (doc.HasParseError())
        throw std::runtime_error(std::string("settings: ") + rapidjson::GetParseError_En(doc.GetParseError()) +
                                 " at offset " + std::to_string(doc.GetErrorOffset()));
    if (!doc.IsObject()) throw std::runtime_error("settings: the top level must be an object");
    Settings s;
    Flatten(doc, "", s.values_);
    return s;
}

Settings Settings::Load(const std::filesystem::path& file) {
    auto text = ReadFile(file);
    if (!text) throw std::runtime_error("settings: cannot read " + file.string());
    try {
        return Parse(*text);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(file.string() + ": " + e.what());
    }
}

std::optional<std::string> Settings::Find(const std::string& path) const {
    // Looked up on every read, so a variable also overrides a value given to Set. One that is set
    // but empty still counts as found.
    if (const char* env = std::getenv(EnvName(path).c_str())) return std::string(env);
    auto it = values_.find(path);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::string Settings::GetString(const std::string& path, const std::string& fallback) const {
    return Find(path).value_or(fallback);
}

int64_t Settings::GetInt(const std::string& path, int64_t fallback) const {
    auto v = Find(path);
    if (!v) return fallback;
    char* end = nullptr;
    long long n = std::strtoll(v->c_str(), &end, 10);
    // The whole text must be a number: "80" gives 80, while "80x", "1.5" and an empty text give
    // the fallback. Values out of range come back as the nearest long long limit.
    return end && *end == '\0' && !v->empty() ? n : fallback;
}

double Settings::GetDouble(const std::string& path, double fallback) const {
    auto v = Find(path);
    if (!v) return fallback;
    char* end = nullptr;
    double d = std::strtod(v->c_str(), &end);
    return end && *end == '\0' && !v->empty() ? d : fallback;
}

bool Settings::GetBool(const std::string& path, bool fallback) const {
    auto v = Find(path);
    if (!v) return fallback;
    // The match is exact and case-sensitive, so "True" or "yes" gives the fallback.
    if (*v == "true" || *v == "1") return true;
    if (*v == "false" || *v == "0") return false;
    return fallback;
}

}  // namespace engine

/*
 * Reads one package's entry from the version file and compares version numbers, reporting bad
 * input through nullopt and an error text. ReadVersionFile fills the record from tables of keys
 * and members; a caller then passes the version texts it chooses to ParseVersion and the resulting
 * numbers to IsTooOld. The functions share no state, and the results own their data.
 */
#include "host/version_file.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <charconv>
#include <cmath>

#include "engine/json_depth.h"

namespace host {

namespace {

using Member = std::pair<const char*, std::string AppVersionInfo::*>;
// ReadVersionFile knows only the keys listed here and in kFlags; a member without a row silently
// keeps its default.
constexpr Member kTexts[] = {
    {"MinimumVersion", &AppVersionInfo::MinimumVersion},
    {"IOSMinimumVersion", &AppVersionInfo::IOSMinimumVersion},
    {"ANDROIDMinimumVersion", &AppVersionInfo::ANDROIDMinimumVersion},
    {"LuaMinimumVersion", &AppVersionInfo::LuaMinimumVersion},
    {"LuaIOSMinimumVersion", &AppVersionInfo::LuaIOSMinimumVersion},
    {"LuaANDROIDMinimumVersion", &AppVersionInfo::LuaANDROIDMinimumVersion},
    {"AppDownLoadAddress", &AppVersionInfo::AppDownLoadAddress},
    {"IOSAppDownLoadAddress", &AppVersionInfo::IOSAppDownLoadAddress},
    {"ANDROIDAppDownLoadAddress", &AppVersionInfo::ANDROIDAppDownLoadAddress},
    {"IOSAppNotificationsAddress", &AppVersionInfo::IOSAppNotificationsAddress},
    {"ANDROIDAppNotificationsAddress", &AppVersionInfo::ANDROIDAppNotificationsAddress},
    {"AppNotificationsAddress", &AppVersionInfo::AppNotificationsAddress},
    {"AuditVersion", &AppVersionInfo::AuditVersion},
    {"IOSLatestVersion", &AppVersionInfo::IOSLatestVersion},
    {"ANDROIDLatestVersion", &AppVersionInfo::ANDROIDLatestVersion},
    {"LatestVersion", &AppVersionInfo::LatestVersion},
    {"DownGameText", &AppVersionInfo::DownGameText},
    {"AmazonAppDownLoadAddress", &AppVersionInfo::AmazonAppDownLoadAddress},
};
using Flag = std::pair<const char*, bool AppVersionInfo::*>;
constexpr Flag kFlags[] = {
    {"UseCShadrpANDROIDNotifications", &AppVersionInfo::UseCShadrpANDROIDNotifications},
    {"UseCShadrpIOSNotifications", &AppVersionInfo::UseCShadrpIOSNotifications},
};

// Strips spaces and tabs only, so a line break left in a version part makes ParseVersion fail. The
// result points into the argument's text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<AppVersionInfo> ReadVersionFile(std::string_view body, int32_t vest, std::string& error) {
    // Drops the UTF-8 byte order mark, which is not part of the JSON. Error offsets count from
    // after it.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    // Must come before Parse: RapidJSON's default parser recurses for each level, so deep nesting
    // could exhaust the stack.
    if (engine::JsonNestsTooDeep(body)) {
        error = "not JSON: nested deeper than " + std::to_string(engine::kMaxJsonDepth) + " levels";
        return std::nullopt;
    }
    rapidjson::Document doc;
    doc.Parse(body.data(), body.size());
    if (doc.HasParseError()) {
        error = std::string("not JSON: ") + rapidjson::GetParseError_En(doc.GetParseError()) + " at offset " +
                std::to_string(doc.GetErrorOffset());
        return std::nullopt;
    }
    // FindMember requires an object, hence this test and the same one on the entry below.
    if (!doc.IsObject()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    const std::string name = "Package" + std::to_string(vest);
    auto entry = doc.FindMember(name.c_str());
    if (entry == doc.MemberEnd()) {
        error = "no entry " + name;
        return std::nullopt;
    }
    if (!entry->value.IsObject()) {
        error = name + " is not a JSON object";
        return std::nullopt;
    }
    AppVersionInfo info;
    const auto& e = entry->value;
    for (auto [key, field] : kTexts) {
        auto m = e.FindMember(key);
        if (m == e.MemberEnd() || m->value.IsNull()) continue;
        // One member of the wrong type rejects the whole entry, so a caller never gets a
        // half-filled record.
        if (!m->value.IsString()) {
            error = name + "." + key + " is not a text";
            return std::nullopt;
        }
        // Copied with its length, because the document and its strings end with this function.
        info.*field = std::string(m->value.GetString(), m->value.GetStringLength());
    }
    for (auto [key, field] : kFlags) {
        auto m = e.FindMember(key);
        if (m == e.MemberEnd() || m->value.IsNull()) continue;
        if (!m->value.IsBool()) {
            error = name + "." + key + " is not true or false";
            return std::nullopt;
        }
        info.*field = m->value.GetBool();
    }
    return info;
}

std::optional<std::vector<float>> ParseVersion(std::string_view version, std::string& error) {
    std::vector<float> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = version.find('.', start);
        // For "1.2.3" the parts are "1", "2" and, with no dot left, the rest "3". A trailing dot,
        // as in "1.2.", leaves an empty last part, which is refused.
        std::string_view part = Trim(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        float value = 0;
        // from_chars skips no leading blanks, hence the trim, and ignores the locale. It stops at
        // the first character that does not fit, so end must reach the part's end to refuse "2a";
        // it also accepts "inf" and "nan", which isfinite rules out.
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || !std::isfinite(value)) {
            error = "version \"" + std::string(version) + "\" has a part that is not a number: \"" + std::string(part) + "\"";
            return std::nullopt;
        }
        // Parts compare as numbers, not as text, so 1.10 is newer than 1.9.
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// App 1.2 against minimum 1.2.1 is too old, as the missing third part counts as 0. App 1.3 passes
// 1.2.9 at the second part. Extra parts of the app are not looked at, and an empty minimum passes
// everything.
bool IsTooOld(const std::vector<float>& app, const std::vector<float>& minimum) {
    for (size_t i = 0; i < minimum.size(); ++i) {
        float a = i < app.size() ? app[i] : 0.0f;
        if (a < minimum[i]) return true;
        if (a > minimum[i]) return false;
    }
    return false;
}

}  // namespace host

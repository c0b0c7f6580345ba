/*
 * Turns a JSON list of Android notification settings into typed entries and works out when an
 * entry fires. ParseNotificationList checks the nesting, parses the text and passes each array
 * element to ReadEntry, whose readers throw on a wrong member. Such an error costs only its own
 * entry, which is reported in the skipped list; text that is not JSON, or neither an array nor
 * null, fails the whole call. Spans are read by ParseTimeSpan into milliseconds, the unit
 * FireInstantMs adds to the current time.
 */
#include "services/android_notifications.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <charconv>
#include <functional>
#include <map>
#include <stdexcept>

#include "engine/json_depth.h"

namespace services {

namespace {

constexpr int64_t kMsPerSecond = 1000, kMsPerMinute = 60 * kMsPerSecond, kMsPerHour = 60 * kMsPerMinute,
                  kMsPerDay = 24 * kMsPerHour;
// The most days a span holds, as the platform's own spans do.
constexpr int64_t kMaxDays = 10675199;
// 0001-01-01 and 9999-12-31 23:59:59.999 UTC: the instants a notification's date can name.
constexpr int64_t kEarliestMs = -62135596800000LL, kLatestMs = 253402300799999LL;

// Reads 1..maxDigits decimal digits.
bool Digits(std::string_view s, size_t& at, size_t maxDigits, int64_t& out) {
    size_t start = at;
    out = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
        // One digit too many is a failure, not a stopping point: "123" with a limit of 2 gives
        // false. The callers ask for at most 8 digits, so out cannot overflow.
        if (at - start == maxDigits) return false;
        out = out * 10 + (s[at] - '0');
        ++at;
    }
    return at > start;
}

struct Enum {
    const char* field;
    // std::less<> lets EnumValue look up a string_view without building a string first.
    std::map<std::string, int32_t, std::less<>> names;
};

const Enum kImportance{"Importance", {{"None", 0}, {"Low", 2}, {"Default", 3}, {"High", 4}}};
const Enum kVisibility{"LockScreenVisibility", {{"Secret", -1}, {"Private", 0}, {"Public", 1}}};
const Enum kStyle{"Style", {{"None", 0}, {"BigTextStyle", 2}}};

// Each reader throws std::runtime_error with what is wrong with the member.
std::string Text(const rapidjson::Value& v) {
    if (!v.IsString()) throw std::runtime_error("is not a text");
    // The explicit length keeps text after an embedded zero character.
    return std::string(v.GetString(), v.GetStringLength());
}

int32_t Int32(const rapidjson::Value& v) {
    if (!v.IsInt()) throw std::runtime_error("is not a 32-bit integer");
    return v.GetInt();
}

// Takes a name or a number. Names must match in case, so "High" gives 4 for the importance and
// "high" throws.
int32_t EnumValue(const rapidjson::Value& v, const Enum& e) {
    if (v.IsString()) {
        auto it = e.names.find(std::string_view(v.GetString(), v.GetStringLength()));
        if (it == e.names.end()) throw std::runtime_error("names no value: " + Text(v));
        return it->second;
    }
    // A number is passed on without a look at the table, so values that have no name there get
    // through.
    return Int32(v);
}

bool Bool(const rapidjson::Value& v) {
    if (!v.IsBool()) throw std::runtime_error("is not true or false");
    return v.GetBool();
}

// Only a text is taken as a span; a bare JSON number throws in Text.
TimeSpanMs Span(const rapidjson::Value& v) {
    auto span = ParseTimeSpan(Text(v));
    if (!span) throw std::runtime_error("is not a time span: " + Text(v));
    return *span;
}

// Begins with the defaults of AndroidNotifications and overwrites the fields that are present. If
// a member name occurs twice, the later value that is not null wins.
AndroidNotifications ReadEntry(const rapidjson::Value& o) {
    if (!o.IsObject()) throw std::runtime_error("is not an object");
    AndroidNotifications n;
    for (auto m = o.MemberBegin(); m != o.MemberEnd(); ++m) {
        const std::string_view name(m->name.GetString(), m->name.GetStringLength());
        const rapidjson::Value& v = m->value;
        // null leaves the field as a missing member does.
        if (v.IsNull()) continue;
        try {
            if (name == "Id") n.Id = Text(v);
            else if (name == "Name") n.Name = Text(v);
            else if (name == "Description") n.Description = Text(v);
            else if (name == "Importance") n.Importance = EnumValue(v, kImportance);
            else if (name == "CanBypassDnd") n.CanBypassDnd = Bool(v);
            else if (name == "CanShowBadge") n.CanShowBadge = Bool(v);
            else if (name == "EnableLights") n.EnableLights = Bool(v);
            else if (name == "EnableVibration") n.EnableVibration = Bool(v);
            else if (name == "LockScreenVisibility") n.LockScreenVisibility = EnumValue(v, kVisibility);
            else if (name == "LargeIcon") n.LargeIcon = Text(v);
            else if (name == "RepeatInterval") n.RepeatInterval = Span(v);
            else if (name == "FireTimeType") n.FireTimeType = Int32(v);
            else if (name == "AddFireTime") n.AddFireTime = Span(v);
            else if (name == "FireTime") {
                if (!v.IsInt64()) throw std::runtime_error("is not a 64-bit integer");
                n.FireTime = v.GetInt64();
            } else if (name == "SmallIcon") n.SmallIcon = Text(v);
            else if (name == "Text") n.Text = Text(v);
            else if (name == "Title") n.Title = Text(v);
            else if (name == "Number") n.Number = Int32(v);
            else if (name == "Group") n.Group = Text(v);
            else if (name == "Style") n.Style = EnumValue(v, kStyle);
            // Members of no field are not read.
        } catch (const std::runtime_error& e) {
            // Puts the member's name before the reader's message, as in "Number is not a 32-bit
            // integer".
            throw std::runtime_error(std::string(name) + " " + e.what());
        }
    }
    return n;
}

}  // namespace

// Accepts "d", "hh:mm", "hh:mm:ss" and "hh:mm:ss.fffffff", the last three also with "d." in front,
// and returns nullopt for anything else. "1.02:30" is one day, two hours and thirty minutes, or
// 95400000 ms.
std::optional<TimeSpanMs> ParseTimeSpan(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    size_t at = 0;
    bool negative = false;
    if (at < s.size() && s[at] == '-') {
        negative = true;
        ++at;
    }
    int64_t first = 0, days = 0, hours = 0, minutes = 0, seconds = 0, ms = 0;
    // Whether this number means days or hours shows only in the character after it, so it may have
    // the eight digits of kMaxDays.
    if (!Digits(s, at, 8, first)) return std::nullopt;
    if (at == s.size()) {
        days = first;  // a whole number of days
    } else {
        if (s[at] == '.') {
            days = first;
            ++at;
            if (!Digits(s, at, 2, hours)) return std::nullopt;
        } else {
            if (first > 99) return std::nullopt;
            hours = first;
        }
        // Minutes are required after hours, so "1.5" is refused and not read as a day and a half.
        if (at >= s.size() || s[at] != ':') return std::nullopt;
        ++at;
        if (!Digits(s, at, 2, minutes)) return std::nullopt;
        if (at < s.size() && s[at] == ':') {
            ++at;
            if (!Digits(s, at, 2, seconds)) return std::nullopt;
            if (at < s.size() && s[at] == '.') {
                ++at;
                size_t start = at;
                int64_t fraction = 0;
                if (!Digits(s, at, 7, fraction)) return std::nullopt;
                // Tenths, hundredths and thousandths make the milliseconds; the rest is cut.
                size_t n = at - start;
                // Digits has just accepted at least one digit, so stoll cannot throw. ".5" gives 5
                // and is scaled to 500 below; ".1234567" gives 123.
                ms = std::stoll(std::string(s.substr(start, std::min<size_t>(n, 3))));
                for (size_t i = n; i < 3; ++i) ms *= 10;
            }
        }
        if (at != s.size()) return std::nullopt;
        if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
    }
    // Checked before the multiplication: at this limit the total stays below 10^15 ms, far inside
    // 64 bits.
    if (days > kMaxDays) return std::nullopt;
    int64_t total = days * kMsPerDay + hours * kMsPerHour + minutes * kMsPerMinute + seconds * kMsPerSecond + ms;
    // The sign covers the whole span: "-1.12:00" is minus 36 hours.
    return negative ? -total : total;
}

NotificationList ParseNotificationList(std::string_view json) {
    // Must come before Parse, which descends recursively and could use up the stack on deeply
    // nested text.
    if (engine::JsonNestsTooDeep(json)) throw std::runtime_error("the notification list nests too deep");
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError())
        throw std::runtime_error(std::string("the notification list is no JSON: ") +
                                 rapidjson::GetParseError_En(doc.GetParseError()) + " at offset " +
                                 std::to_string(doc.GetErrorOffset()));
    NotificationList list;
    if (doc.IsNull()) {
        // Lets the caller tell a JSON null from an empty array, which also gives no entries.
        list.isNull = true;
        return list;
    }
    if (!doc.IsArray()) throw std::runtime_error("the notification list is not a JSON array");
    for (rapidjson::SizeType i = 0; i < doc.Size(); ++i) {
        try {
            // An entry is added only once it has been read completely, so a failing one leaves
            // nothing half-filled behind.
            list.entries.push_back(ReadEntry(doc[i]));
        } catch (const std::runtime_error& e) {
            // The number is the position in the JSON array, which differs from the index in
            // entries once something was skipped.
            list.skipped.push_back("entry " + std::to_string(i) + " skipped: " + e.what());
        }
    }
    return list;
}

// Type 0 takes FireTime as it stands; any other type adds AddFireTime to nowMs. An instant already
// past is returned like any other.
std::optional<int64_t> FireInstantMs(const AndroidNotifications& n, int64_t nowMs) {
    int64_t at = n.FireTime;
    // The builtin returns true on overflow. For type 0 the && stops before it, so at keeps
    // FireTime.
    if (n.FireTimeType != 0 && __builtin_add_overflow(nowMs, n.AddFireTime, &at)) return std::nullopt;
    if (at < kEarliestMs || at > kLatestMs) return std::nullopt;
    return at;
}

}  // namespace services

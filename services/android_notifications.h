#pragma once
// AndroidNotifications: one entry of the local-notification list the content host publishes, and the
// reader of that list. The list is outside input: an entry that is not an object, a member of the wrong
// type, an unknown enum name or a time that does not fit costs only that entry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace services {

// Milliseconds; time spans are texts "[-][d.]hh:mm[:ss[.fffffff]]" (or a whole number of days).
using TimeSpanMs = int64_t;

// A plain record: public fields, nothing set by the constructor beyond empty values.
struct AndroidNotifications {
    std::string Id;  // channel id
    std::string Name;
    std::string Description;
    int32_t Importance = 0;  // 0 none, 2 low, 3 default, 4 high
    bool CanBypassDnd = false;
    bool CanShowBadge = false;
    bool EnableLights = false;
    bool EnableVibration = false;
    int32_t LockScreenVisibility = 0;  // -1 secret, 0 private, 1 public
    std::string LargeIcon;
    std::optional<TimeSpanMs> RepeatInterval;
    int32_t FireTimeType = 0;  // 0: FireTime is the moment; otherwise AddFireTime from now
    TimeSpanMs AddFireTime = 0;
    int64_t FireTime = 0;  // milliseconds after the epoch
    std::string SmallIcon;
    std::string Text;
    std::string Title;
    int32_t Number = 0;
    std::string Group;
    int32_t Style = 0;  // 0 none, 2 big text
};

// A time span text in milliseconds (fractions below a millisecond are cut); nullopt when it is no span or
// does not fit.
std::optional<TimeSpanMs> ParseTimeSpan(std::string_view text);

struct NotificationList {
    bool isNull = false;  // the text was the JSON literal null: no list at all
    std::vector<AndroidNotifications> entries;
    // One line per entry that was skipped, saying which and why.
    std::vector<std::string> skipped;
};

// Reads the JSON list. Throws std::runtime_error when the text is no JSON array (nor null).
NotificationList ParseNotificationList(std::string_view json);

// The instant an entry fires, in milliseconds after the epoch: FireTime itself, or nowMs plus AddFireTime.
// nullopt when that instant is outside the years 1 to 9999.
std::optional<int64_t> FireInstantMs(const AndroidNotifications& n, int64_t nowMs);

}  // namespace services

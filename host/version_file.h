#pragma once
// The version file MinimumVersion.txt: a JSON object from "Package" + variant number to the record below,
// and the comparison of the app's version with the minimum it gives. Plain functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// One package variant's entry; members absent from the JSON keep these defaults.
struct AppVersionInfo {
    std::string MinimumVersion;
    std::string IOSMinimumVersion;
    std::string ANDROIDMinimumVersion;
    std::string LuaMinimumVersion;
    std::string LuaIOSMinimumVersion;
    std::string LuaANDROIDMinimumVersion;
    std::string AppDownLoadAddress;
    std::string IOSAppDownLoadAddress;
    std::string ANDROIDAppDownLoadAddress;
    std::string IOSAppNotificationsAddress;
    std::string ANDROIDAppNotificationsAddress;
    std::string AppNotificationsAddress;
    bool UseCShadrpANDROIDNotifications = true;
    bool UseCShadrpIOSNotifications = true;
    std::string AuditVersion;
    std::string IOSLatestVersion;
    std::string ANDROIDLatestVersion;
    std::string LatestVersion;
    std::string DownGameText;
    std::string AmazonAppDownLoadAddress;
};

// The entry "Package<vest>" of a version file. A body that is not a JSON object, a missing entry or a
// member of the wrong type gives nullopt and the problem in error. JSON null keeps a member's default.
std::optional<AppVersionInfo> ReadVersionFile(std::string_view body, int32_t vest, std::string& error);

// A version's dot-separated parts as numbers; nullopt and the problem in error when a part is not a
// finite number (an empty part included).
std::optional<std::vector<float>> ParseVersion(std::string_view version, std::string& error);

// Walks every position of the minimum; a position the app lacks counts as 0. The first position that
// differs decides; all equal passes.
bool IsTooOld(const std::vector<float>& app, const std::vector<float>& minimum);

}  // namespace host

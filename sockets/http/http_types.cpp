/*
 * Maps HTTP method names to HttpOption values and back, and status codes to their names, by
 * searching two constant tables. A method's enum value doubles as its index in the name table,
 * while a status code is matched against the key stored beside its name.
 */
#include "sockets/http/http_types.h"

#include <array>
#include <utility>

namespace Talvern::Net::Http {
namespace {

// The order is the numbering of HttpOption, since both conversions use the index as the enum
// value: PATCH must stay at index 6.
constexpr std::array<std::string_view, 8> kOptionNames = {"GET", "POST", "PUT", "DELETE", "HEAD", "TRACE", "PATCH", "OPTIONS"};

constexpr std::array<std::pair<std::int32_t, std::string_view>, 14> kStatusNames = {{
    {200, "OK"},
    {301, "Moved"},
    {304, "NotModified"},
    {305, "Proxy"},
    {400, "Bad"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "NotFound"},
    {405, "NotAllowed"},
    {413, "TooLarge"},
    {500, "InternalError"},
    {502, "BadGateway"},
    {503, "Unavailable"},
    {505, "NotSupported"},
}};

}  // namespace

std::optional<HttpOption> ParseHttpOption(std::string_view name) {
    for (std::size_t i = 0; i < kOptionNames.size(); ++i)
        if (kOptionNames[i] == name) return static_cast<HttpOption>(i);
    return std::nullopt;
}

std::string_view HttpOptionName(HttpOption option) {
    // A negative value turns into a huge size_t, so the single bound below rejects both ends.
    const auto i = static_cast<std::size_t>(option);
    return i < kOptionNames.size() ? kOptionNames[i] : std::string_view{};
}

std::string_view KnownHttpStatusName(std::int32_t code) {
    for (const auto& [value, name] : kStatusNames)
        if (value == code) return name;
    return {};
}

std::string HttpStatusName(std::int32_t code) {
    const std::string_view name = KnownHttpStatusName(code);
    return name.empty() ? std::to_string(code) : std::string(name);
}

}  // namespace Talvern::Net::Http

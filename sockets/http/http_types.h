#pragma once
// Request methods and response status codes of the HTTP server. The status members' names are the
// reason phrases written into response heads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Talvern::Net::Http {

enum class HttpOption : std::int32_t { GET = 0, POST = 1, PUT = 2, DELETE = 3, HEAD = 4, TRACE = 5, PATCH = 6, OPTIONS = 7 };

enum class HttpStatusCode : std::int32_t {
    OK = 200,
    Moved = 301,
    NotModified = 304,
    Proxy = 305,
    Bad = 400,
    Unauthorized = 401,
    Forbidden = 403,
    NotFound = 404,
    NotAllowed = 405,
    TooLarge = 413,
    InternalError = 500,
    BadGateway = 502,
    Unavailable = 503,
    NotSupported = 505,
};

// The method of that exact, case-sensitive name; none for any other text.
std::optional<HttpOption> ParseHttpOption(std::string_view name);
std::string_view HttpOptionName(HttpOption option);
// The member name of the code; the code in decimal when it is not a member.
std::string HttpStatusName(std::int32_t code);
// The member name of the code; empty when it is not a member.
std::string_view KnownHttpStatusName(std::int32_t code);

}  // namespace Talvern::Net::Http

#pragma once
// The head of an HTTP request as the server parses it, and the response head built from it.
//
// Fourteen header names (exact case) fill their own fields; the values of every other header line
// are appended, without their names and without a separator, to Extensions, which response heads
// echo as one line. Values keep the space after their colon. Response heads end their lines with a
// single line feed and carry no Content-Length.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sockets/http/http_types.h"
#include "sockets/socket_token.h"

namespace Talvern::Net::Http {

// Where the lines of a complete head lie, as HeadLength found them: the request line first, then each
// header line, without their endings and without the empty line. A parse given them does not look
// for the lines again.
struct HeadLines {
    static constexpr std::size_t Capacity = 48;
    struct Span {
        std::uint32_t begin;
        std::uint32_t end;
    };
    Span spans[Capacity];
    std::size_t count = 0;
    bool complete = false;  // false while the head is incomplete or has more lines than Capacity
};

// A request that cannot be parsed: a request line of fewer than three fields, an unknown method,
// a query naming one key twice.
class HttpParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpHeader {
public:
    HttpHeader() = default;
    // A received piece: lines end at LF, CR or CRLF; the head ends at the first empty line after the
    // request line, and everything after it is the body (StreamPosition, ContentLength).
    explicit HttpHeader(const SegmentOffset& segment);
    // A request held as text, split at LF only (a CR stays at the end of its line); no body.
    explicit HttpHeader(std::string_view httpContent);

    // Status line, Cache-Control, Connection, Content-Type, Date (local time, no zone), Extensions
    // when not empty, then an empty line.
    std::string ToHeaderString(std::int32_t httpStatusCode) const;
    std::string ToHeaderString(HttpStatusCode code) const { return ToHeaderString(static_cast<std::int32_t>(code)); }
    // The same head appended to out, with room reserved for reserveAfter more bytes (a body).
    void AppendHeaderString(std::string& out, std::int32_t httpStatusCode, std::size_t reserveAfter) const;

    std::int64_t StreamPosition() const { return streamPosition_; }

    std::string Protocol = "HTTP/1.1";
    HttpOption Option = HttpOption::GET;
    std::string RelativeUri = "/";
    std::optional<std::string> Host;
    std::optional<std::string> Connection;
    std::optional<std::string> UserAgent;
    std::optional<std::string> Accept;
    std::optional<std::string> CacheControl;
    std::optional<std::string> ContentType;
    std::optional<std::string> AcceptEncoding;
    std::optional<std::string> AcceptLanguage;
    std::optional<std::string> Referer;
    std::optional<std::string> Cookie;
    std::optional<std::string> SecFetchUser;
    std::optional<std::string> SecFetchMode;
    std::optional<std::string> SecFetchSite;
    std::optional<std::string> SecFetchDest;
    std::optional<std::string> Extensions;
    std::optional<std::string> DNT;
    std::int64_t ContentLength = 0;

private:
    // The server parses each request into the header of the last one once nobody holds that: the
    // strings keep their memory, and the fields the request leaves out are cleared.
    friend class HttpServer;
    void Read(const SegmentOffset& segment);
    // The same for a segment, validated already, whose head is headLength bytes with these lines.
    void Read(const SegmentOffset& segment, const HeadLines& lines, std::size_t headLength);
    void ParseRequestLine(std::string_view line);
    // seen: the fields set so far by this head (a bit each), so a reread knows what to clear.
    void ParseHeaderLine(std::string_view line, std::uint32_t& seen);
    void ClearUnseen(std::uint32_t seen);

    std::int64_t streamPosition_ = 0;
};

// How the body of a request with this head is framed, from its Content-Length and Transfer-Encoding
// lines (names in any case): no Content-Length means no body.
struct BodyFraming {
    std::int64_t length = 0;
    bool tooLarge = false;  // a length beyond 2^62
    std::string error;      // not framed by a length: invalid or conflicting lengths, a transfer coding
};
BodyFraming FramingOf(const std::uint8_t* head, std::size_t headLength);

// Where the body of the request at the start of `data` begins: the length of its head up to and with
// the ending of the first empty line after the request line. None while the head is incomplete (also
// while a final CR might still be followed by its LF). With `framing`, a complete head's FramingOf is
// stored there too, from the same pass over its lines, and with `lines` where its lines lie.
std::optional<std::size_t> HeadLength(const std::uint8_t* data, std::size_t size, BodyFraming* framing = nullptr,
                                      HeadLines* lines = nullptr);

}  // namespace Talvern::Net::Http

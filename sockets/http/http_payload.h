#pragma once
// What the server hands its callback for one request, the read-only stream over a POST body, and the
// GET and POST handlers that build that payload and response texts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sockets/byte_array.h"
#include "sockets/http/http_header.h"
#include "sockets/http/http_uri.h"
#include "sockets/socket_token.h"

namespace Talvern::Net::Http {

// A read-only stream over bytes it does not own: a view of the receive buffer, valid only while the
// callback that received it runs. Reads never pass the end of the array as it is now.
class HttpBodyStream {
public:
    HttpBodyStream(ByteArray buffer, std::int32_t offset, std::int32_t size);

    std::int64_t Length() const { return size_; }
    std::int64_t Position() const { return position_; }
    // Clamped to [0, Length].
    void SetPosition(std::int64_t position);
    // Up to `count` bytes into dst at `offset`; the count read, 0 at the end.
    std::int32_t Read(std::vector<std::uint8_t>& dst, std::int32_t offset, std::int32_t count);
    // The next byte, or -1 at the end.
    std::int32_t ReadByte();
    // Every byte from the position to the end, as a copy; the position moves to the end.
    std::vector<std::uint8_t> ReadToEnd();

private:
    std::int64_t Available() const;

    ByteArray buffer_;
    std::int32_t offset_;
    std::int32_t size_;
    std::int64_t position_ = 0;
};

struct HttpPayload {
    std::shared_ptr<SocketToken> Token;
    std::shared_ptr<HttpHeader> Header;
    std::shared_ptr<Http::HttpUri> HttpUri;
    std::shared_ptr<HttpBodyStream> stream;  // POST with a body only
};

class HttpGet {
public:
    explicit HttpGet(std::shared_ptr<HttpHeader> header);
    virtual ~HttpGet() = default;

    // The payload of the request piece: its header, its query and its connection. A query naming a
    // key twice raises HttpParseError.
    virtual std::shared_ptr<HttpPayload> GetDo(const SegmentToken& sToken) const;
    // Sets the header's ContentType and returns its response head followed directly by `content`.
    std::string Response(std::string_view content, std::int32_t statusCode = 200,
                         std::string_view contentType = "text/plain;charset=utf-8");
    std::string Request() const { return {}; }

    std::shared_ptr<HttpHeader> header;
};

class HttpPost : public HttpGet {
public:
    using HttpGet::HttpGet;
    // Adds, when the request has a body, a stream over the body's bytes in the piece (no copy).
    std::shared_ptr<HttpPayload> GetDo(const SegmentToken& sToken) const override;
};

}  // namespace Talvern::Net::Http

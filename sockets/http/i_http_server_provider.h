#pragma once
// The public face of the HTTP server, as scripts receive it from NetTool.

#include <cstdint>
#include <memory>

#include "sockets/byte_array.h"
#include "sockets/delegate.h"
#include "sockets/http/http_payload.h"
#include "sockets/socket_token.h"

namespace Talvern::Net::Http {

using HttpOnReceived = Delegate<const std::shared_ptr<HttpPayload>& /*payload*/>;

class IHttpServerProvider {
public:
    virtual ~IHttpServerProvider() = default;
    virtual HttpOnReceived& hOnReceived() = 0;
    virtual std::int32_t Port() const = 0;
    virtual void Disconnect(const std::shared_ptr<SocketToken>& sToken) = 0;
    virtual bool Send(const std::shared_ptr<SegmentToken>& segment) = 0;
    virtual bool Send(const std::shared_ptr<SocketToken>& sToken, const ByteArray& data) = 0;
    virtual bool Start(std::int64_t port = 80) = 0;
};

}  // namespace Talvern::Net::Http

#pragma once
// The public face of the TCP server, as scripts receive it from NetTool.

#include <cstdint>
#include <memory>
#include <string_view>

#include "sockets/disposable.h"
#include "sockets/socket_token.h"

namespace Talvern::Net {

class ITcpServerProvider : public IDisposable {
public:
    // The five callbacks: settable properties (assigning replaces the handler).
    virtual OnAcceptedHandler& AcceptedCallback() = 0;
    virtual OnDisconnectedHandler& DisconnectedCallback() = 0;
    virtual OnReceivedHandler& ReceivedCallback() = 0;
    virtual OnReceivedSegmentHandler& ReceivedOffsetCallback() = 0;
    virtual OnSentHandler& SentCallback() = 0;
    virtual std::int32_t NumberOfConnections() const = 0;
    virtual void Close(const std::shared_ptr<SocketToken>& sToken) = 0;
    virtual bool Start(std::int64_t port, std::string_view ip) = 0;
    virtual void Stop() = 0;
    virtual bool Send(const std::shared_ptr<SegmentToken>& segToken, bool waiting) = 0;
    virtual std::int32_t SendSync(const std::shared_ptr<SegmentToken>& segToken) = 0;
};

}  // namespace Talvern::Net

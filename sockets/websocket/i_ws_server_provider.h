/*
 * Declares an interface for a listening server: Start and Stop bound its run, handlers are set
 * through the returned references, and a SocketToken names the peer to send to or close.
 */
#pragma once
// The public face of the WebSocket server, as scripts receive it from NetTool.

#include <cstdint>
#include <memory>
#include <string_view>

#include "sockets/disposable.h"
#include "sockets/socket_token.h"

namespace Talvern::Net::WebSocket {

class IWSServerProvider : public IDisposable {
public:
    virtual OnAcceptedHandler& OnAccepted() = 0;
    virtual OnDisconnectedHandler& OnDisconnected() = 0;
    virtual OnReceivedHandler& OnReceived() = 0;
    virtual OnReceivedSegmentHandler& OnReceivedBytes() = 0;
    virtual OnSentHandler& OnSent() = 0;
    virtual void Close(const std::shared_ptr<SocketToken>& sToken) = 0;
    // The segment carries its own target connection in the SegmentToken, so no separate token is
    // passed here.
    virtual bool Send(const std::shared_ptr<SegmentToken>& session, bool waiting) = 0;
    virtual bool Send(const std::shared_ptr<SocketToken>& sToken, std::string_view content, bool waiting) = 0;
    virtual bool Start(std::int64_t port, std::string_view ip) = 0;
    virtual void Stop() = 0;
};

}  // namespace Talvern::Net::WebSocket

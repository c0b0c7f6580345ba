/*
 * Declares an interface for one client connection: a caller sets handlers through the returned
 * references, connects, sends, and disposes it when done.
 */
#pragma once
// The public face of the WebSocket client, as scripts receive it from NetTool.

#include <memory>
#include <string_view>

#include "sockets/disposable.h"
#include "sockets/socket_token.h"

namespace Talvern::Net::WebSocket {

class WSConnectionItem;

class IWSClientProvider : public IDisposable {
public:
    virtual bool IsConnected() const = 0;
    virtual OnConnectedHandler& OnConnected() = 0;
    virtual OnDisconnectedHandler& OnDisconnected() = 0;
    virtual OnReceivedHandler& OnReceived() = 0;
    virtual OnReceivedSegmentHandler& OnReceivedBytes() = 0;
    virtual OnSentHandler& OnSent() = 0;
    virtual bool Connect(std::string_view wsUrl) = 0;
    virtual bool Connect(const WSConnectionItem& wsUrl) = 0;
    // WSClientProvider passes these bytes on unframed, so the segment must already hold an encoded
    // frame; the text overload builds its own frame.
    virtual bool Send(const std::shared_ptr<SegmentOffset>& data, bool waiting) = 0;
    virtual bool Send(std::string_view msg, bool waiting) = 0;
    virtual void SendPing() = 0;
    virtual void SendPong(const std::shared_ptr<SegmentOffset>& buf) = 0;
};

}  // namespace Talvern::Net::WebSocket

/*
 * Declares the calls and callback slots of a UDP client as pure virtual methods, so callers need
 * not name the implementing class. Handlers are set through the returned references; Connect comes
 * before any send or receive.
 */
#pragma once
// The public face of the UDP client, as scripts receive it from NetTool.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "sockets/disposable.h"
#include "sockets/socket_token.h"

namespace Talvern::Net {

class IUdpClientProvider : public IDisposable {
public:
    virtual OnReceivedHandler& ReceivedCallbackHandler() = 0;
    virtual OnReceivedSegmentHandler& ReceivedOffsetHandler() = 0;
    virtual std::int32_t SendBufferPoolNumber() const = 0;
    virtual OnSentHandler& SentCallbackHandler() = 0;
    virtual bool Connect(std::int64_t port, std::string_view ip) = 0;
    virtual void Disconnect() = 0;
    // Keeps the calling thread until a receive returns no bytes or raises; an empty receiveAction
    // is allowed.
    virtual void ReceiveSync(const std::shared_ptr<SegmentOffset>& receiveSegment,
                             const std::function<void(const std::shared_ptr<SegmentOffset>&)>& receiveAction) = 0;
    virtual bool Send(const std::shared_ptr<SegmentOffset>& sendSegment, bool waiting) = 0;
    virtual std::int32_t SendSync(const std::shared_ptr<SegmentOffset>& sendSegment,
                                  const std::shared_ptr<SegmentOffset>& receiveSegment) = 0;
    virtual void StartReceive() = 0;
};

}  // namespace Talvern::Net

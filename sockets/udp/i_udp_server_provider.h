#pragma once
// The public face of the UDP server, as scripts receive it from NetTool.

#include <cstdint>
#include <memory>

#include "sockets/disposable.h"
#include "sockets/io/ip_end_point.h"
#include "sockets/socket_token.h"

namespace Talvern::Net {

class IUdpServerProvider : public IDisposable {
public:
    // Settable, never raised: datagrams have no connection to lose.
    virtual OnDisconnectedHandler& DisconnectedCallbackHandler() = 0;
    virtual OnReceivedHandler& ReceivedCallbackHandler() = 0;
    virtual OnReceivedSegmentHandler& ReceivedOffsetHanlder() = 0;
    virtual OnSentHandler& SentCallbackHandler() = 0;
    virtual bool Send(const std::shared_ptr<SegmentOffset>& dataSegment, const IPEndPoint& remoteEP, bool waiting) = 0;
    virtual std::int32_t SendSync(const IPEndPoint& remoteEP, const std::shared_ptr<SegmentOffset>& dataSegment) = 0;
    virtual void Start(std::int64_t port) = 0;
    virtual void Stop() = 0;
};

}  // namespace Talvern::Net

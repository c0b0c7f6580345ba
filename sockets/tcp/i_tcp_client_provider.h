/*
 * Holds one current TCP connection, where the connect call chosen decides whether data then moves
 * through Send and the callbacks or through blocking SendSync and ReceiveSync.
 */
#pragma once
// The public face of the TCP client, as scripts receive it from NetTool.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "sockets/disposable.h"
#include "sockets/socket_token.h"

namespace Talvern::Net {

enum class ChannelProviderType { Async = 0, AsyncWait = 1, Sync = 2 };

class ITcpClientProvider : public IDisposable {
public:
    virtual ChannelProviderType ChannelProviderState() const = 0;
    virtual std::int32_t SendBufferPoolNumber() const = 0;
    virtual bool IsConnected() const = 0;
    virtual OnConnectedHandler& ConnectedCallback() = 0;
    virtual OnDisconnectedHandler& DisconnectedCallback() = 0;
    // Runs before RecievedCallback; its segment views the receive buffer, which the next receive
    // overwrites.
    virtual OnReceivedSegmentHandler& ReceivedOffsetCallback() = 0;
    virtual OnReceivedHandler& RecievedCallback() = 0;
    virtual OnSentHandler& SentCallback() = 0;
    virtual void Connect(std::int64_t port, std::string_view ip) = 0;
    virtual bool ConnectSync(std::int64_t port, std::string_view ip) = 0;
    // A timeout returns false but leaves the connect pending, so ConnectedCallback may still
    // follow.
    virtual bool ConnectTo(std::int64_t port, std::string_view ip) = 0;
    virtual void Disconnect() = 0;
    // Every receive refills the same array, so the action must copy what it keeps.
    virtual void ReceiveSync(const std::shared_ptr<SegmentOffset>& receiveSegment,
                             const std::function<void(const std::shared_ptr<SegmentOffset>&)>& receivedAction) = 0;
    // False is not always failure: a piece that completes at once, rather than pending, also gives
    // false.
    virtual bool Send(const std::shared_ptr<SegmentOffset>& sendSegment, bool waiting) = 0;
    virtual std::int32_t SendSync(const std::shared_ptr<SegmentOffset>& sendSegment,
                                  const std::shared_ptr<SegmentOffset>& receiveSegment) = 0;
};

}  // namespace Talvern::Net

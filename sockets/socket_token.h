#pragma once
// The shared core types of the socket library: `SocketToken` (one connection end), the byte views
// `SegmentOffset` and `SegmentToken`, and the six callback types through which providers report
// accepts, connects, received bytes and text, completed sends and disconnects. Callbacks are raised on
// whatever thread completes the operation (an I/O thread, or the caller's thread when the operation
// completed at once); nothing here moves them to the main thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sockets/byte_array.h"
#include "sockets/delegate.h"
#include "sockets/disposable.h"
#include "sockets/io/ip_end_point.h"
#include "sockets/io/socket.h"
#include "sockets/io/socket_argument.h"

namespace Talvern::Net {

// A view of bytes: an array, an offset and a size. Nothing is copied; holders see later changes of the
// array.
class SegmentOffset {
public:
    SegmentOffset() = default;
    explicit SegmentOffset(ByteArray buffer);  // offset 0, size = the array's length
    SegmentOffset(ByteArray buffer, std::int32_t offset, std::int32_t size);

    // Raises std::out_of_range unless the view lies inside its array (no array: size 0 only).
    void Validate() const;

    ByteArray buffer;
    std::int32_t offset = 0;
    std::int32_t size = 0;
};

// One connection end: an id (tokens compare by id alone), the socket, the peer's end point and the
// argument that carries its receives.
class SocketToken : public IDisposable {
public:
    SocketToken() = default;
    explicit SocketToken(std::int32_t id) : TokenId(id) {}
    ~SocketToken() override = default;  // finalization releases nothing

    // Shuts the sending side down and closes the socket, once the sends already started on it have
    // gone out. No socket: nothing. A socket already closed is left as it is; no shutdown error is
    // ever reported.
    void Close();
    // Disposes the argument, drops the socket reference without closing the socket. Once only; safe
    // from any thread at any time, also while the connection's operations complete.
    void Dispose() override;
    // Negative, 0 or positive as TokenId compares with the other token's.
    virtual std::int32_t CompareTo(const SocketToken& sToken) const;
    std::int32_t CompareTo(const std::shared_ptr<SocketToken>& sToken) const;

    // Starts an asynchronous send of the argument's window on TokenSocket: true when pending, false
    // when it completed at once.
    bool SendAsync(const std::shared_ptr<SocketArgument>& args);
    // When the socket reports itself connected, starts an asynchronous disconnect and returns whether
    // it is pending; otherwise false and nothing happens.
    bool DisconnectAsync(const std::shared_ptr<SocketArgument>& args);
    // A blocking send of the segment's bytes; returns the count sent. Socket errors are raised.
    std::int32_t Send(const SegmentOffset& dataSegment);

    bool IsDisposed() const;
    // TokenSocket, read against a Dispose on another thread (none once disposed).
    std::shared_ptr<Socket> CurrentSocket() const;

    std::int32_t TokenId = 0;
    std::shared_ptr<Socket> TokenSocket;
    std::optional<IPEndPoint> TokenIpEndPoint;
    // The argument that belongs to this connection (held weakly: the argument owns its token).
    std::weak_ptr<SocketArgument> TokenAgrs;

protected:
    virtual void Dispose(bool isDisposing);

    // Set under the token's lock; read without it, so a sender can tell a disposed token cheaply.
    std::atomic<bool> _isDisposed{false};

private:
    std::shared_ptr<Socket> RequireSocket() const;
};

// Bytes together with the connection they belong to.
class SegmentToken {
public:
    SegmentToken() = default;
    explicit SegmentToken(std::shared_ptr<SocketToken> token) : sToken(std::move(token)) {}
    SegmentToken(std::shared_ptr<SocketToken> token, std::shared_ptr<SegmentOffset> data)
        : sToken(std::move(token)), Data(std::move(data)) {}
    SegmentToken(std::shared_ptr<SocketToken> token, ByteArray buffer)
        : sToken(std::move(token)), Data(std::make_shared<SegmentOffset>(std::move(buffer))) {}
    SegmentToken(std::shared_ptr<SocketToken> token, ByteArray buffer, std::int32_t offset, std::int32_t size)
        : sToken(std::move(token)), Data(std::make_shared<SegmentOffset>(std::move(buffer), offset, size)) {}

    std::shared_ptr<SocketToken> sToken;
    std::shared_ptr<SegmentOffset> Data;
};

// A SegmentToken handed to OnReceivedSegmentHandler or OnSentHandler views the provider's own block:
// its bytes are valid only until the callback returns.
using OnAcceptedHandler = Delegate<const std::shared_ptr<SocketToken>& /*sToken*/>;
using OnConnectedHandler = Delegate<const std::shared_ptr<SocketToken>& /*sToken*/, bool /*isConnected*/>;
using OnReceivedHandler = Delegate<const std::shared_ptr<SocketToken>& /*sToken*/, const std::string& /*content*/>;
using OnReceivedSegmentHandler = Delegate<const std::shared_ptr<SegmentToken>& /*session*/>;
using OnSentHandler = Delegate<const std::shared_ptr<SegmentToken>& /*session*/>;
using OnDisconnectedHandler = Delegate<const std::shared_ptr<SocketToken>& /*sToken*/>;

}  // namespace Talvern::Net

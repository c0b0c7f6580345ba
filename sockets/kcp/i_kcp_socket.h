#pragma once
// The transport a KCP engine writes its datagrams to, and the listener a KCP client hands complete
// messages to.

#include <cstdint>
#include <memory>
#include <string>

#include "sockets/byte_array.h"
#include "sockets/delegate.h"
#include "sockets/io/socket.h"

namespace Talvern::Net::KCP {

class IKcpSocket {
public:
    virtual ~IKcpSocket() = default;
    // The underlying socket, or none.
    virtual std::shared_ptr<Socket> socket() const = 0;
    // The first `length` bytes of buffer as one datagram. The array is the engine's and is reused
    // once the call returns: a transport that keeps the bytes copies them.
    virtual void Send(const ByteArray& buffer, std::int32_t length) = 0;
    virtual void Connect(const std::string& host, std::int64_t port) = 0;
    virtual void Close() = 0;

    // Each datagram received: the bytes, an offset and a count (valid only during the call).
    Delegate<const ByteArray& /*bytes*/, std::int32_t /*offset*/, std::int32_t /*count*/> onMessage;
};

class ISessionListener {
public:
    virtual ~ISessionListener() = default;
    // client: the KCP client's transport.
    virtual void OnMessage(const std::shared_ptr<IKcpSocket>& client, const ByteArray& buffer, std::int32_t offset,
                           std::int32_t length) = 0;
};

}  // namespace Talvern::Net::KCP

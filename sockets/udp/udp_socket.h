#pragma once
// The base of the UDP providers and of the server's receiver and sender: the datagram socket, its
// time-outs, the one receive buffer and the end point. Library-internal.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "sockets/byte_array.h"
#include "sockets/io/ip_end_point.h"
#include "sockets/io/socket.h"

namespace Talvern::Net::Udp {

class UdpSocket {
public:
    static constexpr std::int32_t DefaultTimeout = 1800000;  // ms
    static constexpr std::int32_t DefaultChunkSize = 4096;

    // size: the receive chunk size; negative or beyond 32 bits is an argument error.
    UdpSocket(std::int64_t size, bool broadcast, IoService& io = IoService::Default());
    virtual ~UdpSocket() = default;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // A new datagram socket for (ip, port), or for the limited broadcast address when Broadcast is
    // set (the socket's own broadcast permission stays off); both time-outs set. Becomes `socket`
    // and ipEndPoint.
    void CreateUdpSocket(std::int64_t port, const IPAddress& ip);
    // Shuts a connected socket's sending side down, then closes it; errors are ignored.
    void SafeClose();

    std::shared_ptr<Socket> CurrentSocket() const;
    void SetSocket(std::shared_ptr<Socket> s);
    std::optional<IPEndPoint> EndPoint() const;
    void SetEndPoint(std::optional<IPEndPoint> endPoint);

    const bool Broadcast;
    std::atomic<bool> isConnected{false};
    const ByteArray receiveBuffer;
    const std::int32_t receiveChunkSize;
    std::atomic<std::int32_t> receiveTimeout{DefaultTimeout};
    std::atomic<std::int32_t> sendTimeout{DefaultTimeout};

protected:
    IoService& io_;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Socket> socket;
    std::optional<IPEndPoint> ipEndPoint;
};

}  // namespace Talvern::Net::Udp

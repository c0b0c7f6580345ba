#pragma once
// The base of both TCP providers: the socket, its time-outs and a receive buffer, and one way to make
// and close sockets. Library-internal.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "sockets/byte_array.h"
#include "sockets/io/ip_end_point.h"
#include "sockets/io/socket.h"

namespace Talvern::Net::Tcp {

class TcpSocket {
public:
    static constexpr std::int32_t DefaultTimeout = 1800000;  // ms
    static constexpr std::int32_t DefaultChunkSize = 4096;

    // size: the receive chunk (and block) size; negative or beyond 32 bits is an argument error.
    explicit TcpSocket(std::int64_t size = DefaultChunkSize, IoService& io = IoService::Default());
    virtual ~TcpSocket() = default;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // A new stream socket for the literal address `ip` (no name look-up: anything else is an argument
    // error) with linger on at 0 s (when resetOnClose), no-delay, both time-outs and address reuse;
    // becomes `socket`.
    void CreateTcpSocket(std::int64_t port, std::string_view ip);
    // Such a socket for the end point, not made `socket`.
    std::shared_ptr<Socket> NewTcpSocket(const IPEndPoint& endPoint);
    // Shuts the sending side down when connected, then closes; errors are ignored. The current
    // socket, or the one given.
    void SafeClose();
    static void SafeClose(const std::shared_ptr<Socket>& s);

    // The socket, read and replaced under a lock: I/O threads read it while callers replace it.
    std::shared_ptr<Socket> CurrentSocket() const;
    void SetSocket(std::shared_ptr<Socket> s);

    std::atomic<bool> isConnected{false};
    std::optional<IPEndPoint> ipEndPoint;
    ByteArray receiveBuffer;
    std::atomic<std::int32_t> receiveTimeout{DefaultTimeout};
    std::atomic<std::int32_t> sendTimeout{DefaultTimeout};
    std::atomic<std::int32_t> connectioTimeout{DefaultTimeout};
    std::int32_t receiveChunkSize = DefaultChunkSize;
    // Sockets made from now on close with linger 0; a listener's connections inherit it.
    std::atomic<bool> resetOnClose{true};

protected:
    IoService& io_;

private:
    mutable std::mutex socketMutex_;
    std::shared_ptr<Socket> socket;
};

}  // namespace Talvern::Net::Tcp

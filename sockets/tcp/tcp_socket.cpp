/*
 * Builds stream sockets with the object's options and guards the one it currently holds.
 * CreateTcpSocket publishes a socket only after parsing and setup have succeeded, so a failure
 * leaves the earlier socket and end point in place.
 */
#include "sockets/tcp/tcp_socket.h"

#include "sockets/sizes.h"

namespace Talvern::Net::Tcp {

// receiveBuffer is declared before receiveChunkSize, so CheckSize sees the full 64-bit size before
// it is narrowed.
TcpSocket::TcpSocket(std::int64_t size, IoService& io)
    : receiveBuffer(MakeByteArray(static_cast<std::size_t>(CheckSize(size, "receive chunk size")))),
      receiveChunkSize(static_cast<std::int32_t>(size)),
      io_(io) {}

std::shared_ptr<Socket> TcpSocket::CurrentSocket() const {
    // The returned copy keeps the socket alive for the caller even if SetSocket replaces it
    // meanwhile.
    std::lock_guard lock(socketMutex_);
    return socket;
}

void TcpSocket::SetSocket(std::shared_ptr<Socket> s) {
    std::lock_guard lock(socketMutex_);
    socket = std::move(s);
}

void TcpSocket::CreateTcpSocket(std::int64_t port, std::string_view ip) {
    const IPEndPoint endPoint(IPAddress::Parse(ip), port);
    auto s = NewTcpSocket(endPoint);
    ipEndPoint = endPoint;
    SetSocket(std::move(s));
}

std::shared_ptr<Socket> TcpSocket::NewTcpSocket(const IPEndPoint& endPoint) {
    auto s = Socket::Create(endPoint.Family(), SocketType::Stream, io_);
    try {
        // Closing drops unsent data and resets the connection (unless turned off).
        if (resetOnClose) s->SetLinger({true, 0});
        s->SetNoDelay(true);
        s->SetReceiveTimeout(receiveTimeout);
        s->SetSendTimeout(sendTimeout);
        s->SetReuseAddress(true);
    } catch (...) {
        // A socket whose options could not all be set is closed here, as no caller receives it.
        s->Close();
        throw;
    }
    return s;
}

void TcpSocket::SafeClose() { SafeClose(CurrentSocket()); }

void TcpSocket::SafeClose(const std::shared_ptr<Socket>& s) {
    if (!s) return;
    s->CloseAfterSends(s->Connected());
}

}  // namespace Talvern::Net::Tcp

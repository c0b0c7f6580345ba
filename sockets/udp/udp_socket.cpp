/*
 * Holds the socket and end point shared by the UDP classes, both guarded by one mutex. The getters
 * hand out copies, so a caller can go on using a socket while another thread replaces it.
 */
#include "sockets/udp/udp_socket.h"

#include "sockets/sizes.h"

namespace Talvern::Net::Udp {

// receiveBuffer is declared before receiveChunkSize, so CheckSize has already rejected a bad size
// when the plain cast runs.
UdpSocket::UdpSocket(std::int64_t size, bool broadcast, IoService& io)
    : Broadcast(broadcast),
      receiveBuffer(MakeByteArray(static_cast<std::size_t>(CheckSize(size, "receive chunk size")))),
      receiveChunkSize(static_cast<std::int32_t>(size)),
      io_(io) {}

std::shared_ptr<Socket> UdpSocket::CurrentSocket() const {
    std::lock_guard lock(mutex_);
    return socket;
}

void UdpSocket::SetSocket(std::shared_ptr<Socket> s) {
    std::lock_guard lock(mutex_);
    socket = std::move(s);
}

std::optional<IPEndPoint> UdpSocket::EndPoint() const {
    std::lock_guard lock(mutex_);
    return ipEndPoint;
}

void UdpSocket::SetEndPoint(std::optional<IPEndPoint> endPoint) {
    std::lock_guard lock(mutex_);
    ipEndPoint = std::move(endPoint);
}

void UdpSocket::CreateUdpSocket(std::int64_t port, const IPAddress& ip) {
    const IPEndPoint endPoint(Broadcast ? IPAddress::Broadcast() : ip, port);
    auto s = Socket::Create(endPoint.Family(), SocketType::Dgram, io_);
    s->SetReceiveTimeout(receiveTimeout);
    s->SetSendTimeout(sendTimeout);
    // Locked only now, so other threads see the socket with its time-outs set and together with
    // its matching end point.
    std::lock_guard lock(mutex_);
    ipEndPoint = endPoint;
    socket = std::move(s);
}

void UdpSocket::SafeClose() {
    auto s = CurrentSocket();
    if (!s) return;
    if (s->Connected()) {
        try {
            s->Shutdown(SocketShutdown::Send);
        } catch (const SocketDisposedException&) {
            // Already disposed, so there is nothing left to close. Other shutdown errors fall
            // through to Close.
            return;
        } catch (...) {
        }
    }
    s->Close();
}

}  // namespace Talvern::Net::Udp

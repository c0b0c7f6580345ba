#pragma once
// The client side of KCP: one transport bound to one engine. Whatever arrives is fed to the engine,
// and every complete message of a datagram reaches the listener in one call. Scripts call Update
// regularly; the library runs no timer for it.
//
// Connect, Send, Update and Close run on the caller's thread; the receive step and the listener on
// the transport's I/O thread. One re-entrant lock serialises every call into the engine and the
// receive buffer, and is held while the listener runs, so a listener may Send.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "sockets/kcp/buffer_queue.h"
#include "sockets/kcp/i_kcp_socket.h"
#include "sockets/kcp/kcp.h"

namespace Talvern::Net::KCP {

class KcpClient : public std::enable_shared_from_this<KcpClient> {
    struct Private {};

public:
    static constexpr std::int32_t ReceiveBufferSize = 32768;
    static constexpr std::int32_t Interval = 30;
    static constexpr std::int32_t FastResend = 2;

    // clock: the engines' clock (tests inject one).
    static std::shared_ptr<KcpClient> Create(std::shared_ptr<IKcpSocket> client, std::shared_ptr<ISessionListener> listen,
                                             KcpClock clock = {});
    KcpClient(Private, std::shared_ptr<IKcpSocket> client, std::shared_ptr<ISessionListener> listen, KcpClock clock);
    ~KcpClient();

    // A new engine with a random conversation number in [1, 2147483646], stream mode, interval 30,
    // fast resend 2, no congestion window; then the transport's Connect.
    void Connect(const std::string& host, std::int64_t port);
    // length, or 0 (nothing queued) while the engine already waits on a full window.
    std::int32_t Send(const ByteArray& data, std::int64_t index, std::int64_t length);
    std::int32_t Send(const std::uint8_t* data, std::int32_t length);
    // The engine's Update, when the time it last asked for has come.
    void Update();
    void Close();

    std::shared_ptr<IKcpSocket> socket() const;
    // Moves the receive subscription to the new transport; the next Connect uses it.
    void setSocket(std::shared_ptr<IKcpSocket> transport);
    // The engine of the last Connect (none before).
    std::shared_ptr<Kcp> kcp() const;

    std::atomic<bool> writeDelay{false};
    std::atomic<bool> ackNoDelay{false};

private:
    void Subscribe(const std::shared_ptr<IKcpSocket>& transport);
    void OnReceive(const ByteArray& bytes, std::int32_t offset, std::int32_t count);
    std::shared_ptr<Kcp> RequireEngine(const char* what) const;
    bool WindowFull() const;  // lock held

    mutable std::recursive_mutex lock_;
    std::shared_ptr<IKcpSocket> socket_;
    std::size_t subscription_ = 0;
    std::shared_ptr<ISessionListener> listener_;
    KcpClock clock_;
    std::shared_ptr<Kcp> kcp_;
    std::shared_ptr<BufferQueue> receiveBuffer_;
    std::uint32_t nextUpdate_ = 0;
};

}  // namespace Talvern::Net::KCP

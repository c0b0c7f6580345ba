#pragma once
// The UDP server's two halves over one shared socket: SocketReceive binds the port and receives in a
// loop until stopped; SocketSend sends block-sized datagrams through a pool of send arguments, pausing
// 5 ms after each. Library-internal.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "sockets/delegate.h"
#include "sockets/socket_buffer_manager.h"
#include "sockets/socket_token_manager.h"
#include "sockets/udp/udp_socket.h"

namespace Talvern::Net::Udp {

class SocketReceive : public UdpSocket, public std::enable_shared_from_this<SocketReceive> {
public:
    // Binds a new socket to (any address, port), or to the broadcast address when broadcast is set.
    SocketReceive(std::int64_t port, std::int64_t bufferSize, bool broadcast, IoService& io = IoService::Default());
    // Wraps an existing socket without binding it.
    SocketReceive(std::shared_ptr<Socket> socket, std::int64_t bufferSize, IoService& io = IoService::Default());
    ~SocketReceive() override;

    void StartReceive();
    // The stop flag first, then the socket closed: a completion that the close fails sees the flag
    // and receives no more. The receive argument stays until the receiver goes.
    void StopReceive();
    void Dispose();

    std::int64_t TruncatedCount() const { return truncated_.load(); }

    // Each datagram of at least one byte: the socket and the receive argument (its window and
    // RemoteEndPoint describe the datagram; valid only during the call).
    Delegate<const std::shared_ptr<Socket>&, SocketArgument&> OnReceived;
    std::atomic<bool> isStoped{false};

private:
    void SetUp();
    void Loop();
    void Process();

    std::shared_ptr<SocketArgument> recArgs;
    std::atomic<bool> _isDisposed{false};
    std::atomic<std::int64_t> truncated_{0};
};

class SocketSend : public UdpSocket, public std::enable_shared_from_this<SocketSend> {
    struct Private {};

public:
    static constexpr const char* PoolExhaustedError = "发送缓冲池已用完,等待回收超时...";
    static constexpr std::chrono::milliseconds PacePause{5};

    // Its own IPv4 datagram socket, or the given one shared.
    static std::shared_ptr<SocketSend> Create(std::int64_t maxCountClient, std::int64_t blockSize,
                                              IoService& io = IoService::Default());
    static std::shared_ptr<SocketSend> Create(std::shared_ptr<Socket> socket, std::int64_t maxCountClient,
                                              std::int64_t blockSize, IoService& io = IoService::Default());
    SocketSend(Private, std::shared_ptr<Socket> socket, std::int64_t maxCountClient, std::int64_t blockSize, IoService& io);
    ~SocketSend() override;

    bool Send(const SegmentOffset& dataSegment, const IPEndPoint& remoteEP, bool waiting);
    std::int32_t SendSync(const SegmentOffset& dataSegment, const IPEndPoint& remoteEP);
    void Dispose();

    std::int32_t FreeArguments() const { return sendTokenManager->Count(); }
    // How the pool waits and the pause after each datagram sleep (tests).
    void SetSleeper(WaitSleeper sleeper);

    // Each send that put at least one byte out without error.
    Delegate<const std::shared_ptr<Socket>&, SocketArgument&> SentEventHandler;

    const std::int32_t maxCount;

private:
    void Build();
    void ProcessSent(SocketArgument& args);
    void Pause();

    std::shared_ptr<SocketTokenManager<SocketArgument>> sendTokenManager;
    std::shared_ptr<SocketBufferManager> sendBufferManager;
    std::atomic<bool> _isDisposed{false};
    std::mutex sleeperMutex_;
    WaitSleeper sleeper_;
};

}  // namespace Talvern::Net::Udp

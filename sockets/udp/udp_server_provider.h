#pragma once
// The UDP server: binds a local port, receives datagrams from anybody and sends datagrams to any end
// point, through a receiver and a sender that share one socket. Each datagram is reported as it
// arrived; one longer than the receive buffer is counted and logged as truncated, never delivered.
//
// Calls run on the caller's thread; callbacks on I/O threads (or the caller's thread when a send
// completed at once). A stopped server is not started again. Library-internal: scripts see
// IUdpServerProvider.

#include <memory>
#include <mutex>

#include "sockets/udp/i_udp_server_provider.h"
#include "sockets/udp/socket_receive_send.h"
#include "sockets/udp/udp_socket.h"

namespace Talvern::Net::Udp {

class UdpServerProvider : public UdpSocket,
                          public IUdpServerProvider,
                          public std::enable_shared_from_this<UdpServerProvider> {
    struct Private {};

public:
    static constexpr std::int32_t DefaultSendArguments = 8;

    static std::shared_ptr<UdpServerProvider> Create(std::int64_t maxNumberOfConnections = DefaultSendArguments,
                                                     std::int64_t bufferSizeByConnection = DefaultChunkSize,
                                                     bool Broadcast = false, IoService& io = IoService::Default());
    UdpServerProvider(Private, std::int64_t maxNumberOfConnections, std::int64_t bufferSizeByConnection, bool broadcast,
                      IoService& io);
    ~UdpServerProvider() override;

    OnDisconnectedHandler& DisconnectedCallbackHandler() override { return disconnectedCallbackHandler_; }
    OnReceivedHandler& ReceivedCallbackHandler() override { return receivedCallbackHandler_; }
    OnReceivedSegmentHandler& ReceivedOffsetHanlder() override { return receivedOffsetHanlder_; }
    OnSentHandler& SentCallbackHandler() override { return sentCallbackHandler_; }

    bool Send(const std::shared_ptr<SegmentOffset>& dataSegment, const IPEndPoint& remoteEP, bool waiting) override;
    std::int32_t SendSync(const IPEndPoint& remoteEP, const std::shared_ptr<SegmentOffset>& dataSegment) override;
    // Binds (any address, port) and starts receiving; errors (a port in use) are raised.
    void Start(std::int64_t port) override;
    void Stop() override;
    void Dispose() override;

    // The bound local end point once started (port 0 picks one).
    std::optional<IPEndPoint> LocalEndPoint() const;
    std::int64_t TruncatedCount() const;
    std::shared_ptr<SocketSend> Sender() const;  // tests reach the sender's sleeper through it

    const std::int32_t bufferSizeByConnection;
    const std::int32_t maxNumberOfConnections;

private:
    void OnReceived(SocketArgument& args);
    void OnSent(SocketArgument& args);

    OnDisconnectedHandler disconnectedCallbackHandler_;
    OnReceivedHandler receivedCallbackHandler_;
    OnReceivedSegmentHandler receivedOffsetHanlder_;
    OnSentHandler sentCallbackHandler_;

    mutable std::mutex mutex_;
    std::shared_ptr<SocketReceive> socketRecieve;
    std::shared_ptr<SocketSend> socketSend;
    bool started_ = false;
    bool disposed_ = false;
};

}  // namespace Talvern::Net::Udp

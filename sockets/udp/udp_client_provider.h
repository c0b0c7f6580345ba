#pragma once
// The UDP client: talks to one remote end point. Connect makes the socket and a pool of send
// arguments with fixed blocks; Send cuts a payload into block-sized datagrams; the receive loop starts
// with the first successful send or with StartReceive, and reports each datagram as it arrived.
//
// Calls run on the caller's thread; completions and callbacks on I/O threads (or the caller's thread
// when an operation completed at once). A datagram longer than the receive buffer is not delivered: it
// is counted and logged as truncated. Library-internal: scripts see IUdpClientProvider.

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "sockets/lock.h"
#include "sockets/socket_token_manager.h"
#include "sockets/udp/i_udp_client_provider.h"
#include "sockets/udp/udp_socket.h"

namespace Talvern::Net::Udp {

class UdpClientProvider : public UdpSocket,
                          public IUdpClientProvider,
                          public std::enable_shared_from_this<UdpClientProvider> {
    struct Private {};

public:
    static constexpr std::int32_t DefaultSendArguments = 64;
    static constexpr const char* PoolExhaustedError = "发送缓冲池已用完,等待回收...";

    // bufferSizeByConnection: block and receive size (at least 1); maxNumberOfConnections: send
    // arguments.
    static std::shared_ptr<UdpClientProvider> Create(std::int64_t bufferSizeByConnection = DefaultChunkSize,
                                                     std::int64_t maxNumberOfConnections = DefaultSendArguments,
                                                     IoService& io = IoService::Default());
    UdpClientProvider(Private, std::int64_t bufferSizeByConnection, std::int64_t maxNumberOfConnections, IoService& io);
    ~UdpClientProvider() override;

    OnReceivedHandler& ReceivedCallbackHandler() override { return receivedCallbackHandler_; }
    OnReceivedSegmentHandler& ReceivedOffsetHandler() override { return receivedOffsetHandler_; }
    OnSentHandler& SentCallbackHandler() override { return sentCallbackHandler_; }
    // Free send arguments now; 0 before Connect.
    std::int32_t SendBufferPoolNumber() const override;

    // Closes any previous socket, makes one for the literal address ip and builds the send pool. No
    // datagram is exchanged.
    bool Connect(std::int64_t port, std::string_view ip) override;
    void Disconnect() override;
    void Close();
    bool Send(const std::shared_ptr<SegmentOffset>& sendSegment, bool waiting) override;
    // One blocking datagram out; then, when receiveSegment has an array and a size, one blocking
    // datagram into the start of its array (its sender becomes the end point). The count sent;
    // ReceivedCount() tells what the receive read.
    std::int32_t SendSync(const std::shared_ptr<SegmentOffset>& sendSegment,
                          const std::shared_ptr<SegmentOffset>& receiveSegment) override;
    // Blocking receives into the start of the segment's array until one returns no bytes; the action
    // gets the caller's segment unchanged. Socket errors (the time-out, a truncated datagram) raise.
    void ReceiveSync(const std::shared_ptr<SegmentOffset>& receiveSegment,
                     const std::function<void(const std::shared_ptr<SegmentOffset>&)>& receiveAction) override;
    void StartReceive() override;
    void Dispose() override;

    std::int32_t ReceivedCount() const { return receivedCount_.load(); }
    // Datagrams dropped by the receive loop because they did not fit the receive buffer.
    std::int64_t TruncatedCount() const { return truncated_.load(); }
    void SetWaitSleeper(WaitSleeper sleeper);  // how Send's waits sleep (tests)

    const std::int32_t bufferSizeByConnection;
    const std::int32_t maxNumberOfConnections;

private:
    struct Link;

    std::shared_ptr<Link> Current() const;
    std::shared_ptr<Link> RequireLink(const char* what) const;
    void Initialize(const std::shared_ptr<Link>& link);
    void ProcessSent(const std::shared_ptr<Link>& link, SocketArgument& args);
    void ReceiveLoop(const std::shared_ptr<Link>& link);
    // False when the loop ends.
    bool ProcessReceive(const std::shared_ptr<Link>& link);

    std::atomic<bool> _isDisposed{false};
    LockParam lParam;
    std::atomic<std::int32_t> receivedCount_{0};
    std::atomic<std::int64_t> truncated_{0};

    OnReceivedHandler receivedCallbackHandler_;
    OnSentHandler sentCallbackHandler_;
    OnReceivedSegmentHandler receivedOffsetHandler_;

    mutable std::mutex mutex_;
    std::shared_ptr<Link> link_;
    WaitSleeper sleeper_;
};

}  // namespace Talvern::Net::Udp

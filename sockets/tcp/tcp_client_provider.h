#pragma once
// The TCP client, in three modes: asynchronous (Connect returns at once, callbacks report), waiting
// (ConnectTo blocks until the connect has completed) and synchronous (ConnectSync, then blocking
// SendSync and ReceiveSync). In the asynchronous modes it receives continuously and sends payloads cut
// into block-sized pieces through a pool of send arguments made at each connect. No framing.
//
// Calls run on the caller's thread; completions and callbacks on I/O threads (or the caller's thread
// when an operation completed at once). Each connect makes its own connection (socket, receive buffer,
// send pool) and closes the one before: a late end of a replaced connection still raises
// DisconnectedCallback with its own token but never touches the current one, and a replaced connect
// never raises ConnectedCallback. Library-internal: scripts see ITcpClientProvider.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sockets/lock.h"
#include "sockets/reset_event.h"
#include "sockets/socket_token_manager.h"
#include "sockets/tcp/i_tcp_client_provider.h"
#include "sockets/tcp/tcp_send.h"
#include "sockets/tcp/tcp_socket.h"

namespace Talvern::Net::Tcp {

class TcpClientProvider : public TcpSocket,
                          public ITcpClientProvider,
                          public std::enable_shared_from_this<TcpClientProvider> {
    struct Private {};

public:
    static constexpr std::int32_t DefaultBufferNumber = 8;
    static constexpr std::int32_t offsetNumber = 2;
    static constexpr int ConnectSyncAttempts = 3;

    // A chunk size below 1 (every receive would read as the peer's end) or sizes beyond 32 bits are
    // argument errors.
    static std::shared_ptr<TcpClientProvider> Create(std::int64_t chunkBufferSize = DefaultChunkSize,
                                                     std::int64_t bufferNumber = DefaultBufferNumber,
                                                     IoService& io = IoService::Default());
    TcpClientProvider(Private, std::int64_t chunkBufferSize, std::int64_t bufferNumber, IoService& io);
    ~TcpClientProvider() override;

    ChannelProviderType ChannelProviderState() const override { return channelProviderState.load(); }
    // Free send arguments now; 0 before an asynchronous connect has built the pool.
    std::int32_t SendBufferPoolNumber() const override;
    // The number the client was made with (its pool holds two more).
    std::int32_t BufferNumber() const { return bufferNumber; }
    bool IsConnected() const override { return isConnected.load(); }
    OnConnectedHandler& ConnectedCallback() override { return connectedCallback_; }
    OnDisconnectedHandler& DisconnectedCallback() override { return disconnectedCallback_; }
    OnReceivedSegmentHandler& ReceivedOffsetCallback() override { return receivedOffsetCallback_; }
    OnReceivedHandler& RecievedCallback() override { return recievedCallback_; }
    OnSentHandler& SentCallback() override { return sentCallback_; }

    void Connect(std::int64_t port, std::string_view ip) override;
    // Waits up to connectioTimeout ms for the connect to complete; whether the socket is connected.
    bool ConnectTo(std::int64_t port, std::string_view ip) override;
    // Up to three blocking connects 1000 ms apart; the last error is raised.
    bool ConnectSync(std::int64_t port, std::string_view ip) override;
    void Disconnect() override;
    // Mode Sync only. Blocking receives into the segment's array from its first byte, up to `size`
    // bytes each, until the peer closes; the action gets a view (array, 0, bytes received) of each.
    void ReceiveSync(const std::shared_ptr<SegmentOffset>& receiveSegment,
                     const std::function<void(const std::shared_ptr<SegmentOffset>&)>& receivedAction) override;
    bool Send(const std::shared_ptr<SegmentOffset>& sendSegment, bool waiting) override;
    // Mode Sync only. A blocking send, then one blocking receive into receiveSegment (when given with
    // an array and a size); the count sent. ReceivedCount() tells what the receive read.
    std::int32_t SendSync(const std::shared_ptr<SegmentOffset>& sendSegment,
                          const std::shared_ptr<SegmentOffset>& receiveSegment) override;
    std::int32_t ReceivedCount() const { return receivedCount_.load(); }
    // The whole file on the socket, as blocking sends.
    std::int64_t SendFile(const std::string& filename);
    void Dispose() override;

    void SetWaitSleeper(WaitSleeper sleeper);  // how Send's waits and ConnectSync's pauses sleep (tests)

    static constexpr const char* PoolExhaustedError = TcpSend::PoolExhaustedError;
    static constexpr const char* BlockOverflowError = TcpSend::BlockOverflowError;
    static constexpr const char* SyncOnlyError = "需要使用同步连接...ConnectSync";
    static constexpr const char* AsyncOnlyError = "Send needs an asynchronous connection (Connect or ConnectTo)";

private:
    struct Connection;

    std::shared_ptr<Connection> Current() const;
    bool IsCurrent(const std::shared_ptr<Connection>& c) const;
    // Drops a connection from live_ once nothing of its connect argument is left to complete.
    void Release(const std::shared_ptr<Connection>& c);
    void BeginConnect(std::int64_t port, std::string_view ip, ChannelProviderType mode);
    void CloseClient();
    void CloseClientLocked();  // lParam held
    void OnCompleted(const std::shared_ptr<Connection>& c, SocketArgument& args);
    void ProcessConnect(const std::shared_ptr<Connection>& c, SocketArgument& args);
    void ReceiveLoop(const std::shared_ptr<Connection>& c);
    bool ProcessReceive(const std::shared_ptr<Connection>& c);
    void ProcessDisconnect(const std::shared_ptr<Connection>& c);
    void BuildSendPool(const std::shared_ptr<Connection>& c);
    void ProcessSend(const std::shared_ptr<SocketTokenManager<SocketArgument>>& pool, SocketArgument& args);
    bool StillConnected(const std::shared_ptr<Connection>& c) const;
    std::shared_ptr<Socket> RequireSync(const char* what);
    void Sleep(std::chrono::milliseconds time);

    std::atomic<bool> _isDisposed{false};
    const std::int32_t bufferNumber;
    std::atomic<ChannelProviderType> channelProviderState{ChannelProviderType::Async};
    LockParam lParam;
    AutoResetEvent mReset;
    std::atomic<std::int32_t> receivedCount_{0};

    OnSentHandler sentCallback_;
    OnReceivedHandler recievedCallback_;
    OnReceivedSegmentHandler receivedOffsetCallback_;
    OnDisconnectedHandler disconnectedCallback_;
    OnConnectedHandler connectedCallback_;

    mutable std::mutex mutex_;
    std::shared_ptr<Connection> current_;
    // Every asynchronous connection whose connect argument may still complete, so that its end is
    // processed (and reported) also after a newer connect has replaced it.
    std::vector<std::shared_ptr<Connection>> live_;
    WaitSleeper sleeper_;
};

}  // namespace Talvern::Net::Tcp

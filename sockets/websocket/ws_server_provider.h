#pragma once
// The WebSocket server over the library's TCP server: it answers each connection's upgrade request,
// then cuts its receives into frames and raises text, byte, accept, disconnect and sent callbacks. A
// table of its connections keeps their last activity; a periodic sweep pings idle ones and closes
// those idle too long.
//
// Start, Stop, Send, Close and Dispose run on the caller's thread; the receive, disconnect and sent
// paths on the TCP server's I/O threads; the sweep on a timer thread. Callbacks are raised there,
// never under the table's lock. Each connection's frames go out whole, one after another, whichever
// thread sends them. Library-internal: scripts see IWSServerProvider.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "sockets/net_connection_token.h"
#include "sockets/tcp/tcp_server_provider.h"
#include "sockets/websocket/frame_reader.h"
#include "sockets/websocket/i_ws_server_provider.h"
#include "sockets/websocket/websocket_frame.h"

namespace Talvern::Net::WebSocket {

class WSServerProvider : public IWSServerProvider, public std::enable_shared_from_this<WSServerProvider> {
    struct Private {};

public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::int32_t DefaultTimeout = 360000;  // ms idle before a close; half of it before a ping

    // One connection that has sent data.
    struct ConnectionInfo {
        explicit ConnectionInfo(std::shared_ptr<SocketToken> token, std::int64_t maxFrame)
            : sToken(std::move(token)), frames(true, maxFrame) {}
        std::int32_t CompareTo(const SocketToken& token) const { return sToken->TokenId - token.TokenId; }
        Clock::time_point ConnectedTime() const { return Clock::time_point(Clock::duration(connectedTime.load())); }

        const std::shared_ptr<SocketToken> sToken;
        std::atomic<bool> IsHandShaked{false};
        AccessInfo accessInfo;  // written once by the receive path, before IsHandShaked
        // The last receive (the request head's parts included).
        std::atomic<Clock::rep> connectedTime{Clock::time_point::min().time_since_epoch().count()};
        HeadReader head;
        FrameReader frames;
        std::mutex sendMutex;  // one frame at a time on the wire
    };

    static std::shared_ptr<WSServerProvider> CreateProvider(std::int64_t maxConnections = 32, std::int64_t bufferSize = 4096);
    WSServerProvider(Private, std::int64_t maxConnections, std::int64_t bufferSize);
    ~WSServerProvider() override;

    OnAcceptedHandler& OnAccepted() override { return onAccepted_; }
    OnDisconnectedHandler& OnDisconnected() override { return onDisconnected_; }
    OnReceivedHandler& OnReceived() override { return onReceived_; }
    OnReceivedSegmentHandler& OnReceivedBytes() override { return onReceivedBytes_; }
    OnSentHandler& OnSent() override { return onSent_; }

    // Closes that connection; its table entry goes when the disconnect arrives.
    void Close(const std::shared_ptr<SocketToken>& sToken) override;
    // The bytes of the session as they are (an encoded frame); the TCP server's result.
    bool Send(const std::shared_ptr<SegmentToken>& session, bool waiting) override;
    // The text as one final, unmasked Text frame; the TCP server's result.
    bool Send(const std::shared_ptr<SocketToken>& sToken, std::string_view content, bool waiting) override;
    // Listens on the literal address; false when the TCP server cannot start. Starts the sweep.
    bool Start(std::int64_t port, std::string_view ip) override;
    // Stops the sweep and closes every connection in the table; the listener still accepts.
    void Stop() override;
    // Stop, then the TCP server is stopped and disposed: the port is free and every socket closed.
    void Dispose() override;

    // One sweep now, on the caller's thread (the timer's task).
    void TimingEvent();
    // The clock of idle times (tests move it); monotonic by default.
    void SetClock(std::function<Clock::time_point()> clock);
    std::int32_t Timeout() const { return timeout_.load(); }
    // Frames whose payload exceeds this close the connection with 1009.
    void SetMaxFrameSize(std::int64_t bytes) { maxFrame_ = bytes; }
    std::int64_t MaxFrameSize() const { return maxFrame_.load(); }
    std::optional<IPEndPoint> ListeningEndPoint() const;
    std::size_t ConnectionCount() const;
    std::shared_ptr<ConnectionInfo> Find(const std::shared_ptr<SocketToken>& sToken) const;

private:
    using Table = std::unordered_map<const SocketToken*, std::shared_ptr<ConnectionInfo>>;

    std::shared_ptr<Tcp::TcpServerProvider> TcpServer() const;
    Clock::time_point Now() const;
    void ReceivedHandler(const std::shared_ptr<SegmentToken>& session);
    void DisconnectedHandler(const std::shared_ptr<SocketToken>& sToken);
    void SentHandler(const std::shared_ptr<SegmentToken>& session);
    void Handshake(const std::shared_ptr<ConnectionInfo>& info, const SegmentOffset& data);
    void ReadFrames(const std::shared_ptr<ConnectionInfo>& info, const ByteArray& buffer, std::int32_t offset, std::int32_t size);
    bool OnFrame(const std::shared_ptr<ConnectionInfo>& info, const FrameView& frame);
    bool SendFrame(const std::shared_ptr<SocketToken>& sToken, const std::shared_ptr<ConnectionInfo>& info,
                   SegmentOffset frame, bool waiting);
    void SendPing(const std::shared_ptr<ConnectionInfo>& info);
    void CloseWith(const std::shared_ptr<ConnectionInfo>& info, std::uint16_t code);
    void RefreshTimeout(ConnectionInfo& info);
    bool Remove(const ConnectionInfo& info);
    void CloseAndRemove(const std::shared_ptr<ConnectionInfo>& info);

    mutable std::mutex tcpMutex_;
    std::shared_ptr<Tcp::TcpServerProvider> serverProvider;
    std::unique_ptr<PeriodicTimer> threadingTimer;
    std::atomic<std::int32_t> timeout_{DefaultTimeout};
    std::atomic<std::int64_t> maxFrame_{FrameReader::DefaultMaxFrame};
    std::atomic<bool> disposed_{false};

    mutable std::recursive_mutex lockobject;  // guards ConnectionPool
    Table ConnectionPool;

    mutable std::mutex clockMutex_;
    std::function<Clock::time_point()> clock_;

    OnReceivedHandler onReceived_;
    OnReceivedSegmentHandler onReceivedBytes_;
    OnAcceptedHandler onAccepted_;
    OnDisconnectedHandler onDisconnected_;
    OnSentHandler onSent_;
};

}  // namespace Talvern::Net::WebSocket

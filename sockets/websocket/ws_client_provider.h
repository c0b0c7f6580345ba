#pragma once
// The WebSocket client over the library's TCP client. Connect takes a "ws" URL with a literal IP
// address, opens the connection, sends the upgrade request and blocks until the server's reply has
// been judged (its accept value must answer the key sent). Afterwards the receives are cut into
// frames and raised as text or bytes; pings are answered and a close frame ends the connection. Every
// frame the client builds is masked with four fresh random bytes.
//
// Connect and the sends run on the caller's thread; the reply, frame, disconnect and sent paths on the
// TCP client's I/O threads, where the callbacks are raised (OnConnected before Connect returns).
// Library-internal: scripts see IWSClientProvider.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "sockets/reset_event.h"
#include "sockets/tcp/tcp_client_provider.h"
#include "sockets/websocket/frame_reader.h"
#include "sockets/websocket/i_ws_client_provider.h"
#include "sockets/websocket/websocket_frame.h"

namespace Talvern::Net::WebSocket {

// A "ws" URL cut into its parts: scheme, host and port, split at ':'. Host is fixed when parsed.
class WSConnectionItem {
public:
    static constexpr const char* FormatError = "wsUrl is error format.for example as ws://localhost:80";

    WSConnectionItem() = default;
    // At least three ':'-separated parts; the third must be a decimal port (nothing may follow it).
    explicit WSConnectionItem(std::string_view wsUrl);

    const std::string& Host() const { return host_; }

    std::string Proto = "ws";
    std::string Domain;
    std::int32_t Port = 65531;

private:
    std::string host_;
};

class WSClientProvider : public IWSClientProvider, public std::enable_shared_from_this<WSClientProvider> {
    struct Private {};

public:
    static constexpr std::int32_t DefaultWaitingTimeout = 1800000;  // ms
    static constexpr const char* ConnectFailedError = "连接失败...";

    static std::shared_ptr<WSClientProvider> CreateProvider(std::int64_t bufferSize = 4096, std::int64_t blocks = 8);
    WSClientProvider(Private, std::int64_t bufferSize, std::int64_t blocks);
    ~WSClientProvider() override;

    bool IsConnected() const override { return isConnected_.load(); }
    OnConnectedHandler& OnConnected() override { return onConnected_; }
    OnDisconnectedHandler& OnDisconnected() override { return onDisconnected_; }
    OnReceivedHandler& OnReceived() override { return onReceived_; }
    OnReceivedSegmentHandler& OnReceivedBytes() override { return onReceivedBytes_; }
    OnSentHandler& OnSent() override { return onSent_; }

    // Blocks until the reply is judged (at most waitingTimeout ms); whether the handshake was accepted.
    // URL errors and "连接失败..." (the TCP connect failed) are raised.
    bool Connect(std::string_view wsUrl) override;
    bool Connect(const WSConnectionItem&) override { return false; }  // opens nothing
    // The bytes as they are (an encoded frame); false when not connected.
    bool Send(const std::shared_ptr<SegmentOffset>& data, bool waiting) override;
    // The text as one final, masked Text frame; false when not connected, else true.
    bool Send(std::string_view msg, bool waiting) override;
    void SendPing() override;
    void SendPong(const std::shared_ptr<SegmentOffset>& buf) override;
    // Wakes a waiting Connect, then disconnects and disposes the TCP client.
    void Dispose() override;

    AcceptInfo acceptInfo() const;  // the last parsed reply
    std::atomic<std::int32_t> waitingTimeout{DefaultWaitingTimeout};
    void SetMaxFrameSize(std::int64_t bytes) { maxFrame_ = bytes; }

private:
    struct Session;

    std::shared_ptr<Session> Current() const;
    void ConnectedHandler(const std::shared_ptr<SocketToken>& token);
    void ReceivedHanlder(const std::shared_ptr<SegmentToken>& session);
    void DisconnectedHandler(const std::shared_ptr<SocketToken>& token);
    void SentHandler(const std::shared_ptr<SegmentToken>& session);
    void Reply(const std::shared_ptr<Session>& s, const SegmentOffset& data);
    bool OnFrame(const std::shared_ptr<Session>& s, const FrameView& frame);
    bool SendFrame(std::uint8_t opCode, const std::uint8_t* payload, std::size_t size, bool waiting);
    bool SendRaw(const std::shared_ptr<SegmentOffset>& data, bool waiting);
    void ReadFrames(const std::shared_ptr<Session>& s, const ByteArray& buffer, std::int32_t offset, std::int32_t size);
    void CloseWith(const std::shared_ptr<Session>& s, std::uint16_t code);
    void End(const std::shared_ptr<Session>& s);

    std::shared_ptr<Tcp::TcpClientProvider> clientProvider;
    ManualResetEvent resetEvent;
    std::atomic<bool> isConnected_{false};
    std::atomic<bool> disposed_{false};
    std::atomic<std::int64_t> maxFrame_{FrameReader::DefaultMaxFrame};
    std::mutex sendMutex_;  // one frame at a time on the wire

    mutable std::mutex mutex_;
    std::shared_ptr<Session> session_;
    AcceptInfo acceptInfo_;

    OnDisconnectedHandler onDisconnected_;
    OnConnectedHandler onConnected_;
    OnReceivedHandler onReceived_;
    OnReceivedSegmentHandler onReceivedBytes_;
    OnSentHandler onSent_;
};

}  // namespace Talvern::Net::WebSocket

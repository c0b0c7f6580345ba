/*
 * Serves WebSocket connections on top of a TCP server's events. A segment enters at
 * ReceivedHandler, which finds or makes the connection's table entry; until the upgrade is
 * accepted its bytes go to Handshake, afterwards to ReadFrames, which passes each frame to OnFrame
 * for a reply, a callback or a close. Outgoing frames meet in SendFrame. I/O, timer and caller
 * threads share the table under lockobject, and Stop and CloseAndRemove take entries out of it
 * before they close sockets. Dispose is final: a later Start throws.
 */
#include "sockets/websocket/ws_server_provider.h"

#include <stdexcept>
#include <vector>

#include "sockets/text.h"
#include "sockets/websocket/guarded.h"

namespace Talvern::Net::WebSocket {
namespace {

SegmentOffset Bytes(const std::string& text) {
    return SegmentOffset(MakeByteArray(std::vector<std::uint8_t>(text.begin(), text.end())));
}

}  // namespace

// Wires the callbacks here rather than in the constructor, because a weak pointer to the provider
// exists only once make_shared has returned. The callbacks and the timer task hold that weak
// pointer: the provider owns the TCP server and the timer, so strong ones would form a cycle and
// the destructor would never run.
std::shared_ptr<WSServerProvider> WSServerProvider::CreateProvider(std::int64_t maxConnections, std::int64_t bufferSize) {
    auto self = std::make_shared<WSServerProvider>(Private{}, maxConnections, bufferSize);
    std::weak_ptr<WSServerProvider> weak = self;
    auto& tcp = *self->serverProvider;
    tcp.DisconnectedCallback() = [weak](const std::shared_ptr<SocketToken>& t) {
        if (auto s = weak.lock()) s->DisconnectedHandler(t);
    };
    tcp.ReceivedOffsetCallback() = [weak](const std::shared_ptr<SegmentToken>& session) {
        if (auto s = weak.lock()) s->ReceivedHandler(session);
    };
    tcp.SentCallback() = [weak](const std::shared_ptr<SegmentToken>& session) {
        if (auto s = weak.lock()) s->SentHandler(session);
    };
    self->threadingTimer = std::make_unique<PeriodicTimer>([weak] {
        if (auto s = weak.lock()) s->TimingEvent();
    });
    return self;
}

WSServerProvider::WSServerProvider(Private, std::int64_t maxConnections, std::int64_t bufferSize)
    : serverProvider(Tcp::TcpServerProvider::Create(maxConnections, bufferSize)) {
    Wire::InitCrypto();
    ConnectionPool.reserve(static_cast<std::size_t>(serverProvider->MaxNumberOfConnections()));
}

WSServerProvider::~WSServerProvider() { Dispose(); }

// Hands out a copy taken under the lock, which keeps the TCP server alive for the caller even if
// Dispose moves the member out meanwhile. Null after Dispose, so callers test it.
std::shared_ptr<Tcp::TcpServerProvider> WSServerProvider::TcpServer() const {
    std::lock_guard lock(tcpMutex_);
    return serverProvider;
}

void WSServerProvider::SetClock(std::function<Clock::time_point()> clock) {
    std::lock_guard lock(clockMutex_);
    clock_ = std::move(clock);
}

WSServerProvider::Clock::time_point WSServerProvider::Now() const {
    // The clock function runs under clockMutex_, which is not recursive, so it must not call Now
    // or SetClock itself. ReceivedHandler gets here with lockobject held; the order is lockobject
    // first, then clockMutex_.
    std::lock_guard lock(clockMutex_);
    return clock_ ? clock_() : Clock::now();
}

std::optional<IPEndPoint> WSServerProvider::ListeningEndPoint() const {
    auto tcp = TcpServer();
    return tcp ? tcp->ListeningEndPoint() : std::nullopt;
}

std::size_t WSServerProvider::ConnectionCount() const {
    std::lock_guard lock(lockobject);
    return ConnectionPool.size();
}

std::shared_ptr<WSServerProvider::ConnectionInfo> WSServerProvider::Find(const std::shared_ptr<SocketToken>& sToken) const {
    if (!sToken) return nullptr;
    std::lock_guard lock(lockobject);
    // The key is the token's address. The entry holds the token, so that address cannot be reused
    // while the entry exists. A connection that has not sent a byte has no entry and gives null.
    auto it = ConnectionPool.find(sToken.get());
    return it == ConnectionPool.end() ? nullptr : it->second;
}

// ---- start, stop, dispose

bool WSServerProvider::Start(std::int64_t port, std::string_view ip) {
    auto tcp = TcpServer();
    if (!tcp || disposed_) throw std::logic_error("the WebSocket server is disposed");
    try {
        if (!tcp->Start(port, ip)) return false;
    } catch (...) {
        return false;
    }
    const std::chrono::milliseconds period(timeout_.load());
    // The first sweep comes after half the timeout, later ones a full timeout apart: 180000 ms and
    // then 360000 ms with the default.
    threadingTimer->Change(period / 2, period);
    return true;
}

void WSServerProvider::Stop() {
    if (threadingTimer) threadingTimer->Stop();
    Table all;
    {
        std::lock_guard lock(lockobject);
        all.swap(ConnectionPool);
    }
    // Closing raises nothing here: the ends come back later through the disconnect path.
    if (auto tcp = TcpServer())
        for (auto& [key, info] : all) tcp->Close(info->sToken);
}

void WSServerProvider::Dispose() {
    if (disposed_.exchange(true)) return;
    // Stop has to come first: it reaches the TCP server through TcpServer(), which gives null once
    // the pointer is moved out below.
    Stop();
    threadingTimer.reset();
    std::shared_ptr<Tcp::TcpServerProvider> tcp;
    {
        std::lock_guard lock(tcpMutex_);
        tcp = std::move(serverProvider);
    }
    // Its destruction, once the last send in flight lets go of it, closes the connections that never
    // sent a byte.
    if (tcp) tcp->Dispose();
}

// ---- table

void WSServerProvider::RefreshTimeout(ConnectionInfo& info) { info.connectedTime = Now().time_since_epoch().count(); }

bool WSServerProvider::Remove(const ConnectionInfo& info) {
    std::lock_guard lock(lockobject);
    auto it = ConnectionPool.find(info.sToken.get());
    // The address alone is not enough: the slot must still hold this very entry. When the sweep
    // and the receive path both want a connection gone, one of them gets true and closes it, the
    // other gets false and does nothing.
    if (it == ConnectionPool.end() || it->second.get() != &info) return false;
    ConnectionPool.erase(it);
    return true;
}

void WSServerProvider::CloseAndRemove(const std::shared_ptr<ConnectionInfo>& info) {
    if (!Remove(*info)) return;
    if (auto tcp = TcpServer()) tcp->Close(info->sToken);
}

void WSServerProvider::Close(const std::shared_ptr<SocketToken>& sToken) {
    if (auto tcp = TcpServer()) tcp->Close(sToken);
}

// ---- sending

bool WSServerProvider::SendFrame(const std::shared_ptr<SocketToken>& sToken, const std::shared_ptr<ConnectionInfo>& info,
                                 SegmentOffset frame, bool waiting) {
    auto tcp = TcpServer();
    if (!tcp) return false;
    auto session = std::make_shared<SegmentToken>(sToken, std::make_shared<SegmentOffset>(std::move(frame)));
    if (!info) return tcp->Send(session, waiting);
    std::lock_guard lock(info->sendMutex);
    return tcp->Send(session, waiting);
}

bool WSServerProvider::Send(const std::shared_ptr<SegmentToken>& session, bool waiting) {
    if (!session || !session->sToken || !session->Data) throw std::invalid_argument("Send needs a segment token with a connection and data");
    session->Data->Validate();
    return SendFrame(session->sToken, Find(session->sToken), *session->Data, waiting);
}

bool WSServerProvider::Send(const std::shared_ptr<SocketToken>& sToken, std::string_view content, bool waiting) {
    if (!sToken) throw std::invalid_argument("Send needs a connection");
    auto frame = Wire::Encode(true, static_cast<std::uint8_t>(OpCodeType::Text), reinterpret_cast<const std::uint8_t*>(content.data()),
                              content.size(), nullptr);
    return SendFrame(sToken, Find(sToken), SegmentOffset(std::move(frame)), waiting);
}

void WSServerProvider::SendPing(const std::shared_ptr<ConnectionInfo>& info) {
    // 0x89 is the final-frame bit 0x80 plus opcode 9, a ping; 0x00 means unmasked with an empty
    // payload.
    SendFrame(info->sToken, info, SegmentOffset(MakeByteArray(std::vector<std::uint8_t>{0x89, 0x00})), true);
}

void WSServerProvider::CloseWith(const std::shared_ptr<ConnectionInfo>& info, std::uint16_t code) {
    // The status code goes in network byte order: 1009 is 0x03F1 and becomes 03 F1, 1002 is 0x03EA
    // and becomes 03 EA.
    const std::uint8_t payload[2] = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
    try {
        SendFrame(info->sToken, info, SegmentOffset(Wire::Encode(true, static_cast<std::uint8_t>(OpCodeType::Close), payload, 2, nullptr)),
                  true);
    } catch (...) {
        // The connection ends either way.
    }
    CloseAndRemove(info);
}

// ---- receiving

void WSServerProvider::ReceivedHandler(const std::shared_ptr<SegmentToken>& session) {
    const auto& token = session->sToken;
    const SegmentOffset& data = *session->Data;
    std::shared_ptr<ConnectionInfo> info;
    {
        std::lock_guard lock(lockobject);
        // operator[] makes an empty slot for an unknown token, filled on the next line, so a
        // connection enters the table with its first segment. The local copy of the pointer keeps
        // the entry alive after the lock is released, even if a sweep removes it meanwhile.
        auto& slot = ConnectionPool[token.get()];
        if (!slot) slot = std::make_shared<ConnectionInfo>(token, maxFrame_.load());
        info = slot;
        // Every segment counts as activity, a part of the request head too: a sweep must not take a
        // connection whose head is still arriving for one that has been silent since the start. Set
        // under the lock, so a sweep never sees a new connection before its first time is set.
        RefreshTimeout(*info);
    }
    // The acquire pairs with the release store in Handshake: a thread that sees true also sees the
    // accessInfo written before it.
    if (!info->IsHandShaked.load(std::memory_order_acquire)) {
        Handshake(info, data);
        return;
    }
    ReadFrames(info, data.buffer, data.offset, data.size);
}

void WSServerProvider::Handshake(const std::shared_ptr<ConnectionInfo>& info, const SegmentOffset& data) {
    std::size_t used = 0;
    switch (info->head.Feed(data.buffer->data() + data.offset, static_cast<std::size_t>(data.size), used)) {
        case HeadReader::Result::NeedMore:
            return;
        case HeadReader::Result::TooLarge:
            CloseAndRemove(info);
            return;
        case HeadReader::Result::Complete:
            break;
    }
    WebsocketFrame frame;
    AccessInfo access;
    try {
        access = frame.GetHandshakePackage(Bytes(info->head.Head()));
    } catch (const std::exception&) {
        CloseAndRemove(info);
        return;
    }
    if (!access.IsHandShaked()) {
        CloseAndRemove(info);
        return;
    }
    info->accessInfo = access;
    info->IsHandShaked.store(true, std::memory_order_release);
    RefreshTimeout(*info);
    SendFrame(info->sToken, info, frame.RspAcceptedFrame(access), true);
    Guarded("OnAccepted", [&] { onAccepted_(info->sToken); });
    // Frames the client sent right behind its request.
    const auto rest = static_cast<std::int32_t>(used);
    // With a segment of 300 bytes whose head ended after 250, rest is 250 and the last 50 bytes
    // are read as frames at once; without this they would not be looked at when the client's next
    // segment arrives.
    if (rest < data.size) ReadFrames(info, data.buffer, data.offset + rest, data.size - rest);
}

void WSServerProvider::ReadFrames(const std::shared_ptr<ConnectionInfo>& info, const ByteArray& buffer, std::int32_t offset,
                                  std::int32_t size) {
    // Set on each receive, so a changed limit reaches connections already open.
    info->frames.SetMaxFrame(maxFrame_.load());
    const auto result = info->frames.Feed(buffer, offset, size, [&](const FrameView& f) { return OnFrame(info, f); });
    if (result == FrameReader::Result::TooLarge) CloseWith(info, 1009);
    if (result == FrameReader::Result::Protocol) CloseWith(info, 1002);
}

bool WSServerProvider::OnFrame(const std::shared_ptr<ConnectionInfo>& info, const FrameView& f) {
    const auto* payload = f.buffer->data() + f.offset;
    switch (static_cast<OpCodeType>(f.opCode)) {
        case OpCodeType::Bing:
            SendFrame(info->sToken, info,
                      SegmentOffset(Wire::Encode(true, static_cast<std::uint8_t>(OpCodeType::Bong), payload,
                                                 static_cast<std::size_t>(f.size), nullptr)),
                      true);
            break;
        case OpCodeType::Close:
            CloseAndRemove(info);
            return false;
        case OpCodeType::Text:
            // Text returns from this case even without a handler, so it never falls through to the
            // bytes callback. An empty text still raises OnReceived, while empty payloads of other
            // frames raise nothing.
            if (onReceived_)
                Guarded("OnReceived", [&] { onReceived_(info->sToken, DecodeUtf8(payload, static_cast<std::size_t>(f.size))); });
            return true;
        default:
            break;
    }
    if (f.size > 0 && onReceivedBytes_)
        Guarded("OnReceivedBytes", [&] { onReceivedBytes_(std::make_shared<SegmentToken>(info->sToken, f.buffer, f.offset, f.size)); });
    return true;
}

void WSServerProvider::DisconnectedHandler(const std::shared_ptr<SocketToken>& sToken) {
    {
        std::lock_guard lock(lockobject);
        // Erasing an absent key does nothing: after Stop or CloseAndRemove the entry is gone
        // already, and a connection that never sent a byte had none. The callback is raised all
        // the same, outside the lock.
        ConnectionPool.erase(sToken.get());
    }
    onDisconnected_(sToken);
}

void WSServerProvider::SentHandler(const std::shared_ptr<SegmentToken>& session) { onSent_(session); }

// ---- idle sweep

void WSServerProvider::TimingEvent() {
    const auto now = Now();
    const std::chrono::milliseconds timeout(timeout_.load());
    // Compared as time points, so the earliest time cannot overflow.
    const auto pingBefore = now - timeout / 2, closeBefore = now - timeout;
    std::vector<std::pair<std::shared_ptr<ConnectionInfo>, bool>> due;
    {
        std::lock_guard lock(lockobject);
        for (auto& [key, info] : ConnectionPool) {
            // With the default 360000 ms, an upgraded connection silent for 200 s is pinged and
            // one silent for 400 s is closed; one still in its handshake is left alone at 200 s
            // and closed at 400 s.
            const auto last = info->ConnectedTime();
            // A connection that has not upgraded is never pinged, only closed once idle too long.
            if (!info->IsHandShaked.load(std::memory_order_acquire)) {
                if (last <= closeBefore) due.emplace_back(info, true);
            } else if (last <= pingBefore) {
                due.emplace_back(info, last <= closeBefore);
            }
        }
    }
    // Outside the lock: a ping may wait for a free send argument.
    for (auto& [info, close] : due) {
        try {
            if (close)
                CloseAndRemove(info);
            else
                SendPing(info);
        } catch (...) {
            // A failed ping ends that connection (the TCP server closed it); the others go on.
        }
    }
}

}  // namespace Talvern::Net::WebSocket

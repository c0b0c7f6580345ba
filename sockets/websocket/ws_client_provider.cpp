/*
 * Runs the client side of a WebSocket connection over the TCP client. Each Connect publishes a new
 * Session holding the expected answer, the TCP token and the read state, and the token tells its
 * events from those of a replaced connection. Received bytes go to Reply until the handshake is
 * judged, then through ReadFrames to OnFrame. Connect sleeps on resetEvent, which Reply, End,
 * DisconnectedHandler and Dispose set. Outgoing frames pass through SendRaw, which sends them one
 * at a time.
 */
#include "sockets/websocket/ws_client_provider.h"

#include <charconv>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "sockets/text.h"
#include "sockets/websocket/guarded.h"

namespace Talvern::Net::WebSocket {
namespace {

// The whole text must be used up: "80" and "+80" give 80, while "80/chat" stops at the slash and
// raises, as do "" and "+".
std::int32_t ParsePort(std::string_view text) {
    std::int32_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (text.empty() || ec != std::errc() || end != last)
        throw std::invalid_argument("port is not a decimal number: \"" + std::string(text) + "\"");
    return value;
}

// 16 random bytes in Base64: the key of one handshake.
std::string RandomKey() {
    unsigned char nonce[16];
    if (RAND_bytes(nonce, sizeof nonce) != 1) throw std::runtime_error("no random bytes for a handshake key");
    unsigned char out[32];
    // 16 bytes encode to 24 characters plus a terminating NUL, which fits in 32; n is 24 and
    // leaves the NUL out.
    const int n = EVP_EncodeBlock(out, nonce, sizeof nonce);
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

}  // namespace

WSConnectionItem::WSConnectionItem(std::string_view wsUrl) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= wsUrl.size(); ++i)
        if (i == wsUrl.size() || wsUrl[i] == ':') {
            parts.push_back(wsUrl.substr(start, i - start));
            start = i + 1;
        }
    if (parts.size() < 3) throw std::invalid_argument(FormatError);
    Proto = std::string(parts[0]);
    std::string domain(parts[1]);
    for (auto at = domain.find("//"); at != std::string::npos; at = domain.find("//")) domain.erase(at, 2);
    Domain = std::move(domain);
    Port = ParsePort(parts[2]);
    host_ = Domain + ":" + std::to_string(Port);
}

// One Connect: which TCP connection it is, what the reply must answer, and the bytes read so far.
struct WSClientProvider::Session {
    explicit Session(std::int64_t maxFrame) : frames(false, maxFrame) {}

    std::shared_ptr<SocketToken> Token() {
        std::lock_guard lock(mutex);
        return token;
    }

    // Guards token, which the TCP client's thread binds while Connect and the receive path read
    // it.
    std::mutex mutex;
    std::shared_ptr<SocketToken> token;     // bound by the TCP connect
    std::shared_ptr<SocketToken> previous;  // the connection this one replaced
    std::string expectedAccept;
    std::atomic<bool> ended{false};     // its end was reported
    std::atomic<bool> accepted{false};  // the reply answered the key
    // The receive path's own, one receive at a time.
    bool judged = false;
    // Both readers live in the session because a reply head or a frame can be spread over several
    // receives.
    HeadReader head;
    FrameReader frames;
};

std::shared_ptr<WSClientProvider> WSClientProvider::CreateProvider(std::int64_t bufferSize, std::int64_t blocks) {
    auto self = std::make_shared<WSClientProvider>(Private{}, bufferSize, blocks);
    // The provider owns the TCP client and the client holds these callbacks. Capturing a
    // shared_ptr would form a cycle that keeps both alive; the weak one turns late events into
    // no-ops.
    std::weak_ptr<WSClientProvider> weak = self;
    auto& tcp = *self->clientProvider;
    tcp.DisconnectedCallback() = [weak](const std::shared_ptr<SocketToken>& t) {
        if (auto s = weak.lock()) s->DisconnectedHandler(t);
    };
    tcp.ReceivedOffsetCallback() = [weak](const std::shared_ptr<SegmentToken>& seg) {
        if (auto s = weak.lock()) s->ReceivedHanlder(seg);
    };
    tcp.SentCallback() = [weak](const std::shared_ptr<SegmentToken>& seg) {
        if (auto s = weak.lock()) s->SentHandler(seg);
    };
    // Tells which TCP connection a Connect opened, so that late events of an older one are known.
    tcp.ConnectedCallback() = [weak](const std::shared_ptr<SocketToken>& t, bool) {
        if (auto s = weak.lock()) s->ConnectedHandler(t);
    };
    return self;
}

WSClientProvider::WSClientProvider(Private, std::int64_t bufferSize, std::int64_t blocks)
    : clientProvider(Tcp::TcpClientProvider::Create(bufferSize, blocks)) {
    Wire::InitCrypto();
}

WSClientProvider::~WSClientProvider() { Dispose(); }

// Returns a copy taken under the lock, so the session stays alive for the caller even if another
// Connect replaces it meanwhile.
std::shared_ptr<WSClientProvider::Session> WSClientProvider::Current() const {
    std::lock_guard lock(mutex_);
    return session_;
}

AcceptInfo WSClientProvider::acceptInfo() const {
    std::lock_guard lock(mutex_);
    return acceptInfo_;
}

// ---- connecting

bool WSClientProvider::Connect(std::string_view wsUrl) {
    if (disposed_) throw std::logic_error("the WebSocket client is disposed");
    // Parsed before any state changes, so a malformed URL raises and leaves the current session as
    // it was.
    const WSConnectionItem item(wsUrl);
    auto s = std::make_shared<Session>(maxFrame_.load());
    const std::string key = RandomKey();
    s->expectedAccept = WebsocketFrame::AcceptValue(key);
    {
        std::lock_guard lock(mutex_);
        // Remembers the replaced connection's token so that its late events are not taken for the
        // new one's. The session is published before the TCP connect because ConnectedHandler
        // looks it up through Current.
        if (session_) s->previous = session_->Token();
        session_ = s;
        acceptInfo_ = AcceptInfo();
    }
    isConnected_ = false;
    // Must come before the TCP connect: a reset after it could wipe out the signal of a quick
    // reply or disconnect and leave the wait to run its full timeout.
    resetEvent.Reset();
    if (!clientProvider->ConnectTo(item.Port, item.Domain)) throw std::runtime_error(ConnectFailedError);

    AccessInfo access;
    access.Host = item.Host();
    access.Origin = "http://" + item.Host();
    access.SecWebSocketKey = key;
    const std::string head = access.ToString();
    // Goes straight to the TCP client, since Send refuses until the handshake has set
    // isConnected_.
    clientProvider->Send(std::make_shared<SegmentOffset>(MakeByteArray(std::vector<std::uint8_t>(head.begin(), head.end()))), true);
    // A refused reply, a disconnect and Dispose end the wait as well, so the outcome is read from
    // the session rather than from the wait. The default limit of 1800000 ms is 30 minutes.
    resetEvent.WaitOne(waitingTimeout.load());
    // Accepted, even when frames right behind the reply have already closed it again.
    if (s->accepted) return true;
    // No reply in time: a late one must not open a connection this call has given up on.
    if (Current() == s) clientProvider->Disconnect();
    return false;
}

void WSClientProvider::ConnectedHandler(const std::shared_ptr<SocketToken>& token) {
    if (auto s = Current()) {
        std::lock_guard lock(s->mutex);
        // Binds the first token that is not the replaced connection's; later events cannot rebind
        // the session.
        if (!s->token && token != s->previous) s->token = token;
    }
}

void WSClientProvider::Reply(const std::shared_ptr<Session>& s, const SegmentOffset& data) {
    // Counts the bytes of this receive that belong to the head. If the head ends after 40 of 50
    // bytes, the last 10 go to ReadFrames below.
    std::size_t used = 0;
    const auto read = s->head.Feed(data.buffer->data() + data.offset, static_cast<std::size_t>(data.size), used);
    if (read == HeadReader::Result::NeedMore) return;
    // Set before the verdict, so bytes arriving after a refused reply are not fed to the head
    // reader again.
    s->judged = true;
    AcceptInfo reply;
    if (read == HeadReader::Result::Complete) reply = WebsocketFrame().ParseAcceptedFrame(s->head.Head());
    {
        std::lock_guard lock(mutex_);
        // Stored before the verdict, so acceptInfo also shows a refused reply; a head the reader
        // rejected leaves an empty record.
        acceptInfo_ = reply;
    }
    std::string expected;
    {
        std::lock_guard lock(s->mutex);
        expected = s->expectedAccept;
    }
    if (read != HeadReader::Result::Complete || reply.SecWebSocketAccept != expected) {
        End(s);
        return;
    }
    // Set before OnConnected runs, so that the handler can already send.
    isConnected_ = true;
    s->accepted = true;
    // The waiting Connect returns once OnConnected has run.
    Guarded("OnConnected", [&] { onConnected_(s->Token(), true); });
    resetEvent.Set();
    // Frames the server sent right behind its reply.
    const auto rest = static_cast<std::int32_t>(used);
    if (rest < data.size) ReadFrames(s, data.buffer, data.offset + rest, data.size - rest);
}

void WSClientProvider::ReadFrames(const std::shared_ptr<Session>& s, const ByteArray& buffer, std::int32_t offset, std::int32_t size) {
    // Reloaded on each receive, so SetMaxFrameSize also takes effect on an open connection.
    s->frames.SetMaxFrame(maxFrame_.load());
    const auto result = s->frames.Feed(buffer, offset, size, [&](const FrameView& f) { return OnFrame(s, f); });
    // 1009 and 1002 are the standard WebSocket close codes for a message too big and a protocol
    // error.
    if (result == FrameReader::Result::TooLarge) CloseWith(s, 1009);
    if (result == FrameReader::Result::Protocol) CloseWith(s, 1002);
}

// Ends the connection from its own receive path. The TCP client reports no end for a connection
// closed while one of its receives is being handled, so the end is reported here, once.
void WSClientProvider::End(const std::shared_ptr<Session>& s) {
    // Cleared first, so that new sends are refused while the connection goes down.
    isConnected_ = false;
    clientProvider->Disconnect();
    resetEvent.Set();
    // DisconnectedHandler tests the same flag, so whichever path comes first reports the end and
    // the other stays silent.
    if (!s->ended.exchange(true)) Guarded("OnDisconnected", [&] { onDisconnected_(s->Token()); });
}

// ---- receiving

void WSClientProvider::ReceivedHanlder(const std::shared_ptr<SegmentToken>& seg) {
    auto s = Current();
    // Drops receives of a replaced connection, and those that arrive before this session has a
    // token.
    if (!s || !seg->sToken || seg->sToken != s->Token()) return;
    if (!s->judged) {
        Reply(s, *seg->Data);
        return;
    }
    // After a close or Dispose, bytes still coming in are discarded.
    if (!isConnected_) return;
    ReadFrames(s, seg->Data->buffer, seg->Data->offset, seg->Data->size);
}

// Returning false tells the frame reader to stop, which happens only for a close frame. Other
// frames with a payload, control frames included, are also raised as bytes, except text.
bool WSClientProvider::OnFrame(const std::shared_ptr<Session>& s, const FrameView& f) {
    const auto* payload = f.buffer->data() + f.offset;
    bool goOn = true;
    switch (static_cast<OpCodeType>(f.opCode)) {
        case OpCodeType::Text:
            // Text goes to OnReceived alone and is dropped when no handler is set.
            if (onReceived_) Guarded("OnReceived", [&] { onReceived_(s->Token(), DecodeUtf8(payload, static_cast<std::size_t>(f.size))); });
            return true;
        case OpCodeType::Close:
            // Sends are refused from here on, but End waits until the payload has been raised, so
            // OnReceivedBytes sees the close data before OnDisconnected runs.
            isConnected_ = false;
            goOn = false;
            break;
        case OpCodeType::Bing:
            // The answer carries the same payload back, as WebSocket requires of a reply to a
            // ping.
            SendFrame(static_cast<std::uint8_t>(OpCodeType::Bong), payload, static_cast<std::size_t>(f.size), true);
            break;
        default:
            break;
    }
    if (f.size > 0 && onReceivedBytes_)
        Guarded("OnReceivedBytes", [&] { onReceivedBytes_(std::make_shared<SegmentToken>(s->Token(), f.buffer, f.offset, f.size)); });
    if (!goOn) End(s);
    return goOn;
}

void WSClientProvider::DisconnectedHandler(const std::shared_ptr<SocketToken>& token) {
    bool current = true;
    auto s = Current();
    if (s) {
        std::lock_guard lock(s->mutex);
        // While no token is bound yet, any token but the replaced connection's counts as current,
        // so a connection that ends early still wakes Connect.
        current = !(s->previous && token == s->previous) && (!s->token || token == s->token);
    }
    if (current) {
        isConnected_ = false;
        resetEvent.Set();  // a Connect still waiting returns false
        if (s && s->ended.exchange(true)) return;  // already reported
    }
    // The end of an older connection is still reported, but without touching the state of the
    // current one.
    onDisconnected_(token);
}

void WSClientProvider::SentHandler(const std::shared_ptr<SegmentToken>& session) { onSent_(session); }

// ---- sending

bool WSClientProvider::SendRaw(const std::shared_ptr<SegmentOffset>& data, bool waiting) {
    std::lock_guard lock(sendMutex_);
    clientProvider->Send(data, waiting);
    return true;
}

bool WSClientProvider::SendFrame(std::uint8_t opCode, const std::uint8_t* payload, std::size_t size, bool waiting) {
    if (!isConnected_) return false;
    // A client must mask its frames, so each one gets a new key here.
    std::uint8_t key[4];
    Wire::RandomMaskKey(key);
    return SendRaw(std::make_shared<SegmentOffset>(Wire::Encode(true, opCode, payload, size, key)), waiting);
}

bool WSClientProvider::Send(const std::shared_ptr<SegmentOffset>& data, bool waiting) {
    // Tested before the argument, so a null segment raises only while connected and otherwise
    // gives false.
    if (!isConnected_) return false;
    if (!data) throw std::invalid_argument("Send needs a segment");
    data->Validate();
    return SendRaw(data, waiting);
}

bool WSClientProvider::Send(std::string_view msg, bool waiting) {
    return SendFrame(static_cast<std::uint8_t>(OpCodeType::Text), reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size(),
                     waiting);
}

void WSClientProvider::SendPing() { SendFrame(static_cast<std::uint8_t>(OpCodeType::Bing), nullptr, 0, true); }

void WSClientProvider::SendPong(const std::shared_ptr<SegmentOffset>& buf) {
    if (buf) buf->Validate();
    // A null segment, a missing array and a size of 0 all send an empty payload, which avoids
    // pointer arithmetic on a null array.
    const bool empty = !buf || !buf->buffer || buf->size == 0;
    SendFrame(static_cast<std::uint8_t>(OpCodeType::Bong), empty ? nullptr : buf->buffer->data() + buf->offset,
              empty ? 0 : static_cast<std::size_t>(buf->size), true);
}

void WSClientProvider::CloseWith(const std::shared_ptr<Session>& s, std::uint16_t code) {
    // The code goes out high byte first: 1009 is 0x03F1 and becomes 03 F1.
    const std::uint8_t payload[2] = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
    try {
        SendFrame(static_cast<std::uint8_t>(OpCodeType::Close), payload, 2, true);
    } catch (...) {
        // The connection ends either way.
    }
    End(s);
}

void WSClientProvider::Dispose() {
    // Only the first call does the work; the destructor's call after an explicit Dispose returns
    // here.
    if (disposed_.exchange(true)) return;
    isConnected_ = false;
    resetEvent.Set();
    clientProvider->Dispose();
}

}  // namespace Talvern::Net::WebSocket

/*
 * Gives the tests raw control of one end of a connection and a log of what the provider at the
 * other end reports. Peer writes hand-made bytes and parses replies out of one buffer, so frames
 * that arrive together with an upgrade head stay available for the next read. Record hooks a
 * provider's callbacks to a shared Events, where they append text entries under a mutex from
 * whichever thread raises them. Tests then wait for an entry or a count before they compare the
 * log, since callbacks may arrive later than the call that caused them.
 */
#pragma once
// WebSocket tests: a peer speaking the protocol by hand over a blocking loopback socket (as client or
// as the accepted end of a server), and a recorder of a provider's callbacks.

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sockets/websocket/data_frame.h"
#include "sockets/websocket/websocket_frame.h"
#include "tests/sockets/loopback.h"

namespace wstest {

using namespace Talvern::Net;
using namespace Talvern::Net::WebSocket;
using namespace std::chrono_literals;

inline ByteArray BytesOf(const std::string& s) { return MakeByteArray(std::vector<std::uint8_t>(s.begin(), s.end())); }

// Filled by Peer::ReadFrame with the payload already unmasked; `masked` keeps what the wire said,
// so tests can check that a client masks and a server does not.
struct Frame {
    bool fin = true;
    int opCode = -1;  // -1: the stream ended
    bool masked = false;
    std::string payload;
};

// One end of a connection, spoken to by hand.
class Peer {
public:
    // The receive timeout keeps a test from hanging when the other end stays quiet.
    explicit Peer(std::shared_ptr<Socket> s) : socket_(std::move(s)) { socket_->SetReceiveTimeout(20000); }
    static Peer ConnectTo(int port) {
        auto s = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream);
        s->Connect(IPEndPoint(IPAddress::Loopback(), port), 5000);
        return Peer(s);
    }

    void Write(const std::string& bytes) {
        auto b = BytesOf(bytes);
        // Send may take just part of the bytes, so the loop goes on from where it stopped; an
        // empty string sends nothing.
        for (std::int32_t sent = 0; sent < static_cast<std::int32_t>(bytes.size());)
            sent += socket_->Send(b, sent, static_cast<std::int32_t>(bytes.size()) - sent);
    }
    // Returns the bytes without sending them, so a test can join several frames, or a reply and
    // its first frames, into one Write. The fixed key makes masked output repeatable; a null key
    // leaves the payload as it is.
    static std::string Encode(int opCode, const std::string& payload, bool mask, bool fin = true) {
        const std::uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
        auto f = Wire::Encode(fin, static_cast<std::uint8_t>(opCode), reinterpret_cast<const std::uint8_t*>(payload.data()),
                              payload.size(), mask ? key : nullptr);
        return std::string(f->begin(), f->end());
    }
    void SendFrame(int opCode, const std::string& payload, bool mask = true, bool fin = true) {
        Write(Encode(opCode, payload, mask, fin));
    }

    // The bytes up to and including the first blank line; empty when the stream ends first.
    std::string ReadHead() {
        std::string head;
        // The size check keeps `size() - 4` from wrapping below zero. Going byte by byte stops
        // exactly at the blank line and leaves what follows in buffered_ for ReadFrame.
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            int c = ReadByte();
            if (c < 0) return "";
            head.push_back(static_cast<char>(c));
        }
        return head;
    }
    Frame ReadFrame() {
        Frame f;
        const int b0 = ReadByte(), b1 = ReadByte();
        // When the stream ends within the first two bytes, the untouched frame goes back with
        // opCode -1, which no real frame can have.
        if (b0 < 0 || b1 < 0) return f;
        f.fin = (b0 & 0x80) != 0;
        f.opCode = b0 & 0x0F;
        f.masked = (b1 & 0x80) != 0;
        // Lengths up to 125 are held in these 7 bits; 126 means that 2 length bytes follow and 127
        // that 8 do, high byte first. Bytes 0x01 0x2C give (1 << 8) | 0x2C = 300.
        std::uint64_t n = b1 & 0x7F;
        const int extra = n == 126 ? 2 : n == 127 ? 8 : 0;
        if (extra) {
            n = 0;
            for (int i = 0; i < extra; ++i) n = (n << 8) | static_cast<std::uint64_t>(ReadByte());
        }
        // With a key of zeros the XOR below changes nothing, so unmasked frames go through the
        // same loop.
        std::uint8_t key[4] = {0, 0, 0, 0};
        if (f.masked)
            for (auto& k : key) k = static_cast<std::uint8_t>(ReadByte());
        f.payload = Read(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ key[i % 4]);
        return f;
    }
    // Uses up buffered bytes before receiving more. With 3 buffered and 5 wanted it takes 3,
    // fills, takes 2 and leaves the rest for the next call. The result is shorter than `n` when
    // the stream ends first.
    std::string Read(std::size_t n) {
        std::string out;
        while (out.size() < n) {
            if (buffered_.empty() && !Fill()) break;
            const std::size_t take = std::min(n - out.size(), buffered_.size());
            out.append(buffered_, 0, take);
            buffered_.erase(0, take);
        }
        return out;
    }
    // True when the other end closed (end of stream or reset) with nothing more to read.
    bool Ended() { return buffered_.empty() && !Fill(); }

    // The client side of an upgrade; the reply head.
    std::string Upgrade(const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==", bool lowerCase = false) {
        // The lower-case form carries the same request with its header names in lower case, for
        // checking that a server ignores their case.
        Write(lowerCase ? "GET / HTTP/1.1\r\nhost: 127.0.0.1\r\nupgrade: websocket\r\nconnection: Upgrade\r\n"
                          "sec-websocket-key: " + key + "\r\nsec-websocket-version: 13\r\n\r\n"
                        : Request(key));
        return ReadHead();
    }
    static std::string Request(const std::string& key) {
        return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
               "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    }
    Socket& socket() { return *socket_; }

private:
    int ReadByte() {
        if (buffered_.empty() && !Fill()) return -1;
        // Going through uint8_t keeps bytes from 0x80 up positive, so -1 can only mean the end.
        const int c = static_cast<std::uint8_t>(buffered_[0]);
        buffered_.erase(0, 1);
        return c;
    }
    // End of stream and a socket error both come back as false, so callers treat a reset like an
    // orderly close. They call it just when the buffer is empty.
    bool Fill() {
        auto in = MakeByteArray(65536);
        try {
            const std::int32_t n = socket_->Receive(in, 0, 65536);
            if (n <= 0) return false;
            buffered_.append(reinterpret_cast<const char*>(in->data()), static_cast<std::size_t>(n));
            return true;
        } catch (const SocketException&) {
            return false;
        }
    }
    std::shared_ptr<Socket> socket_;
    std::string buffered_;
};

// What a provider raised, in order: "accepted 3", "text 3 hello", "bytes 3 <n> <payload>",
// "disconnected 3", "connected".
struct Events {
    // Guards the log, the tokens and the sent counter, which callbacks change on the providers'
    // threads.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> log;
    std::vector<std::shared_ptr<SocketToken>> tokens;  // accepted or connected, in order
    int sent = 0;

    void Add(std::string entry, const std::shared_ptr<SocketToken>& token = nullptr) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(entry));
        if (token) tokens.push_back(token);
        cv.notify_all();
    }
    // Searches the whole log, so an entry that came before the call counts at once, and waiting
    // twice for the same text doesn't wait for a second occurrence. A deadline of zero just
    // checks.
    bool WaitFor(const std::string& entry, std::chrono::milliseconds deadline = 20s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, deadline, [&] { return std::find(log.begin(), log.end(), entry) != log.end(); });
    }
    bool WaitCount(std::size_t n, std::chrono::milliseconds deadline = 20s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, deadline, [&] { return log.size() >= n; });
    }
    // Hands out a copy, so the caller can compare it while callbacks go on appending.
    std::vector<std::string> Log() {
        std::lock_guard lock(mutex);
        return log;
    }
    std::size_t Count(const std::string& prefix) {
        std::lock_guard lock(mutex);
        // Matches at the start of an entry only, so "connected" doesn't count "disconnected 0".
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](auto& e) { return e.rfind(prefix, 0) == 0; }));
    }
    std::shared_ptr<SocketToken> Token(std::size_t i) {
        std::lock_guard lock(mutex);
        return i < tokens.size() ? tokens[i] : nullptr;
    }
};

inline bool WaitUntilCount(Events& e, const std::string& prefix, std::size_t n) {
    return sockettest::WaitUntil([&] { return e.Count(prefix) >= n; });
}

inline std::string Id(const std::shared_ptr<SocketToken>& t) { return std::to_string(t ? t->TokenId : -1); }
inline std::string Payload(const SegmentToken& s) {
    // Takes just the segment's own range, because the buffer may hold more than this message.
    return std::string(s.Data->buffer->begin() + s.Data->offset, s.Data->buffer->begin() + s.Data->offset + s.Data->size);
}

// Records every callback of a provider with OnAccepted/OnConnected, OnReceived, OnReceivedBytes,
// OnDisconnected and OnSent.
template <typename Provider>
std::shared_ptr<Events> Record(Provider& p) {
    // The handlers share ownership of the log, so a callback arriving after the test has let go of
    // it still has somewhere to write. OnAccepted and OnConnected are left for the caller to set.
    auto e = std::make_shared<Events>();
    p.OnDisconnected() = [e](const std::shared_ptr<SocketToken>& t) { e->Add("disconnected " + Id(t)); };
    p.OnReceived() = [e](const std::shared_ptr<SocketToken>& t, const std::string& s) { e->Add("text " + Id(t) + " " + s); };
    p.OnReceivedBytes() = [e](const std::shared_ptr<SegmentToken>& s) {
        e->Add("bytes " + Id(s->sToken) + " " + std::to_string(s->Data->size) + " " + Payload(*s));
    };
    // Sends are counted but not logged, so they don't disturb exact comparisons of the log.
    p.OnSent() = [e](const std::shared_ptr<SegmentToken>&) {
        std::lock_guard lock(e->mutex);
        ++e->sent;
    };
    return e;
}

}  // namespace wstest

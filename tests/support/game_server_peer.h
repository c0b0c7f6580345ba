#pragma once
// A scriptable game server on loopback for tests and benchmarks: real TCP, blocking sockets, its own
// framing code and OpenSSL's RC4 (not the client's), so it checks the client instead of mirroring it.
//
// A test drives each accepted connection step by step from its own thread (send a key, read a frame,
// answer, misbehave), or hands GameServerPeer::Serve a behaviour that runs per connection on a thread of
// the peer. Every wait is bounded.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Frame bits as the game server has them.
constexpr int32_t kPeerHeartbeatId = 4000002;
constexpr int32_t kPeerHeartbeatReplyId = 5800002;
constexpr int32_t kPeerKeyId = 5000007;
constexpr uint32_t kPeerEnciphered = 0x40000000;
constexpr uint32_t kPeerBit31 = 0x80000000;

// RC4 with a fresh key schedule for the whole of data, through OpenSSL's legacy provider.
Bytes PeerCrypt(std::span<const uint8_t> key, std::span<const uint8_t> data);

// Little-endian words.
void PutWord(Bytes& out, uint32_t v);
uint32_t GetWord(const uint8_t* in);

struct PeerFrame {
    uint32_t word = 0;  // the length word as it travelled
    int32_t id = 0;
    int32_t minOrder = 0;
    int32_t order = 0;
    Bytes body;  // as it travelled

    uint32_t length() const { return word & 0x3FFFFFFF; }
};

// The bytes of one frame; word 0 means 12 + the body length, flags are or-ed into it.
Bytes EncodeFrame(int32_t id, std::span<const uint8_t> body, int32_t minOrder = 0, int32_t order = 0,
                  uint32_t flags = 0, uint32_t word = 0);

class PeerConnection {
public:
    explicit PeerConnection(int fd);
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    void SendRaw(std::span<const uint8_t> bytes);
    // One byte at a time with a pause between them.
    void Drip(std::span<const uint8_t> bytes, std::chrono::microseconds gap = 200us);
    void Send(int32_t id, std::span<const uint8_t> body, int32_t minOrder = 0, int32_t order = 0, uint32_t flags = 0);
    // The key message (plain), remembered for SendEnciphered and Plain.
    void SendKey(std::span<const uint8_t> key);
    // The body enciphered with the key sent last, with bit 30 (or the given flag bits) set.
    void SendEnciphered(int32_t id, std::span<const uint8_t> plain, int32_t minOrder = 0, int32_t order = 0,
                        uint32_t flags = kPeerEnciphered);

    // The next frame from the client; none when it closed or nothing came within wait.
    std::optional<PeerFrame> Read(std::chrono::milliseconds wait = 5s);
    // Exactly n bytes, or fewer when the client closed or the wait ran out.
    Bytes ReadRaw(size_t n, std::chrono::milliseconds wait = 5s);
    // Whatever has arrived, up to max bytes, waiting for the first; 0 when the client closed or the
    // wait ran out.
    size_t ReadSome(uint8_t* out, size_t max, std::chrono::milliseconds wait = 5s);
    // A frame's body deciphered with the key sent last when the frame is flagged.
    Bytes Plain(const PeerFrame& frame) const;
    // Reads and drops until the client closes; false when it did not within wait.
    bool WaitClosed(std::chrono::milliseconds wait = 5s);
    // Frames read (and dropped) until the client closed; for checks on what got through.
    std::vector<PeerFrame> ReadUntilClosed(std::chrono::milliseconds wait = 5s);

    void Close();  // an orderly end
    void Reset();  // an abortive end: the client sees a reset

    const Bytes& key() const { return key_; }

private:
    bool ReadInto(uint8_t* out, size_t n, std::chrono::steady_clock::time_point deadline);

    int fd_;
    Bytes key_;
};

class GameServerPeer {
public:
    // Listens on 127.0.0.1 on a free port. A backlog of 0 with nothing accepted lets one connection
    // complete and leaves later ones pending, for tests of a connect in progress.
    explicit GameServerPeer(int backlog = 16);
    ~GameServerPeer();
    GameServerPeer(const GameServerPeer&) = delete;
    GameServerPeer& operator=(const GameServerPeer&) = delete;

    uint16_t port() const { return port_; }

    // The next connection, or none when nobody connected within wait.
    std::unique_ptr<PeerConnection> Accept(std::chrono::milliseconds wait = 5s);
    // Runs behaviour for every connection from now on, each on a thread of its own; joined by the
    // destructor (a behaviour should end when its client closes).
    void Serve(std::function<void(PeerConnection&)> behaviour);
    int served() const { return served_.load(); }

    // A loopback port with nothing listening: connecting there is refused.
    static uint16_t ClosedPort();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    int stopFd_ = -1;
    std::thread acceptor_;
    // Written by the acceptor thread only; read once it has been joined.
    std::vector<std::shared_ptr<PeerConnection>> connections_;
    std::vector<std::thread> sessions_;
    std::atomic<int> served_{0};
};

}  // namespace testsupport

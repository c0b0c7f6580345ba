/*
 * Plays the server side of a framed TCP protocol with blocking sockets. GameServerPeer listens and
 * either hands connections out through Accept or gives each one to a behaviour on its own thread.
 * PeerConnection writes frames built by EncodeFrame and reads them back through ReadInto, which
 * holds a whole read to one deadline. The key stored by SendKey is shared by SendEnciphered and
 * Plain, so it must be sent before either is used on enciphered data.
 */
#include "tests/support/game_server_peer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/openssl_rc4.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it has to be called straight after the failing call.
[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Clamped at 0 because poll treats a negative timeout as waiting forever.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

Bytes PeerCrypt(std::span<const uint8_t> key, std::span<const uint8_t> data) { return OpenSslRc4(key, data); }

// The lowest byte goes first: 0x01020304 is written as 04 03 02 01.
void PutWord(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetWord(const uint8_t* in) {
    return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

// The length word counts the 12 header bytes after itself plus the body. A 5-byte body gives 17,
// or 0x40000011 with the enciphered flag, and 21 bytes in all. A nonzero word replaces the
// computed length, so a test can announce a wrong one.
Bytes EncodeFrame(int32_t id, std::span<const uint8_t> body, int32_t minOrder, int32_t order, uint32_t flags,
                  uint32_t word) {
    Bytes out;
    out.reserve(16 + body.size());
    PutWord(out, (word ? word : static_cast<uint32_t>(12 + body.size())) | flags);
    PutWord(out, static_cast<uint32_t>(id));
    PutWord(out, static_cast<uint32_t>(minOrder));
    PutWord(out, static_cast<uint32_t>(order));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Takes over the descriptor; the destructor closes it.
PeerConnection::PeerConnection(int fd) : fd_(fd) {}

PeerConnection::~PeerConnection() { ::close(fd_); }

void PeerConnection::SendRaw(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error, thrown by Fail, where SIGPIPE would end the test process.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("peer send");
        }
        done += static_cast<size_t>(n);
    }
}

void PeerConnection::Drip(std::span<const uint8_t> bytes, std::chrono::microseconds gap) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        SendRaw(bytes.subspan(i, 1));
        std::this_thread::sleep_for(gap);
    }
}

void PeerConnection::Send(int32_t id, std::span<const uint8_t> body, int32_t minOrder, int32_t order, uint32_t flags) {
    SendRaw(EncodeFrame(id, body, minOrder, order, flags));
}

void PeerConnection::SendKey(std::span<const uint8_t> key) {
    key_.assign(key.begin(), key.end());
    Send(kPeerKeyId, key);
}

void PeerConnection::SendEnciphered(int32_t id, std::span<const uint8_t> plain, int32_t minOrder, int32_t order,
                                    uint32_t flags) {
    Send(id, PeerCrypt(key_, plain), minOrder, order, flags);
}

// False covers a timeout, a closed connection and an error alike, and bytes read up to then are
// not reported. With n at 0 it returns true at once, which is what a frame without a body needs.
bool PeerConnection::ReadInto(uint8_t* out, size_t n, Clock::time_point deadline) {
    size_t done = 0;
    while (done < n) {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t got = ::recv(fd_, out + done, n - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

std::optional<PeerFrame> PeerConnection::Read(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    uint8_t header[16];
    if (!ReadInto(header, sizeof header, deadline)) return std::nullopt;
    PeerFrame frame;
    frame.word = GetWord(header);
    frame.id = static_cast<int32_t>(GetWord(header + 4));
    frame.minOrder = static_cast<int32_t>(GetWord(header + 8));
    frame.order = static_cast<int32_t>(GetWord(header + 12));
    // Checked before the subtraction, which is unsigned and would wrap to a huge body size. A
    // length of 17 leaves 5 body bytes.
    if (frame.length() < 12) throw std::runtime_error("the client sent a length below 12");
    frame.body.resize(frame.length() - 12);
    if (!ReadInto(frame.body.data(), frame.body.size(), deadline)) return std::nullopt;
    return frame;
}

// Reads byte by byte because ReadInto does not say how much it got; this way the bytes that came
// before a timeout are kept.
Bytes PeerConnection::ReadRaw(size_t n, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    Bytes out;
    uint8_t one;
    while (out.size() < n && ReadInto(&one, 1, deadline)) out.push_back(one);
    return out;
}

size_t PeerConnection::ReadSome(uint8_t* out, size_t max, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return 0;
        ssize_t got = ::recv(fd_, out, max, 0);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? 0 : static_cast<size_t>(got);
    }
}

Bytes PeerConnection::Plain(const PeerFrame& frame) const {
    // The word equals its masked length only when both top bits are clear, so either flag leads to
    // deciphering. 0x40000011 has length 17 and differs; plain 17 does not.
    if (frame.word == frame.length()) return frame.body;
    return PeerCrypt(key_, frame.body);
}

bool PeerConnection::WaitClosed(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    uint8_t sink[65536];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t got = ::recv(fd_, sink, sizeof sink, 0);
        if (got < 0 && errno == EINTR) continue;
        // A reset counts as closed, just like an orderly end. Data that keeps arriving does not
        // extend the deadline.
        if (got <= 0) return true;
    }
}

// Each Read gets only the time still left, so the total stays within wait. The list also ends when
// that time runs out or a frame stays incomplete.
std::vector<PeerFrame> PeerConnection::ReadUntilClosed(std::chrono::milliseconds wait) {
    std::vector<PeerFrame> frames;
    const auto deadline = Clock::now() + wait;
    while (auto frame = Read(std::chrono::milliseconds(RemainingMs(deadline)))) frames.push_back(std::move(*frame));
    return frames;
}

// Shuts the socket down but keeps the descriptor, so a thread blocked on it wakes up and the
// number cannot be reused before the destructor closes it.
void PeerConnection::Close() { ::shutdown(fd_, SHUT_RDWR); }

void PeerConnection::Reset() {
    // Lingering with a zero timeout makes close discard unsent data and send a reset in place of
    // the normal ending.
    linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);  // keeps the destructor's close harmless
}

GameServerPeer::GameServerPeer(int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) Fail("peer socket");
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the system picks a free one, and getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("peer bind");
    if (::listen(fd_, backlog) != 0) Fail("peer listen");
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
}

GameServerPeer::~GameServerPeer() {
    // The order matters. The event ends the acceptor, and joining it makes the two lists safe to
    // read. Closing the connections then wakes the sessions so that their joins can finish, and
    // the descriptors are closed last.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(stopFd_, &one, sizeof one);
    if (acceptor_.joinable()) acceptor_.join();
    // Wakes behaviours still waiting on their clients.
    for (auto& connection : connections_) connection->Close();
    for (std::thread& session : sessions_) session.join();
    ::close(fd_);
    ::close(stopFd_);
}

std::unique_ptr<PeerConnection> GameServerPeer::Accept(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return nullptr;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<PeerConnection>(fd);
}

// Call it at most once per peer: assigning to a thread that is still joinable terminates the
// process.
void GameServerPeer::Serve(std::function<void(PeerConnection&)> behaviour) {
    acceptor_ = std::thread([this, behaviour = std::move(behaviour)] {
        for (;;) {
            // The poll has no timeout, so the stop event is what wakes an idle acceptor.
            pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++served_;
            // Shared between the session and connections_, so the destructor can still call Close
            // after the behaviour has returned. The socket therefore stays open until the peer is
            // destroyed, unless the behaviour closes it.
            auto connection = std::make_shared<PeerConnection>(fd);
            connections_.push_back(connection);
            sessions_.emplace_back([connection, behaviour] {
                // An exception leaving a thread's function would terminate the whole process.
                try {
                    behaviour(*connection);
                } catch (const std::exception&) {
                    // The client went away mid-answer; the test sees that on its side.
                }
            });
        }
    });
}

// Binds to port 0 to be given a free number, never listens, and closes the socket before returning
// that number.
uint16_t GameServerPeer::ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace testsupport

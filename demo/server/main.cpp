// The demo's game server: listens on 127.0.0.1, hands each client its body key, answers heartbeats and
// answers each spin request with the reels' stop symbols, in game-server frames with RC4 bodies.
//
//   demo_server [--port N] [--seed S] [--symbols A,B,C,D]
//
// Prints "PORT <n>" once it listens and ends when its standard input closes (the demo command holds it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "netclient/frame.h"
#include "netclient/rc4.h"

namespace {

namespace frame = netclient::frame;

// Ids of the demo's own messages (inside the range the client hands to Lua).
constexpr int32_t kSpinRequestId = 5100001;
constexpr int32_t kSpinResultId = 5100002;
constexpr int kReels = 4;  // three flat reels and the drum

// Parse fills this once before any client thread starts; the threads then share it through a const
// reference. Without --seed each run draws a new seed, so stops repeat only when one is given.
struct Options {
    int port = 0;
    unsigned seed = std::random_device{}();
    std::vector<int> symbols{6, 6, 6, 6};  // how many symbols each reel has
};

// Client threads and main all log, so the lock is held for a whole line. Logs go to stderr because
// stdout carries the PORT line.
std::mutex logMutex;
void Log(const std::string& line) {
    std::lock_guard lock(logMutex);
    std::fprintf(stderr, "demo server: %s\n", line.c_str());
}

// A client's text as a log line may show it: control and non-ASCII bytes become '?'.
std::string Printable(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) out += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '?';
    return out;
}

// True only once all n bytes have arrived. A stream may hand over 20 bytes as 12 and then 8, hence
// the loop. End of stream or an error gives false, even halfway through; n of zero succeeds at
// once, as an empty body needs.
bool ReadAll(int fd, uint8_t* out, size_t n) {
    while (n > 0) {
        ssize_t got = read(fd, out, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* in, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would
        // by default end the whole server, not just this client.
        ssize_t put = send(fd, in, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        in += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// The body is taken by value because it is enciphered in place and the caller's copy must stay as
// it was. A null cipher sends it plain, and the header's flag follows the same pointer, so the two
// cannot disagree.
bool SendFrame(int fd, int32_t id, std::vector<uint8_t> body, const netclient::RC4* cipher) {
    if (cipher) cipher->Crypt(body);
    std::vector<uint8_t> out(frame::kHeaderSize + body.size());
    frame::EncodeHeader(out.data(), body.size(), cipher != nullptr, id, 0, 0);
    std::memcpy(out.data() + frame::kHeaderSize, body.data(), body.size());
    return WriteAll(fd, out.data(), out.size());
}

// One client, on a thread of its own, until it closes or breaks the framing.
void Serve(int fd, int client, const Options& options, unsigned seed) {
    // The key's 16 draws come from the same generator as the stops, so changing the number of
    // draws here shifts every later spin for a given seed.
    std::mt19937 random(seed);
    std::vector<uint8_t> key(16);
    for (auto& b : key) b = static_cast<uint8_t>(random());
    netclient::RC4 cipher(key);
    Log("client " + std::to_string(client) + " connected");
    // The key goes out plain and first, since the client cannot decipher anything before it has
    // it.
    if (!SendFrame(fd, frame::kKeyMessageId, key, nullptr)) return;
    int spins = 0;
    for (;;) {
        uint8_t head[frame::kHeaderSize];
        if (!ReadAll(fd, head, sizeof head)) break;
        uint32_t word = frame::GetU32(head);
        uint32_t length = frame::LengthOf(word);
        // The length comes from the client, so it is checked before it sizes the body. A refused
        // length ends the connection, because the start of the next frame can no longer be found.
        if (!frame::LengthAccepted(length)) {
            Log("client " + std::to_string(client) + " sent a frame length of " + std::to_string(length) + "; closing");
            break;
        }
        // The length also counts part of the header, which is already read, so that part is taken
        // off.
        std::vector<uint8_t> body(length - frame::kCountedHeader);
        if (!ReadAll(fd, body.data(), body.size())) break;
        if (word & (frame::kEncipheredBit | 0x80000000u)) cipher.Crypt(body);
        int32_t id = frame::GetI32(head + 4);
        if (id == frame::kHeartbeatId) {
            if (!SendFrame(fd, frame::kHeartbeatReplyId, {}, nullptr)) break;
        } else if (id == kSpinRequestId) {
            std::ostringstream stops;
            stops << "stops";
            // Both bounds are inclusive: a reel of 6 symbols stops at 0 to 5. A reply reads like
            // "stops 3 0 5 2", one number per reel in order.
            for (int reel = 0; reel < kReels; ++reel)
                stops << ' ' << std::uniform_int_distribution<int>(0, options.symbols[reel] - 1)(random);
            std::string text = stops.str();
            Log("client " + std::to_string(client) + " spin " + std::to_string(++spins) + " (" +
                Printable(body) + "): " + text);
            if (!SendFrame(fd, kSpinResultId, std::vector<uint8_t>(text.begin(), text.end()), &cipher)) break;
        } else {
            Log("client " + std::to_string(client) + " sent message " + std::to_string(id) + ", which it does not know");
        }
    }
    Log("client " + std::to_string(client) + " left");
    // Closing here would let a later accept reuse the number while main's list still holds it, and
    // main's final shutdown would then hit another client's socket.
    shutdown(fd, SHUT_RDWR);  // main closes it once every thread has ended
}

Options Parse(int argc, char** argv) {
    Options o;
    // Options come as name and value pairs, so each pass moves i twice. The value is checked
    // first: a lone unknown option is reported as missing its value.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) throw std::invalid_argument("missing value after " + a);
        std::string v = argv[++i];
        if (a == "--port") {
            o.port = std::stoi(v);
            if (o.port < 0 || o.port > 65535) throw std::invalid_argument("port out of range: " + v);
        } else if (a == "--seed") {
            o.seed = static_cast<unsigned>(std::stoul(v));
        } else if (a == "--symbols") {
            std::vector<int> counts;
            std::stringstream in(v);
            for (std::string part; std::getline(in, part, ',');) counts.push_back(std::stoi(part));
            // Serve indexes the counts by reel up to kReels, and its draw from 0 to count - 1
            // needs a count of at least 1.
            if (counts.size() != kReels) throw std::invalid_argument("--symbols takes four counts");
            for (int c : counts)
                if (c < 1) throw std::invalid_argument("a reel needs at least one symbol");
            o.symbols = counts;
        } else {
            throw std::invalid_argument("unknown option " + a);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = Parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "demo_server: %s\nusage: demo_server [--port N] [--seed S] [--symbols A,B,C,D]\n", e.what());
        return 2;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    socklen_t size = sizeof address;
    // The steps run in order and stop at the first failure, whose errno is printed. With port 0
    // the system picks a free port, and getsockname writes it back into address for the PORT line.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::fprintf(stderr, "demo_server: cannot listen on 127.0.0.1:%d: %s\n", options.port, std::strerror(errno));
        return 1;
    }
    std::printf("PORT %d\n", ntohs(address.sin_port));
    // A piped stdout is buffered, so without the flush the reader would wait for the port.
    std::fflush(stdout);

    std::vector<std::thread> clients;
    std::vector<int> fds;
    for (int client = 1;;) {
        pollfd p[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event counts, as a closed pipe may report only a hang-up. Bytes that do arrive are
        // read and dropped.
        if (p[1].revents) {
            char b[256];
            if (read(STDIN_FILENO, b, sizeof b) <= 0) break;  // the demo command let go of us
        }
        if (p[0].revents & POLLIN) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            fds.push_back(fd);
            // With seed 7 the first client gets 8 and the second 9, so the same seed and order of
            // connecting repeat the stops. The options go by reference, which holds because main
            // joins every thread before it returns.
            clients.emplace_back(Serve, fd, client, std::cref(options), options.seed + static_cast<unsigned>(client));
            ++client;
        }
    }
    close(listener);
    // Wake the clients' reads so their threads end.
    for (int fd : fds) shutdown(fd, SHUT_RDWR);
    // Descriptors are closed only after the joins, since a thread may still be using its own until
    // then.
    for (auto& t : clients) t.join();
    for (int fd : fds) close(fd);
    return 0;
}

// Echo messages per second of WSServerProvider beside node's ws server, driven by the same client in
// the same run: 32 connections, each keeping 64 text messages of 64 bytes in flight. Each server runs
// in a process of its own: ours with its I/O threads (this program started with --serve); node's as one
// process, and as a cluster of one worker per I/O thread of ours (the same threads).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "sockets/io/io_service.h"
#include "sockets/websocket/data_frame.h"
#include "sockets/websocket/ws_server_provider.h"

using namespace Talvern::Net;
using namespace Talvern::Net::WebSocket;

namespace {

constexpr int kConnections = 32;
constexpr int kInFlight = 64;
// Must be at least kInFlight, because Run sends a whole window before it counts anything; with
// fewer, echoes would be left unread for the next iteration.
constexpr int kMessages = 2000;  // per connection and iteration
constexpr std::size_t kPayload = 64;
// The two-byte header holds only for payloads up to 125 bytes; a longer one needs extra length
// bytes, and Run's division by this size would miscount.
constexpr std::size_t kEcho = 2 + kPayload;  // an unmasked server frame

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // A failed connect is only printed. The descriptor is still returned, and the handshake's
    // first recv then fails, which leaves the Connection not ok.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::perror("connect");
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Gives up silently when send fails; callers learn of a broken stream from their next recv.
void WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// One client connection: upgraded, then a sync message echoed, so that anything a server sends
// first is behind it.
class Connection {
public:
    explicit Connection(int port) : fd_(Connect(port)) {
        const std::string request =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        WriteAll(fd_, request.data(), request.size());
        std::string head;
        char c;
        // Read one byte at a time, so that no frame bytes behind the blank line are swallowed with
        // the response head.
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            if (::recv(fd_, &c, 1, 0) != 1) return;
            head.push_back(c);
        }
        // WebSocket clients must mask their frames. A fixed key makes all message frames
        // identical, so they can be built once and sent again and again.
        const std::uint8_t key[4] = {1, 2, 3, 4};
        const std::string sync = "sync";
        auto syncFrame = Wire::Encode(true, 1, reinterpret_cast<const std::uint8_t*>(sync.data()), sync.size(), key);
        WriteAll(fd_, reinterpret_cast<const char*>(syncFrame->data()), syncFrame->size());
        // Frames up to the echo of "sync" (6 bytes on the wire).
        std::string seen;
        char buf[4096];
        // 0x81 is the final-fragment bit with the text opcode, 0x04 the unmasked length. The
        // search covers all bytes so far, since the echo may be split over reads or follow other
        // frames.
        while (seen.find("\x81\x04sync") == std::string::npos) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        // Bytes behind the echo would shift the count in Run, so the connection is usable only if
        // the echo ends what was received.
        ok_ = seen.size() == seen.find("\x81\x04sync") + 6;
        const std::string payload(kPayload, 'm');
        auto frame = Wire::Encode(true, 1, reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(), key);
        // Whole frames back to back: the first n * frameSize_ bytes are n complete messages, which
        // lets Run top up with a single write.
        for (int i = 0; i < kInFlight; ++i) window_.append(reinterpret_cast<const char*>(frame->data()), frame->size());
        frameSize_ = frame->size();
    }
    ~Connection() { ::close(fd_); }
    bool ok() const { return ok_; }

    // kMessages round trips with kInFlight messages outstanding; false when the stream broke.
    bool Run() {
        // The first window counts as sent at once. Echoes are counted by length alone; their
        // content is not compared.
        int sent = kInFlight, received = 0;
        std::size_t partial = 0;
        WriteAll(fd_, window_.data(), window_.size());
        std::vector<char> buf(1 << 16);
        while (received < kMessages) {
            const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n <= 0) return false;
            // A read may end inside a frame, so the remainder is carried over: 10 bytes left plus
            // 200 read make 210, which is 3 echoes of 66 and 12 bytes kept.
            partial += static_cast<std::size_t>(n);
            const int done = static_cast<int>(partial / kEcho);
            partial %= kEcho;
            received += done;
            // Each echo frees one slot, capped by what is still to send: with 1990 sent and 20
            // echoed, only 10 go out. After that the loop just drains, so nothing is in flight
            // when Run returns and the next iteration starts even.
            const int more = std::min(done, kMessages - sent);
            if (more > 0) {
                WriteAll(fd_, window_.data(), static_cast<std::size_t>(more) * frameSize_);
                sent += more;
            }
        }
        return true;
    }

private:
    int fd_;
    bool ok_ = false;
    std::string window_;
    // Size of a masked client frame, four key bytes longer than the echo: 70 against 66.
    std::size_t frameSize_ = 0;
};

// Connections are opened before the timed loop and reused by its iterations, so handshakes are not
// measured; starting and joining the threads is.
void RunClients(int port, benchmark::State& state) {
    std::vector<std::unique_ptr<Connection>> conns;
    for (int i = 0; i < kConnections; ++i) {
        conns.push_back(std::make_unique<Connection>(port));
        if (!conns.back()->ok()) {
            state.SkipWithError("handshake or sync failed");
            return;
        }
    }
    for (auto _ : state) {
        std::atomic<int> broken{0};
        std::vector<std::thread> threads;
        for (auto& c : conns) threads.emplace_back([&c, &broken] { broken += c->Run() ? 0 : 1; });
        for (auto& t : threads) t.join();
        if (broken) {
            state.SkipWithError("a connection broke");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kConnections * kMessages);
}

// A server process, running while the object lives: it prints "PORT <n>" and exits at the end of its input.
class ServerProcess {
public:
    // Blocks until the child prints its first line or its output closes. If exec fails, the child
    // exits, the read ends and port() stays 0, which callers take as a failed start.
    explicit ServerProcess(std::vector<std::string> argv, bool node = false) {
        int out[2], in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(in[0], 0);
            ::close(out[0]);
            ::close(in[1]);
            // Set in the child only, so that node finds the installed ws package.
            if (node) ::setenv("NODE_PATH", "/usr/share/nodejs", 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        stdin_ = in[1];
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
    }
    // Input must be closed before waiting, since its end is what tells the server to exit. Without
    // a child there is nothing to wait for, and waitpid(-1) would take any other one.
    ~ServerProcess() {
        if (pid_ <= 0) return;
        ::close(stdin_);
        ::waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

void RunNode(benchmark::State& state, int workers) {
    if (::access("/usr/bin/node", X_OK) != 0 || !std::filesystem::exists("/usr/share/nodejs/ws")) {
        state.SkipWithError("node with the ws package is not installed");
        return;
    }
    ServerProcess node({"/usr/bin/node", REELHOST_SOURCE_DIR "/bench/sockets/ws_echo_server.js", std::to_string(workers)}, true);
    if (!node.port()) {
        state.SkipWithError("the node server did not start");
        return;
    }
    RunClients(node.port(), state);
}

void BM_WsEchoNodeReference(benchmark::State& state) { RunNode(state, 1); }
void BM_WsEchoNodeClusterReference(benchmark::State& state) { RunNode(state, IoService::DefaultThreadCount()); }

void BM_WsEchoServerProvider(benchmark::State& state) {
    ServerProcess ours({"/proc/self/exe", "--serve"});
    if (!ours.port()) {
        state.SkipWithError("the server did not start");
        return;
    }
    RunClients(ours.port(), state);
}

// The server side of BM_WsEchoServerProvider.
int Serve() {
    auto server = WSServerProvider::CreateProvider(64, 4096);
    // The callback is stored in the server itself; a shared_ptr captured there would keep the
    // server alive forever.
    std::weak_ptr<WSServerProvider> weak = server;
    server->OnReceived() = [weak](const std::shared_ptr<SocketToken>& t, const std::string& text) {
        if (auto s = weak.lock()) s->Send(t, text, true);
    };
    // Returning before the PORT line is printed leaves the parent with port 0.
    if (!server->Start(0, "127.0.0.1")) return 1;
    std::printf("PORT %d\n", server->ListeningEndPoint()->Port());
    // Output to a pipe is buffered in full, so without the flush the parent would wait for the
    // line while this process waits for input.
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    server->Dispose();
    return 0;
}

// Real time, because the work happens in other threads and processes while the main thread mostly
// waits in join.
BENCHMARK(BM_WsEchoNodeReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WsEchoNodeClusterReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WsEchoServerProvider)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Checked before the benchmark setup, so the child started by BM_WsEchoServerProvider only
    // serves and runs no benchmarks.
    if (argc == 2 && std::string(argv[1]) == "--serve") return Serve();
    bench::Initialize(&argc, argv, 8);
    bench::RatioReporter reporter;
    reporter.Speed("WebSocket echo, WSServerProvider vs node ws", "BM_WsEchoServerProvider", "BM_WsEchoNodeReference", 2.0);
    reporter.Speed("WebSocket echo, WSServerProvider vs node ws, one worker per I/O thread", "BM_WsEchoServerProvider",
                   "BM_WsEchoNodeClusterReference", 1.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// TcpServerProvider's echo beside an epoll echo with as many threads (one epoll and one SO_REUSEPORT
// listener each), driven by the same client in a process of its own (this program again, tcp_bench_client.h):
// 1, 16 and 64 connections with 64-byte and 16 KiB messages, one message in flight per connection;
// each server's CPU time per GB echoed (this process holds only the server). Then 10,000 connections
// opened one after the other and held: the time until the server holds them all and the memory it
// holds, beside an epoll server that keeps one receive block per connection.
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/sockets/tcp_bench_client.h"
#include "bench/support/ratio_reporter.h"
#include "sockets/tcp/tcp_server_provider.h"

using namespace Talvern::Net;
using Talvern::Net::Tcp::TcpServerProvider;

namespace {

constexpr int kThreads = 4;           // server threads, both servers
constexpr int kEchoChunk = 16 * 1024;  // receive block / read buffer, both servers
constexpr int kHoldConnections = 10000;
constexpr int kHoldChunk = 4096;

std::string g_client;  // this program, run again as the client

IoService& Service() {
    static IoService io(kThreads);
    return io;
}

// ---- the client process

class Client {
public:
    Client(std::vector<std::string> args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
        std::vector<char*> argv;
        argv.push_back(g_client.data());
        static char flag[] = "--client";
        argv.push_back(flag);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execv(g_client.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Client() {
        ::close(toChild_);
        ::close(fromChild_);
        ::waitpid(pid_, nullptr, 0);
    }
    template <typename T>
    bool Read(T& value) {
        auto* p = reinterpret_cast<char*>(&value);
        for (std::size_t n = sizeof value; n > 0;) {
            const ssize_t r = ::read(fromChild_, p, n);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    template <typename T>
    void Write(const T& value) {
        [[maybe_unused]] auto w = ::write(toChild_, &value, sizeof value);
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
};

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Heap in use (small blocks and mapped ones): unlike the resident size, it does not depend on what
// earlier runs left in the allocator's free lists.
double HeapMiB() {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// Round trips per connection and iteration: about 16,384 messages (64 B) or 2,048 (16 KiB) in all.
std::uint32_t RoundsFor(int connections, int size) {
    const int total = size <= 64 ? 16384 : 2048;
    const int rounds = total / connections;
    return static_cast<std::uint32_t>(rounds < 4 ? 4 : rounds);
}

void RunEcho(benchmark::State& state, int port) {
    const int connections = static_cast<int>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    Client client({"echo", std::to_string(port), std::to_string(connections), std::to_string(size)});
    char ready = 0;
    if (!client.Read(ready) || ready != 'R') {
        state.SkipWithError("client did not connect");
        return;
    }
    const std::uint32_t rounds = RoundsFor(connections, size);
    client.Write(std::uint32_t{1});  // warm-up: every connection accepted and echoing
    std::uint64_t echoed = 0;
    if (!client.Read(echoed) || echoed == 0) {
        state.SkipWithError("no echo");
        return;
    }
    std::uint64_t messages = 0;
    const double cpuBefore = CpuSeconds();
    for (auto _ : state) {
        client.Write(rounds);
        if (!client.Read(echoed) || echoed == 0) {
            state.SkipWithError("echo lost");
            return;
        }
        messages += echoed;
    }
    const double cpu = CpuSeconds() - cpuBefore;
    const double bytes = static_cast<double>(messages) * size * 2;  // in and out
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["cpu_s_per_GB"] = bytes > 0 ? cpu / (bytes / 1e9) : 0;
}

// ---- the reference: one epoll loop per thread, each with its own SO_REUSEPORT listener

int ListenReusePort(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::perror("bind");
    ::listen(fd, SOMAXCONN);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

class EpollEcho {
public:
    // blockPerConnection: each connection keeps its own receive block (as the provider does) instead
    // of the thread's one buffer.
    EpollEcho(int threads, int chunk, bool blockPerConnection) : chunk_(chunk), blockPerConnection_(blockPerConnection) {
        for (int t = 0; t < threads; ++t) {
            auto loop = std::make_unique<Loop>();
            loop->listener = ListenReusePort(port_);
            loop->stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            loop->epoll = ::epoll_create1(EPOLL_CLOEXEC);
            Add(*loop, loop->listener, EPOLLIN);
            Add(*loop, loop->stop, EPOLLIN);
            loops_.push_back(std::move(loop));
        }
        for (auto& loop : loops_) loop->thread = std::thread([this, l = loop.get()] { Run(*l); });
    }
    ~EpollEcho() {
        for (auto& loop : loops_) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto w = ::write(loop->stop, &one, sizeof one);
            loop->thread.join();
            for (auto& [fd, conn] : loop->conns) ::close(fd);
            ::close(loop->listener);
            ::close(loop->stop);
            ::close(loop->epoll);
        }
    }
    int port() const { return port_; }
    long accepted() const { return accepted_.load(); }

private:
    struct Conn {
        std::vector<char> block;
        std::vector<char> pending;
    };
    struct Loop {
        int listener = -1, stop = -1, epoll = -1;
        std::thread thread;
        std::unordered_map<int, Conn> conns;
    };
    static void Add(Loop& loop, int fd, unsigned events) {
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        ::epoll_ctl(loop.epoll, EPOLL_CTL_ADD, fd, &e);
    }
    void Run(Loop& loop) {
        std::vector<char> buf(static_cast<std::size_t>(chunk_));
        epoll_event events[64];
        for (;;) {
            const int n = ::epoll_wait(loop.epoll, events, 64, -1);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == loop.stop) return;
                if (fd == loop.listener) {
                    int c;
                    while ((c = ::accept4(loop.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                        int one = 1;
                        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        auto& conn = loop.conns[c];
                        if (blockPerConnection_) conn.block.assign(static_cast<std::size_t>(chunk_), 0);
                        Add(loop, c, EPOLLIN);
                        ++accepted_;
                    }
                    continue;
                }
                auto& conn = loop.conns[fd];
                char* data = blockPerConnection_ ? conn.block.data() : buf.data();
                const ssize_t r = ::read(fd, data, static_cast<std::size_t>(chunk_));
                if (r <= 0) {
                    if (r < 0 && errno == EAGAIN) continue;
                    ::close(fd);
                    loop.conns.erase(fd);
                    continue;
                }
                // Straight out of the read buffer; only what the kernel does not take now is copied
                // (as the provider's send does).
                ssize_t sent = 0;
                while (conn.pending.empty() && sent < r) {
                    const ssize_t w = ::send(fd, data + sent, static_cast<std::size_t>(r - sent), MSG_NOSIGNAL);
                    if (w <= 0) break;
                    sent += w;
                }
                conn.pending.insert(conn.pending.end(), data + sent, data + r);
                while (!conn.pending.empty()) {
                    const ssize_t w = ::send(fd, conn.pending.data(), conn.pending.size(), MSG_NOSIGNAL);
                    if (w <= 0) break;  // one message in flight: the client reads it all, this waits briefly
                    conn.pending.erase(conn.pending.begin(), conn.pending.begin() + w);
                }
            }
        }
    }

    const int chunk_;
    const bool blockPerConnection_;
    int port_ = 0;
    std::vector<std::unique_ptr<Loop>> loops_;
    std::atomic<long> accepted_{0};
};

std::shared_ptr<TcpServerProvider> EchoServer(std::int64_t limit, std::int64_t chunk) {
    auto server = TcpServerProvider::Create(limit, chunk, Service());
    std::weak_ptr<TcpServerProvider> weak = server;
    // As the epoll echo does with each connection it accepts.
    server->AcceptedCallback() = [](const std::shared_ptr<SocketToken>& t) {
        if (auto s = t->CurrentSocket()) s->SetNoDelay(true);
    };
    server->ReceivedOffsetCallback() = [weak](const std::shared_ptr<SegmentToken>& s) {
        if (auto sv = weak.lock()) sv->Send(s, true);
    };
    server->Start(0, "127.0.0.1");
    return server;
}

void BM_EchoEpoll(benchmark::State& state) {
    EpollEcho server(kThreads, kEchoChunk, false);
    RunEcho(state, server.port());
}

void BM_EchoProvider(benchmark::State& state) {
    auto server = EchoServer(64, kEchoChunk);
    RunEcho(state, server->ListeningEndPoint()->Port());
    server->Stop();
    server->CloseConnections();
}

// Opens kHoldConnections and waits until the server counts them all; held() gives its count.
template <typename Held>
void Hold(benchmark::State& state, int port, Held held, double heapBefore) {
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        Client client({"hold", std::to_string(port), std::to_string(kHoldConnections)});
        std::int32_t opened = 0;
        client.Read(opened);
        while (held() < opened && std::chrono::steady_clock::now() - begin < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(seconds);
        const double mib = HeapMiB() - heapBefore;
        state.counters["opened"] = opened;
        state.counters["held"] = static_cast<double>(held());
        state.counters["MiB_held"] = mib;
        state.counters["KiB_per_connection"] = opened > 0 ? mib * 1024 / opened : 0;
        state.counters["seconds_to_hold_all"] = seconds;
    }
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;  // raising the hard limit needs a privilege this machine may lack
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

void BM_HoldEpoll(benchmark::State& state) {
    const double before = HeapMiB();
    EpollEcho server(kThreads, kHoldChunk, true);
    Hold(state, server.port(), [&] { return server.accepted(); }, before);
}

void BM_HoldProvider(benchmark::State& state) {
    Service();
    const double before = HeapMiB();
    auto server = EchoServer(kHoldConnections, kHoldChunk);
    Hold(state, server->ListeningEndPoint()->Port(), [&] { return static_cast<long>(server->NumberOfConnections()); }, before);
    server->Stop();
    server->CloseConnections();
    // The connections' ends come on the I/O threads; let them finish before the next run.
    const auto begin = std::chrono::steady_clock::now();
    while (server->OpenConnections() > 0 && std::chrono::steady_clock::now() - begin < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void EchoArgs(benchmark::internal::Benchmark* b) {
    for (int connections : {1, 16, 64})
        for (int size : {64, 16 * 1024}) b->Args({connections, size});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2);
}

}  // namespace

BENCHMARK(BM_EchoEpoll)->Apply(EchoArgs);
BENCHMARK(BM_EchoProvider)->Apply(EchoArgs);
BENCHMARK(BM_HoldEpoll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_HoldProvider)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc > 1 && std::strcmp(argv[1], "--client") == 0) return tcpclient::Main(argc, argv);
    RaiseDescriptorLimit();
    g_client = std::filesystem::read_symlink("/proc/self/exe").string();
    bench::Initialize(&argc, argv, 5);
    bench::RatioReporter reporter;
    for (int connections : {1, 16, 64})
        for (int size : {64, 16 * 1024}) {
            // Appended, not "/" + a temporary string: GCC 12 warns -Wrestrict (falsely) on that.
            const std::string args =
                std::string("/").append(std::to_string(connections)).append("/").append(std::to_string(size));
            const std::string what = std::to_string(connections) + " conn, " + std::to_string(size) + " B";
            reporter.Speed("TCP echo " + what, "BM_EchoProvider" + args, "BM_EchoEpoll" + args, 0.9);
            reporter.Cost("TCP echo CPU per GB " + what, "BM_EchoProvider" + args, "BM_EchoEpoll" + args, 1.11,
                          "cpu_s_per_GB");
        }
    // Goal: all 10,000 held within 1 s; the epoll reference took about 0.4 s here.
    reporter.Cost("TCP 10,000 connections, time to hold all", "BM_HoldProvider", "BM_HoldEpoll", 2.5);
    reporter.Cost("TCP 10,000 connections, memory held (reference: one 4 KiB block each)", "BM_HoldProvider",
                  "BM_HoldEpoll", 1.5, "MiB_held");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

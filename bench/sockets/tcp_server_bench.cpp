// Echo throughput of TcpServerProvider beside a minimal epoll echo server written for this benchmark,
// driven by the same client in the same run; then 10,000 idle connections held by the server.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sockets/tcp/tcp_server_provider.h"

using namespace Talvern::Net;
using Talvern::Net::Tcp::TcpServerProvider;

namespace {

constexpr int kClients = 8;
constexpr int kMessage = 16 * 1024;
constexpr int kRounds = 200;  // per client and iteration

int Listen(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1024);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The reference: one thread, level-triggered epoll, read and write straight back.
class EpollEcho {
public:
    EpollEcho() : listener_(Listen(port_)), stop_(::eventfd(0, EFD_NONBLOCK)), epoll_(::epoll_create1(0)) {
        Add(listener_, EPOLLIN);
        Add(stop_, EPOLLIN);
        thread_ = std::thread([this] { Run(); });
    }
    ~EpollEcho() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(listener_);
        ::close(stop_);
        ::close(epoll_);
    }
    int port() const { return port_; }

private:
    struct Conn {
        std::vector<char> pending;
    };
    void Add(int fd, unsigned events) {
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
    }
    void Run() {
        std::vector<Conn> conns(65536);
        std::vector<char> buf(kMessage);
        epoll_event events[64];
        for (;;) {
            const int n = ::epoll_wait(epoll_, events, 64, -1);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == stop_) return;
                if (fd == listener_) {
                    int c;
                    while ((c = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
                        int one = 1;
                        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        Add(c, EPOLLIN);
                    }
                    continue;
                }
                auto& conn = conns[static_cast<std::size_t>(fd)];
                const ssize_t r = ::read(fd, buf.data(), buf.size());
                if (r <= 0) {
                    if (r < 0 && errno == EAGAIN) continue;
                    ::close(fd);
                    conn.pending.clear();
                    continue;
                }
                conn.pending.insert(conn.pending.end(), buf.data(), buf.data() + r);
                while (!conn.pending.empty()) {
                    const ssize_t w = ::send(fd, conn.pending.data(), conn.pending.size(), MSG_NOSIGNAL);
                    if (w <= 0) break;  // the client reads everything it sent: this only waits briefly
                    conn.pending.erase(conn.pending.begin(), conn.pending.begin() + w);
                }
            }
        }
    }

    int port_ = 0;
    int listener_, stop_, epoll_;
    std::thread thread_;
};

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::perror("connect");
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The same client for both servers: kClients connections, each sending a message and reading its echo.
double RunClients(int port, benchmark::State& state) {
    std::vector<int> fds;
    for (int c = 0; c < kClients; ++c) fds.push_back(Connect(port));
    double seconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int fd : fds)
            threads.emplace_back([fd] {
                std::vector<char> out(kMessage, 'x'), in(kMessage);
                for (int r = 0; r < kRounds; ++r) {
                    for (int sent = 0; sent < kMessage;) sent += static_cast<int>(::send(fd, out.data() + sent, kMessage - sent, 0));
                    for (int got = 0; got < kMessage;) {
                        const ssize_t n = ::recv(fd, in.data() + got, kMessage - got, 0);
                        if (n <= 0) return;
                        got += static_cast<int>(n);
                    }
                }
            });
        for (auto& t : threads) t.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    for (int fd : fds) ::close(fd);
    const double bytes = static_cast<double>(state.iterations()) * kClients * kRounds * kMessage * 2;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    return bytes / seconds;
}

double g_reference = 0, g_provider = 0;

void BM_EchoEpollReference(benchmark::State& state) {
    EpollEcho server;
    g_reference = RunClients(server.port(), state);
}

void BM_EchoTcpServerProvider(benchmark::State& state) {
    auto server = TcpServerProvider::Create(64, kMessage);
    std::weak_ptr<TcpServerProvider> weak = server;
    server->ReceivedOffsetCallback() = [weak](const std::shared_ptr<SegmentToken>& s) {
        if (auto sv = weak.lock()) sv->Send(s, true);
    };
    server->Start(0, "127.0.0.1");
    g_provider = RunClients(server->ListeningEndPoint()->Port(), state);
    server->Stop();
}

// 10,000 connections opened and held idle; the server's count shows it holds them all. The clients
// live in a child process, so neither side needs more than its own 10,000 descriptors.
void BM_TenThousandIdleConnections(benchmark::State& state) {
    constexpr int kConnections = 10000;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;  // raising the hard limit needs a privilege this machine may lack
    ::setrlimit(RLIMIT_NOFILE, &limit);
    static int clientFds[kConnections];
    for (auto _ : state) {
        auto server = TcpServerProvider::Create(kConnections, 1024);
        server->Start(0, "127.0.0.1");
        const int port = server->ListeningEndPoint()->Port();
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) std::abort();
        const auto begin = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            // Only system calls here: the child of a threaded process.
            ::close(release[1]);
            ::close(ready[0]);
            int opened = 0;
            for (int i = 0; i < kConnections; ++i) {
                clientFds[i] = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<std::uint16_t>(port));
                if (clientFds[i] >= 0 && ::connect(clientFds[i], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ++opened;
            }
            [[maybe_unused]] auto w = ::write(ready[1], &opened, sizeof opened);
            char c;
            [[maybe_unused]] auto r = ::read(release[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        int opened = 0;
        [[maybe_unused]] auto r = ::read(ready[0], &opened, sizeof opened);
        while (server->NumberOfConnections() < opened && std::chrono::steady_clock::now() - begin < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.counters["opened"] = opened;
        state.counters["held"] = server->NumberOfConnections();
        state.counters["seconds_to_hold_all"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        ::close(release[1]);
        ::waitpid(child, nullptr, 0);
        while (server->NumberOfConnections() > 0 && std::chrono::steady_clock::now() - begin < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.counters["left_after_close"] = server->NumberOfConnections();
        server->Stop();
        ::close(ready[0]);
    }
}

}  // namespace

BENCHMARK(BM_EchoEpollReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_EchoTcpServerProvider)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_TenThousandIdleConnections)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_reference > 0 && g_provider > 0)
        std::printf("echo throughput: TcpServerProvider %.1f MB/s, epoll reference %.1f MB/s, ratio %.2fx (goal >= 0.9x)\n",
                    g_provider / 1e6, g_reference / 1e6, g_provider / g_reference);
    benchmark::Shutdown();
    return 0;
}

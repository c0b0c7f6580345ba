#pragma once
// The client of tcp_server_bench, which runs it as a process of its own (the same program, started
// with "--client"), so that the servers measured there have their CPU time to themselves.
//   --client echo <port> <connections> <message bytes>
//     connects, writes "R", then for every round count read from stdin (4 bytes) makes that many
//     round trips on every connection (one message in flight each, echo checked by length) and
//     writes the messages echoed (8 bytes, 0 when the server fell silent for 10 s).
//   --client hold <port> <connections>
//     opens the connections one after the other, writes how many opened (4 bytes), then holds them
//     until stdin closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tcpclient {

inline int Connect(int port, bool noDelay) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    if (noDelay) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

inline bool ReadExact(int fd, void* p, std::size_t n) {
    auto* c = static_cast<char*>(p);
    while (n > 0) {
        const ssize_t r = ::read(fd, c, n);
        if (r <= 0) return false;
        c += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

inline void WriteExact(int fd, const void* p, std::size_t n) {
    const auto* c = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, c, n);
        if (w <= 0) std::exit(3);
        c += w;
        n -= static_cast<std::size_t>(w);
    }
}

inline bool SendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// One client thread's share of the connections: each sends a message, reads its echo whole, and
// sends the next, until it has made its rounds.
inline std::uint64_t RunRounds(const std::vector<int>& fds, std::size_t size, std::uint32_t rounds) {
    const int ep = ::epoll_create1(0);
    std::vector<std::size_t> got(fds.size(), 0);
    std::vector<std::uint32_t> left(fds.size(), rounds);
    std::vector<char> out(size, 'x'), in(size > 65536 ? size : 65536);
    std::size_t active = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &e);
        if (rounds > 0 && SendAll(fds[i], out.data(), size)) ++active;
    }
    std::uint64_t echoed = 0;
    epoll_event events[64];
    while (active > 0) {
        const int n = ::epoll_wait(ep, events, 64, 10000);
        if (n <= 0) {
            echoed = 0;  // silent server: the run does not count
            break;
        }
        for (int k = 0; k < n; ++k) {
            const std::size_t i = events[k].data.u64;
            const ssize_t r = ::recv(fds[i], in.data(), in.size(), MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                ::close(ep);
                return 0;
            }
            if (r < 0) continue;
            got[i] += static_cast<std::size_t>(r);
            while (got[i] >= size && left[i] > 0) {
                got[i] -= size;
                ++echoed;
                if (--left[i] == 0) {
                    --active;
                } else if (!SendAll(fds[i], out.data(), size)) {
                    ::close(ep);
                    return 0;
                }
            }
        }
    }
    ::close(ep);
    return echoed;
}

inline int Echo(int port, int connections, std::size_t size) {
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        const int fd = Connect(port, true);
        if (fd < 0) return 2;
        fds.push_back(fd);
    }
    // Up to four client threads, each with its own connections.
    const int threads = connections < 4 ? connections : 4;
    std::vector<std::vector<int>> shares(static_cast<std::size_t>(threads));
    for (int i = 0; i < connections; ++i) shares[static_cast<std::size_t>(i % threads)].push_back(fds[static_cast<std::size_t>(i)]);
    WriteExact(1, "R", 1);
    std::uint32_t rounds = 0;
    while (ReadExact(0, &rounds, sizeof rounds)) {
        std::vector<std::uint64_t> echoed(shares.size(), 0);
        std::vector<std::thread> workers;
        for (std::size_t t = 0; t < shares.size(); ++t)
            workers.emplace_back([&, t] { echoed[t] = RunRounds(shares[t], size, rounds); });
        for (auto& w : workers) w.join();
        std::uint64_t total = 0;
        bool failed = false;
        for (auto e : echoed) {
            if (e == 0 && rounds > 0) failed = true;
            total += e;
        }
        if (failed) total = 0;
        WriteExact(1, &total, sizeof total);
    }
    for (int fd : fds) ::close(fd);
    return 0;
}

inline int Hold(int port, int connections) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> fds;
    fds.reserve(static_cast<std::size_t>(connections));
    for (int i = 0; i < connections; ++i) {
        const int fd = Connect(port, false);
        if (fd < 0) break;
        fds.push_back(fd);
    }
    const auto opened = static_cast<std::int32_t>(fds.size());
    WriteExact(1, &opened, sizeof opened);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    for (int fd : fds) ::close(fd);
    return 0;
}

// argv: the program, "--client", then the mode and its arguments.
inline int Main(int argc, char** argv) {
    argc -= 1;
    argv += 1;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "echo" && argc == 5) return Echo(std::atoi(argv[2]), std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10));
    if (mode == "hold" && argc == 4) return Hold(std::atoi(argv[2]), std::atoi(argv[3]));
    std::fprintf(stderr, "usage: %s --client echo <port> <connections> <bytes> | hold <port> <connections>\n", argv[-1]);
    return 1;
}

}  // namespace tcpclient

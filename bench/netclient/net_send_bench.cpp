// One-way frames per second through NetWork::Send to a game-server peer on loopback, beside a raw
// blocking-socket writer of the same frames to a peer of its own: the same socket options, the same
// copy of each body into an array of its own (Send takes the caller's bytes by value), the same
// gathered writes of up to 64 frames. Each iteration queues a batch and waits until the peer has read
// every frame of it. The connection hands its frames to a send thread of its own, so a second reference
// does the same: the caller copies each body (as Send takes it by value), then the frame into a byte
// queue under a lock, and a writer thread takes the whole queue and writes it in pieces of 64 frames.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "engine/engine.h"
#include "netclient/frame.h"
#include "netclient/network.h"
#include "tests/support/game_server_peer.h"

namespace {

constexpr int kBatch = 2000;
constexpr size_t kBody = 64;
constexpr size_t kFramesPerWrite = 64;

// A peer that reads frames as fast as they come and counts them.
class CountingPeer {
public:
    CountingPeer() {
        peer_.Serve([this](testsupport::PeerConnection& c) {
            std::vector<uint8_t> buffer(1 << 16);
            std::vector<uint8_t> pending;
            for (;;) {
                size_t n = c.ReadSome(buffer.data(), buffer.size(), std::chrono::seconds(30));
                if (n == 0) return;
                pending.insert(pending.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
                size_t at = 0, frames = 0;
                while (pending.size() - at >= 4) {
                    size_t whole = 4 + (testsupport::GetWord(pending.data() + at) & 0x3FFFFFFF);
                    if (pending.size() - at < whole) break;
                    at += whole;
                    ++frames;
                }
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
                count_.fetch_add(frames);
            }
        });
    }
    uint16_t port() const { return peer_.port(); }
    void WaitFor(int64_t frames) const {
        while (count_.load() < frames) std::this_thread::yield();
    }
    int64_t count() const { return count_.load(); }

private:
    std::atomic<int64_t> count_{0};
    testsupport::GameServerPeer peer_;
};

void BM_NetSend(benchmark::State& state) {
    engine::EngineOptions options;
    options.app.persistentDataFolder = std::filesystem::temp_directory_path() / "reelhost-net-bench";
    engine::Engine e(options);
    CountingPeer peer;
    netclient::NetWork* net = netclient::NetWork::Instance();
    net->Connect("127.0.0.1", peer.port());
    while (!net->IsConnected()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        e.Step(0);
    }
    const std::vector<uint8_t> body(kBody, 0x42);
    int64_t target = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) net->Send(5000001, body, i, 0, false);
        target += kBatch;
        peer.WaitFor(target);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    net->Disconnect("bench done");
}
BENCHMARK(BM_NetSend)->UseRealTime();

// A blocking loopback socket to the peer with the connection's options, or -1.
int ConnectRaw(const CountingPeer& peer) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(peer.port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const timeval timeout{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

void BM_RawWriter(benchmark::State& state) {
    CountingPeer peer;
    int fd = ConnectRaw(peer);
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const std::vector<uint8_t> body(kBody, 0x42);
    std::vector<std::vector<uint8_t>> bodies(kFramesPerWrite);
    std::vector<std::array<uint8_t, netclient::frame::kHeaderSize>> headers(kFramesPerWrite);
    std::vector<iovec> pieces;
    pieces.reserve(2 * kFramesPerWrite);
    auto write = [&] {
        msghdr message{};
        message.msg_iov = pieces.data();
        message.msg_iovlen = pieces.size();
        size_t left = 0;
        for (const iovec& piece : pieces) left += piece.iov_len;
        while (left > 0) {
            ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
            if (n <= 0) return false;
            left -= static_cast<size_t>(n);
            // Continue after what the socket took.
            auto taken = static_cast<size_t>(n);
            while (message.msg_iovlen > 0 && taken >= message.msg_iov->iov_len) {
                taken -= message.msg_iov->iov_len;
                ++message.msg_iov;
                --message.msg_iovlen;
            }
            if (message.msg_iovlen > 0) {
                message.msg_iov->iov_base = static_cast<uint8_t*>(message.msg_iov->iov_base) + taken;
                message.msg_iov->iov_len -= taken;
            }
        }
        pieces.clear();
        return true;
    };
    int64_t target = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            const size_t slot = static_cast<size_t>(i) % kFramesPerWrite;
            bodies[slot] = std::vector<uint8_t>(body);  // a fresh array per frame, as Send's by-value argument
            netclient::frame::EncodeHeader(headers[slot].data(), kBody, false, 5000001, 0, i);
            pieces.push_back({headers[slot].data(), headers[slot].size()});
            pieces.push_back({bodies[slot].data(), bodies[slot].size()});
            if ((slot + 1 == kFramesPerWrite || i + 1 == kBatch) && !write()) {
                state.SkipWithError("send failed");
                ::close(fd);
                return;
            }
        }
        target += kBatch;
        peer.WaitFor(target);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    ::close(fd);
}
BENCHMARK(BM_RawWriter)->UseRealTime();

void BM_RawQueuedWriter(benchmark::State& state) {
    CountingPeer peer;
    int fd = ConnectRaw(peer);
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<uint8_t> queued;
    bool waiting = false, done = false;
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        constexpr size_t kPiece = kFramesPerWrite * (netclient::frame::kHeaderSize + kBody);
        std::vector<uint8_t> taken;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                waiting = true;
                ready.wait(lock, [&] { return done || !queued.empty(); });
                waiting = false;
                if (queued.empty()) return;
                taken.swap(queued);
            }
            for (size_t at = 0; at < taken.size();) {
                ssize_t n = ::send(fd, taken.data() + at, std::min(kPiece, taken.size() - at), MSG_NOSIGNAL);
                if (n <= 0) {
                    failed = true;
                    return;
                }
                at += static_cast<size_t>(n);
            }
            taken.clear();
        }
    });
    const std::vector<uint8_t> body(kBody, 0x42);
    int64_t target = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            uint8_t header[netclient::frame::kHeaderSize];
            netclient::frame::EncodeHeader(header, kBody, false, 5000001, 0, i);
            const std::vector<uint8_t> copy(body);  // Send's own copy of the caller's bytes
            bool wake;
            {
                std::lock_guard lock(mutex);
                queued.insert(queued.end(), header, header + sizeof header);
                queued.insert(queued.end(), copy.begin(), copy.end());
                wake = waiting;
            }
            if (wake) ready.notify_one();
        }
        target += kBatch;
        while (peer.count() < target && !failed) std::this_thread::yield();
        if (failed) {
            state.SkipWithError("send failed");
            break;
        }
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    ready.notify_one();
    writer.join();
    state.SetItemsProcessed(state.iterations() * kBatch);
    ::close(fd);
}
BENCHMARK(BM_RawQueuedWriter)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    reporter.Speed("frames sent vs raw gathered writer", "BM_NetSend", "BM_RawWriter", 0.8);
    reporter.Speed("frames sent vs raw writer thread, same hand-off", "BM_NetSend", "BM_RawQueuedWriter", 0.8);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("NetWork::Send frames per second: %.0f (goal >= 100000)\n",
                reporter.Figure("BM_NetSend", "items_per_second"));
    benchmark::Shutdown();
    return 0;
}

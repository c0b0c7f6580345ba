// One-way frames per second through NetWork::Send to a game-server peer on loopback, beside a raw
// blocking-socket writer of the same frames (same socket options, one send per frame) to a peer of its
// own. Each iteration queues a batch and waits until the peer has read every frame of it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/netclient/ratio_reporter.h"
#include "engine/engine.h"
#include "netclient/network.h"
#include "tests/support/game_server_peer.h"

namespace {

constexpr int kBatch = 2000;
constexpr size_t kBody = 64;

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

void BM_RawWriter(benchmark::State& state) {
    CountingPeer peer;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(peer.port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const timeval timeout{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const std::vector<uint8_t> body(kBody, 0x42);
    int64_t target = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            std::vector<uint8_t> frame = testsupport::EncodeFrame(5000001, body, 0, i);
            size_t done = 0;
            while (done < frame.size()) {
                ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
                if (n <= 0) {
                    state.SkipWithError("send failed");
                    ::close(fd);
                    return;
                }
                done += static_cast<size_t>(n);
            }
        }
        target += kBatch;
        peer.WaitFor(target);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    ::close(fd);
}
BENCHMARK(BM_RawWriter)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    netbench::Initialize(&argc, argv, args);
    netbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("NetWork::Send frames per second: %.0f (goal >= 100000)\n", reporter.Rate("BM_NetSend"));
    reporter.PrintRatio("NetWork::Send vs raw blocking writer", "BM_NetSend", "BM_RawWriter", 0.8);
    benchmark::Shutdown();
    return 0;
}

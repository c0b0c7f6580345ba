// Game-server frames received per second: a raw sender on loopback -> NetWork's connection -> OnMsgRec
// on the main thread, beside two raw blocking readers of the same stream that copy each 64-byte body
// into an array of its own, as the connection does:
//   - one that reads 64 KiB at a time and cuts the frames out of its buffer (the goal's reference);
//   - one that makes two recv per frame, the length word and then the rest.
// Each iteration asks the sender for a batch and waits until every frame of it has been taken.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "engine/engine.h"
#include "netclient/frame.h"
#include "netclient/network.h"

namespace {

namespace frame = netclient::frame;

constexpr int kBatch = 4096;
constexpr size_t kBody = 64;
constexpr size_t kChunk = 64 * 1024;

// Listens on 127.0.0.1, accepts one connection and writes kBatch frames to it per Request.
class RawSender {
public:
    RawSender() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listen_, 4) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < kBatch; ++i) {
            uint8_t header[frame::kHeaderSize];
            frame::EncodeHeader(header, kBody, false, 5000001, 0, i);
            batch_.insert(batch_.end(), header, header + sizeof header);
            batch_.insert(batch_.end(), kBody, static_cast<uint8_t>(i));
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~RawSender() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        ::shutdown(listen_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listen_);
    }
    uint16_t port() const { return port_; }
    void Request() {
        {
            std::lock_guard lock(mutex_);
            ++requested_;
        }
        wake_.notify_one();
    }

private:
    void Run() {
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || requested_ > 0; });
                if (stop_) break;
                --requested_;
            }
            size_t done = 0;
            while (done < batch_.size()) {
                ssize_t n = ::send(fd, batch_.data() + done, batch_.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            if (done < batch_.size()) break;
        }
        ::close(fd);
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    std::vector<uint8_t> batch_;
    std::mutex mutex_;
    std::condition_variable wake_;
    int requested_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// A blocking client socket with the connection's options.
int Connect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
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

// What the raw readers make of a frame, as the connection's record holds it.
struct Received {
    int32_t id, minOrder, order;
    std::vector<uint8_t> body;
};

void Take(Received&& message) {
    benchmark::DoNotOptimize(message.body.data());
    benchmark::DoNotOptimize(message.order);
}

void BM_NetReceive(benchmark::State& state) {
    engine::EngineOptions options;
    options.app.persistentDataFolder = std::filesystem::temp_directory_path() / "reelhost-net-bench";
    engine::Engine e(options);
    RawSender sender;
    netclient::NetWork* net = netclient::NetWork::Instance();
    int64_t delivered = 0;
    net->OnMsgRec = netclient::MakeCallback([&](const std::shared_ptr<netclient::DataPackage>& message) {
        benchmark::DoNotOptimize(message->Content().data());
        ++delivered;
    });
    net->Connect("127.0.0.1", sender.port());
    while (!net->IsConnected()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        e.Step(0);
    }
    int64_t target = 0;
    for (auto _ : state) {
        sender.Request();
        target += kBatch;
        while (delivered < target && net->IsConnected()) {
            const int64_t before = delivered;
            e.Step(0);
            // A frame that found nothing lets the other threads run, as a game waits for its next frame.
            if (delivered == before) std::this_thread::yield();
        }
    }
    if (delivered < target) state.SkipWithError("the connection ended");
    state.SetItemsProcessed(state.iterations() * kBatch);
    net->ClearAllLuaFunction();
    net->Disconnect("bench done");
}
BENCHMARK(BM_NetReceive)->UseRealTime();

void BM_RawChunkedReader(benchmark::State& state) {
    RawSender sender;
    int fd = Connect(sender.port());
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<uint8_t> buffer(kChunk);
    size_t have = 0;
    int64_t got = 0, target = 0;
    for (auto _ : state) {
        sender.Request();
        target += kBatch;
        while (got < target) {
            ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
            if (n <= 0) {
                state.SkipWithError("recv failed");
                ::close(fd);
                return;
            }
            have += static_cast<size_t>(n);
            size_t at = 0;
            while (have - at >= 4) {
                const uint8_t* p = buffer.data() + at;
                const uint32_t length = frame::LengthOf(frame::GetU32(p));
                if (have - at - 4 < length) break;
                Take({frame::GetI32(p + 4), frame::GetI32(p + 8), frame::GetI32(p + 12),
                      std::vector<uint8_t>(p + frame::kHeaderSize, p + 4 + length)});
                at += 4 + length;
                ++got;
            }
            std::memmove(buffer.data(), buffer.data() + at, have - at);
            have -= at;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    ::close(fd);
}
BENCHMARK(BM_RawChunkedReader)->UseRealTime();

bool RecvExactly(int fd, uint8_t* out, size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void BM_RawTwoRecvReader(benchmark::State& state) {
    RawSender sender;
    int fd = Connect(sender.port());
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    uint8_t word[4];
    std::vector<uint8_t> rest;
    for (auto _ : state) {
        sender.Request();
        for (int i = 0; i < kBatch; ++i) {
            if (!RecvExactly(fd, word, sizeof word)) {
                state.SkipWithError("recv failed");
                ::close(fd);
                return;
            }
            rest.resize(frame::LengthOf(frame::GetU32(word)));
            if (!RecvExactly(fd, rest.data(), rest.size())) {
                state.SkipWithError("recv failed");
                ::close(fd);
                return;
            }
            const uint8_t* p = rest.data();
            Take({frame::GetI32(p), frame::GetI32(p + 4), frame::GetI32(p + 8),
                  std::vector<uint8_t>(p + frame::kCountedHeader, p + rest.size())});
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    ::close(fd);
}
BENCHMARK(BM_RawTwoRecvReader)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    reporter.Speed("frames received vs raw 64 KiB reader", "BM_NetReceive", "BM_RawChunkedReader", 0.8);
    reporter.Speed("frames received vs raw two-recv reader", "BM_NetReceive", "BM_RawTwoRecvReader", 0.8);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// Game-server frames received per second: a raw sender on loopback -> NetWork's connection -> OnMsgRec
// on the main thread, beside two raw readers of the same stream that copy each 64-byte body into an
// array of its own, as the connection does:
//   - one that reads 64 KiB at a time without blocking and cuts the frames out of its buffer (the
//     goal's reference);
//   - one that makes two blocking recv per frame, the length word and then the rest.
// Each batch asks the sender for 4,096 frames and waits until every one of them has been taken. The
// connection and a reader run in the same benchmark, a batch each per iteration.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/netclient/pairs.h"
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
    explicit RawSender(const bench::Placement& where) {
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
        where.On(where.peer, [&] { thread_ = std::thread([this] { Run(); }); });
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

// The connection under test: connected once, then a batch per call.
class Ours {
public:
    explicit Ours(const bench::Placement& where) : engine_(Options()), sender_(where) {
        net_ = netclient::NetWork::Instance();
        net_->OnMsgRec = netclient::MakeCallback([this](const std::shared_ptr<netclient::DataPackage>& message) {
            benchmark::DoNotOptimize(message->Content().data());
            ++delivered_;
        });
        where.On(where.worker, [&] { net_->Connect("127.0.0.1", sender_.port()); });
        for (int i = 0; i < 5000 && !net_->IsConnected(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            engine_.Step(0);
        }
    }
    ~Ours() {
        net_->ClearAllLuaFunction();
        net_->Disconnect("bench done");
    }
    bool connected() const { return net_->IsConnected(); }
    bool Batch() {
        sender_.Request();
        target_ += kBatch;
        while (delivered_ < target_ && net_->IsConnected()) {
            const int64_t before = delivered_;
            engine_.Step(0);
            // A frame that found nothing lets the other threads run, as a game waits for its next frame.
            if (delivered_ == before) std::this_thread::yield();
        }
        return delivered_ >= target_;
    }

private:
    static engine::EngineOptions Options() {
        engine::EngineOptions options;
        options.app.persistentDataFolder = std::filesystem::temp_directory_path() / "reelhost-net-bench";
        return options;
    }
    engine::Engine engine_;
    RawSender sender_;
    netclient::NetWork* net_;
    int64_t delivered_ = 0, target_ = 0;
};

// Reads 64 KiB at a time and cuts the frames out of its buffer. It reads on the caller's thread, which
// stands for a game's main thread and so never blocks: a read that finds nothing lets the other threads
// run, as the connection's side does when a frame found no message.
class ChunkedReader {
public:
    explicit ChunkedReader(const bench::Placement& where) : sender_(where), fd_(Connect(sender_.port())) {}
    ~ChunkedReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    bool Batch() {
        sender_.Request();
        target_ += kBatch;
        while (got_ < target_) {
            ssize_t n = ::recv(fd_, buffer_.data() + have_, buffer_.size() - have_, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                std::this_thread::yield();
                continue;
            }
            if (n <= 0) return false;
            have_ += static_cast<size_t>(n);
            size_t at = 0;
            while (have_ - at >= 4) {
                const uint8_t* p = buffer_.data() + at;
                const uint32_t length = frame::LengthOf(frame::GetU32(p));
                if (have_ - at - 4 < length) break;
                Take({frame::GetI32(p + 4), frame::GetI32(p + 8), frame::GetI32(p + 12),
                      std::vector<uint8_t>(p + frame::kHeaderSize, p + 4 + length)});
                at += 4 + length;
                ++got_;
            }
            std::memmove(buffer_.data(), buffer_.data() + at, have_ - at);
            have_ -= at;
        }
        return true;
    }

private:
    RawSender sender_;
    int fd_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kChunk);
    size_t have_ = 0;
    int64_t got_ = 0, target_ = 0;
};

bool RecvExactly(int fd, uint8_t* out, size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Two recv per frame: the length word, then the rest.
class TwoRecvReader {
public:
    explicit TwoRecvReader(const bench::Placement& where) : sender_(where), fd_(Connect(sender_.port())) {}
    ~TwoRecvReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    bool Batch() {
        sender_.Request();
        uint8_t word[4];
        for (int i = 0; i < kBatch; ++i) {
            if (!RecvExactly(fd_, word, sizeof word)) return false;
            rest_.resize(frame::LengthOf(frame::GetU32(word)));
            if (!RecvExactly(fd_, rest_.data(), rest_.size())) return false;
            const uint8_t* p = rest_.data();
            Take({frame::GetI32(p), frame::GetI32(p + 4), frame::GetI32(p + 8),
                  std::vector<uint8_t>(p + frame::kCountedHeader, p + rest_.size())});
        }
        return true;
    }

private:
    RawSender sender_;
    int fd_;
    std::vector<uint8_t> rest_;
};

// The connection against one reader, in pairs (bench::RunPairs).
template <class Reference>
void BM_ReceivePair(benchmark::State& state) {
    // Left to the scheduler: the connection has a receive thread that a reader on the caller's thread
    // does not, so there is no same placement, and a CPU given to it could be a busy one.
    const bench::Placement unplaced;
    Ours ours(unplaced);
    Reference reference(unplaced);
    if (!ours.connected() || !reference.connected()) {
        state.SkipWithError("connect failed");
        return;
    }
    bench::RunPairs(state, ours, reference, kBatch, "the connection ended");
}
BENCHMARK(BM_ReceivePair<ChunkedReader>)->Name("BM_ReceiveVsChunkedReader")->UseRealTime();
BENCHMARK(BM_ReceivePair<TwoRecvReader>)->Name("BM_ReceiveVsTwoRecvReader")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    reporter.Paired("frames received vs raw 64 KiB reader", "BM_ReceiveVsChunkedReader", "rate_ratio", "ours_per_s",
                    "raw_per_s", 0.8, true);
    reporter.Paired("frames received vs raw two-recv reader", "BM_ReceiveVsTwoRecvReader", "rate_ratio", "ours_per_s",
                    "raw_per_s", 0.8, true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

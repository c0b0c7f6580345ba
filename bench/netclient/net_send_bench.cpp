// One-way frames per second through NetWork::Send to a game-server peer on loopback, beside two raw
// blocking-socket writers of the same frames to peers of their own, each with the connection's socket
// options and the same copy of each body into an array of its own (Send takes the caller's bytes by
// value):
//   - one that makes the gathered writes of up to 64 frames itself;
//   - one with the connection's hand-off: the caller queues the frames as bytes under a lock, and a
//     writer thread, which looks for more a few times before it sleeps, takes the whole queue and
//     writes it in pieces of 64 frames.
// A batch is queued and waited for until the peer has read every frame of it. The connection and its
// reference run in the same benchmark, a batch each per iteration; against the writer thread, on the
// same three CPUs.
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

#include "bench/netclient/pairs.h"
#include "bench/support/ratio_reporter.h"
#include "engine/engine.h"
#include "netclient/frame.h"
#include "netclient/network.h"
#include "tests/support/game_server_peer.h"

namespace {

constexpr int kBatch = 2000;
constexpr size_t kBody = 64;
constexpr size_t kFramesPerWrite = 64;
// How often the connection's idle send thread looks for more before it sleeps.
constexpr int kLooksBeforeSleep = 16;

// A peer that reads frames as fast as they come and counts them.
class CountingPeer {
public:
    explicit CountingPeer(const bench::Placement& where) {
        where.On(where.peer, [&] { Start(); });
    }
    uint16_t port() const { return peer_.port(); }
    // Until the peer has read frames in all, or failed() says the writer gave up.
    template <class Failed>
    void WaitFor(int64_t frames, Failed failed) const {
        while (count_.load() < frames && !failed()) std::this_thread::yield();
    }

private:
    void Start() {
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

    std::atomic<int64_t> count_{0};
    testsupport::GameServerPeer peer_;
};

// The connection under test: connected once, then a batch per call.
class Ours {
public:
    explicit Ours(const bench::Placement& where) : peer_(where), engine_(Options()) {
        net_ = netclient::NetWork::Instance();
        where.On(where.worker, [&] { net_->Connect("127.0.0.1", peer_.port()); });
        for (int i = 0; i < 5000 && !net_->IsConnected(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            engine_.Step(0);
        }
    }
    ~Ours() { net_->Disconnect("bench done"); }
    bool connected() const { return net_->IsConnected(); }
    bool Batch() {
        for (int i = 0; i < kBatch; ++i) net_->Send(5000001, body_, i, 0, false);
        target_ += kBatch;
        peer_.WaitFor(target_, [this] { return !net_->IsConnected(); });
        return net_->IsConnected();
    }

private:
    static engine::EngineOptions Options() {
        engine::EngineOptions options;
        options.app.persistentDataFolder = std::filesystem::temp_directory_path() / "reelhost-net-bench";
        return options;
    }
    CountingPeer peer_;
    engine::Engine engine_;
    netclient::NetWork* net_;
    const std::vector<uint8_t> body_ = std::vector<uint8_t>(kBody, 0x42);
    int64_t target_ = 0;
};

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

// The caller writes the frames itself, 64 to a gathered write.
class RawWriter {
public:
    static constexpr bool kSameThreads = false;  // it writes on the caller's thread
    explicit RawWriter(const bench::Placement& where) : peer_(where), fd_(ConnectRaw(peer_)) {
        pieces_.reserve(2 * kFramesPerWrite);
    }
    ~RawWriter() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    bool Batch() {
        for (int i = 0; i < kBatch; ++i) {
            const size_t slot = static_cast<size_t>(i) % kFramesPerWrite;
            bodies_[slot] = std::vector<uint8_t>(body_);  // a fresh array per frame, as Send's by-value argument
            netclient::frame::EncodeHeader(headers_[slot].data(), kBody, false, 5000001, 0, i);
            pieces_.push_back({headers_[slot].data(), headers_[slot].size()});
            pieces_.push_back({bodies_[slot].data(), bodies_[slot].size()});
            if ((slot + 1 == kFramesPerWrite || i + 1 == kBatch) && !Write()) return false;
        }
        target_ += kBatch;
        peer_.WaitFor(target_, [] { return false; });
        return true;
    }

private:
    bool Write() {
        msghdr message{};
        message.msg_iov = pieces_.data();
        message.msg_iovlen = pieces_.size();
        size_t left = 0;
        for (const iovec& piece : pieces_) left += piece.iov_len;
        while (left > 0) {
            ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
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
        pieces_.clear();
        return true;
    }

    CountingPeer peer_;
    int fd_;
    const std::vector<uint8_t> body_ = std::vector<uint8_t>(kBody, 0x42);
    std::array<std::vector<uint8_t>, kFramesPerWrite> bodies_;
    std::array<std::array<uint8_t, netclient::frame::kHeaderSize>, kFramesPerWrite> headers_;
    std::vector<iovec> pieces_;
    int64_t target_ = 0;
};

// The caller copies each body (as Send takes it by value), then the frame into a byte queue under a
// lock; a writer thread takes the whole queue and writes it in pieces of 64 frames. The writer looks
// for more a few times before it sleeps, as the connection's send thread does.
class RawQueuedWriter {
public:
    static constexpr bool kSameThreads = true;
    explicit RawQueuedWriter(const bench::Placement& where) : peer_(where), fd_(ConnectRaw(peer_)) {
        if (fd_ >= 0) where.On(where.worker, [&] { writer_ = std::thread([this] { Write(); }); });
    }
    ~RawQueuedWriter() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_one();
        if (writer_.joinable()) writer_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    bool Batch() {
        for (int i = 0; i < kBatch; ++i) {
            uint8_t header[netclient::frame::kHeaderSize];
            netclient::frame::EncodeHeader(header, kBody, false, 5000001, 0, i);
            const std::vector<uint8_t> copy(body_);  // Send's own copy of the caller's bytes
            bool wake;
            {
                std::lock_guard lock(mutex_);
                queued_.insert(queued_.end(), header, header + sizeof header);
                queued_.insert(queued_.end(), copy.begin(), copy.end());
                wake = waiting_;
            }
            if (wake) ready_.notify_one();
        }
        target_ += kBatch;
        peer_.WaitFor(target_, [this] { return failed_.load(); });
        return !failed_;
    }

private:
    void Write() {
        constexpr size_t kPiece = kFramesPerWrite * (netclient::frame::kHeaderSize + kBody);
        std::vector<uint8_t> taken;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                for (int look = 0; look < kLooksBeforeSleep && !done_ && queued_.empty(); ++look) {
                    lock.unlock();
                    std::this_thread::yield();
                    lock.lock();
                }
                waiting_ = true;
                ready_.wait(lock, [&] { return done_ || !queued_.empty(); });
                waiting_ = false;
                if (done_) return;
                taken.swap(queued_);
            }
            for (size_t at = 0; at < taken.size();) {
                ssize_t n = ::send(fd_, taken.data() + at, std::min(kPiece, taken.size() - at), MSG_NOSIGNAL);
                if (n <= 0) {
                    failed_ = true;
                    return;
                }
                at += static_cast<size_t>(n);
            }
            taken.clear();
        }
    }

    CountingPeer peer_;
    int fd_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<uint8_t> queued_;
    bool waiting_ = false, done_ = false;
    std::atomic<bool> failed_{false};
    std::thread writer_;
    const std::vector<uint8_t> body_ = std::vector<uint8_t>(kBody, 0x42);
    int64_t target_ = 0;
};

// The connection against one writer, in pairs (bench::RunPairs).
template <class Reference>
void BM_SendPair(benchmark::State& state) {
    // Placed only against a reference with the same threads: a CPU given to the connection's send
    // thread, which the gathered writer has not, could be a busy one.
    const bench::CallerPlaced placed(Reference::kSameThreads);
    const bench::Placement& where = placed.where;
    Ours ours(where);
    Reference reference(where);
    if (!ours.connected() || !reference.connected()) {
        state.SkipWithError("connect failed");
        return;
    }
    bench::RunPairs(state, ours, reference, kBatch, "send failed");
}
BENCHMARK(BM_SendPair<RawWriter>)->Name("BM_SendVsGatheredWriter")->UseRealTime();
BENCHMARK(BM_SendPair<RawQueuedWriter>)->Name("BM_SendVsWriterThread")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    reporter.Paired("frames sent vs raw gathered writer", "BM_SendVsGatheredWriter", "rate_ratio", "ours_per_s",
                    "raw_per_s", 0.8, true);
    reporter.Paired("frames sent vs raw writer thread, same hand-off", "BM_SendVsWriterThread", "rate_ratio",
                    "ours_per_s", "raw_per_s", 0.8, true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("NetWork::Send frames per second: %.0f (goal >= 100000)\n",
                reporter.Figure("BM_SendVsWriterThread", "ours_per_s"));
    benchmark::Shutdown();
    return 0;
}

// In-memory throughput of a KCP engine pair (fast mode, windows of 128) on a virtual clock, at 0% and
// 5% datagram loss, beside a memcpy of the same bytes in the same run. Each iteration moves one
// 4 MiB payload from one engine to the other and reads it back; the clock advances 10 ms per step, and
// only the engines' own work is timed (manual time).
//
// memcpy is a scale, not a competitor: the ratios say what share of a plain copy's rate the engines
// reach. Their goal, >= 0.01x (about 200 MB/s on a machine whose memcpy does 20 GB/s), is our own
// choice: far more than a game's KCP link carries, and a drop below it means the engines' per-segment
// work has grown by several times.
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "sockets/kcp/kcp.h"

using namespace Talvern::Net;
using namespace Talvern::Net::KCP;

namespace {

constexpr std::size_t kPayload = 4 << 20;
constexpr std::int32_t kPiece = 16 * 1000;

// Hands each datagram straight to the peer's queue (copied, since the engine reuses its buffer).
class Pipe : public IKcpSocket {
public:
    std::shared_ptr<Socket> socket() const override { return nullptr; }
    void Send(const ByteArray& buffer, std::int32_t length) override {
        queue.emplace_back(buffer->begin(), buffer->begin() + length);
    }
    void Connect(const std::string&, std::int64_t) override {}
    void Close() override {}
    std::vector<std::vector<std::uint8_t>> queue;
};

void RunPair(benchmark::State& state, double loss) {
    std::vector<std::uint8_t> payload(kPayload), out(kPayload);
    for (std::size_t i = 0; i < kPayload; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    for (auto _ : state) {
        std::int64_t now = 0;
        KcpClock clock = [&now] { return now; };
        auto toB = std::make_shared<Pipe>(), toA = std::make_shared<Pipe>();
        Kcp a(1, toB, clock), b(1, toA, clock);
        for (Kcp* k : {&a, &b}) {
            k->NoDelay(1, 10, 2, true);
            k->SetWIndow(128, 128);
        }
        std::mt19937 rng(42);
        std::uniform_real_distribution<double> p(0, 1);
        std::size_t sent = 0, got = 0;
        const auto begin = std::chrono::steady_clock::now();
        while (got < kPayload) {
            while (sent < kPayload && a.waitToSend() < 256) {
                const auto n = static_cast<std::int32_t>(std::min<std::size_t>(kPiece, kPayload - sent));
                a.Send(payload.data() + sent, n);
                sent += static_cast<std::size_t>(n);
            }
            now += 10;
            a.Update();
            b.Update();
            for (auto* pipe : {toB.get(), toA.get()}) {
                Kcp& to = pipe == toB.get() ? b : a;
                for (auto& d : pipe->queue)
                    if (p(rng) >= loss) to.Input(d.data(), static_cast<std::int32_t>(d.size()), true, false);
                pipe->queue.clear();
            }
            for (int n; (n = b.PeekSize()) >= 0;) got += static_cast<std::size_t>(b.Recv(out.data() + got, n));
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (std::memcmp(out.data(), payload.data(), kPayload) != 0) {
            state.SkipWithError("payload corrupted");
            return;
        }
    }
    // Bytes as items, so the reporter compares bytes per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void BM_MemcpyReference(benchmark::State& state) {
    std::vector<std::uint8_t> payload(kPayload, 7), out(kPayload);
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        std::memcpy(out.data(), payload.data(), kPayload);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void BM_KcpPairNoLoss(benchmark::State& state) { RunPair(state, 0); }
void BM_KcpPairFivePercentLoss(benchmark::State& state) { RunPair(state, 0.05); }

}  // namespace

BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_KcpPairNoLoss)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1);
BENCHMARK(BM_KcpPairFivePercentLoss)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1);

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv, 5);
    bench::RatioReporter reporter;
    reporter.Speed("KCP engine pair, 0% loss, on the scale of memcpy", "BM_KcpPairNoLoss", "BM_MemcpyReference", 0.01);
    reporter.Speed("KCP engine pair, 5% loss, on the scale of memcpy", "BM_KcpPairFivePercentLoss", "BM_MemcpyReference", 0.01);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// The timer service's per-frame update over 1,000 and 10,000 running timers (ticking, none due), beside
// a plain loop that does the same sum and test over as many floats; the ratios print after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "engine/engine.h"
#include "scriptutil/timer_manager.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;

void BM_TimerUpdate(benchmark::State& state) {
    engine::EngineOptions options;
    options.app.persistentDataFolder = std::filesystem::temp_directory_path() / "reelhost-bench";
    engine::Engine e(options);
    auto* timers = engine::SceneObject::Create("Timer")->AddComponent<scriptutil::TimerManager>();
    for (int64_t i = 0; i < state.range(0); ++i) timers->AddTimerEvent(1e9f, {}, {}, -1);
    timers->Advance(kDt);  // they join the table
    for (auto _ : state) timers->Advance(kDt);
    benchmark::DoNotOptimize(timers->timersInOrder().front().time);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The least a per-frame walk over timers can do: add the frame time, compare with the interval.
void BM_PlainFloatLoop(benchmark::State& state) {
    std::vector<float> time(static_cast<size_t>(state.range(0))), interval(time.size(), 1e9f);
    for (auto _ : state) {
        for (size_t i = 0; i < time.size(); ++i) {
            time[i] += kDt;
            if (time[i] >= interval[i]) time[i] = 0;
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(time.data());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_TimerUpdate)->Arg(1000)->Arg(10000);
BENCHMARK(BM_PlainFloatLoop)->Arg(1000)->Arg(10000);


}  // namespace

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    reporter.Cost("timer update / plain float loop, 10,000 each", "BM_TimerUpdate/10000", "BM_PlainFloatLoop/10000", 20);
    reporter.Cost("timer update, 10,000 timers / 1,000 timers (linear: 10x)", "BM_TimerUpdate/10000", "BM_TimerUpdate/1000", 12);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

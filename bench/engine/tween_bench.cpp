// One update of 10,000 running float tweens (getter and setter, out-quad ease), beside a plain loop that
// moves 10,000 floats with the same ease.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "engine/engine.h"
#include "engine/media/tween.h"

namespace {

// Times two ways of easing the same number of floats and reports one as a ratio of the other. Both
// benchmarks advance by kDt per iteration over kDuration towards the same end values, so the ratio
// shows what the tween machinery adds to the arithmetic. main registers the comparison by
// benchmark name before it runs them.
constexpr int kTweens = 10000;
constexpr float kDt = 1.0f / 60.0f;
// Long enough that no tween ends while it is measured.
constexpr float kDuration = 1e7f;

void BM_TweenUpdate(benchmark::State& state) {
    engine::EngineOptions options;
    options.app.persistentDataFolder = std::filesystem::temp_directory_path() / "reelhost-bench";
    engine::Engine e(options);
    engine::Tweens& tweens = engine::Tweens::Current();
    std::vector<float> values(kTweens);
    for (int i = 0; i < kTweens; ++i) {
        // The lambdas keep this pointer, so values is sized up front and must not be resized while
        // the tweens run.
        float* v = &values[static_cast<size_t>(i)];
        tweens.To([v] { return *v; }, [v](float x) { *v = x; }, 100.0f + static_cast<float>(i), kDuration)
            ->SetEase(engine::Ease::OutQuad);
    }
    // Done outside the timed loop, so start-up work is not measured.
    tweens.Update(kDt, kDt);  // starts them
    for (auto _ : state) {
        tweens.Update(kDt, kDt);
        benchmark::DoNotOptimize(values.data());
    }
    // Counts tweens, not updates: 3 iterations give 30,000 items.
    state.SetItemsProcessed(state.iterations() * kTweens);
}

struct PlainTween {
    float start, end, position;
};

void BM_PlainEasedLoop(benchmark::State& state) {
    std::vector<PlainTween> items(kTweens);
    std::vector<float> values(kTweens);
    // Matches the tween targets: item 5 runs from 0 to 105.
    for (int i = 0; i < kTweens; ++i) items[static_cast<size_t>(i)] = {0, 100.0f + static_cast<float>(i), 0};
    for (auto _ : state) {
        for (size_t i = 0; i < items.size(); ++i) {
            PlainTween& t = items[i];
            t.position += kDt;
            float p = engine::Evaluate(engine::Ease::OutQuad, t.position / kDuration);
            values[i] = t.start + (t.end - t.start) * p;
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * kTweens);
}

BENCHMARK(BM_TweenUpdate);
BENCHMARK(BM_PlainEasedLoop);


}  // namespace

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    // The names must match the BENCHMARK registrations above.
    reporter.Cost("10,000 tweens / plain eased loop", "BM_TweenUpdate", "BM_PlainEasedLoop", 6);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

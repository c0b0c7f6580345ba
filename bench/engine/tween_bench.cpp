// One update of 10,000 running float tweens (getter and setter, out-quad ease), beside a plain loop that
// moves 10,000 floats with the same ease.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "engine/engine.h"
#include "engine/media/tween.h"

namespace {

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
        float* v = &values[static_cast<size_t>(i)];
        tweens.To([v] { return *v; }, [v](float x) { *v = x; }, 100.0f + static_cast<float>(i), kDuration)
            ->SetEase(engine::Ease::OutQuad);
    }
    tweens.Update(kDt, kDt);  // starts them
    for (auto _ : state) {
        tweens.Update(kDt, kDt);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * kTweens);
}

struct PlainTween {
    float start, end, position;
};

void BM_PlainEasedLoop(benchmark::State& state) {
    std::vector<PlainTween> items(kTweens);
    std::vector<float> values(kTweens);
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

// Prints the ratio of the two after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (auto& r : runs) {
            if (r.benchmark_name() == "BM_TweenUpdate") tweens_ = r.GetAdjustedRealTime();
            if (r.benchmark_name() == "BM_PlainEasedLoop") plain_ = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (tweens_ > 0 && plain_ > 0) std::printf("tween update / plain eased loop = %.2fx\n", tweens_ / plain_);
    }

private:
    double tweens_ = 0, plain_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

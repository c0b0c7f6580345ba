// One engine frame over 10,000 updating components, beside a plain loop of 10,000 virtual calls.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "engine/engine.h"

namespace {

constexpr int kComponents = 10000;

// DoNotOptimize keeps each increment from being folded away; Plain does the same work, so the two
// benchmarks differ only in how Update is reached.
struct Counter : engine::Component {
    int64_t n = 0;
    void Update() override { benchmark::DoNotOptimize(++n); }
};

struct PlainBase {
    virtual ~PlainBase() = default;
    virtual void Update() = 0;
};
struct Plain : PlainBase {
    int64_t n = 0;
    void Update() override { benchmark::DoNotOptimize(++n); }
};

void BM_EngineFrame(benchmark::State& state) {
    engine::EngineOptions options;
    options.app.persistentDataFolder = std::filesystem::temp_directory_path() / "reelhost-bench";
    engine::Engine e(options);
    for (int i = 0; i < kComponents; ++i) engine::SceneObject::Create("c")->AddComponent<Counter>();
    // Runs before the timed loop, so first-frame work stays out of the measurement.
    e.Step(0.001f);  // Start pass
    for (auto _ : state) e.Step(0.001f);
    state.SetItemsProcessed(state.iterations() * kComponents);
}

// Each item is its own allocation called through a base pointer, so the reference pays for a
// pointer load and a virtual call per item.
void BM_PlainVirtualLoop(benchmark::State& state) {
    std::vector<std::unique_ptr<PlainBase>> items;
    for (int i = 0; i < kComponents; ++i) items.push_back(std::make_unique<Plain>());
    for (auto _ : state)
        for (auto& p : items) p->Update();
    state.SetItemsProcessed(state.iterations() * kComponents);
}

BENCHMARK(BM_EngineFrame);
BENCHMARK(BM_PlainVirtualLoop);


}  // namespace

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    // The two names must match the registered benchmarks. The last number is the largest accepted
    // ratio: an engine frame may take up to ten times the plain loop.
    reporter.Cost("engine frame of 10,000 components / plain virtual loop", "BM_EngineFrame", "BM_PlainVirtualLoop", 10);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

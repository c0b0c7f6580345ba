// 100 reels of five items spinning at full speed for 600 frames (ten seconds at 60 fps, items jumping
// with no Lua callback), beside a plain loop that moves and wraps as many floats; the ratio prints after
// the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "engine/engine.h"
#include "engine/scene_object.h"
#include "engine/ui/ui_rect.h"
#include "view/slot_roll.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;
constexpr int kReels = 100, kItems = 5, kFrames = 600;

void BM_ReelsSpinning(benchmark::State& state) {
    engine::EngineOptions options;
    options.app.persistentDataFolder = std::filesystem::temp_directory_path() / "reelhost-bench";
    engine::Engine e(options);
    std::vector<view::SlotRoll*> reels;
    for (int r = 0; r < kReels; ++r) {
        auto* window = engine::SceneObject::Create("Reel" + std::to_string(r), nullptr, std::make_unique<engine::ui::UiRect>());
        auto* reel = window->AddComponent<view::SlotRoll>();
        reel->Startcurve = engine::AnimationCurve({{0, 1, 0, 0}});
        for (int k = 0; k < kItems; ++k) {
            auto* item = engine::SceneObject::Create("I" + std::to_string(k), window->transform(),
                                                     std::make_unique<engine::ui::UiRect>());
            static_cast<engine::ui::UiRect*>(item->transform())->SetSizeDelta({100, 100});
            reel->ScrollItem.emplace_back(item->transform());
        }
        reel->Init();
        reel->StartRoll();
        reels.push_back(reel);
    }
    e.StepFrames(1, kDt);  // the frame time the steps below use
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f)
            for (auto* reel : reels) reel->SlotRollEditorUpdate();
    }
    benchmark::DoNotOptimize(reels.front()->ItemValue(0));
    state.SetItemsProcessed(state.iterations() * kReels * kItems * kFrames);
}

// The least a reel's frame can do: move each item and test it against the wrap edge.
void BM_PlainFloatLoop(benchmark::State& state) {
    std::vector<float> pos(static_cast<size_t>(kReels * kItems));
    for (size_t i = 0; i < pos.size(); ++i) pos[i] = static_cast<float>(i % kItems) * 100 - 200;
    const float span = kItems * 100.0f, edge = span / 2 - span / 20;
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            for (float& v : pos) {
                v += kDt * -3000.0f;
                if (v <= -edge) v += span;
            }
            benchmark::ClobberMemory();
        }
    }
    benchmark::DoNotOptimize(pos.data());
    state.SetItemsProcessed(state.iterations() * kReels * kItems * kFrames);
}

BENCHMARK(BM_ReelsSpinning)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFloatLoop)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    reporter.Cost("100 reels x 600 frames / plain float loop over as many floats", "BM_ReelsSpinning", "BM_PlainFloatLoop", 45);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

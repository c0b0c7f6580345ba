// A loop list dragged for 600 frames (ten seconds at 60 fps, 10 px a frame, every frame a full engine
// frame), with 1,000 and with 10,000 items of two widths: the cost of a frame must not grow with the
// list, since only the items near the view are looked at. The ratio prints after the table.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "engine/engine.h"
#include "engine/scene_object.h"
#include "engine/ui/event_data.h"
#include "engine/ui/ui_rect.h"
#include "view/loop_scroll_rect.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;
constexpr int kFrames = 600;

engine::ui::UiRect* MakeRect(const char* name, engine::Vector2 size) {
    auto* o = engine::SceneObject::Create(name, nullptr, std::make_unique<engine::ui::UiRect>());
    auto* r = static_cast<engine::ui::UiRect*>(o->transform());
    r->SetSizeDelta(size);
    return r;
}

void BM_LoopListScroll(benchmark::State& state) {
    engine::EngineOptions options;
    options.app.persistentDataFolder = std::filesystem::temp_directory_path() / "reelhost-bench";
    engine::Engine e(options);
    auto* list = MakeRect("List", {800, 200})->sceneObject()->AddComponent<view::LoopScrollRectX>();
    list->itemSpacing = 4;
    for (float w : {100.0f, 150.0f}) {
        auto* mould = MakeRect("Mould", {w, 100});
        mould->sceneObject()->SetActive(false);
        list->ItemMould->emplace_back(mould);
    }
    std::vector<int> moulds(static_cast<size_t>(state.range(0)));
    for (size_t k = 0; k < moulds.size(); ++k) moulds[k] = static_cast<int>(k % 2);
    list->Init(moulds, {});
    engine::ui::PointerEventData pointer;
    for (auto _ : state) {
        // Back to the start, then one drag of 600 frames to the left.
        list->OnValueChangedScrollbar(0);
        pointer.position = {700, 100};
        list->OnBeginDrag(pointer);
        for (int f = 0; f < kFrames; ++f) {
            pointer.position.x -= 10;
            list->OnDrag(pointer);
            e.StepFrames(1, kDt);
        }
        list->OnEndDrag(pointer);
    }
    benchmark::DoNotOptimize(list->Move());
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_LoopListScroll)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    reporter.Cost("loop list frame, 10,000 items vs 1,000", "BM_LoopListScroll/10000", "BM_LoopListScroll/1000", 1.2);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

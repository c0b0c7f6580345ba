// One drawn frame of 200 images on a 1280 x 720 screen (half flat colours, half sprites, a quarter of
// each half-transparent), beside a plain memset of as many pixels as the frame writes (the clear plus
// every image's area).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "engine/engine.h"
#include "engine/media/framebuffer.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/register_types.h"
#include "engine/ui/ui_rect.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kImages = 200;
constexpr int kImageW = 128, kImageH = 96;
// Written by the Scene constructor and read by both benchmarks, so a Scene must exist before the
// value is used. It comes to 1280 * 720 + 200 * 128 * 96 = 3,379,200.
int64_t pixelsPerFrame = 0;

// The engine is the first member, so it is running before the constructor body creates objects and
// is destroyed after the texture and sprite.
struct Scene {
    Scene() : engine(Options()) {
        engine::ui::RegisterTypes();
        engine.application().SetScreenSize(kWidth, kHeight);
        auto* canvasObject = engine::SceneObject::Create("Canvas", nullptr, std::make_unique<engine::ui::UiRect>());
        canvasObject->AddComponent<engine::ui::Canvas>();
        texture = std::make_shared<engine::Texture>(64, 64);
        for (size_t i = 0; i < texture->pixels().size(); ++i) texture->pixels()[i] = static_cast<uint8_t>(i * 7 | 3);
        // Every fourth byte is the alpha: the sprite itself is opaque, and transparency comes only
        // from an image's colour.
        for (size_t i = 3; i < texture->pixels().size(); i += 4) texture->pixels()[i] = 255;
        sprite.reset(engine::Sprite::Create(texture, engine::Rect{0, 0, 64, 64}).release());
        pixelsPerFrame = int64_t{kWidth} * kHeight;
        for (int i = 0; i < kImages; ++i) {
            auto* o = engine::SceneObject::Create("Image", canvasObject->transform(), std::make_unique<engine::ui::UiRect>());
            auto* r = static_cast<engine::ui::UiRect*>(o->transform());
            // With both anchors on the same corner, the size delta is the full size and positions
            // count from that corner. The last image, i = 199, is in column 19 and row 9: its
            // centre is (1147, 606) and its far edges are 1211 and 654, inside 1280 x 720.
            r->SetAnchorMin({0, 0});
            r->SetAnchorMax({0, 0});
            r->SetSizeDelta({kImageW, kImageH});
            // 20 columns and 10 rows that overlap their neighbours, all on the screen.
            r->SetAnchoredPosition({static_cast<float>((i % 20) * 57 + kImageW / 2), static_cast<float>((i / 20) * 62 + kImageH / 2)});
            auto* image = o->AddComponent<engine::ui::Image>();
            // Alpha is 0.5 where i is a multiple of 4. Those are even numbers, so the 50
            // half-transparent images are flat colours, and the sprites on odd i keep alpha 1.
            image->color = {static_cast<float>(i % 3) / 2, static_cast<float>(i % 5) / 4, 1, i % 4 == 0 ? 0.5f : 1};
            if (i % 2) image->SetSprite(sprite.get());
            // Overlapping areas count once per image, since a later image is drawn over the
            // earlier ones.
            pixelsPerFrame += int64_t{kImageW} * kImageH;
        }
        engine.Step(0.001f);
    }
    static engine::EngineOptions Options() {
        engine::EngineOptions options;
        options.app.persistentDataFolder = std::filesystem::temp_directory_path() / "reelhost-bench";
        return options;
    }
    engine::Engine engine;
    std::shared_ptr<engine::Texture> texture;
    std::shared_ptr<engine::Sprite> sprite;
};

void BM_DrawFrame(benchmark::State& state) {
    Scene scene;
    auto& fb = engine::Framebuffer::Current();
    for (auto _ : state) {
        fb.Draw();
        benchmark::DoNotOptimize(fb.pixels().data());
    }
    state.SetItemsProcessed(state.iterations() * pixelsPerFrame);
}

void BM_PlainFill(benchmark::State& state) {
    Scene scene;  // for the pixel count
    // Four bytes per pixel, 13,516,800 in all.
    std::vector<uint8_t> bytes(static_cast<size_t>(pixelsPerFrame) * 4);
    int v = 0;
    for (auto _ : state) {
        // The byte value changes on each pass, and ClobberMemory makes the compiler treat the
        // buffer as read, so no fill can be dropped.
        std::memset(bytes.data(), ++v & 0xFF, bytes.size());
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * pixelsPerFrame);
}

BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFill)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    // A drawn frame may take up to 25 times the fill, as blending and sampling cost more per pixel
    // than memset.
    reporter.Cost("drawn frame of 200 images / plain fill of the same pixels", "BM_DrawFrame", "BM_PlainFill", 25);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

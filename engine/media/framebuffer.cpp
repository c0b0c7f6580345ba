#include "engine/media/framebuffer.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"

namespace engine {

namespace {
Framebuffer::Painter painter = nullptr;

// As the UI system does: the engine's phase handler owns the framebuffer, and a weak entry finds it
// again and expires with the engine.
std::vector<std::pair<Engine*, std::weak_ptr<Framebuffer>>>& Buffers() {
    static std::vector<std::pair<Engine*, std::weak_ptr<Framebuffer>>> buffers;
    return buffers;
}
}  // namespace

Framebuffer& Framebuffer::Current() {
    Engine& engine = Engine::Current();
    auto& buffers = Buffers();
    std::erase_if(buffers, [](auto& entry) { return entry.second.expired(); });
    for (auto& [owner, weak] : buffers)
        if (owner == &engine)
            if (auto fb = weak.lock()) return *fb;
    std::shared_ptr<Framebuffer> fb(new Framebuffer());
    // Holds the framebuffer for the engine's life; nothing is drawn at the end of a frame.
    engine.AddPhaseHandler(Phase::EndOfFrame, [fb] {});
    buffers.emplace_back(&engine, fb);
    return *fb;
}

void Framebuffer::SetPainter(Painter p) { painter = p; }

void Framebuffer::Draw() {
    auto& app = Engine::Current().application();
    int w = std::max(0, app.screenWidth()), h = std::max(0, app.screenHeight());
    if (w != width_ || h != height_) {
        width_ = w;
        height_ = h;
        pixels_.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    }
    if (w == 0 || h == 0) LogError("the screen has no area ({} x {}); nothing is drawn", w, h);
    const uint8_t black[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < pixels_.size(); i += 4) std::memcpy(pixels_.data() + i, black, 4);
    ++drawCount_;
    if (painter && w > 0 && h > 0) painter(*this);
}

std::unique_ptr<Texture> CaptureScreenAsTexture(TextureFormat format) {
    auto& app = Engine::Current().application();
    auto texture = std::make_unique<Texture>(app.screenWidth(), app.screenHeight(), format);
    texture->ReadPixels(Rect{0, 0, static_cast<float>(app.screenWidth()), static_cast<float>(app.screenHeight())}, 0, 0);
    texture->Apply();
    return texture;
}

}  // namespace engine

#pragma once
// The screen's framebuffer: an off-screen picture of what the engine shows, as wide and high as the
// application's screen, 8-bit RGBA with row 0 at the bottom (like textures). Nothing is drawn until a read
// asks for it: Draw() paints the scene as it stands, through the painter that the UI installs, so
// headless frames cost nothing. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/media/texture.h"

namespace engine {

class Framebuffer {
public:
    using Painter = void (*)(Framebuffer&);

    // The framebuffer of Engine::Current(), made on first use.
    static Framebuffer& Current();
    // What Draw() paints with after clearing; without one the picture stays cleared.
    static void SetPainter(Painter painter);

    // Resizes to the screen, clears to opaque black and paints the current scene.
    void Draw();

    int width() const { return width_; }
    int height() const { return height_; }
    // width * height * 4 bytes, RGBA, bottom row first.
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    std::vector<uint8_t>& pixels() { return pixels_; }
    uint8_t* At(int x, int y) { return pixels_.data() + (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4; }
    // How many times it has been drawn.
    int64_t drawCount() const { return drawCount_; }

private:
    Framebuffer() = default;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
    int64_t drawCount_ = 0;
};

// A picture of the screen as it stands: a texture of the screen's size, drawn and read in this call.
std::unique_ptr<Texture> CaptureScreenAsTexture(TextureFormat format = TextureFormat::RGB24);

}  // namespace engine

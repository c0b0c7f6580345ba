#pragma once
// A picture in memory: width, height and 8-bit channels. Row 0 is the bottom row, so pixel (x, y)
// matches sprite rectangles, whose origin is the lower-left corner. Main thread only.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"
#include "engine/type_registry.h"

namespace engine {

enum class TextureFormat { RGBA32, RGB24 };

class Texture : public Object {
    ENGINE_TYPE(Texture, Object)
public:
    Texture() : Texture(2, 2) {}
    Texture(int width, int height, TextureFormat format = TextureFormat::RGBA32);

    int width() const { return width_; }
    int height() const { return height_; }
    TextureFormat format() const { return format_; }
    int bytesPerPixel() const { return format_ == TextureFormat::RGBA32 ? 4 : 3; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    std::vector<uint8_t>& pixels() { return pixels_; }

    // Replaces size and pixels with a decoded PNG or JPEG picture (the format becomes RGBA32). On bad
    // input the texture stays as it was, and error (when given) says why.
    bool LoadImage(std::span<const uint8_t> encoded, std::string* error = nullptr);
    // The pixels as a PNG file.
    std::vector<uint8_t> EncodeToPNG() const;

    // Copies the screen's pixels inside source (screen pixels, origin lower-left) into this texture with
    // source's lower-left corner at (x, y); the screen is drawn for it first. Parts of source outside the
    // screen or the texture are left out, with an error in the log.
    void ReadPixels(Rect source, int x, int y);
    // Drawing reads the pixels straight from memory, so there is nothing to upload: changes made by
    // ReadPixels are already what the texture shows.
    void Apply() {}

private:
    int width_;
    int height_;
    TextureFormat format_;
    std::vector<uint8_t> pixels_;
};

}  // namespace engine

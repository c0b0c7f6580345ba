#pragma once
// The font that texts are drawn with: one outline font file rendered by FreeType, found through
// fontconfig ("DejaVu Sans", from the fonts-dejavu-core package) unless a file is set. Glyphs are
// rendered once per pixel size and kept. Main thread only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine::ui {

struct Glyph {
    int width = 0, rows = 0;  // bitmap size
    int left = 0, top = 0;    // from the pen on the baseline to the bitmap's upper-left corner (y up)
    int advance = 0;          // pixels
    std::vector<uint8_t> coverage;  // rows top first, 0..255
};

class FontFace {
public:
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    // The font to draw with; nullptr, with the reason in error, when none can be loaded.
    static FontFace* Default(std::string& error);
    // A font file to use instead of fontconfig's match (empty: ask fontconfig again).
    static void SetFontFile(std::filesystem::path file);

    const Glyph& GetGlyph(char32_t codepoint, int pixelSize);
    // The part of a line above the baseline, as a fraction of the line's height.
    float ascentFraction() const { return ascentFraction_; }

private:
    FontFace() = default;
    static std::unique_ptr<FontFace> Load(const std::string& file, std::string& error);

    void* face_ = nullptr;  // FT_Face
    float ascentFraction_ = 0.8f;
    std::map<std::pair<int, char32_t>, Glyph> glyphs_;
};

}  // namespace engine::ui

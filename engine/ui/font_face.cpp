/*
 * Loads one font face on first demand and turns characters into coverage bitmaps. Default chooses
 * the file and keeps the outcome in a process-wide state until SetFontFile clears it; GetGlyph
 * renders from the face and caches the result. SetFontFile destroys the current face, so pointers
 * from Default and glyph references taken earlier must not be used after it.
 */
#include "engine/ui/font_face.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace engine::ui {

namespace {

struct Library {
    FT_Library library = nullptr;
    Library() {
        // A nonzero result means failure; the null library then makes Load report an error.
        if (FT_Init_FreeType(&library)) library = nullptr;
    }
    ~Library() {
        if (library) FT_Done_FreeType(library);
    }
};

// One process-wide state; the library is its first member, so it outlives the face made with it.
struct State {
    Library freeType;
    std::filesystem::path file;        // set by the host, else empty
    std::unique_ptr<FontFace> face;
    std::string error;                 // why the last load failed
    bool tried = false;
};

State& Current() {
    static State state;
    return state;
}

FT_Library FreeType() { return Current().freeType.library; }

// The file of fontconfig's best match for the family, or empty.
std::string Match(const char* family) {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return {};
    std::string file;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    // Both substitutions must come before the match: they apply the configuration's rules and fill
    // in the properties the pattern leaves open.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Fontconfig returns the closest font it has, so the file may belong to another family than
    // the one asked for.
    if (FcPattern* font = FcFontMatch(config, pattern, &result)) {
        FcChar8* path = nullptr;
        // The path belongs to the font pattern, so it is copied before the pattern is destroyed.
        if (FcPatternGetString(font, FC_FILE, 0, &path) == FcResultMatch && path) file = reinterpret_cast<char*>(path);
        FcPatternDestroy(font);
    }
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return file;
}

}  // namespace

FontFace::~FontFace() {
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
}

void FontFace::SetFontFile(std::filesystem::path file) {
    State& s = Current();
    s.file = std::move(file);
    s.face.reset();
    s.tried = false;
}

FontFace* FontFace::Default(std::string& error) {
    State& s = Current();
    if (!s.tried) {
        // Set before the attempt, so a failure is remembered too: later calls return nullptr with
        // the stored error and do not search again.
        s.tried = true;
        std::string file = s.file.string();
        if (file.empty()) file = Match("DejaVu Sans");
        if (file.empty())
            s.error = "no font: fontconfig found none for \"DejaVu Sans\" and no font file is set";
        else
            s.face = Load(file, s.error);
    }
    if (!s.face) error = s.error;
    return s.face.get();
}

std::unique_ptr<FontFace> FontFace::Load(const std::string& file, std::string& error) {
    if (!FreeType()) {
        error = "FreeType could not be started";
        return nullptr;
    }
    FT_Face face = nullptr;
    if (FT_Error e = FT_New_Face(FreeType(), file.c_str(), 0, &face)) {
        error = "cannot load the font " + file + " (FreeType error " + std::to_string(e) + ")";
        return nullptr;
    }
    // From here the object owns the face, and its destructor releases it.
    std::unique_ptr<FontFace> f(new FontFace());
    f->face_ = face;
    // The descender is normally negative, so the difference is the full height: 1900 and -500 give
    // 1900 / 2400, about 0.79. With unusable metrics the default fraction stays.
    if (face->ascender > 0 && face->ascender - face->descender > 0)
        f->ascentFraction_ = static_cast<float>(face->ascender) / static_cast<float>(face->ascender - face->descender);
    return f;
}

const Glyph& FontFace::GetGlyph(char32_t codepoint, int pixelSize) {
    auto key = std::make_pair(pixelSize, codepoint);
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;
    // The entry is made before rendering, so a character that fails stays cached as an empty glyph
    // with no advance. References stay valid as the cache grows, since a map does not move its
    // elements.
    Glyph& g = glyphs_[key];
    auto face = static_cast<FT_Face>(face_);
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) ||
        FT_Load_Char(face, codepoint, FT_LOAD_RENDER))
        return g;
    FT_GlyphSlot slot = face->glyph;
    g.width = static_cast<int>(slot->bitmap.width);
    g.rows = static_cast<int>(slot->bitmap.rows);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    // The advance is in 1/64 pixel, and adding 32 rounds to the nearest pixel: 608 (9.5 pixels)
    // becomes 640 >> 6 = 10.
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    g.coverage.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.rows));
    // Source rows are pitch bytes apart, which may differ from the width; the copy is packed
    // without gaps.
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.width; ++c)
            g.coverage[static_cast<size_t>(r * g.width + c)] = slot->bitmap.buffer[r * slot->bitmap.pitch + c];
    return g;
}

}  // namespace engine::ui

/*
 * Paints the loaded scenes' sprites and canvases into a framebuffer on the CPU. A run updates the
 * canvases, gathers canvases and sprite renderers into one list, sorts it from back to front and
 * draws each item, walking a canvas's objects depth first. Positions go through a transform and
 * perhaps a camera into a screen-space parallelogram, which is cut into pixel runs and blended
 * over what is already there. The order matters: the world camera is picked while gathering,
 * before a sprite is drawn, and the canvas camera is set before that canvas's tree is walked.
 */
#include "engine/ui/rasteriser.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/media/renderer.h"
#include "engine/ui/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/font_face.h"
#include "engine/ui/graphic.h"
#include "engine/ui/raw_image.h"
#include "engine/ui/text.h"
#include "engine/ui/ui_rect.h"
#include "engine/ui/ui_system.h"
#include "engine/ui/utf8.h"

namespace engine::ui {

namespace {

// Clamps before rounding, so the result fits a byte: 0.5 gives 127.5 and so 128, and 1.7 gives
// 255.
uint8_t ToByte(float v) { return static_cast<uint8_t>(std::lround(Clamp01(v) * 255.0f)); }

Color Multiply(Color a, Color b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// x / 255 rounded down, exact for x < 65535 (every sum below stays under 255 * 255 + 255).
inline int Div255(int x) { return (x + 1 + (x >> 8)) >> 8; }

// src over dst for one RGBA pixel, two channels at a time in 16-bit lanes of a word (red and blue, then
// green and alpha): each lane's sum stays under 65535, so Div255 holds lane by lane.
inline uint32_t Over(uint32_t dst, uint32_t srcRb, uint32_t srcGa, uint32_t keep) {
    // keep is 255 minus the source alpha, so a lane holds at most 255 * 255 + 127 = 65152 and
    // cannot carry into its neighbour. With dst 100, source 200 and alpha 128 the lane is 12700 +
    // 25727 = 38427, which becomes 150.
    uint32_t rb = (dst & 0x00FF00FFu) * keep + srcRb;
    uint32_t ga = ((dst >> 8) & 0x00FF00FFu) * keep + srcGa;
    // This is Div255 on both lanes at once. The inner mask stops the upper lane's bits from being
    // added to the lower one, and the outer mask drops those that the final shift moves down.
    rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    ga = ((ga + 0x00010001u + ((ga >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    return rb | (ga << 8);
}

// The premultiplied source of Over: channel * a + 127 in each lane.
inline uint32_t SourceLanes(int low, int high, int a) {
    // The 127 turns the later rounding down into rounding to the nearest value. Callers pass 255
    // as the channel beside green, so the alpha lane adds up the coverage of source and
    // destination.
    return static_cast<uint32_t>(low * a + 127) | (static_cast<uint32_t>(high * a + 127) << 16);
}

// Pixels are read and written as words whose low byte is red.
static_assert(std::endian::native == std::endian::little);

// Copying through memcpy needs no alignment of the pixel pointer and breaks no aliasing rule.
inline uint32_t Load(const uint8_t* d) {
    uint32_t v;
    std::memcpy(&v, d, 4);
    return v;
}
inline void Store(uint8_t* d, uint32_t v) { std::memcpy(d, &v, 4); }

inline void Blend(uint8_t* d, int r, int g, int b, int a) {
    // Both early exits give what the general path would: at 255 the source replaces the pixel, at
    // 0 the pixel stays. They save the read and the arithmetic for the plain cases.
    if (a >= 255) {
        Store(d, static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 | 0xFF000000u);
        return;
    }
    if (a <= 0) return;
    Store(d, Over(Load(d), SourceLanes(r, b, a), SourceLanes(g, 255, a), static_cast<uint32_t>(255 - a)));
}

// A parallelogram on the screen: the points o + s * u + t * v for s and t in [0, 1).
struct Quad {
    // (ox, oy) is one corner, and (ux, uy) and (vx, vy) are the edges that leave it. They need not
    // be at right angles, so rotated and skewed rectangles fit too.
    double ox = 0, oy = 0, ux = 0, uy = 0, vx = 0, vy = 0;
};

// A linear map from a local plane to screen pixels.
struct Affine {
    // o is where the local origin lands on the screen; ex and ey are the screen movement for one
    // local unit along x and y.
    Vector2 o, ex, ey;
    Vector2 At(float x, float y) const { return o + ex * x + ey * y; }
    // s of the resulting quad runs along local x and t along local y, which is how texture columns
    // and rows are later matched to it.
    Quad QuadOf(float x, float y, float w, float h) const {
        Vector2 p = At(x, y);
        return {p.x, p.y, ex.x * w, ex.y * w, ey.x * h, ey.y * h};
    }
};

// The pixels x in [lo, hi) of a row whose centres x + 0.5 give 0 <= a + b * (x + 0.5) < 1.
void SpanOf(double a, double b, int& lo, int& hi) {
    // The value hardly changes along the row here, so the row is inside or outside as a whole, and
    // dividing by b is avoided. The negated test also empties the row when a is not a number.
    if (std::abs(b) < 1e-12) {
        if (!(a >= 0 && a < 1)) hi = lo;
        return;
    }
    double l, h;
    // Solves both inequalities for x. With a = 0 and b = 0.25 the bounds are ceil(-0.5) = 0 and
    // ceil(3.5) = 4, so pixels 0 to 3 are in.
    if (b > 0) {
        l = std::ceil(-a / b - 0.5);
        h = std::ceil((1 - a) / b - 0.5);
    } else {
        // Dividing by a negative b swaps the two bounds and which of them is strict. Floor plus
        // one keeps 0 included and 1 excluded, so a centre exactly on the edge between two
        // neighbouring quads of the same orientation belongs to one of them.
        l = std::floor((1 - a) / b - 0.5) + 1;
        h = std::floor(-a / b - 0.5) + 1;
    }
    lo = std::max(lo, static_cast<int>(std::max(l, -1e9)));
    hi = std::min(hi, static_cast<int>(std::min(h, 1e9)));
}

// A texel rectangle of a texture; a negative width or height mirrors the picture.
struct Texels {
    // The texture is borrowed. In a mirrored rectangle x or y is the far edge: texels 10 to 29
    // read backwards are x = 30 with width -20.
    const Texture* texture = nullptr;
    int x = 0, y = 0, width = 0, height = 0;
};

// Writes quads and glyphs into one framebuffer, clipped to its size. It keeps a reference and a
// copy of the size, so the framebuffer must outlive it and keep its dimensions meanwhile.
class Painter {
public:
    explicit Painter(Framebuffer& fb) : fb_(fb), w_(fb.width()), h_(fb.height()) {}

    // Calls span(dst, count, s, t, ds, dt) for each row's run of pixels whose centres are inside the quad;
    // s and t are those of the run's first pixel centre, ds and dt their steps from one pixel to the next.
    template <typename F>
    void Cover(const Quad& q, F&& span) {
        // The determinant is the signed area of the quad. Without area there is nothing to cover
        // and the map back from pixels to s and t does not exist.
        const double det = q.ux * q.vy - q.uy * q.vx;
        if (std::abs(det) < 1e-12) return;
        const double xs[4] = {q.ox, q.ox + q.ux, q.ox + q.vx, q.ox + q.ux + q.vx};
        const double ys[4] = {q.oy, q.oy + q.uy, q.oy + q.vy, q.oy + q.uy + q.vy};
        // The bounding box is rounded outwards, so no covered centre is lost, and clipped to the
        // framebuffer, which keeps the runs below inside it.
        int yLo = std::max(0, static_cast<int>(std::floor(*std::min_element(ys, ys + 4))));
        int yHi = std::min(h_, static_cast<int>(std::ceil(*std::max_element(ys, ys + 4))));
        int xLo = std::max(0, static_cast<int>(std::floor(*std::min_element(xs, xs + 4))));
        int xHi = std::min(w_, static_cast<int>(std::ceil(*std::max_element(xs, xs + 4))));
        // Cramer's rule for s and t as linear functions of the pixel centre; the parts that depend
        // on x are the same for each row. For a 40 by 20 upright quad at (10, 20), det is 800, sB
        // is 0.025 and sA is -0.25, so the first centre, 10.5, gives s = 0.0125, half a pixel out
        // of 40.
        const double sB = q.vy / det, tB = -q.uy / det;
        for (int py = yLo; py < yHi; ++py) {
            const double dy = py + 0.5 - q.oy;
            const double sA = (-q.ox * q.vy - dy * q.vx) / det;
            const double tA = (dy * q.ux + q.ox * q.uy) / det;
            int lo = xLo, hi = xHi;
            // Both calls narrow the same lo and hi, which leaves the pixels where s and t are in
            // range together.
            SpanOf(sA, sB, lo, hi);
            SpanOf(tA, tB, lo, hi);
            if (lo < hi) span(fb_.At(lo, py), hi - lo, sA + sB * (lo + 0.5), tA + tB * (lo + 0.5), sB, tB);
        }
    }

    // One colour serves the whole quad, so the word or the source lanes are worked out once. An
    // opaque colour is stored without reading the destination.
    void Fill(const Quad& q, Color c) {
        const int r = ToByte(c.r), g = ToByte(c.g), b = ToByte(c.b), a = ToByte(c.a);
        if (a == 0) return;
        if (a == 255) {
            const uint8_t px[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255};
            uint32_t word;
            std::memcpy(&word, px, 4);
            Cover(q, [&](uint8_t* d, int n, double, double, double, double) {
                for (int i = 0; i < n; ++i, d += 4) std::memcpy(d, &word, 4);
            });
        } else {
            const uint32_t rb = SourceLanes(r, b, a), ga = SourceLanes(g, 255, a), keep = static_cast<uint32_t>(255 - a);
            Cover(q, [&](uint8_t* d, int n, double, double, double, double) {
                for (int i = 0; i < n; ++i, d += 4) Store(d, Over(Load(d), rb, ga, keep));
            });
        }
    }

    // Samples the texel that holds each pixel centre, without filtering. The texture must have
    // passed TextureProblem and the rectangle must lie within it, since the pixel data is indexed
    // directly.
    void Draw(const Quad& q, const Texels& tx, Color tint) {
        const Texture& tex = *tx.texture;
        const int tr = ToByte(tint.r), tg = ToByte(tint.g), tb = ToByte(tint.b), ta = ToByte(tint.a);
        if (ta == 0) return;
        // The tint of each channel as a table, so a texel costs a look-up per channel.
        uint8_t lut[4][256];
        // A tint of 255 leaves a value as it is; a value of 200 with a tint of 128 gives (25600 +
        // 127) / 255 = 100.
        for (int v = 0; v < 256; ++v) {
            lut[0][v] = static_cast<uint8_t>(Div255(v * tr + 127));
            lut[1][v] = static_cast<uint8_t>(Div255(v * tg + 127));
            lut[2][v] = static_cast<uint8_t>(Div255(v * tb + 127));
            lut[3][v] = static_cast<uint8_t>(Div255(v * ta + 127));
        }
        const int bpp = tex.bytesPerPixel();
        const size_t stride = static_cast<size_t>(tex.width()) * static_cast<size_t>(bpp);
        const uint8_t* pixels = tex.pixels().data();
        // The inclusive range of texels that may be read, the same for plain and mirrored
        // rectangles: x = 30 with width -20 gives 10 to 29. Clamping to it keeps rounding at the
        // edges from picking up a neighbouring sprite or cell.
        const int x0 = std::min(tx.x, tx.x + tx.width), x1 = std::max(tx.x, tx.x + tx.width) - 1;
        const int y0 = std::min(tx.y, tx.y + tx.height), y1 = std::max(tx.y, tx.y + tx.height) - 1;
        Cover(q, [&](uint8_t* d, int n, double s, double t, double ds, double dt) {
            // Texel coordinates step in 16.16 fixed point along the run.
            constexpr double kOne = 65536.0;
            int64_t u = static_cast<int64_t>(std::floor((tx.x + s * tx.width) * kOne));
            int64_t v = static_cast<int64_t>(std::floor((tx.y + t * tx.height) * kOne));
            // Rounding the step costs at most half of 1/65536 texel a pixel, so even a run of 4096
            // pixels drifts by no more than about 1/32 texel from it.
            const int64_t du = static_cast<int64_t>(std::llround(ds * tx.width * kOne));
            const int64_t dv = static_cast<int64_t>(std::llround(dt * tx.height * kOne));
            if (dv == 0) {
                // An upright quad reads one texel row per screen row.
                const uint8_t* row = pixels + static_cast<size_t>(std::clamp(static_cast<int>(v >> 16), y0, y1)) * stride;
                for (int i = 0; i < n; ++i, d += 4, u += du) {
                    const uint8_t* p = row + static_cast<size_t>(std::clamp(static_cast<int>(u >> 16), x0, x1)) * static_cast<size_t>(bpp);
                    // A texture without a fourth byte counts as opaque, and lut[3][255] is then
                    // simply the tint's alpha.
                    Blend(d, lut[0][p[0]], lut[1][p[1]], lut[2][p[2]], lut[3][bpp == 4 ? p[3] : 255]);
                }
                return;
            }
            // In a rotated or skewed quad both texel coordinates change along the run, so the row
            // has to be found again for each pixel.
            for (int i = 0; i < n; ++i, d += 4, u += du, v += dv) {
                const int ix = std::clamp(static_cast<int>(u >> 16), x0, x1);
                const int iy = std::clamp(static_cast<int>(v >> 16), y0, y1);
                const uint8_t* p = pixels + static_cast<size_t>(iy) * stride + static_cast<size_t>(ix) * static_cast<size_t>(bpp);
                Blend(d, lut[0][p[0]], lut[1][p[1]], lut[2][p[2]], lut[3][bpp == 4 ? p[3] : 255]);
            }
        });
    }

    // A glyph's coverage with its upper-left corner at (x, top): rows go down from top - 1.
    void Coverage(int x, int top, const Glyph& g, Color c) {
        const int r = ToByte(c.r), gr = ToByte(c.g), b = ToByte(c.b), a = ToByte(c.a);
        for (int row = 0; row < g.rows; ++row) {
            // Screen y grows upwards while glyph rows are stored from the top down: with top at
            // 30, row 0 lands on y 29. Pixels off the framebuffer are skipped one by one, so a
            // glyph may hang over an edge.
            int py = top - 1 - row;
            if (py < 0 || py >= h_) continue;
            for (int col = 0; col < g.width; ++col) {
                int px = x + col;
                if (px < 0 || px >= w_) continue;
                int cover = g.coverage[static_cast<size_t>(row * g.width + col)];
                // Coverage scales the colour's alpha, which smooths the outline: coverage 128 with
                // an opaque colour blends at 128.
                if (cover) Blend(fb_.At(px, py), r, gr, b, (cover * a + 127) / 255);
            }
        }
    }

    int width() const { return w_; }
    int height() const { return h_; }

private:
    Framebuffer& fb_;
    int w_, h_;
};

// A texture that can be sampled, or the reason it cannot.
std::optional<std::string> TextureProblem(const Texture* t) {
    if (!t) return "it has no texture";
    // The dimensions must be known to be positive before they are multiplied as unsigned sizes,
    // where a negative one would become huge.
    if (t->width() <= 0 || t->height() <= 0) return "its texture has no pixels";
    size_t want = static_cast<size_t>(t->width()) * static_cast<size_t>(t->height()) * static_cast<size_t>(t->bytesPerPixel());
    if (t->pixels().size() != want) return "its texture holds no decoded picture";
    return std::nullopt;
}

// The sprite's texels, or nullopt with an error in the log.
std::optional<Texels> SpriteTexels(const Sprite& sprite, const std::string& user) {
    // The user is the path of the object that draws the sprite, so that the log entry can be
    // traced to it.
    if (auto problem = TextureProblem(sprite.texture())) {
        LogError("{}: the sprite \"{}\" cannot be drawn: {}", user, sprite.name(), *problem);
        return std::nullopt;
    }
    Rect r = sprite.rect();
    const Texture& t = *sprite.texture();
    int x = static_cast<int>(std::lround(r.x)), y = static_cast<int>(std::lround(r.y));
    int w = static_cast<int>(std::lround(r.width)), h = static_cast<int>(std::lround(r.height));
    // Draw relies on this bound. A sprite 10 wide at x = 60 ends at 70 and is refused in a texture
    // 64 wide, rather than cut off.
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > t.width() || y + h > t.height()) {
        LogError("{}: the sprite \"{}\" has the rectangle ({}, {}, {} x {}), outside its {} x {} texture", user,
                 sprite.name(), r.x, r.y, r.width, r.height, t.width(), t.height());
        return std::nullopt;
    }
    return Texels{&t, x, y, w, h};
}

std::string PathOf(const Component& c) {
    std::string path;
    // Walks up to the root and puts each name in front, giving a path such as "Canvas/Panel/Icon".
    for (const SceneObject* o = c.sceneObject(); o; o = o->parentObject()) path = path.empty() ? o->name() : o->name() + "/" + path;
    return path;
}

// White leaves the other factor unchanged in Multiply, so having no material has no effect.
Color MaterialColor(const Material* m) { return m ? m->color : Color::White(); }

// The inline sprite that a tag names, or nullptr.
Sprite* InlineSprite(std::string_view tag, const SpriteAsset* asset) {
    // The tag must start with "<sprite" and end with ">", as the fixed cut of 7 and 1 characters
    // assumes.
    if (!asset) return nullptr;
    std::string_view body = tag.substr(7, tag.size() - 8);  // after "<sprite", before ">"
    auto number = [](std::string_view s) -> std::optional<int> {
        int v = 0;
        if (s.empty()) return std::nullopt;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
            // Stopping above a million keeps the next multiplication by ten within an int. Signs,
            // blanks and letters also mean that the text is not a number.
            if (v > 1000000) return std::nullopt;
        }
        return v;
    };
    auto unquote = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        // One matching pair of quotes is removed, after the spaces around it.
        if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) s = s.substr(1, s.size() - 2);
        return s;
    };
    if (!body.empty() && body.front() == '=') {
        // Quotes are removed before the test, so both <sprite=3> and <sprite="3"> pick by index,
        // while <sprite="star"> falls through to the name.
        if (auto i = number(unquote(body.substr(1)))) return asset->GetSprite(*i);
        return asset->GetSprite(unquote(body.substr(1)));
    }
    if (auto at = body.find("name="); at != std::string_view::npos) {
        std::string_view rest = body.substr(at + 5);
        // A quoted name ends after its closing quote and may contain spaces; a bare one ends at
        // the next space or at the end of the tag.
        size_t end = !rest.empty() && rest.front() == '"' ? rest.find('"', 1) + 1 : rest.find(' ');
        return asset->GetSprite(unquote(rest.substr(0, end)));
    }
    if (auto at = body.find("index="); at != std::string_view::npos)
        if (auto i = number(unquote(body.substr(at + 6)))) return asset->GetSprite(*i);
    return nullptr;
}

// Holds the state of a single painting run. Rasterise makes a new one for each call, so the chosen
// cameras and the font report start afresh.
class Scene2D {
public:
    explicit Scene2D(Framebuffer& fb) : paint_(fb) {}

    void Run() {
        // Pending canvas updates have to come first, because the rectangles read below depend on
        // them.
        Canvas::ForceUpdateCanvases();
        struct Item {
            bool overlay;
            int layer, order;
            Canvas* canvas;
            SpriteRenderer* renderer;
        };
        std::vector<Item> items;
        for (Canvas* c : UiSystem::Get().Canvases()) {
            // A nested canvas without its own sorting is left out here, since the walk of the
            // canvas above it draws its graphics.
            if (!c->isActiveAndEnabled() || !(c->isRootCanvas() || c->overrideSorting)) continue;
            Canvas* root = c->rootCanvas();
            // Overlay is decided by the root, and a root without a camera counts as one. Layer and
            // order come from the canvas itself, so a nested canvas can sort apart from its root.
            bool overlay = root->renderMode() == CanvasRenderMode::ScreenOverlay || !root->worldCamera();
            items.push_back({overlay, SortingLayer::GetLayerValueFromName(c->sortingLayerName), c->sortingOrder, c, nullptr});
        }
        std::vector<SpriteRenderer*> renderers;
        for (Scene* scene : Engine::Current().LoadedScenes())
            for (SceneObject* root : scene->rootObjects()) {
                if (!root->activeInHierarchy()) continue;
                for (auto* r : root->GetComponentsInChildren<SpriteRenderer>()) renderers.push_back(r);
                // The active camera with the lowest depth wins; on equal depth the first one found
                // stays.
                for (auto* cam : root->GetComponentsInChildren<Camera>())
                    if (cam->isActiveAndEnabled() && (!worldCamera_ || cam->depth < worldCamera_->depth)) worldCamera_ = cam;
            }
        for (SpriteRenderer* r : renderers)
            if (r->isActiveAndEnabled())
                items.push_back({false, SortingLayer::GetLayerValueFromName(r->sortingLayerName), r->sortingOrder, nullptr, r});
        // Overlay canvases go last and so end up on top, then layer and order decide. The sort is
        // stable: on a tie canvases, listed first, are drawn beneath sprite renderers, and
        // renderers keep their scene order.
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            if (a.overlay != b.overlay) return !a.overlay;
            if (a.layer != b.layer) return a.layer < b.layer;
            return a.order < b.order;
        });
        for (const Item& item : items) {
            if (item.canvas) DrawCanvas(*item.canvas);
            else DrawRenderer(*item.renderer);
        }
    }

private:
    // Without a camera the world's x and y are taken as screen pixels and z is dropped.
    static Vector2 Through(const Camera* camera, Vector3 world) {
        return camera ? Vector2(camera->WorldToScreenPoint(world)) : Vector2(world);
    }

    static Affine AffineOf(const Transform& t, const Camera* camera) {
        // Projects the local origin and one unit along each axis, and takes differences. A
        // transform at (100, 50) scaled by 2 gives o = (100, 50), ex = (2, 0) and ey = (0, 2)
        // without a camera. Perspective is matched at these three points and extended linearly
        // from there.
        Vector2 o = Through(camera, t.TransformPoint({0, 0, 0}));
        return {o, Through(camera, t.TransformPoint({1, 0, 0})) - o, Through(camera, t.TransformPoint({0, 1, 0})) - o};
    }

    void DrawRenderer(SpriteRenderer& r) {
        Sprite* sprite = r.sprite();
        if (!sprite) return;
        auto texels = SpriteTexels(*sprite, PathOf(r));
        // The negated comparison also rejects a value that is not a number, ahead of the division
        // by it.
        if (!texels || !(sprite->pixelsPerUnit() > 0)) return;
        // Pixels become local units: a 200 by 100 sprite at 100 pixels per unit is 2 by 1. With
        // its pivot at (0.5, 0.5) the quad starts at (-1, -0.5), which puts the pivot on the
        // object's origin.
        Vector2 size = sprite->rect().size() / sprite->pixelsPerUnit();
        Vector2 pivot = sprite->pivot();
        if (r.flipX) {
            // Flipping starts at the far edge and reads backwards, so the picture is mirrored
            // inside an unchanged quad.
            texels->x += texels->width;
            texels->width = -texels->width;
        }
        if (r.flipY) {
            texels->y += texels->height;
            texels->height = -texels->height;
        }
        Affine a = AffineOf(*r.transform(), worldCamera_);
        paint_.Draw(a.QuadOf(-pivot.x * size.x, -pivot.y * size.y, size.x, size.y), *texels,
                    Multiply(r.color, MaterialColor(r.sharedMaterial())));
    }

    void DrawCanvas(Canvas& canvas) {
        Canvas* root = canvas.rootCanvas();
        UiRect* rootRect = root->uiRect();
        Rect area = rootRect ? rootRect->rect() : Rect{};
        // The root's rectangle and scale are tested even for a nested canvas, so a root without
        // area stops both.
        if (!(area.width > 0 && area.height > 0) || !(root->scaleFactor() > 0)) {
            LogError("the canvas \"{}\" has no area ({} x {}); it is not drawn", PathOf(canvas), area.width, area.height);
            return;
        }
        // In other render modes the camera stays null, and Through then takes world positions as
        // pixels.
        camera_ = root->renderMode() == CanvasRenderMode::ScreenCamera ? root->worldCamera() : nullptr;
        DrawTree(canvas.sceneObject(), true);
    }

    // A parent's graphics are drawn before its children's and siblings in their order, so later
    // objects cover earlier ones. An inactive object hides its whole subtree. batchRoot marks the
    // object the walk starts from, whose own sorting canvas must not end it.
    void DrawTree(SceneObject* o, bool batchRoot) {
        if (!o->activeInHierarchy()) return;
        if (!batchRoot)
            for (Canvas* c : o->GetComponents<Canvas>())
                if (c->isActiveAndEnabled() && c->overrideSorting) return;  // drawn as a canvas of its own
        for (auto& component : o->components()) {
            auto* g = dynamic_cast<Graphic*>(component.get());
            if (g && g->isActiveAndEnabled()) DrawGraphic(*g);
        }
        // The loop runs over a copy of the child list, so it does not depend on the original
        // staying unchanged.
        for (Transform* child : std::vector<Transform*>(o->transform()->children())) DrawTree(child->sceneObject(), false);
    }

    void DrawGraphic(Graphic& g) {
        UiRect* r = g.uiRect();
        if (!r) return;
        // The effective colour and the material multiply into one tint, which the branches below
        // pass on. A graphic of some other kind draws nothing.
        Color colour = Multiply(g.EffectiveColor(), MaterialColor(g.material.get()));
        Affine a = AffineOf(*r, camera_);
        Rect rect = r->rect();
        if (auto* image = dynamic_cast<Image*>(&g)) DrawImage(*image, a, rect, colour);
        else if (auto* raw = dynamic_cast<RawImage*>(&g)) DrawRawImage(*raw, a, rect, colour);
        else if (auto* text = dynamic_cast<Text*>(&g))
            DrawText(g, a, rect, text->text(), static_cast<float>(text->fontSize()), text->lineSpacing(), text->alignment,
                     text->supportRichText(), nullptr, colour);
        else if (auto* rich = dynamic_cast<RichText*>(&g))
            DrawText(g, a, rect, rich->text(), rich->fontSize(), rich->lineSpacing(), rich->alignment, rich->richText(),
                     rich->richText() ? rich->spriteAsset.get() : nullptr, colour);
    }

    void DrawImage(Image& image, const Affine& a, Rect rect, Color colour) {
        Sprite* sprite = image.sprite();
        if (!sprite) {
            paint_.Fill(a.QuadOf(rect.x, rect.y, rect.width, rect.height), colour);
            return;
        }
        auto texels = SpriteTexels(*sprite, PathOf(image));
        if (!texels) return;
        Vector4 border = sprite->border();
        // A sliced image whose sprite has no border would have a middle cell alone, so it is drawn
        // as a plain one.
        bool sliced = image.type == ImageType::Sliced && (border.x > 0 || border.y > 0 || border.z > 0 || border.w > 0);
        if (!sliced) {
            if (image.preserveAspect && texels->width > 0 && texels->height > 0 && rect.width > 0 && rect.height > 0) {
                float aspect = static_cast<float>(texels->width) / static_cast<float>(texels->height);
                // The side that is too long shrinks and the picture is centred along it. A square
                // sprite in a 200 by 100 rectangle becomes 100 wide and moves right by 50.
                if (rect.width / rect.height > aspect) {
                    float w = rect.height * aspect;
                    rect.x += (rect.width - w) / 2;
                    rect.width = w;
                } else {
                    float h = rect.width / aspect;
                    rect.y += (rect.height - h) / 2;
                    rect.height = h;
                }
            }
            paint_.Draw(a.QuadOf(rect.x, rect.y, rect.width, rect.height), *texels, colour);
            return;
        }
        // Nine cells: the borders keep their size (in units of 100 pixels per unit), shrunk together when
        // the rectangle is too small for them; the middle stretches.
        float unit = sprite->pixelsPerUnit() > 0 ? 100.0f / sprite->pixelsPerUnit() : 1.0f;
        // The border holds left, bottom, right and top. At 50 pixels per unit the factor is 2, so
        // a border of 10 texels takes 20 local units.
        float bl = border.x * unit, bb = border.y * unit, br = border.z * unit, bt = border.w * unit;
        if (bl + br > rect.width && bl + br > 0) {
            // Two borders of 30 in a width of 40 are scaled by 2/3 to 20 each, which leaves the
            // middle no width. Each axis shrinks on its own.
            float k = rect.width / (bl + br);
            bl *= k;
            br *= k;
        }
        if (bb + bt > rect.height && bb + bt > 0) {
            float k = rect.height / (bb + bt);
            bb *= k;
            bt *= k;
        }
        const float xs[4] = {rect.x, rect.x + bl, rect.xMax() - br, rect.xMax()};
        const float ys[4] = {rect.y, rect.y + bb, rect.yMax() - bt, rect.yMax()};
        // On the texture side the borders stay in texels, without the unit factor or the
        // shrinking, so a shrunk corner still shows its whole picture.
        const int L = static_cast<int>(border.x), B = static_cast<int>(border.y), R = static_cast<int>(border.z),
                  T = static_cast<int>(border.w);
        const int txs[4] = {texels->x, texels->x + L, texels->x + texels->width - R, texels->x + texels->width};
        const int tys[4] = {texels->y, texels->y + B, texels->y + texels->height - T, texels->y + texels->height};
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                // Missing borders and a used-up middle give empty cells. A negative texel size
                // must not get through either, as Draw would read it as mirroring.
                if (xs[i + 1] <= xs[i] || ys[j + 1] <= ys[j] || txs[i + 1] <= txs[i] || tys[j + 1] <= tys[j]) continue;
                Texels cell{texels->texture, txs[i], tys[j], txs[i + 1] - txs[i], tys[j + 1] - tys[j]};
                paint_.Draw(a.QuadOf(xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]), cell, colour);
            }
    }

    void DrawRawImage(RawImage& raw, const Affine& a, Rect rect, Color colour) {
        Texture* t = raw.texture.get();
        if (!t) {
            paint_.Fill(a.QuadOf(rect.x, rect.y, rect.width, rect.height), colour);
            return;
        }
        if (auto problem = TextureProblem(t)) {
            LogError("{}: the raw image cannot be drawn: {}", PathOf(raw), *problem);
            return;
        }
        Rect uv = raw.uvRect;
        // The uvRect is in fractions of the texture: x 0.25 and width 0.5 of 256 texels give 64
        // and 128. A negative width or height mirrors the picture.
        Texels texels{t, static_cast<int>(std::lround(uv.x * static_cast<float>(t->width()))),
                      static_cast<int>(std::lround(uv.y * static_cast<float>(t->height()))),
                      static_cast<int>(std::lround(uv.width * static_cast<float>(t->width()))),
                      static_cast<int>(std::lround(uv.height * static_cast<float>(t->height())))};
        int x0 = std::min(texels.x, texels.x + texels.width), x1 = std::max(texels.x, texels.x + texels.width);
        int y0 = std::min(texels.y, texels.y + texels.height), y1 = std::max(texels.y, texels.y + texels.height);
        // The edges were put in order first, so mirrored rectangles pass the same test. Anything
        // beyond the texture is refused instead of repeated, as is a rectangle that rounds to no
        // texels.
        if (x0 < 0 || y0 < 0 || x1 > t->width() || y1 > t->height() || x0 == x1 || y0 == y1) {
            LogError("{}: the raw image's uvRect ({}, {}, {} x {}) lies outside its texture", PathOf(raw), uv.x, uv.y,
                     uv.width, uv.height);
            return;
        }
        paint_.Draw(a.QuadOf(rect.x, rect.y, rect.width, rect.height), texels, colour);
    }

    // One character or one inline sprite on a line, with its advance in screen pixels. An inline
    // sprite that was not found keeps a null sprite and leaves a gap.
    struct Piece {
        char32_t codepoint = 0;
        Sprite* sprite = nullptr;
        bool inlineSprite = false;
        int advance = 0;
    };

    // Splits the text into lines of pieces, measures them, then places them by the alignment.
    // Lines break at newlines alone: long ones are not wrapped and may reach past the rectangle.
    void DrawText(Graphic& g, const Affine& a, Rect rect, std::string_view text, float fontSize, float lineSpacing,
                  TextAnchor alignment, bool markup, const SpriteAsset* sprites, Color colour) {
        if (text.empty()) return;
        std::string error;
        FontFace* font = FontFace::Default(error);
        if (!font) {
            // Reported once per painting run, rather than for each text in it.
            if (!fontReported_) LogError("texts are not drawn: {}", error);
            fontReported_ = true;
            return;
        }
        // Texts are drawn upright: the rectangle's screen box, at the vertical scale of its plane.
        Vector2 corners[4] = {a.At(rect.x, rect.y), a.At(rect.x, rect.yMax()), a.At(rect.xMax(), rect.yMax()),
                              a.At(rect.xMax(), rect.y)};
        // The box around the four corners stands in for the rectangle, so a rotated text is
        // aligned within its screen bounds.
        float left = corners[0].x, right = corners[0].x, bottom = corners[0].y, top = corners[0].y;
        for (Vector2 c : corners) {
            left = std::min(left, c.x);
            right = std::max(right, c.x);
            bottom = std::min(bottom, c.y);
            top = std::max(top, c.y);
        }
        // The length of ey is the number of screen pixels per local unit of height: font size 20
        // at a scale of 1.5 is rasterised at 30 pixels.
        float scale = std::sqrt(a.ey.x * a.ey.x + a.ey.y * a.ey.y);
        int pixelSize = static_cast<int>(std::lround(fontSize * scale));
        if (pixelSize <= 0) return;

        // There is one line from the start and each newline adds another, so a newline at the end
        // counts towards the height.
        std::vector<std::vector<Piece>> lines(1);
        for (size_t i = 0; i < text.size();) {
            // A length of 0 means that no tag starts here and the character is drawn as it stands.
            // Other tags are left out of the picture without further effect.
            if (size_t tag = markup ? MarkupTagLength(text, i) : 0) {
                std::string_view t = text.substr(i, tag);
                if (sprites && t.starts_with("<sprite")) {
                    Sprite* s = InlineSprite(t, sprites);
                    if (!s) LogError("{}: no inline sprite for {}", PathOf(g), t);
                    lines.back().push_back({0, s, true, pixelSize});
                }
                i += tag;
                continue;
            }
            if (text[i] == '\n') {
                lines.emplace_back();
                ++i;
                continue;
            }
            // A sequence cut off by the end of the text is limited to the bytes that remain.
            size_t n = std::min(utf8::SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
            utf8::ForEach(text.substr(i, n), [&](char32_t cp, std::string_view) {
                lines.back().push_back({cp, nullptr, false, font->GetGlyph(cp, pixelSize).advance});
            });
            i += n;
        }

        const float lineHeight = static_cast<float>(pixelSize) * lineSpacing;
        const float total = lineHeight * static_cast<float>(lines.size());
        // The alignment counts across and then down in rows of three, so 4 is column 1 and row 1,
        // the centre.
        const int column = static_cast<int>(alignment) % 3, row = static_cast<int>(alignment) / 3;
        // With top 100, bottom 0 and a total of 40, a middle row starts at 70. A total of 140
        // starts at 120 and overflows by 20 at both ends.
        float lineTop = row == 0 ? top : row == 1 ? top - (top - bottom - total) / 2 : bottom + total;
        const int ascent = static_cast<int>(std::lround(static_cast<float>(pixelSize) * font->ascentFraction()));
        for (const auto& line : lines) {
            int width = 0;
            for (const Piece& r : line) width += r.advance;
            float x = column == 0 ? left : column == 1 ? left + (right - left - static_cast<float>(width)) / 2
                                                      : right - static_cast<float>(width);
            int pen = static_cast<int>(std::lround(x));
            // The running lineTop stays fractional and is rounded per line, so errors do not add
            // up: with a line height of 22.5, tops of 100, 77.5 and 55 become 100, 78 and 55.
            int lineTopPx = static_cast<int>(std::lround(lineTop));
            int baseline = lineTopPx - ascent;
            for (const Piece& r : line) {
                if (r.inlineSprite) {
                    // The sprite fills a square of the font's pixel size below the line's top. It
                    // takes the text's alpha but keeps its own colours.
                    if (r.sprite)
                        if (auto texels = SpriteTexels(*r.sprite, PathOf(g)))
                            paint_.Draw(Quad{static_cast<double>(pen), static_cast<double>(lineTopPx - pixelSize),
                                             static_cast<double>(pixelSize), 0, 0, static_cast<double>(pixelSize)},
                                        *texels, Color{1, 1, 1, colour.a});
                } else {
                    // The glyph is fetched at the size it was measured with, so drawing and line
                    // width agree. Its left and top shift the bitmap from the pen and the
                    // baseline.
                    const Glyph& glyph = font->GetGlyph(r.codepoint, pixelSize);
                    paint_.Coverage(pen + glyph.left, baseline + glyph.top, glyph, colour);
                }
                // The pen also moves past a sprite that could not be drawn, as the measured width
                // included it.
                pen += r.advance;
            }
            lineTop -= lineHeight;
        }
    }

    Painter paint_;
    // Sprite renderers are drawn through this camera; canvases use camera_, which DrawCanvas sets
    // anew for each of them.
    Camera* worldCamera_ = nullptr;
    Camera* camera_ = nullptr;
    bool fontReported_ = false;
};

}  // namespace

void Rasterise(Framebuffer& framebuffer) { Scene2D(framebuffer).Run(); }

// Hands the framebuffer class a pointer to Rasterise, which ties this painter to it.
void InstallRasteriser() { Framebuffer::SetPainter(&Rasterise); }

}  // namespace engine::ui

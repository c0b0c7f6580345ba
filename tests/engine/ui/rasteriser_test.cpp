// The off-screen picture: canvases, images, texts, groups and sprite renderers drawn into the screen's
// framebuffer, read back through textures, written as PNG.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "engine/media/framebuffer.h"
#include "engine/media/renderer.h"
#include "engine/ui/font_face.h"
#include "engine/ui/raw_image.h"
#include "engine/ui/register_types.h"
#include "engine/ui/text.h"
#include "tests/support/ui_fixture.h"

using namespace engine;
using namespace engine::ui;

namespace {

// Channels are plain ints so that blending sums and differences cannot wrap as bytes would.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Lets gtest failure messages show the channels instead of raw bytes.
std::ostream& operator<<(std::ostream& os, Rgb c) { return os << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// lround rounds halves away from zero, so 0.5 becomes 128 and not 127.
int Byte(float v) { return static_cast<int>(std::lround(v * 255)); }
// A channel over another, as 8-bit blending gives it.
int Over(int src, int dst, float alpha) {
    // Alpha is rounded to 8 bits before it is used, and adding 127 rounds the quotient to the
    // nearest value. For 255 over 0 at alpha 0.5: (255 * 128 + 127) / 255 = 128.
    int a = Byte(alpha);
    return (src * a + dst * (255 - a) + 127) / 255;
}
// Multiplies a texel by a colour channel with the same rounding as Over: 200 at 0.5 gives (200 *
// 128 + 127) / 255 = 100.
int Tint(int texel, float tint) { return (texel * Byte(tint) + 127) / 255; }

// The picture a test expects, on a black screen.
class Picture {
public:
    Picture(int w, int h) : w_(w), px_(static_cast<size_t>(w * h), Rgb{0, 0, 0}) {}
    // Rows are stored one after the other from y 0, the bottom of the screen. There is no range
    // check, so callers must stay inside the size given to the constructor.
    Rgb& At(int x, int y) { return px_[static_cast<size_t>(y * w_ + x)]; }
    void Put(int x, int y, int w, int h, Color c) {
        // Blends over what the picture already holds, so calls must be made from the lowest layer
        // to the topmost.
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) {
                Rgb& p = At(i, j);
                // The new value is built completely before it is assigned, so all three channels
                // blend with the old pixel.
                p = {Over(Byte(c.r), p.r, c.a), Over(Byte(c.g), p.g, c.a), Over(Byte(c.b), p.b, c.a)};
            }
    }

private:
    int w_;
    std::vector<Rgb> px_;
};

class RasteriserTest : public testsupport::UiFixture {
protected:
    // Runs before the body of every test in this class, so the types are registered before a test
    // creates objects.
    RasteriserTest() { RegisterTypes(); }

    Image* Flat(const char* name, Rect area, Color c, Transform* parent = nullptr) {
        // Relies on MakeRect adding an Image by default; without a sprite the image shows as a
        // plain rectangle of its colour.
        auto* image = MakeRect(name, area, parent)->sceneObject()->GetComponent<Image>();
        image->color = c;
        return image;
    }

    // The screen read through a texture, as captures read it.
    std::unique_ptr<Texture> ReadScreen() {
        // Takes the screen size at the time of the call, so a test may resize the screen first and
        // still get the whole picture.
        auto t = std::make_unique<Texture>(engine->application().screenWidth(), engine->application().screenHeight());
        t->ReadPixels(Rect{0, 0, static_cast<float>(t->width()), static_cast<float>(t->height())}, 0, 0);
        t->Apply();
        return t;
    }

    static Rgb PixelOf(const Texture& t, int x, int y) {
        // Steps by the texture's own pixel size, so it serves both 3-byte and 4-byte formats;
        // alpha is left out. The coordinates must lie inside the texture.
        const uint8_t* p = t.pixels().data() + (static_cast<size_t>(y) * static_cast<size_t>(t.width()) + static_cast<size_t>(x)) *
                                                   static_cast<size_t>(t.bytesPerPixel());
        return {p[0], p[1], p[2]};
    }

    // A texture whose texel (x, y) is (40x, 40y, 200), opaque.
    static std::shared_ptr<Texture> Ramp(int w, int h) {
        // Neighbouring texels differ by 40 in a channel, so a read pixel tells which texel it came
        // from. Coordinates up to 6 fit in a byte; 40 * 7 = 280 would wrap.
        auto t = std::make_shared<Texture>(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = t->pixels().data() + static_cast<size_t>((y * w + x) * 4);
                p[0] = static_cast<uint8_t>(40 * x);
                p[1] = static_cast<uint8_t>(40 * y);
                p[2] = 200;
                p[3] = 255;
            }
        return t;
    }

    Canvas* RootCanvas(const char* name, int order) {
        // Created without a parent, so it is a canvas of its own beside the fixture's and sorts
        // against it by order.
        auto* c = SceneObject::Create(name, nullptr, std::make_unique<UiRect>())->AddComponent<Canvas>();
        c->sortingOrder = order;
        return c;
    }

    // The lit pixels of a text drawn on black inside area: their bounding box, after checking that each is
    // a shade of the colour (and, with outsideBlack, that nothing outside the area is lit).
    struct Lit {
        // The box starts inside out, so the first lit pixel sets all four sides. With count at 0
        // the sides mean nothing; check the count before using them.
        int count = 0, full = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    };
    // Returns at the first pixel that breaks a rule, after recording a failure, so the counts and
    // the box are then partial. The colour must have at least one channel above 0, since its
    // largest channel is a divisor.
    Lit LitPixels(const Texture& t, Rect area, Rgb colour, bool outsideBlack) {
        Lit lit;
        for (int y = 0; y < t.height(); ++y)
            for (int x = 0; x < t.width(); ++x) {
                Rgb p = PixelOf(t, x, y);
                bool inside = x >= area.x && x < area.xMax() && y >= area.y && y < area.yMax();
                if (!inside) {
                    if (outsideBlack && p != Rgb{0, 0, 0}) {
                        ADD_FAILURE() << "lit pixel " << p << " outside the text at " << x << ", " << y;
                        return lit;
                    }
                    continue;
                }
                if (p == Rgb{0, 0, 0}) continue;
                // Coverage scales the colour: every channel is the colour's times the same fraction.
                int v = std::max({p.r, p.g, p.b});
                int peak = std::max({colour.r, colour.g, colour.b});
                // The brightest channel gives the coverage, and half the divisor rounds the
                // result. For the colour (255, 255, 0) and a pixel (128, 128, 0), v is 128 and the
                // wanted shade is (128, 128, 0).
                Rgb want{(colour.r * v + peak / 2) / peak, (colour.g * v + peak / 2) / peak, (colour.b * v + peak / 2) / peak};
                // The three differences together may reach 3, which leaves room for rounding in
                // the blending.
                if (std::abs(p.r - want.r) + std::abs(p.g - want.g) + std::abs(p.b - want.b) > 3) {
                    ADD_FAILURE() << "pixel " << p << " at " << x << ", " << y << " is no shade of " << colour;
                    return lit;
                }
                ++lit.count;
                // Pixels in the exact colour are fully covered ones, as opposed to softened glyph
                // edges.
                if (p == colour) ++lit.full;
                lit.x0 = std::min(lit.x0, x);
                lit.y0 = std::min(lit.y0, y);
                lit.x1 = std::max(lit.x1, x);
                lit.y1 = std::max(lit.y1, y);
            }
        return lit;
    }
};

}  // namespace

TEST_F(RasteriserTest, CanvasesImagesGroupsAndTextMakeTheExpectedPicture) {
    // The fixture's canvas sorts above a second canvas made after it.
    canvas->sortingOrder = 10;
    Canvas* below = RootCanvas("Below", 5);
    // Overlaps both Red and Blue, so the picture would differ if the canvas made later were drawn
    // on top.
    Flat("Green", {250, 120, 100, 100}, {0, 1, 0, 1}, below->transform());

    Flat("Red", {100, 100, 200, 100}, {1, 0, 0, 1});
    Flat("Blue", {150, 150, 200, 100}, {0, 0, 1, 1});
    UiRect* faded = MakeRect("Faded", {0, 0, 800, 600}, nullptr, false);
    // The group's alpha multiplies into its children: the opaque Yellow below is expected at alpha
    // 0.5.
    faded->sceneObject()->AddComponent<CanvasGroup>()->alpha = 0.5f;
    Flat("Yellow", {120, 110, 40, 30}, {1, 1, 0, 1}, faded);

    auto ramp = Ramp(4, 4);
    // Cuts the inner 2 x 2 texels out of the ramp, those at 1 and 2 on each axis, so the result
    // shows whether the sprite's rectangle is respected.
    std::shared_ptr<Sprite> sprite(Sprite::Create(ramp, Rect{1, 1, 2, 2}));
    Image* icon = Flat("Icon", {400, 300, 20, 20}, {1, 1, 0.5f, 1});
    icon->SetSprite(sprite.get());

    UiRect* label = MakeRect("Label", {500, 450, 250, 80}, nullptr, false);
    auto* text = label->sceneObject()->AddComponent<Text>();
    text->SetText("Hello");
    text->SetFontSize(32);
    text->color = {0, 1, 1, 1};
    text->alignment = TextAnchor::MiddleCenter;

    auto screen = ReadScreen();

    // Filled in the order of drawing: the lower canvas first, then the siblings of the upper one.
    Picture want(800, 600);
    want.Put(250, 120, 100, 100, {0, 1, 0, 1});
    want.Put(100, 100, 200, 100, {1, 0, 0, 1});
    want.Put(150, 150, 200, 100, {0, 0, 1, 1});
    want.Put(120, 110, 40, 30, {1, 1, 0, 0.5f});
    // Each of the 2 x 2 texels covers 10 x 10 pixels with hard edges. At i = 9 red is 40, at i =
    // 10 it is 80; the blue tint of 0.5 turns 200 into 100.
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 20; ++i)
            want.At(400 + i, 300 + j) = {40 * (1 + i / 10), 40 * (1 + j / 10), Tint(200, 0.5f)};
    int wrong = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            if (x >= 500 && x < 750 && y >= 450 && y < 530) continue;  // the text, below
            // Every wrong pixel is counted, but the first five alone are printed, so a broken
            // picture does not flood the output.
            if (PixelOf(*screen, x, y) != want.At(x, y) && wrong++ < 5)
                ADD_FAILURE() << "at " << x << ", " << y << ": " << PixelOf(*screen, x, y) << " instead of " << want.At(x, y);
        }
    EXPECT_EQ(wrong, 0);

    // Blackness outside the area is not asked for here, because the rest of the screen holds the
    // other shapes.
    Lit lit = LitPixels(*screen, {500, 450, 250, 80}, {0, 255, 255}, false);
    EXPECT_GT(lit.count, 100);
    EXPECT_GT(lit.full, 10) << "glyph stems are drawn in the full colour";
    // The area's centre is 500 + 250 / 2 = 625 across and 450 + 80 / 2 = 490 up. The vertical
    // tolerance is wider because the lit box depends on the letters' shapes.
    EXPECT_NEAR((lit.x0 + lit.x1) / 2.0, 625, 6) << "centred across";
    EXPECT_NEAR((lit.y0 + lit.y1) / 2.0, 490, 12) << "centred up and down";
    EXPECT_TRUE(log->Texts(LogType::Error).empty());
}

TEST_F(RasteriserTest, NothingIsDrawnUntilAReadAsksForIt) {
    Flat("Red", {0, 0, 10, 10}, {1, 0, 0, 1});
    Framebuffer& fb = Framebuffer::Current();
    // Frames pass without a read, and the count of 0 shows that a frame by itself draws nothing.
    Step(5);
    EXPECT_EQ(fb.drawCount(), 0);

    // A read draws the UI as it stands at the read, laid out for the screen of that moment.
    engine->application().SetScreenSize(320, 200);
    // No Step lies between the resize and this read, so the read itself has to lay out and draw
    // for 320 x 200.
    auto t = ReadScreen();
    EXPECT_EQ(fb.drawCount(), 1);
    EXPECT_EQ(fb.width(), 320);
    EXPECT_EQ(fb.height(), 200);
    EXPECT_EQ(PixelOf(*t, 5, 5), (Rgb{255, 0, 0}));
    EXPECT_EQ(PixelOf(*t, 15, 5), (Rgb{0, 0, 0}));
    // Frames after a read do not draw again either; the count stays at the one draw the read asked
    // for.
    Step(5);
    EXPECT_EQ(fb.drawCount(), 1);
}

TEST_F(RasteriserTest, ReadPixelsCopiesOnlyWhatIsOnTheScreenAndInTheTexture) {
    Flat("White", {0, 0, 800, 600}, {1, 1, 1, 1});
    Texture t(50, 50, TextureFormat::RGB24);
    // Filled with 7 so that texels the copy leaves alone can be told from both black and white.
    std::fill(t.pixels().begin(), t.pixels().end(), uint8_t{7});
    // 40 x 20 from the upper-right corner: 20 x 10 of it lies on the screen.
    t.ReadPixels({780, 590, 40, 20}, 5, 5);
    int copied = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) {
            Rgb p = PixelOf(t, x, y);
            // The target starts at (5, 5) and the part on the screen is 20 x 10, so x 5 to 24 and
            // y 5 to 14 change.
            bool inside = x >= 5 && x < 25 && y >= 5 && y < 15;
            const Rgb want = inside ? Rgb{255, 255, 255} : Rgb{7, 7, 7};
            EXPECT_EQ(p, want) << x << ", " << y;
            // Counts the area the loop expects to change, 20 * 10 = 200 texels.
            copied += inside;
        }
    EXPECT_EQ(copied, 200);
    EXPECT_TRUE(log->Contains("ReadPixels: (780, 590, 40 x 20) at (5, 5) reaches outside the screen (800 x 600)"))
        << testing::PrintToString(log->Texts());

    // A source that fits the screen but not the texture is cut at the texture's edge.
    Texture small(10, 10);
    small.ReadPixels({0, 0, 30, 30}, 4, 4);
    // From (4, 4) a 10 x 10 texture has room for 6 x 6 pixels, so (9, 9) is the last one written
    // and (3, 3) keeps its initial black.
    EXPECT_EQ(PixelOf(small, 9, 9), (Rgb{255, 255, 255}));
    EXPECT_EQ(PixelOf(small, 3, 3), (Rgb{0, 0, 0}));
}

TEST_F(RasteriserTest, SlicedImagesKeepTheirBordersAndRawImagesShowTheirUvRect) {
    // 4 x 4 sprite with a one-texel border all round, sliced into 40 x 20 pixels: corners stay 1 px.
    auto ramp = Ramp(4, 4);
    std::shared_ptr<Sprite> sprite(Sprite::Create(ramp, Rect{0, 0, 4, 4}, {0.5f, 0.5f}, 100));
    // At 100 pixels per unit a border texel is one screen pixel, which the sample points below
    // depend on.
    sprite->SetBorder({1, 1, 1, 1});
    Image* panel = Flat("Panel", {100, 100, 40, 20}, {1, 1, 1, 1});
    panel->SetSprite(sprite.get());
    panel->type = ImageType::Sliced;

    UiRect* rawRect = MakeRect("Raw", {300, 300, 20, 20}, nullptr, false);
    auto* raw = rawRect->sceneObject()->AddComponent<RawImage>();
    // The image gets a handle made from a raw pointer; ramp stays in scope until after the read.
    raw->texture = Handle<Texture>(ramp.get());
    raw->uvRect = {0.5f, 0.5f, 0.5f, 0.5f};  // the upper-right 2 x 2 texels

    auto screen = ReadScreen();
    struct Case {
        int x, y;
        Rgb want;
    };
    // The sliced middle spans 38 pixels and two texels, so each texel takes 19: x 101 to 119 shows
    // texel 1 and x 120 to 138 texel 2. Samples at 110 and 130 stay clear of the seam. The raw
    // image shows 2 x 2 texels at 10 pixels each.
    const Case cases[] = {
        {100, 100, {0, 0, 200}},      // lower-left corner texel
        {139, 119, {120, 120, 200}},  // upper-right corner texel
        {101, 101, {40, 40, 200}},    // the middle starts one pixel in
        {138, 118, {80, 80, 200}},    // and ends one pixel before the edge
        {110, 100, {40, 0, 200}},     // bottom edge: the two middle texels stretched over 38 pixels
        {130, 100, {80, 0, 200}},
        {300, 300, {80, 80, 200}},    // raw image: texel (2, 2)
        {319, 319, {120, 120, 200}},  // texel (3, 3)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(PixelOf(*screen, c.x, c.y), c.want);
    }
    // One pixel beyond each of two opposite corners stays black, so slicing does not spill over
    // the rect.
    EXPECT_EQ(PixelOf(*screen, 99, 99), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelOf(*screen, 140, 120), (Rgb{0, 0, 0}));
}

TEST_F(RasteriserTest, TextFollowsItsAlignmentAndDrawsNoTags) {
    struct Case {
        TextAnchor alignment;
        bool left, bottom;  // which edges the lit pixels hug
    };
    // Two opposite corners cover both edges on both axes with two cases.
    const Case cases[] = {{TextAnchor::UpperLeft, true, false}, {TextAnchor::LowerRight, false, true}};
    const Rect area{100, 100, 400, 200};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.alignment));
        UiRect* r = MakeRect("Label", area, nullptr, false);
        auto* text = r->sceneObject()->AddComponent<Text>();
        text->SetText("<b>Mix</b>ed");
        text->SetFontSize(40);
        text->color = {1, 1, 0, 1};
        text->alignment = c.alignment;
        // The label is alone on the screen here, so anything lit outside its area counts as a
        // failure.
        Lit lit = LitPixels(*ReadScreen(), area, {255, 255, 0}, true);
        // Stops the test when hardly anything is lit, since the box compared below would then say
        // nothing.
        ASSERT_GT(lit.count, 100);
        // The allowance for the side edge is 8 pixels and for the top or bottom edge 16, as
        // letters do not fill the full height of their line.
        if (c.left) EXPECT_LT(lit.x0 - area.x, 8);
        else EXPECT_LT(area.xMax() - 1 - lit.x1, 8);
        if (c.bottom) EXPECT_LT(lit.y0 - area.y, 16);
        else EXPECT_LT(area.yMax() - 1 - lit.y1, 16);
        // Five letters wide at most: the tags drew nothing.
        EXPECT_LT(lit.x1 - lit.x0, 5 * 40);
        // Removes the label so that its pixels do not mix with those of the next case.
        engine->DestroyImmediate(r->sceneObject());
    }

    // With markup on, tags take no room and draw nothing: the same pixels as the plain text.
    auto drawn = [&](const char* s) {
        // Builds a label, reads the whole screen and removes the label again, so two calls start
        // from the same empty screen and their bytes can be compared directly.
        UiRect* r = MakeRect("Label", area, nullptr, false);
        auto* text = r->sceneObject()->AddComponent<RichText>();
        text->SetText(s);
        text->color = {1, 1, 1, 1};
        auto t = ReadScreen();
        engine->DestroyImmediate(r->sceneObject());
        return t->pixels();
    };
    // Comparing all bytes covers colour and size too: the tagged text is expected in the label's
    // own white and at its own size.
    EXPECT_EQ(drawn("<color=#ff0000>Ab</color><size=50>c</size>"), drawn("Abc"));
}

TEST_F(RasteriserTest, InlineSpritesAreDrawnInPlace) {
    auto magenta = std::make_shared<Texture>(8, 8);
    // Four bytes per texel: red, blue and alpha are filled and green stays 0, giving an opaque
    // magenta that shares no channel with the green text.
    for (size_t i = 0; i < magenta->pixels().size(); i += 4) {
        magenta->pixels()[i] = 255;
        magenta->pixels()[i + 2] = 255;
        magenta->pixels()[i + 3] = 255;
    }
    SpriteAsset asset;
    std::shared_ptr<Sprite> coin(Sprite::Create(magenta, Rect{0, 0, 8, 8}));
    // The name is what the second markup form looks up; the first form uses the position in the
    // asset's list.
    coin->SetName("coin");
    asset.sprites.Add(coin);

    const Rect area{100, 100, 300, 60};
    UiRect* r = MakeRect("Label", area, nullptr, false);
    auto* text = r->sceneObject()->AddComponent<RichText>();
    text->SetFontSize(40);
    // The text receives a handle to a local object, so the asset has to outlive the reads in the
    // loop.
    text->spriteAsset = Handle<SpriteAsset>(&asset);
    // Green letters and a magenta sprite can be told apart by colour alone. The exact match on
    // magenta below also means that the text's colour does not tint the sprite.
    text->color = {0, 1, 0, 1};
    text->alignment = TextAnchor::MiddleLeft;

    // The sprite is one font size square, after the letter, whichever way it is named.
    for (const char* s : {"W<sprite=0>", "W<sprite name=\"coin\">"}) {
        SCOPED_TRACE(s);
        text->SetText(s);
        auto t = ReadScreen();
        // The magenta box starts inside out, like the one in Lit; x0 at 1 << 30 also marks that no
        // sprite pixel has been seen yet.
        int x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1, count = 0, green = 0;
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x) {
                Rgb p = PixelOf(*t, x, y);
                if (p == Rgb{255, 0, 255}) {
                    ++count;
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                } else if (p.g > 0) {
                    ++green;
                    // Rows are scanned from the bottom, so letter pixels may come before the first
                    // sprite pixel. Until then the bound is the screen width, afterwards the
                    // sprite's left edge.
                    EXPECT_LT(x, x0 == 1 << 30 ? 800 : x0) << "the letter comes before the sprite";
                }
            }
        // At font size 40 the square has 1600 pixels. The exact count also shows that no letter
        // pixel lies on top and that no edge is blended.
        EXPECT_EQ(count, 40 * 40);
        EXPECT_EQ(x1 - x0 + 1, 40);
        EXPECT_EQ(y1 - y0 + 1, 40);
        EXPECT_GE(y0, area.y);
        EXPECT_LT(y1, area.yMax());
        // Room for the letter must lie between the area's left edge and the sprite.
        EXPECT_GT(x0, area.x + 10) << "after the W";
        EXPECT_GT(green, 50);
    }
    EXPECT_TRUE(log->Texts(LogType::Error).empty()) << testing::PrintToString(log->Texts());
}

TEST_F(RasteriserTest, SpriteRenderersAndCameraCanvasesSortByLayerThenOrder) {
    // The list runs from the back to the front, and a layer's place in it outweighs the order
    // inside a layer.
    SortingLayer::SetLayers({"Back", "Default", "Front"});
    // 100 pixels per world unit: a 6-unit-high view of a 600-pixel screen, centred on the origin.
    SceneObject* camObject = SceneObject::Create("Camera");
    camObject->transform()->SetPosition({0, 0, -10});
    auto* cam = camObject->AddComponent<Camera>();
    // This is half the height of the view, so 6 units cover 600 pixels.
    cam->orthographicSize = 3;

    Canvas* world = RootCanvas("World", 5);
    world->SetWorldCamera(cam);
    // The camera stands at z -10, so a distance of 10 puts the canvas at z 0, the same depth as
    // the sprites. Depth cannot decide, which leaves layer and order.
    world->SetPlaneDistance(10);
    world->SetRenderMode(CanvasRenderMode::ScreenCamera);
    Flat("Board", {300, 200, 200, 200}, {1, 1, 1, 1}, world->transform());

    auto white = std::make_shared<Texture>(1, 1);
    std::fill(white->pixels().begin(), white->pixels().end(), uint8_t{255});
    // One pixel per unit makes the single white texel one unit wide, or 100 screen pixels, centred
    // on its object. An object at x -0.5 has its centre at 400 - 50 = 350 and covers 300 to 400.
    std::shared_ptr<Sprite> unit(Sprite::Create(white, Rect{0, 0, 1, 1}, {0.5f, 0.5f}, 1));
    // The image is white, so the renderer's colour is what appears on the screen.
    auto renderer = [&](const char* name, Vector3 at, const char* layer, int order, Color c) {
        SceneObject* o = SceneObject::Create(name);
        o->transform()->SetPosition(at);
        auto* r = o->AddComponent<SpriteRenderer>();
        r->SetSprite(unit.get());
        r->sortingLayerName = layer;
        r->sortingOrder = order;
        r->color = c;
        return r;
    };
    renderer("Front", {-0.5f, 0, 0}, "Front", -100, {0, 0, 1, 1});        // x 300..400
    renderer("Under", {0, 0, 0}, "Default", 4, {1, 0, 0, 1});             // x 350..450, below the board
    renderer("Over", {0.75f, 0, 0}, "Default", 6, {0, 1, 0, 1});          // x 425..525, above the board
    renderer("BackHigh", {0.9f, -1, 0}, "Back", 1000, {1, 1, 0, 1});      // x 440..540, y 150..250
    renderer("DefaultLow", {1.4f, -1, 0}, "Default", -1000, {1, 0, 1, 1});  // x 490..590, y 150..250
    // Unknown layer names sort as Default.
    renderer("Stray", {-2, 2, 0}, "Nowhere", 5, {0, 1, 1, 1});            // x 150..250, y 450..550
    renderer("StrayUnder", {-2.2f, 2, 0}, "Default", 4, {1, 0, 0, 1});     // x 130..230

    auto screen = ReadScreen();
    struct Case {
        const char* what;
        int x, y;
        Rgb want;
    };
    // Points are chosen inside overlaps so that one rule decides each. At (410, 300) Under and the
    // board overlap while Front ends at 400; at (520, 200) the order 1000 in Back loses to -1000
    // in Default. The "alone" points show that the losing renderer is drawn at all.
    const Case cases[] = {
        {"Front layer over everything", 380, 300, {0, 0, 255}},
        {"order 4 under the board's canvas (order 5)", 410, 300, {255, 255, 255}},
        {"order 6 over the board", 440, 300, {0, 255, 0}},
        {"order 6 alone", 510, 300, {0, 255, 0}},
        {"Default layer over Back whatever the order", 520, 200, {255, 0, 255}},
        {"Back layer under the board", 460, 220, {255, 255, 255}},
        {"Back alone", 460, 170, {255, 255, 0}},
        {"Default order 5 over order 4", 200, 500, {0, 255, 255}},
        {"outside", 700, 100, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PixelOf(*screen, c.x, c.y), c.want);
    }
    // The layers are set by a static call and do not belong to the scene, so the list is put back
    // for whatever runs next.
    SortingLayer::SetLayers({"Default"});
}

TEST_F(RasteriserTest, FlippedSpriteRenderersMirrorTheirSprite) {
    // Without a camera, world units are screen pixels: a 2 x 2 sprite at 0.02 pixels per unit is 100 wide.
    auto quad = Ramp(2, 2);
    // The pivot (0, 0) puts the object's position at the sprite's lower-left corner, so the
    // picture covers 100 to 200 and each texel 50 x 50 pixels.
    std::shared_ptr<Sprite> sprite(Sprite::Create(quad, Rect{0, 0, 2, 2}, {0, 0}, 0.02f));
    struct Case {
        bool flipX, flipY;
        Rgb lowerLeft;
    };
    // The colour is that of the texel which ends up at the lower left: flipping x brings texel (1,
    // 0) there, flipping y brings (0, 1), and both bring (1, 1).
    const Case cases[] = {{false, false, {0, 0, 200}}, {true, false, {40, 0, 200}}, {false, true, {0, 40, 200}},
                          {true, true, {40, 40, 200}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flipX << c.flipY);
        SceneObject* o = SceneObject::Create("Quad");
        o->transform()->SetPosition({100, 100, 0});
        auto* r = o->AddComponent<SpriteRenderer>();
        r->SetSprite(sprite.get());
        r->flipX = c.flipX;
        r->flipY = c.flipY;
        auto screen = ReadScreen();
        EXPECT_EQ(PixelOf(*screen, 110, 110), c.lowerLeft);
        // The upper-right pixel must show the diagonally opposite texel, found by swapping 0 and
        // 40. With flipX alone the lower left is (40, 0, 200) and the upper right (0, 40, 200).
        EXPECT_EQ(PixelOf(*screen, 190, 190), (Rgb{40 - c.lowerLeft.r, 40 - c.lowerLeft.g, 200}));
        // Flipping happens in place. Had it mirrored about the pivot, the picture would lie to the
        // left of or below x and y 100.
        EXPECT_EQ(PixelOf(*screen, 99, 110), (Rgb{0, 0, 0}));
        EXPECT_EQ(PixelOf(*screen, 200, 110), (Rgb{0, 0, 0}));
        // The quads share one position, so the old one has to go before the next case is drawn.
        engine->DestroyImmediate(o);
    }
}

TEST_F(RasteriserTest, ARotatedSpriteRendererTurnsItsPicture) {
    // A quarter turn about the lower-left corner at (100, 100): the sprite's x now runs up the screen.
    auto quad = Ramp(2, 2);
    std::shared_ptr<Sprite> sprite(Sprite::Create(quad, Rect{0, 0, 2, 2}, {0, 0}, 0.02f));
    SceneObject* o = SceneObject::Create("Quad");
    o->transform()->SetPosition({100, 100, 0});
    // Positive z turns counter-clockwise: the sprite's x axis points up and its y axis to the
    // left, so the picture covers x 0 to 100 and y 100 to 200.
    o->transform()->SetLocalEulerAngles({0, 0, 90});
    o->AddComponent<SpriteRenderer>()->SetSprite(sprite.get());
    auto screen = ReadScreen();
    struct Case {
        int x, y;
        Rgb want;
    };
    // A sprite point (x, y) lands at (100 - y, 100 + x) on the screen. The point (95, 5), in texel
    // (1, 0), is thus read at (95, 195).
    const Case cases[] = {
        {95, 105, {0, 0, 200}},   // texel (0, 0) stays at the corner
        {95, 195, {40, 0, 200}},  // texel (1, 0) is above it
        {5, 105, {0, 40, 200}},   // texel (0, 1) is to its left
        {105, 150, {0, 0, 0}},    // nothing right of the turned sprite
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(PixelOf(*screen, c.x, c.y), c.want);
    }
}

TEST_F(RasteriserTest, TheCanvasScaleSizesImagesAndTexts) {
    // Both labels come from the same helper, so area and font size are the only differences
    // between the two pictures.
    auto label = [&](Rect area, int size) {
        UiRect* r = MakeRect("Label", area, nullptr, false);
        auto* text = r->sceneObject()->AddComponent<Text>();
        text->SetText("Scale");
        text->SetFontSize(size);
        return r->sceneObject();
    };
    Flat("Red", {10, 10, 10, 10}, {1, 0, 0, 1});
    SceneObject* big = label({100, 100, 400, 100}, 40);
    auto plain = ReadScreen();
    // The big label must go before the second read, or both texts would be on the screen.
    engine->DestroyImmediate(big);

    // At scale 2, half the size in canvas units covers the same pixels.
    canvas->SetScaleFactor(2);
    // The square covered pixels 10 to 20, which is 5 to 10 in canvas units at scale 2: size 5 with
    // its centre at 7.5.
    static_cast<UiRect*>(SceneObject::Find("Red")->transform())->SetAnchoredPosition({7.5f, 7.5f});
    static_cast<UiRect*>(SceneObject::Find("Red")->transform())->SetSizeDelta({5, 5});
    label({50, 50, 200, 50}, 20);
    auto scaled = ReadScreen();
    EXPECT_EQ(PixelOf(*scaled, 10, 10), (Rgb{255, 0, 0}));
    // The last pixel inside and the first one outside fix the square's edge exactly.
    EXPECT_EQ(PixelOf(*scaled, 19, 19), (Rgb{255, 0, 0}));
    EXPECT_EQ(PixelOf(*scaled, 20, 20), (Rgb{0, 0, 0}));
    // The whole screens are compared, so glyph shapes, placement and the red square must all match
    // byte for byte.
    EXPECT_TRUE(scaled->pixels() == plain->pixels()) << "the text is drawn at 40 pixels in both";
}

TEST_F(RasteriserTest, TheScreenWrittenAsPngReadsBackTheSame) {
    Flat("Red", {10, 10, 300, 200}, {1, 0, 0, 1});
    Flat("Glass", {100, 100, 300, 200}, {0.2f, 0.4f, 1, 0.6f});
    std::unique_ptr<Texture> shot = CaptureScreenAsTexture();
    // Format and size are asserted first, so the comparisons after the round trip rest on known
    // dimensions.
    ASSERT_EQ(shot->format(), TextureFormat::RGB24);
    ASSERT_EQ(shot->width(), 800);
    ASSERT_EQ(shot->height(), 600);

    auto file = folders / "data" / "shot.png";
    std::filesystem::create_directories(file.parent_path());
    {
        // The temporary stream is destroyed at the end of its statement, which flushes and closes
        // the file before it is opened for reading.
        auto png = shot->EncodeToPNG();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Texture back;
    std::string why;
    ASSERT_TRUE(back.LoadImage(bytes, &why)) << why;
    ASSERT_EQ(back.width(), 800);
    ASSERT_EQ(back.height(), 600);
    const auto& fb = Framebuffer::Current().pixels();
    // Equal byte counts also mean equal bytes per pixel, which the comparison of the raw bytes
    // needs.
    ASSERT_EQ(back.pixels().size(), fb.size());
    EXPECT_TRUE(back.pixels() == fb) << "the PNG holds the framebuffer, bottom row last in the file";
    EXPECT_EQ(PixelOf(back, 50, 50), (Rgb{255, 0, 0}));
    // Glass over Red at alpha 0.6, which is 153 in 8 bits: red is (51 * 153 + 255 * 102 + 127) /
    // 255 = 133, green 61 and blue 153. The point (200, 150) lies inside both rectangles.
    const Rgb glass{Over(51, 255, 0.6f), Over(102, 0, 0.6f), Over(255, 0, 0.6f)};
    EXPECT_EQ(PixelOf(back, 200, 150), glass);
}

TEST_F(RasteriserTest, WhatCannotBeDrawnIsAnErrorAndTheRestIsDrawn) {
    auto ramp = Ramp(4, 4);
    auto empty = std::make_shared<Texture>(0, 0);
    auto undecoded = std::make_shared<Texture>(4, 4);
    // Keeps the size of 4 x 4 but holds no bytes, unlike the 0 x 0 texture above; the two lead to
    // different messages.
    undecoded->pixels().clear();
    struct Case {
        const char* what;
        // Receives the case's root, so what is built under it is removed together with it after
        // the read.
        std::function<void(Transform* under)> build;
        const char* error;
    };
    // Owns the sprites of the cases, because an image does not keep its sprite alive and the
    // drawing happens after the builder has returned.
    std::vector<std::shared_ptr<Sprite>> keep;
    auto spriteImage = [&](std::shared_ptr<Texture> t, Rect rect) {
        // Returns the builder instead of running it. Texture and rectangle are copied into it,
        // since the parameters are gone by the time the loop calls it.
        return [&keep, t, rect, this](Transform* under) {
            keep.emplace_back(Sprite::Create(t, rect));
            // The name appears in the error text, which the expected strings quote.
            keep.back()->SetName("broken");
            Flat("Broken", {0, 0, 50, 50}, {1, 1, 1, 1}, under)->SetSprite(keep.back().get());
        };
    };
    const Case cases[] = {
        {"sprite rectangle outside its texture", spriteImage(ramp, {2, 2, 4, 4}),
         "the sprite \"broken\" has the rectangle (2, 2, 4 x 4), outside its 4 x 4 texture"},
        {"texture without pixels", spriteImage(empty, {0, 0, 1, 1}), "the sprite \"broken\" cannot be drawn: its texture has no pixels"},
        {"texture never decoded", spriteImage(undecoded, {0, 0, 4, 4}), "its texture holds no decoded picture"},
        {"canvas without area",
         [&](Transform*) {
             auto* cam = SceneObject::Create("Camera")->AddComponent<Camera>();
             cam->rect = {0, 0, 0, 0};
             // This canvas is a root of its own and not under the case's object, so it and the
             // camera are removed by name at the end of the loop.
             Canvas* flat = RootCanvas("Flat", 50);
             flat->SetWorldCamera(cam);
             flat->SetRenderMode(CanvasRenderMode::ScreenCamera);
         },
         "the canvas \"Flat\" has no area (0 x 0); it is not drawn"},
        {"missing font",
         [&](Transform* under) {
             FontFace::SetFontFile("/nonexistent/font.ttf");
             UiRect* r = MakeRect("Label", {0, 0, 100, 40}, under, false);
             r->sceneObject()->AddComponent<Text>()->SetText("lost");
         },
         "texts are not drawn: cannot load the font /nonexistent/font.ttf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with an empty log, so the count of errors belongs to that case alone.
        log->Clear();
        UiRect* root = MakeRect("Case", {0, 0, 800, 600}, nullptr, false);
        c.build(root);
        // Added after the broken part, so a drawing pass that stopped at the error would leave
        // this square out.
        Flat("Good", {600, 400, 10, 10}, {0, 1, 0, 1}, root);
        auto screen = ReadScreen();
        EXPECT_EQ(PixelOf(*screen, 605, 405), (Rgb{0, 255, 0})) << "the rest is drawn";
        auto errors = log->Texts(LogType::Error);
        // Exactly one error: the problem is reported, and reported once for the picture.
        ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
        // A substring is enough, as the expected text may be just a part of the full message.
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        engine->DestroyImmediate(root->sceneObject());
        // The lookups give null in the cases that created neither object, hence the check before
        // destroying.
        for (auto* o : {SceneObject::Find("Flat"), SceneObject::Find("Camera")})
            if (o) engine->DestroyImmediate(o);
        // The font file is set by a static call, so it would outlast the case that changed it.
        FontFace::SetFontFile({});
    }
}

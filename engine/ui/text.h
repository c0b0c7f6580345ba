#pragma once
// Text components. Text is the UI's plain text label (optional simple markup: b, i, size, color); RichText
// is the rich-text package's label, whose text keeps its markup, inline sprite tags included, as set.
// They are separate kinds: code that walks the texts of a view treats the two apart.
//
// The layout's preferred size comes from a fixed metric, not from the drawn glyphs: each line is as high as the font size
// times the line spacing, and each character advances half the font size (a full one for wide East Asian
// characters and for an inline sprite). Markup tags take no room. Text does not wrap. Every text is drawn
// with the one font of the screen's picture, whatever its font field says. Main thread only.

#include <string>
#include <string_view>
#include <vector>

#include "engine/ui/graphic.h"
#include "engine/ui/layout.h"

namespace engine::ui {

enum class TextAnchor { UpperLeft, UpperCenter, UpperRight, MiddleLeft, MiddleCenter, MiddleRight, LowerLeft, LowerCenter, LowerRight };

// The size the metric gives a text. With markup, tags are skipped; with sprites, a sprite tag counts as one
// wide character.
Vector2 MeasureText(std::string_view text, float fontSize, float lineSpacing, bool markup, bool sprites);
// The length of the markup tag that starts at text[at], or 0 when none starts there.
size_t MarkupTagLength(std::string_view text, size_t at);

class Text : public Graphic, public LayoutSource {
    ENGINE_TYPE(Text, Graphic)
public:
    const std::string& text() const { return text_; }
    void SetText(std::string text);
    int fontSize() const { return fontSize_; }
    void SetFontSize(int size);
    float lineSpacing() const { return lineSpacing_; }
    void SetLineSpacing(float spacing);
    bool supportRichText() const { return supportRichText_; }
    void SetSupportRichText(bool on);
    std::string font = "Arial";
    TextAnchor alignment = TextAnchor::UpperLeft;

    float preferredWidth() const override;
    float preferredHeight() const override;

private:
    std::string text_;
    int fontSize_ = 14;
    float lineSpacing_ = 1;
    bool supportRichText_ = true;
};

class RichText : public Graphic, public LayoutSource {
    ENGINE_TYPE(RichText, Graphic)
public:
    const std::string& text() const { return text_; }
    void SetText(std::string text);
    float fontSize() const { return fontSize_; }
    void SetFontSize(float size);
    float lineSpacing() const { return lineSpacing_; }
    void SetLineSpacing(float spacing);
    bool richText() const { return richText_; }
    void SetRichText(bool on);
    TextAnchor alignment = TextAnchor::UpperLeft;
    // The inline sprites' asset.
    Handle<SpriteAsset> spriteAsset;

    // The inline sprite tags of the text, in order, as written ("<sprite=3>", "<sprite name=\"coin\">").
    std::vector<std::string> SpriteTags() const;

    float preferredWidth() const override;
    float preferredHeight() const override;

private:
    std::string text_;
    float fontSize_ = 36;
    float lineSpacing_ = 1;
    bool richText_ = true;
};

}  // namespace engine::ui

/*
 * Sizes UI text for the layout from its characters alone and registers both label types. A setter
 * that changes a value marks the layout dirty; the preferred width and height keep no cached size
 * and run MeasureText over the whole string on each call. MeasureText and SpriteTags share one tag
 * scanner, so they agree on where a tag starts and ends. The two labels measure alike except for
 * sprite tags.
 */
#include "engine/ui/text.h"

#include <algorithm>
#include <cctype>

#include "engine/ui/utf8.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(Text, "Text", [](TypeBuilder<Text>& t) {
    // Values that affect the measured size go through their setters, so a write from here also
    // marks the layout dirty. Font and alignment are bare fields, since the metric ignores them.
    t.Property<std::string>("text", &Text::text, &Text::SetText);
    t.Property<int32_t>("fontSize", &Text::fontSize, &Text::SetFontSize);
    t.Property<float>("lineSpacing", &Text::lineSpacing, &Text::SetLineSpacing);
    t.Property<bool>("supportRichText", &Text::supportRichText, &Text::SetSupportRichText);
    t.Field("font", &Text::font).Field("alignment", &Text::alignment);
    t.Property<float>("preferredWidth", &Text::preferredWidth);
    t.Property<float>("preferredHeight", &Text::preferredHeight);
})

ENGINE_DEFINE_TYPE(RichText, "RichText", [](TypeBuilder<RichText>& t) {
    t.Property<std::string>("text", &RichText::text, &RichText::SetText);
    t.Property<float>("fontSize", &RichText::fontSize, &RichText::SetFontSize);
    t.Property<float>("lineSpacing", &RichText::lineSpacing, &RichText::SetLineSpacing);
    t.Property<bool>("richText", &RichText::richText, &RichText::SetRichText);
    t.Field("alignment", &RichText::alignment).Field("spriteAsset", &RichText::spriteAsset);
    t.Property<float>("preferredWidth", &RichText::preferredWidth);
    t.Property<float>("preferredHeight", &RichText::preferredHeight);
})

namespace {

// A tag is "<" then a letter, "/" or "#", up to the next ">" with no "<" between.
size_t TagLength(std::string_view s, size_t at) {
    // Needs at to lie inside s; MarkupTagLength checks that for outside callers. In "a < b" the
    // space after the bracket gives 0, so the bracket is measured as text.
    if (s[at] != '<' || at + 1 >= s.size()) return 0;
    char c = s[at + 1];
    if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '/' || c == '#')) return 0;
    for (size_t i = at + 1; i < s.size(); ++i) {
        // A second bracket means the first was plain text. In "<b<i>" index 0 gives 0 and index 2
        // gives 3.
        if (s[i] == '<') return 0;
        if (s[i] == '>') return i - at + 1;
    }
    return 0;
}

bool IsSpriteTag(std::string_view tag) { return tag.rfind("<sprite", 0) == 0; }

bool IsWide(char32_t cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
           (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

}  // namespace

size_t MarkupTagLength(std::string_view text, size_t at) { return at < text.size() ? TagLength(text, at) : 0; }

// At size 14 and spacing 1, "Hi" and "you" on two lines measure 14 and 21, so the result is 21
// wide and 28 high.
Vector2 MeasureText(std::string_view text, float fontSize, float lineSpacing, bool markup, bool sprites) {
    // Empty text takes no height, while text made only of tags still counts as one line.
    if (text.empty()) return {};
    float widest = 0, line = 0;
    int lines = 1;
    for (size_t i = 0; i < text.size();) {
        if (size_t tag = markup ? TagLength(text, i) : 0) {
            if (sprites && IsSpriteTag(text.substr(i, tag))) line += fontSize;
            i += tag;
            continue;
        }
        if (text[i] == '\n') {
            // The last line has no break after it, so the maximum is taken again after the loop. A
            // trailing break adds an empty line to the height.
            widest = std::max(widest, line);
            line = 0;
            ++lines;
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text is shortened to the bytes left, so i stops
        // exactly at the end.
        size_t n = std::min(utf8::SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
        utf8::ForEach(text.substr(i, n), [&](char32_t cp, std::string_view) { line += IsWide(cp) ? fontSize : fontSize / 2; });
        i += n;
    }
    widest = std::max(widest, line);
    return {widest, static_cast<float>(lines) * fontSize * lineSpacing};
}

// Text ------------------------------------------------------------------------------------------------

void Text::SetText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    SetLayoutDirty();
}

void Text::SetFontSize(int size) {
    if (size == fontSize_) return;
    fontSize_ = size;
    SetLayoutDirty();
}

void Text::SetLineSpacing(float spacing) {
    if (spacing == lineSpacing_) return;
    lineSpacing_ = spacing;
    SetLayoutDirty();
}

void Text::SetSupportRichText(bool on) {
    if (on == supportRichText_) return;
    supportRichText_ = on;
    SetLayoutDirty();
}

float Text::preferredWidth() const {
    // With sprites false, a sprite tag takes no width, like other markup.
    return MeasureText(text_, static_cast<float>(fontSize_), lineSpacing_, supportRichText_, false).x;
}

float Text::preferredHeight() const {
    return MeasureText(text_, static_cast<float>(fontSize_), lineSpacing_, supportRichText_, false).y;
}

// RichText --------------------------------------------------------------------------------------------

void RichText::SetText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    SetLayoutDirty();
}

void RichText::SetFontSize(float size) {
    if (size == fontSize_) return;
    fontSize_ = size;
    SetLayoutDirty();
}

void RichText::SetLineSpacing(float spacing) {
    if (spacing == lineSpacing_) return;
    lineSpacing_ = spacing;
    SetLayoutDirty();
}

void RichText::SetRichText(bool on) {
    if (on == richText_) return;
    richText_ = on;
    SetLayoutDirty();
}

// Lists the tags even while richText is off, unlike the measuring.
std::vector<std::string> RichText::SpriteTags() const {
    std::vector<std::string> tags;
    for (size_t i = 0; i < text_.size(); ++i)
        if (size_t n = TagLength(text_, i)) {
            std::string_view tag = std::string_view(text_).substr(i, n);
            if (IsSpriteTag(tag)) tags.emplace_back(tag);
            // The loop's own step adds the last one, so scanning goes on right after the tag.
            i += n - 1;
        }
    return tags;
}

// One flag drives both markup and sprites. At size 36, "<sprite=3>" is 36 wide with it on, and 10
// characters of 18, or 180, with it off.
float RichText::preferredWidth() const { return MeasureText(text_, fontSize_, lineSpacing_, richText_, richText_).x; }
float RichText::preferredHeight() const { return MeasureText(text_, fontSize_, lineSpacing_, richText_, richText_).y; }

}  // namespace engine::ui

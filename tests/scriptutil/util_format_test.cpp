// Amount texts: short forms, separators, sprite digits, the sprite table, and the small text and bit
// helpers, in C++ and as Lua calls them.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "engine/ui/text.h"
#include "scriptutil/util.h"
#include "tests/scriptutil/lua_world.h"
#include "tests/support/ui_fixture.h"

using scriptutil::Util;

namespace {

// One row of the table below: unit and spilt are the second and third arguments of ConvertNum, and
// expected is its exact result.
struct FormatCase {
    const char* number;
    bool unit, spilt;
    const char* expected;
};

// With unit, the suffixes step in at 4, 7, 10, 13 and 16 digits before the point, and whatever
// follows the first decimal is cut off: 999999 has six digits, so K leaves 999 and the next digit
// 9, which gives 999.9K and not 1M. Nothing comes after Q, so a 20-digit number keeps five digits
// in front of the point, 12345.6Q. Separators group from the right, and a text with no digits
// before its point, such as .5, comes out empty.
TEST(UtilFormatTest, ShortFormsAndSeparators) {
    const FormatCase cases[] = {
        // Short forms: the suffix of the length, one digit after the point unless it is 0, no rounding.
        {"999", true, false, "999"},
        {"1000", true, false, "1K"},
        {"1234", true, false, "1.2K"},
        {"1034", true, false, "1K"},
        {"1999", true, false, "1.9K"},
        {"999999", true, false, "999.9K"},
        {"1000000", true, false, "1M"},
        {"1200000000", true, false, "1.2B"},
        {"1200000000000", true, false, "1.2T"},
        {"1200000000000000", true, false, "1.2Q"},
        {"12345678901234567890", true, false, "12345.6Q"},
        {"1234.56", true, false, "1.2K"},
        {"12.5", true, false, "12.5"},
        // Separators: the fraction goes.
        {"1234567.89", false, true, "1,234,567"},
        {"123456", false, true, "123,456"},
        {"123", false, true, "123"},
        {"12", false, true, "12"},
        {"", false, true, ""},
        // Both: the short form alone; neither: unchanged.
        {"1234567", true, true, "1.2M"},
        {"1234567.89", false, false, "1234567.89"},
        // The bounds between suffixes.
        {"999999999", true, false, "999.9M"},
        {"9999999999999", true, false, "9.9T"},
        {"999999999999999", true, false, "999.9T"},
        {"1234", false, true, "1,234"},
        {"1234.", false, true, "1,234"},
        {".5", false, true, ""},
        {"", true, false, ""},
        // A negative amount keeps its sign in front of the formatted magnitude.
        {"-123", false, true, "-123"},
        {"-1234567", false, true, "-1,234,567"},
        {"-123456", true, false, "-123.4K"},
        {"-1000", true, false, "-1K"},
        {"-12.5", true, false, "-12.5"},
        {"-1234567.5", false, false, "-1234567.5"},
        // Characters, not bytes: wide digits count one each.
        {"１２３４", false, true, "１,２３４"},
        {"１２３４", true, false, "１.２K"},
    };
    for (const FormatCase& c : cases) {
        // The same number stands in several rows under different flags, so the trace names the
        // flags that are on.
        SCOPED_TRACE(std::string(c.number) + (c.unit ? " unit" : "") + (c.spilt ? " spilt" : ""));
        EXPECT_EQ(Util::ConvertNum(c.number, c.unit, c.spilt), c.expected);
    }
}

// Characters found in the sprite table become their index: the four in -$5% are 19, 22, 5 and 17.
// One that is not in the table goes into its tag as itself, and a space stays a bare space outside
// the tags. The second argument adds tint=1 to each tag.
TEST(UtilFormatTest, SpriteTags) {
    const struct {
        const char* text;
        bool tint;
        const char* expected;
    } cases[] = {
        {"1.2K", false, "<sprite=1><sprite=11><sprite=2><sprite=12>"},
        {"1.2K", true, "<sprite=1 tint=1><sprite=11 tint=1><sprite=2 tint=1><sprite=12 tint=1>"},
        {"1 2", false, "<sprite=1> <sprite=2>"},
        {"#", false, "<sprite=#>"},
        {"", true, ""},
        {"-$5%", false, "<sprite=19><sprite=22><sprite=5><sprite=17>"},
        {"aZ:", false, "<sprite=30><sprite=81><sprite=82>"},
        // A character outside the basic plane is one tag, never two halves.
        {"\xF0\x9F\x98\x80", false, "<sprite=\xF0\x9F\x98\x80>"},
        {"\xC3\xA9", false, "<sprite=\xC3\xA9>"},
        // A stray byte is a character of its own and is kept.
        {"1\xFF", false, "<sprite=1><sprite=\xFF>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Util::SpriteText(c.text, c.tint), c.expected);
    }
}

// The indices run from 0 to 82 with twelve gaps, so 83 - 12 = 71 entries. K, M, B, T and Q have
// their sprites at 12 to 16, which leaves 57, 66, 68, 72 and 75 unused in the run of the capital
// letters.
TEST(UtilFormatTest, SpriteTableHasItsSeventyOneEntries) {
    const auto& t = Util::convertTmp;
    EXPECT_EQ(t.size(), 71u);
    // Samples from the ends of the runs and the letters next to the gaps, where a table built by
    // plain counting would slip.
    const std::pair<char, int> irregular[] = {
        {'0', 0},  {'9', 9},  {',', 10}, {'.', 11}, {'K', 12}, {'M', 13}, {'B', 14}, {'T', 15},
        {'Q', 16}, {'%', 17}, {'+', 18}, {'-', 19}, {'*', 20}, {'/', 21}, {'$', 22}, {'a', 30},
        {'b', 31}, {'z', 55}, {'A', 56}, {'C', 58}, {'J', 65}, {'L', 67}, {'N', 69}, {'O', 70},
        {'P', 71}, {'R', 73}, {'S', 74}, {'U', 76}, {'Z', 81}, {':', 82},
    };
    for (auto [c, index] : irregular) {
        SCOPED_TRACE(std::string(1, c));
        auto it = t.find(static_cast<char32_t>(c));
        // An ASSERT here, since the next line would dereference the end iterator for a missing
        // character.
        ASSERT_NE(it, t.end());
        EXPECT_EQ(it->second, index);
    }
    // As many distinct indices as entries means that no two characters share one.
    std::set<int> produced;
    for (auto& [c, index] : t) produced.insert(index);
    EXPECT_EQ(produced.size(), 71u) << "every character has a sprite of its own";
    for (int never : {23, 24, 25, 26, 27, 28, 29, 57, 66, 68, 72, 75}) EXPECT_FALSE(produced.count(never)) << never;
    // Having no entry is what sends these two down SpriteText's other paths: # is put into the tag
    // itself, the space gets no tag.
    EXPECT_FALSE(t.count(U'#'));
    EXPECT_FALSE(t.count(U' '));
}

// A character above 0x7F is enough, so é gives true as well. 0x7F itself is still ASCII, and an
// empty text gives false.
TEST(UtilFormatTest, NonAsciiTexts) {
    const std::pair<const char*, bool> cases[] = {
        {"abc", false}, {"abc\xE4\xB8\xAD", true}, {"\xC3\xA9", true}, {"", false}, {"~\x7F", false},
    };
    for (auto [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Util::StringContainsChinese(text), expected);
    }
}

// DisplacementOperation shifts right, keeps the sign and uses only the low five bits of the count:
// 33 & 31 is 1, so 1 becomes 0. In C++ shifting an int by a negative count or by 32 and more is
// undefined, so the mask has to come first.
TEST(UtilFormatTest, BitOperations) {
    EXPECT_EQ(Util::DisplacementOperation(-8, 1), -4);
    EXPECT_EQ(Util::DisplacementOperation(1, 33), 0);
    EXPECT_EQ(Util::DisplacementOperation(INT_MIN, 31), -1);
    EXPECT_EQ(Util::DisplacementOperation(256, -28), 16) << "-28 & 31 is 4";
    EXPECT_EQ(Util::OrOperation(12, 10), 14);
    EXPECT_EQ(Util::AndOperation(12, 10), 8);
    EXPECT_EQ(Util::XOROperation(12, 10), 6);
    EXPECT_EQ(Util::AndOperation(-1, INT_MIN), INT_MIN);
}

// A text without a capital E gives 0 and no error, so 0 can also mean that the text was not in
// exponent form. With an E the text must be one whole decimal number, though spaces around it are
// accepted.
TEST(UtilFormatTest, ExponentTexts) {
    EXPECT_DOUBLE_EQ(Util::ChangeDataToD("1.5E+3"), 1500);
    EXPECT_DOUBLE_EQ(Util::ChangeDataToD("  -2.5E-1 "), -0.25);
    EXPECT_DOUBLE_EQ(Util::ChangeDataToD("1E10"), 1e10);
    EXPECT_EQ(Util::ChangeDataToD("1500"), 0) << "no capital E";
    EXPECT_EQ(Util::ChangeDataToD("1.5e3"), 0) << "no capital E";
    // These hold a capital E and so get as far as the parsing. A missing exponent or mantissa,
    // trailing text, a hexadecimal form and a value too large for a double all end in the same
    // exception type.
    for (const char* bad : {"1E", "E5", "1E5x", "0x1E", "1E999"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Util::ChangeDataToD(bad), std::invalid_argument);
    }
}

class UtilFormatLuaTest : public testsupport::UiFixture {
protected:
    // Only label becomes a Lua global; plain is passed to Util straight from C++.
    UtilFormatLuaTest() {
        label = MakeRect("Amount", {0, 0, 200, 40})->sceneObject()->AddComponent<engine::ui::RichText>();
        plain = MakeRect("Plain", {0, 0, 200, 40})->sceneObject()->AddComponent<engine::ui::Text>();
        lua.env->SetGlobal("label", label);
    }
    scriptutiltest::LuaWorld lua;
    engine::ui::RichText* label = nullptr;
    engine::ui::Text* plain = nullptr;
};

// After the number come unit, spilt, sprites and tint. The first three default to false but tint
// to true: the fourth row leaves it out and gets tint=1, the fifth turns it off.
TEST_F(UtilFormatLuaTest, TrailingArgumentsTakeTheirDefaults) {
    const std::pair<const char*, const char*> calls[] = {
        {"label, '1234567'", "1234567"},
        {"label, '1234567', true", "1.2M"},
        {"label, '1234567', false, true", "1,234,567"},
        {"label, '1234', true, false, true", "<sprite=1 tint=1><sprite=11 tint=1><sprite=2 tint=1><sprite=12 tint=1>"},
        {"label, '1234', true, false, true, false", "<sprite=1><sprite=11><sprite=2><sprite=12>"},
        {"label, '12 5', false, false, true, false", "<sprite=1><sprite=2> <sprite=5>"},
    };
    for (auto [args, expected] : calls) {
        SCOPED_TRACE(args);
        lua.Run(std::string("Util.TMPConvertNum(") + args + ")");
        EXPECT_EQ(label->text(), expected);
    }
    // ErrorOf returns "no error" when the script runs through, so a different text means that the
    // call was refused.
    EXPECT_NE(lua.ErrorOf("Util.TMPConvertNum(nil, '1')"), "no error");
    EXPECT_NE(lua.ErrorOf("Util.TMPConvertNum(label)"), "no error") << "the number is required";
}

// The last argument is true in both calls, and still no sprite tags appear in the plain Text.
TEST_F(UtilFormatLuaTest, PlainLabelsGetTheSameFormsWithoutSprites) {
    Util::TextConvertNum(*plain, "1234567", false, true, true);
    EXPECT_EQ(plain->text(), "1,234,567");
    Util::TextConvertNum(*plain, "-1999", true, false, true);
    EXPECT_EQ(plain->text(), "-1.9K");
}

TEST_F(UtilFormatLuaTest, LuaCallsTheTextAndBitHelpers) {
    EXPECT_EQ(lua.Eval("Util.StringContainsChinese('abc')"), "false");
    // The doubled backslash leaves the escape for Lua to decode, so Util receives the character
    // from a Lua string.
    EXPECT_EQ(lua.Eval("Util.StringContainsChinese('abc\\u{4E2D}')"), "true");
    EXPECT_EQ(lua.Eval("Util.DisplacementOperation(-8, 1)"), "-4");
    EXPECT_EQ(lua.Eval("Util.DisplacementOperation(1, 33)"), "0");
    // 14, 8 and 6 joined. The results have to be Lua integers, because floats would join as
    // 14.08.06.0.
    EXPECT_EQ(lua.Eval("Util.OrOperation(12, 10) .. Util.AndOperation(12, 10) .. Util.XOROperation(12, 10)"), "1486");
    // The power operator yields the float 2147483648, one more than an int holds. It is refused
    // and does not wrap to a negative number.
    EXPECT_NE(lua.ErrorOf("Util.OrOperation(2^31, 1)").find("32-bit"), std::string::npos);
}

}  // namespace

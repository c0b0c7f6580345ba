// Number texts for coin amounts: short forms with suffixes, thousands separators, sprite digits.
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ui/text.h"
#include "scriptutil/util.h"

namespace scriptutil {

namespace {

// Maps characters to sprite indices: digits to 0 to 9, the signs and suffix capitals to 10 to 22,
// small letters to 30 to 55, the other capitals to 56 to 81 and the colon to 82. K is 12, for
// example, while C is 58.
std::map<char32_t, int32_t> MakeConvertTable() {
    std::map<char32_t, int32_t> t;
    for (char32_t c = '0'; c <= '9'; ++c) t[c] = static_cast<int32_t>(c - '0');
    const char32_t low[] = {',', '.', 'K', 'M', 'B', 'T', 'Q', '%', '+', '-', '*', '/', '$'};
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(low)); ++i) t[low[i]] = 10 + i;
    for (char32_t c = 'a'; c <= 'z'; ++c) t[c] = 30 + static_cast<int32_t>(c - 'a');
    // The suffix capitals keep their low indices.
    for (char32_t c = 'A'; c <= 'Z'; ++c) t.emplace(c, 56 + static_cast<int32_t>(c - 'A'));
    t[':'] = 82;
    return t;
}

// One character of a UTF-8 text: its bytes and code point. A byte that starts no well-formed sequence is a
// character of its own (code point U+FFFD), kept as it is.
struct Character {
    std::string_view bytes;
    char32_t code;
};

// Splits a text into characters whose bytes are views into s, so s must outlive the result.
std::vector<Character> Characters(std::string_view s) {
    std::vector<Character> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length; 0 marks a byte that cannot start a sequence, such as a
        // stray continuation byte.
        size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        // Keeps the payload bits of the lead byte. For the bytes C3 A9, n is 2 and the mask 0x1F
        // leaves 3; the loop below then makes (3 << 6) | 0x29 = 0xE9.
        char32_t cp = n <= 1 ? b : static_cast<char32_t>(b & (0xFF >> (n + 1)));
        bool ok = n >= 1 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters either.
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // The bytes C0 AF, for example, decode to 0x2F, which is below the 0x80 a two-byte form
        // must reach.
        if (ok && n > 1 && (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            // Moves on by a single byte, so a good character right after a broken one is still
            // found.
            n = 1;
            cp = 0xFFFD;
        }
        out.push_back({s.substr(i, n), cp});
        i += n;
    }
    return out;
}

std::string Join(const std::vector<Character>& chars, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to && i < chars.size(); ++i) s += chars[i].bytes;
    return s;
}

// Cuts, never rounds: "1999" becomes "1.9K" and "1234567" becomes "1.2M". Up to three integer
// digits the number is returned whole, with any fraction it has.
std::string ShortForm(std::string_view number, const std::vector<Character>& integer) {
    const size_t length = integer.size();
    if (length <= 3) return std::string(number);
    const char* suffix = length >= 16 ? "Q" : length >= 13 ? "T" : length >= 10 ? "B" : length >= 7 ? "M" : "K";
    // Must keep the same steps as the suffix above. From 16 digits on 15 are dropped, so longer
    // numbers just show more digits before the Q.
    const size_t dropped = length >= 16 ? 15 : length >= 13 ? 12 : length >= 10 ? 9 : length >= 7 ? 6 : 3;
    const size_t kept = length - dropped;
    std::string out = Join(integer, 0, kept);
    // At least three digits are dropped, so this index exists. A zero here is left out: "1050"
    // gives "1K".
    const Character& next = integer[kept];
    if (next.bytes != "0") {
        out += '.';
        out += next.bytes;
    }
    return out + suffix;
}

std::string Grouped(const std::vector<Character>& integer) {
    std::string out;
    const size_t length = integer.size();
    for (size_t i = 0; i < length; ++i) {
        // Counts from the right: in "1234567" six digits remain at i = 1 and three at i = 4, which
        // gives "1,234,567".
        if (i > 0 && (length - i) % 3 == 0) out += ',';
        out += integer[i].bytes;
    }
    return out;
}

}  // namespace

const std::map<char32_t, int32_t> Util::convertTmp = MakeConvertTable();

// With neither flag the text comes back unchanged; with both, unit wins over spilt.
std::string Util::ConvertNum(std::string_view number, bool unit, bool spilt) {
    if (!unit && !spilt) return std::string(number);
    // Negative amounts: the magnitude is formatted, the sign stays in front.
    if (!number.empty() && number.front() == '-') {
        // Built by appending: GCC 12 warns -Wrestrict (falsely) on "-" + a temporary string.
        std::string negative(1, '-');
        // Without taking the sign off, it would count as a digit, and "-123" would come out as
        // "-.1K".
        return negative.append(ConvertNum(number.substr(1), unit, spilt));
    }
    // Without a point, find gives npos and substr takes the whole text. Grouped sees only this
    // part, so separated numbers lose their fraction.
    const std::vector<Character> integer = Characters(number.substr(0, number.find('.')));
    return unit ? ShortForm(number, integer) : Grouped(integer);
}

// Writes each character but the space as a sprite tag: "5K" gives "<sprite=5><sprite=12>". A
// character missing from convertTmp goes into the tag as its own bytes.
std::string Util::SpriteText(std::string_view text, bool tint) {
    std::string out;
    // Room for a tag with a two-digit index: 8 + 2 + 1 characters plain, 8 + 2 + 8 with the tint.
    out.reserve(text.size() * (tint ? 18 : 11));
    for (const Character& c : Characters(text)) {
        if (c.code == U' ') {
            out += ' ';
            continue;
        }
        out += "<sprite=";
        auto it = convertTmp.find(c.code);
        if (it != convertTmp.end()) out += std::to_string(it->second);
        else out += c.bytes;
        out += tint ? " tint=1>" : ">";
    }
    return out;
}

void Util::TMPConvertNum(engine::ui::RichText& textObj, const std::string& number, bool unit, bool spilt,
                         bool IsSptite, bool IsTint) {
    std::string text = ConvertNum(number, unit, spilt);
    if (IsSptite) text = SpriteText(text, IsTint);
    textObj.SetText(std::move(text));
}

// The last flag is accepted but has no effect.
void Util::TextConvertNum(engine::ui::Text& textObj, const std::string& number, bool unit, bool spilt, bool) {
    textObj.SetText(ConvertNum(number, unit, spilt));
}

// Reads only texts with a capital E: "1.5E3" gives 1500, while "1500" and "1.5e3" give 0. Once
// there is an E, a text that is no finite number throws.
double Util::ChangeDataToD(const std::string& strData) {
    if (strData.find('E') == std::string::npos) return 0;
    const char* begin = strData.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    // Only white space may follow the number; hexadecimal forms and words are not numbers here.
    bool onlySpace = end != begin;
    for (const char* p = end; onlySpace && *p; ++p) onlySpace = *p == ' ' || (*p >= '\t' && *p <= '\r');
    // strtod also takes hexadecimal, "nan" and "inf"; "0x1E" has an E and would pass as 30 without
    // this check. Overflow, as in "1E999", is caught by isfinite.
    bool plain = strData.find_first_of("xXnNiI") == std::string::npos;
    if (!onlySpace || !plain || !std::isfinite(value))
        throw std::invalid_argument("not a number in exponent notation: \"" + strData + "\"");
    return value;
}

// Tests for a byte outside ASCII, so accented letters and other scripts count as well.
bool Util::StringContainsChinese(std::string_view CString) {
    for (char c : CString)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

}  // namespace scriptutil

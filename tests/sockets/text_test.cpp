#include "sockets/text.h"

#include <string>

#include <gtest/gtest.h>

using Talvern::Net::DecodeUtf8;

namespace {
std::string Decode(const std::string& bytes) {
    return DecodeUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
const std::string R = "\xEF\xBF\xBD";  // U+FFFD
}  // namespace

TEST(DecodeUtf8, KeepsValidTextAndReplacesEachBadSequenceOnce) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // two CJK characters
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // outside the BMP
        {"a\xE4\xBD", "a" + R},                                    // cut at the end of a receive
        {"\xBD\xA0z", R + R + "z"},                                // the rest of it at the start of the next
        {"\xC0\xAF", R + R},                                       // overlong
        {"\xED\xA0\x80", R + R + R},                               // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},                       // beyond U+10FFFF
        {"\xE4\xBDx", R + "x"},                                    // truncated in the middle
        {"\xFF", R},
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
}

#pragma once
// Text as UTF-16 code units, the unit that lengths and hashes of the scripts' strings count: code points
// above U+FFFF are two units (a surrogate pair). Built on the UTF-8 walk, so a malformed byte is one unit
// holding that byte.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/ui/utf8.h"

namespace engine::ui::utf16 {

// Calls f(unit) for each UTF-16 code unit of the UTF-8 text, in order, while f returns true.
template <typename F>
void ForEachUnit(std::string_view s, F&& f) {
    bool going = true;
    utf8::ForEach(s, [&](char32_t cp, std::string_view) {
        if (!going) return;
        if (cp > 0x10FFFF) cp = 0xFFFD;  // a four-byte form beyond Unicode
        if (cp < 0x10000) {
            going = f(static_cast<uint16_t>(cp));
            return;
        }
        cp -= 0x10000;
        going = f(static_cast<uint16_t>(0xD800 + (cp >> 10))) && f(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    });
}

inline size_t Length(std::string_view s) {
    size_t n = 0;
    ForEachUnit(s, [&](uint16_t) { return ++n, true; });
    return n;
}

}  // namespace engine::ui::utf16

/*
 * Hashes a URL with two accumulators, kept in uint32_t because overflow must wrap, which signed
 * arithmetic does not guarantee.
 */
#include "host/url_hash.h"

#include "engine/ui/utf16.h"

namespace host {

int32_t UrlHash(std::string_view url) {
    uint32_t first = 5381, second = 5381;
    bool even = true;
    engine::ui::utf16::ForEachUnit(url, [&](uint16_t unit) {
        if (unit == 0) return false;
        uint32_t& acc = even ? first : second;
        acc = (acc * 33u) ^ unit;
        even = !even;
        return true;
    });
    return static_cast<int32_t>(first + second * 1566083941u);
}

}  // namespace host

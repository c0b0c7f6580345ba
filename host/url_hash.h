#pragma once
// The registry key of a URL among Main's waiters: a hash of the URL's UTF-16 code units, stable across
// runs (the texture cache names its files after it).

#include <cstdint>
#include <string_view>

namespace host {

// Two accumulators start at 5381; units at even positions go into the first, odd ones into the second
// (acc = acc * 33 ^ unit), up to the end or a unit of 0. The key is first + second * 1566083941 (mod 2^32).
int32_t UrlHash(std::string_view url);

}  // namespace host

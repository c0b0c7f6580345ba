#pragma once
// Sizes that callers hand the library (block counts, block sizes, pool sizes) arrive as 64-bit values
// and are checked here: negative values and totals that do not fit 32 bits are argument errors.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace Talvern::Net {

inline std::int32_t CheckSize(std::int64_t value, const char* what) {
    if (value < 0) throw std::invalid_argument(std::string(what) + " must not be negative: " + std::to_string(value));
    if (value > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument(std::string(what) + " does not fit 32 bits: " + std::to_string(value));
    return static_cast<std::int32_t>(value);
}

// count × size, both already checked as 32-bit sizes, computed in 64 bits.
inline std::int32_t CheckTotal(std::int32_t count, std::int32_t size, const char* what) {
    return CheckSize(static_cast<std::int64_t>(count) * static_cast<std::int64_t>(size), what);
}

}  // namespace Talvern::Net

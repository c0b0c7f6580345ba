#pragma once
// Byte arrays shared between native code and Lua. Lua sees one mutable `Bytes` object per array, indexed
// from 0; Lua strings are accepted wherever bytes are expected (they are copied into a new array).

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace script {

using Bytes = std::shared_ptr<std::vector<uint8_t>>;

inline Bytes MakeBytes(std::string_view text = {}) {
    return std::make_shared<std::vector<uint8_t>>(text.begin(), text.end());
}
inline Bytes MakeBytes(std::vector<uint8_t> data) { return std::make_shared<std::vector<uint8_t>>(std::move(data)); }

}  // namespace script

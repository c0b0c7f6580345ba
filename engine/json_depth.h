#pragma once
// A bound on the nesting of JSON texts from outside. RapidJSON's document parser recurses once per
// array or object, and so does the code that walks a document, so a text nested deep enough would
// overflow the stack; such a text is refused before it is parsed.

#include <cstddef>
#include <string_view>

namespace engine {

constexpr size_t kMaxJsonDepth = 512;

// True when arrays and objects in text nest deeper than maxDepth, counted as a JSON parser reads them
// (brackets inside strings do not count). Says nothing else about whether text is JSON.
inline bool JsonNestsTooDeep(std::string_view text, size_t maxDepth = kMaxJsonDepth) {
    size_t depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace engine

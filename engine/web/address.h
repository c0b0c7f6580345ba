#pragma once
// The one rule for telling a web address from a folder path: content roots, the content host's base
// address and bundle locations are either.

#include <string_view>

namespace engine::web {

inline bool IsWebAddress(std::string_view address) {
    return address.starts_with("http://") || address.starts_with("https://");
}

}  // namespace engine::web

#pragma once
// Base64 of the SHA-1 or MD5 digest of a text (the WebSocket accept key uses the first). Text is
// taken as its UTF-8 bytes.

#include <string>
#include <string_view>

namespace Talvern::Net::Crypt {

std::string ToSha1Base64(std::string_view value);  // always 28 characters
std::string ToMd5(std::string_view value);         // Base64, always 24 characters

}  // namespace Talvern::Net::Crypt

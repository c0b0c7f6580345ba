#pragma once
// Base64 of the SHA-1 or MD5 digest of a text (the WebSocket accept key uses the first): the digest
// of the text's bytes in the given encoding (the text itself is UTF-8).

#include <string>
#include <string_view>

#include "sockets/text.h"

namespace Talvern::Net::Crypt {

std::string ToSha1Base64(std::string_view value, Encoding encoding = Encoding::UTF8);  // always 28 characters
std::string ToMd5(std::string_view value, Encoding encoding = Encoding::UTF8);  // Base64, always 24 characters

}  // namespace Talvern::Net::Crypt

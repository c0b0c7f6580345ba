/*
 * Hashes the encoded bytes of a text with OpenSSL and returns the digest as Base64; the two public
 * functions differ in the digest they pass to one helper.
 */
#include "sockets/crypt.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace Talvern::Net::Crypt {
namespace {

std::string DigestBase64(std::string_view value, const EVP_MD* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(value.data(), value.size(), digest, &length, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    // Base64 makes 4 characters of every 3 bytes or part of 3: 20 bytes of SHA-1 give 4 * 7 = 28,
    // 16 of MD5 give 4 * 6 = 24.
    std::string out(4 * ((length + 2) / 3), '\0');
    // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator and
    // is not counted in the result.
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace

std::string ToSha1Base64(std::string_view value, Encoding encoding) {
    return DigestBase64(Encode(value, encoding), EVP_sha1());
}
std::string ToMd5(std::string_view value, Encoding encoding) { return DigestBase64(Encode(value, encoding), EVP_md5()); }

}  // namespace Talvern::Net::Crypt

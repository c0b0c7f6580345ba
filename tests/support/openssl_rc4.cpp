/*
 * Enciphers with RC4 through OpenSSL's EVP interface. The cipher is fetched once, on first use,
 * and shared by the availability check and by the enciphering, which makes a new context per call.
 */
#include "tests/support/openssl_rc4.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <stdexcept>

namespace testsupport {

namespace {

EVP_CIPHER* Rc4Cipher() {
    static EVP_CIPHER* cipher = [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so
        // it is loaded here too.
        OSSL_PROVIDER_load(nullptr, "default");
        return EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    }();
    return cipher;
}

}  // namespace

bool OpenSslRc4Available() { return Rc4Cipher() != nullptr; }

std::vector<uint8_t> OpenSslRc4(std::span<const uint8_t> key, std::span<const uint8_t> data) {
    EVP_CIPHER* cipher = Rc4Cipher();
    if (!cipher) throw std::runtime_error("OpenSSL's legacy provider offers no RC4");
    std::vector<uint8_t> out(data.size());
    if (data.empty()) return out;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // RC4 takes keys of varying length: the length has to be set after the cipher is chosen and
    // before the key is given.
    bool ok = EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
              EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr) == 1 &&
              EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok || static_cast<size_t>(len) != data.size()) throw std::runtime_error("OpenSSL RC4 failed");
    return out;
}

}  // namespace testsupport

#include "engine/content/hash.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace engine::content {

namespace {

struct Digest {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Digest() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~Digest() { EVP_MD_CTX_free(ctx); }
    void Add(const void* data, size_t n) { EVP_DigestUpdate(ctx, data, n); }
    std::string Hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx, md, &len);
        static const char* hex = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < len; ++i) {
            out += hex[md[i] >> 4];
            out += hex[md[i] & 15];
        }
        return out;
    }
};

}  // namespace

std::string Sha256Hex(std::span<const uint8_t> bytes) {
    Digest d;
    d.Add(bytes.data(), bytes.size());
    return d.Hex();
}

std::string Sha256Hex(std::string_view bytes) {
    Digest d;
    d.Add(bytes.data(), bytes.size());
    return d.Hex();
}

std::optional<std::string> Sha256File(const std::filesystem::path& file) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!in) return std::nullopt;
    Digest d;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in.get())) > 0) d.Add(buf, n);
    if (std::ferror(in.get())) return std::nullopt;
    return d.Hex();
}

}  // namespace engine::content

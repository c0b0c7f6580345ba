#include "engine/content/hash.h"

// The digest functions of the library itself, not EVP's: the first EVP digest of a process sets up the
// providers, the name map and the engine table (about a millisecond of start-up, before the catalog
// check can finish) for the same SHA-256 code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstdio>
#include <memory>

namespace engine::content {

namespace {

struct Digest {
    SHA256_CTX ctx;
    Digest() { SHA256_Init(&ctx); }
    void Add(const void* data, size_t n) { SHA256_Update(&ctx, data, n); }
    std::string Hex() {
        unsigned char md[SHA256_DIGEST_LENGTH];
        SHA256_Final(md, &ctx);
        static const char* hex = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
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

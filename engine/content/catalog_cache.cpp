/*
 * Stores a catalog as a key, its binary form and an 8-byte checksum, and gives it back only when
 * key and checksum both match. Saving and loading build the key with the same PutKey, so a changed
 * stamp, hash or magic shows up as a different prefix. A missing file, a mismatch and a body that
 * FromBinary refuses all look the same to the caller: no catalog.
 */
#include "engine/content/catalog_cache.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace engine::content {

namespace {

// Bumped whenever the binary form or what a parse checks changes, so an older copy is never read.
constexpr char kMagic[8] = {'r', 'h', 'c', 'a', 't', 0, 0, 1};
constexpr size_t kHeaderSize = sizeof kMagic + 5 * 8;

void PutU64(std::string& out, uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    out.append(b, 8);
}

uint64_t GetU64(const char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return v;
}

// Catches a damaged file (a torn write, flipped bits), not a forged one; several times faster than the
// SHA-256 it replaces, with four independent lanes per 32 bytes.
uint64_t Checksum(std::string_view bytes) {
    constexpr uint64_t kMul = 0x9e3779b97f4a7c15ULL;
    uint64_t lane[4] = {kMul, kMul ^ 1, kMul ^ 2, kMul ^ 3};
    const char* p = bytes.data();
    size_t n = bytes.size();
    // For 70 bytes this takes two rounds of 32, and the last 6 go into h one by one below.
    for (; n >= 32; p += 32, n -= 32)
        for (int i = 0; i < 4; ++i) {
            uint64_t w;
            // memcpy because p need not be aligned for a uint64_t.
            std::memcpy(&w, p + 8 * i, 8);
            lane[i] = std::rotl((lane[i] ^ w) * kMul, 29);
        }
    uint64_t h = bytes.size();
    for (uint64_t l : lane) h = std::rotl((h ^ l) * kMul, 31);
    for (; n > 0; ++p, --n) h = (h ^ static_cast<unsigned char>(*p)) * kMul;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

// The hash's length goes before its text, so the key's end is well defined.
void PutKey(std::string& out, const FileStamp& source, std::string_view hash) {
    out.append(kMagic, sizeof kMagic);
    PutU64(out, source.device);
    PutU64(out, source.inode);
    PutU64(out, source.size);
    PutU64(out, static_cast<uint64_t>(source.modifiedNs));
    PutU64(out, static_cast<uint64_t>(source.changedNs));
    PutU64(out, hash.size());
    out.append(hash);
}

}  // namespace

std::optional<Catalog> LoadCatalogCache(const std::filesystem::path& file, const FileStamp& source,
                                        std::string_view hash) {
    auto bytes = ReadFile(file);
    if (!bytes) return std::nullopt;
    std::string key;
    PutKey(key, source, hash);
    std::string_view all(*bytes);
    // The size test also guarantees that the 8 checksum bytes lie after the key and do not overlap
    // it.
    if (all.size() < key.size() + 8 || all.compare(0, key.size(), key) != 0) return std::nullopt;
    const std::string_view body = all.substr(0, all.size() - 8);
    if (Checksum(body) != GetU64(all.data() + body.size())) return std::nullopt;
    return Catalog::FromBinary(body.substr(key.size()));
}

bool SaveCatalogCache(const std::filesystem::path& file, const Catalog& catalog, const FileStamp& source,
                      std::string_view hash) {
    std::string out;
    out.reserve(kHeaderSize + 64 + catalog.entries().size() * 160);
    PutKey(out, source, hash);
    catalog.AppendBinary(out);
    // The checksum is computed before PutU64 appends, so it covers the key and the catalog but not
    // itself.
    PutU64(out, Checksum(out));
    return WriteFileAtomically(file, out);
}

}  // namespace engine::content

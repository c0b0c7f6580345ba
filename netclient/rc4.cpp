#include "netclient/rc4.h"

#include <cstring>
#include <stdexcept>

namespace netclient {

RC4::RC4(std::span<const uint8_t> key) {
    if (key.empty()) throw std::invalid_argument("RC4 key is empty");
    for (int i = 0; i < 256; ++i) S[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (size_t i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + S[i] + key[i % key.size()]);
        std::swap(S[i], S[j]);
    }
}

namespace {

// The generator's state on 32-bit cells: whole-word loads and stores keep the swaps cheap. i and j
// are kept below 256 in 64-bit registers so that they index the table directly.
struct Stream {
    alignas(64) uint32_t w[256];
    uint64_t i = 0;
    uint64_t j = 0;
};

// (a + b) mod 256 for a and b below 256. On x86-64 an 8-bit add leaves the upper bits zero, which
// takes the zero-extension off the j chain, the one serial dependency of the generator.
inline uint64_t AddMod256(uint64_t a, uint64_t b) {
#if defined(__x86_64__) && defined(__GNUC__)
    asm("addb %b1, %b0" : "+r"(a) : "r"(b));
    return a;
#else
    return (a + b) & 0xff;
#endif
}

inline uint8_t NextByte(Stream& s) {
    s.i = AddMod256(s.i, 1);
    const uint64_t si = s.w[s.i];
    s.j = AddMod256(s.j, si);
    const uint64_t sj = s.w[s.j];
    s.w[s.i] = static_cast<uint32_t>(sj);
    s.w[s.j] = static_cast<uint32_t>(si);
    return static_cast<uint8_t>(s.w[AddMod256(si, sj)]);
}

#if defined(__x86_64__) && defined(__GNUC__)

// One generator step up to the index of its keystream byte, (S[i] + S[j]) mod 256, in rax.
#define RC4_SWAP                             \
    "addb $1, %b[i]\n\t"                     \
    "movl (%[w],%[i],4), %%eax\n\t"          \
    "addb %%al, %b[j]\n\t"                   \
    "movl (%[w],%[j],4), %%r8d\n\t"          \
    "movl %%r8d, (%[w],%[i],4)\n\t"          \
    "movl %%eax, (%[w],%[j],4)\n\t"          \
    "addb %%r8b, %%al\n\t"
// A whole step: its keystream byte starts the 64-bit register KS, or is put in at bit SHIFT.
#define RC4_STEP_FIRST(KS) RC4_SWAP "movl (%[w],%%rax,4), %k" #KS "\n\t"
#define RC4_STEP(SHIFT, KS)                  \
    RC4_SWAP                                 \
    "movl (%[w],%%rax,4), %%eax\n\t"         \
    "shlq $" #SHIFT ", %%rax\n\t"            \
    "orq %%rax, %" #KS "\n\t"
#define RC4_WORD(KS)                                                                                       \
    RC4_STEP_FIRST(KS) RC4_STEP(8, KS) RC4_STEP(16, KS) RC4_STEP(24, KS) RC4_STEP(32, KS) RC4_STEP(40, KS) \
        RC4_STEP(48, KS) RC4_STEP(56, KS)
#define RC4_XOR_16(OFFSET)                   \
    RC4_WORD([a]) RC4_WORD([b])              \
    "xorq " #OFFSET "(%[p]), %[a]\n\t"       \
    "movq %[a], " #OFFSET "(%[p])\n\t"       \
    "xorq 8+" #OFFSET "(%[p]), %[b]\n\t"     \
    "movq %[b], 8+" #OFFSET "(%[p])\n\t"

// Combines whole 64-byte blocks of data with the keystream and returns how many bytes it took. The
// compiler's schedule of the same steps ran about a tenth slower, and varied with the optimisation
// level; written out, eight keystream bytes gather in a register and meet the data as one word.
size_t CryptBlocks(Stream& s, uint8_t* p, size_t n) {
    const size_t taken = n & ~size_t{63};
    if (taken == 0) return 0;
    uint8_t* end = p + taken;
    uint64_t a, b;
    asm volatile(
        "1:\n\t"
        RC4_XOR_16(0) RC4_XOR_16(16) RC4_XOR_16(32) RC4_XOR_16(48)
        "addq $64, %[p]\n\t"
        "cmpq %[end], %[p]\n\t"
        "jb 1b\n\t"
        : [i] "+r"(s.i), [j] "+r"(s.j), [p] "+r"(p), [a] "=&r"(a), [b] "=&r"(b)
        : [w] "r"(s.w), [end] "r"(end)
        : "rax", "r8", "memory", "cc");
    return taken;
}

#undef RC4_XOR_16
#undef RC4_WORD
#undef RC4_STEP
#undef RC4_STEP_FIRST
#undef RC4_SWAP

#else

// Eight keystream bytes meet the data as one word.
size_t CryptBlocks(Stream& s, uint8_t* p, size_t n) {
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint8_t keystream[8];
        for (uint8_t& byte : keystream) byte = NextByte(s);
        uint64_t word, key;
        std::memcpy(&word, p + k, 8);
        std::memcpy(&key, keystream, 8);
        word ^= key;
        std::memcpy(p + k, &word, 8);
    }
    return k;
}

#endif

}  // namespace

void RC4::Crypt(std::span<uint8_t> data) const {
    if (data.empty()) return;
    Stream s;
    for (int k = 0; k < 256; ++k) s.w[k] = S[k];
    uint8_t* p = data.data();
    const size_t n = data.size();
    for (size_t k = CryptBlocks(s, p, n); k < n; ++k) p[k] ^= NextByte(s);
}

}  // namespace netclient

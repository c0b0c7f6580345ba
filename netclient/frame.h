#pragma once
// Game-server frames on the TCP stream, every integer 32-bit little-endian:
//   length word | id | minor order | order | body
// The length word holds 12 + the body length in bits 0 to 29 (the word itself is not counted); bit 30
// marks an enciphered body. A reader deciphers when either top bit is set.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace netclient::frame {

// Message ids the connection itself knows.
constexpr int32_t kHeartbeatId = 4000002;       // sent by the client, empty body
constexpr int32_t kHeartbeatReplyId = 5800002;  // the server's answer
constexpr int32_t kKeyMessageId = 5000007;      // its body is the key of the body cipher
constexpr int32_t kFirstDeliveredId = 5000000;  // ids from here to kLastDeliveredId reach Lua
constexpr int32_t kLastDeliveredId = 6000000;

constexpr size_t kHeaderSize = 16;         // length word, id, minor order, order
constexpr uint32_t kCountedHeader = 12;    // id, minor order and order count toward the length
constexpr uint32_t kLengthMask = 0x3FFFFFFF;
constexpr uint32_t kEncipheredBit = 0x40000000;
constexpr uint32_t kMinLength = kCountedHeader;
constexpr uint32_t kMaxLength = 0x4FFFFF;  // what a reader accepts
constexpr size_t kMaxBody = kMaxLength - kCountedHeader;

inline uint32_t LengthOf(uint32_t word) { return word & kLengthMask; }
inline bool LengthAccepted(uint32_t length) { return length >= kMinLength && length <= kMaxLength; }

// On a little-endian host a word is one plain store or load; the compiler did not always merge the
// byte-wise form (a header built in registers took some ninety shifts and ors).
inline void PutU32(uint8_t* out, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &v, 4);
    } else {
        out[0] = static_cast<uint8_t>(v);
        out[1] = static_cast<uint8_t>(v >> 8);
        out[2] = static_cast<uint8_t>(v >> 16);
        out[3] = static_cast<uint8_t>(v >> 24);
    }
}

inline uint32_t GetU32(const uint8_t* in) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, in, 4);
        return v;
    } else {
        return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
    }
}

inline int32_t GetI32(const uint8_t* in) { return static_cast<int32_t>(GetU32(in)); }

// The 16 header bytes of a frame with a body of bodySize bytes (at most kLengthMask - 12).
inline void EncodeHeader(uint8_t* out, size_t bodySize, bool enciphered, int32_t id, int32_t minOrder, int32_t order) {
    uint32_t word = static_cast<uint32_t>(bodySize) + kCountedHeader;
    if (enciphered) word |= kEncipheredBit;
    PutU32(out, word);
    PutU32(out + 4, static_cast<uint32_t>(id));
    PutU32(out + 8, static_cast<uint32_t>(minOrder));
    PutU32(out + 12, static_cast<uint32_t>(order));
}

}  // namespace netclient::frame

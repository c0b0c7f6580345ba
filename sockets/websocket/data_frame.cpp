/*
 * Converts single WebSocket frames to and from bytes. EncodingToBytes checks the fields and passes
 * them to Wire::Encode, which writes the header, copies the payload and masks the copy.
 * DecodingFromBytes goes the other way but copies no payload: it leaves a view into the received
 * array and can unmask it there. Joining fragments is left to the caller.
 */
#include "sockets/websocket/data_frame.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include <openssl/crypto.h>
#include <sys/random.h>

#include "sockets/byte_extension.h"

namespace Talvern::Net::WebSocket {

namespace Wire {

// Lengths up to 125 fit in the second byte; 126 and 127 there announce a 2-byte or 8-byte length,
// high byte first. A masked payload of 300 bytes (0x012C) gives 0xFE, 0x01, 0x2C after the first
// byte, then the four key bytes: 8 in all.
std::size_t WriteHeader(std::uint8_t* out, bool fin, std::uint8_t opCode, std::uint64_t length, const std::uint8_t* maskKey) {
    std::size_t n = 0;
    out[n++] = static_cast<std::uint8_t>((fin ? 0x80 : 0x00) | (opCode & 0x0F));
    const std::uint8_t maskBit = maskKey ? 0x80 : 0x00;
    if (length < 126) {
        out[n++] = static_cast<std::uint8_t>(maskBit | length);
    } else if (length <= 0xFFFF) {
        out[n++] = static_cast<std::uint8_t>(maskBit | 126);
        out[n++] = static_cast<std::uint8_t>(length >> 8);
        out[n++] = static_cast<std::uint8_t>(length);
    } else {
        out[n++] = static_cast<std::uint8_t>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out[n++] = static_cast<std::uint8_t>(length >> shift);
    }
    if (maskKey) {
        std::memcpy(out + n, maskKey, 4);
        n += 4;
    }
    return n;
}

// XOR undoes itself, so the same call masks and unmasks. A payload handled in pieces passes the
// count of bytes already done as phase: with phase 1, data[0] meets key[1].
void ApplyMask(std::uint8_t* data, std::size_t n, const std::uint8_t key[4], std::size_t phase) {
    std::uint8_t rotated[8];
    for (std::size_t i = 0; i < 8; ++i) rotated[i] = key[(i + phase) & 3];
    std::uint64_t word;
    std::memcpy(&word, rotated, 8);
    std::size_t i = 0;
    // Eight bytes at a time: the key repeats every four, so a word of two keys lines up.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t chunk;
        // memcpy allows any alignment, and since the key word is loaded the same way, byte order
        // does not matter.
        std::memcpy(&chunk, data + i, 8);
        chunk ^= word;
        std::memcpy(data + i, &chunk, 8);
    }
    // With n = 11 one word covers bytes 0 to 7, and bytes 8 to 10 take rotated[0] to rotated[2].
    for (; i < n; ++i) data[i] ^= rotated[i & 7];
}

ByteArray Encode(bool fin, std::uint8_t opCode, const std::uint8_t* payload, std::size_t size, const std::uint8_t* maskKey) {
    // Must agree with what WriteHeader writes, because the payload is placed at this offset.
    const std::size_t header = HeaderSize(size, maskKey != nullptr);
    auto frame = MakeByteArray(header + size);
    std::uint8_t* out = frame->data();
    WriteHeader(out, fin, opCode, size, maskKey);
    // An empty payload may come with a null pointer, which memcpy must not be given.
    if (size > 0) {
        std::memcpy(out + header, payload, size);
        if (maskKey) ApplyMask(out + header, size, maskKey);
    }
    return frame;
}

void InitCrypto() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }

// Straight from the kernel: client frames are masked on I/O threads, which never end, and a per-thread
// generator of the crypto library would stay allocated behind each of them.
void RandomMaskKey(std::uint8_t key[4]) {
    // An error (-1) and a short read both throw, so a partly filled key is not used.
    if (::getrandom(key, 4, 0) != 4) throw std::runtime_error("no random bytes for a mask key");
}

}  // namespace Wire

ByteArray DataFrame::EncodingToBytes() {
    if (!Payload || !Payload->buffer || PayloadLength != static_cast<std::int64_t>(Payload->buffer->size()))
        throw std::runtime_error("payload buffer error");
    Payload->Validate();
    PayloadLength = Payload->size;
    // Encode reads four bytes from the key without knowing its length.
    if (Mask && (!MaskKey || MaskKey->size() < 4)) throw std::invalid_argument("a masked frame needs a 4-byte MaskKey");
    return Wire::Encode(IsEof, OpCode, Payload->buffer->data() + Payload->offset, static_cast<std::size_t>(Payload->size),
                        Mask ? MaskKey->data() : nullptr);
}

bool DataFrame::DecodingFromBytes(const SegmentOffset& data, bool isMaskResolve) {
    // The sum is taken in 64 bits, so a large offset plus size cannot overflow and slip past the
    // test.
    if (!data.buffer || data.offset < 0 || data.size < 0 ||
        static_cast<std::int64_t>(data.offset) + data.size > static_cast<std::int64_t>(data.buffer->size()))
        return false;
    if (data.size < 2) return false;
    const std::span<const std::uint8_t> bytes(data.buffer->data() + data.offset, static_cast<std::size_t>(data.size));
    IsEof = (bytes[0] & 0x80) != 0;
    OpCode = bytes[0] & 0x0F;
    Mask = (bytes[1] & 0x80) != 0;
    const std::uint8_t length = bytes[1] & 0x7F;
    PayloadLength = length;
    // Also guarantees the extended length bytes read below: marker 126 needs at least 127 bytes
    // here and marker 127 at least 128, while those fields end at index 3 and 9.
    if (length >= data.size) return false;
    std::size_t start = 2;
    if (length == 127) {
        const std::uint64_t wide = ByteExtension::ToUInt64(bytes, 2);
        if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;  // top bit must be 0
        PayloadLength = static_cast<std::int64_t>(wide);
        start = 10;
    } else if (length == 126) {
        PayloadLength = ByteExtension::ToUInt16(bytes, 2);
        start = 4;
    }
    if (Mask) {
        if (start + 4 > bytes.size()) return false;
        MaskKey = MakeByteArray(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                                          bytes.begin() + static_cast<std::ptrdiff_t>(start + 4)));
        start += 4;
    }
    // start is at most bytes.size() at this point, so the subtraction cannot wrap. Passing also
    // bounds PayloadLength by data.size, which makes the narrowing casts below lossless.
    if (static_cast<std::uint64_t>(PayloadLength) > bytes.size() - start) return false;
    Payload = std::make_shared<SegmentOffset>(data.buffer, data.offset + static_cast<std::int32_t>(start),
                                              static_cast<std::int32_t>(PayloadLength));
    // Changes the caller's array: decoding the same bytes again with isMaskResolve would mask them
    // again. Without it the payload stays masked and MaskKey holds the key.
    if (Mask && isMaskResolve)
        Wire::ApplyMask(data.buffer->data() + Payload->offset, static_cast<std::size_t>(PayloadLength), MaskKey->data());
    return true;
}

}  // namespace Talvern::Net::WebSocket

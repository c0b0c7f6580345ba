#pragma once
// One WebSocket frame: its header fields and a view of its payload. EncodingToBytes writes the frame
// into a fresh array; DecodingFromBytes reads the first frame of a received segment, unmasking its
// payload in place. Frames carry no state between calls. Any thread; one object per thread at a time.

#include <cstdint>
#include <memory>

#include "sockets/byte_array.h"
#include "sockets/socket_token.h"

namespace Talvern::Net::WebSocket {

enum class OpCodeType : std::uint8_t { Attach = 0, Text = 1, Bin = 2, Close = 8, Bing = 9, Bong = 10 };

class DataFrame {
public:
    virtual ~DataFrame() = default;

    // The whole frame in a new array. An error "payload buffer error" when Payload is missing or
    // PayloadLength differs from the length of Payload's array. The payload bytes are Payload's view
    // (an empty view frames no bytes).
    ByteArray EncodingToBytes();
    // Reads the first frame of `data` into the fields; false when the segment does not hold the whole
    // frame (the fields are then partly set). Payload views `data`'s array; with isMaskResolve a masked
    // payload is unmasked there. Never raises.
    bool DecodingFromBytes(const SegmentOffset& data, bool isMaskResolve);

    bool IsEof = true;
    bool Rsv1 = false, Rsv2 = false, Rsv3 = false;  // neither written nor read
    std::uint8_t OpCode = static_cast<std::uint8_t>(OpCodeType::Text);
    bool Mask = false;
    std::int64_t PayloadLength = 0;
    ByteArray MaskKey;  // 4 bytes when set
    std::shared_ptr<SegmentOffset> Payload;
};

// The frame layout, shared by the codec above and the stream reader of the providers.
namespace Wire {

constexpr std::size_t MaxHeaderSize = 14;

// Header bytes for a payload of `length` (2, 4 or 10, plus 4 with a mask).
constexpr std::size_t HeaderSize(std::uint64_t length, bool mask) {
    return (length < 126 ? 2 : length <= 0xFFFF ? 4 : 10) + (mask ? 4 : 0);
}

// Writes the header into `out` (at least HeaderSize bytes); returns its size.
std::size_t WriteHeader(std::uint8_t* out, bool fin, std::uint8_t opCode, std::uint64_t length, const std::uint8_t* maskKey);

// XORs `n` bytes with the key, starting at key position `phase`.
void ApplyMask(std::uint8_t* data, std::size_t n, const std::uint8_t key[4], std::size_t phase = 0);

// One whole frame in a new array: header, then the payload (masked when a key is given).
ByteArray Encode(bool fin, std::uint8_t opCode, const std::uint8_t* payload, std::size_t size, const std::uint8_t* maskKey);

// Four fresh random bytes for a client frame's mask.
void RandomMaskKey(std::uint8_t key[4]);

// Initialises the crypto library on the calling thread, once per process. The providers call it when
// they are made, so that the library's own set-up state belongs to a thread that ends with the process
// and not to an I/O thread (whose state would outlive every reference to it).
void InitCrypto();

}  // namespace Wire

}  // namespace Talvern::Net::WebSocket

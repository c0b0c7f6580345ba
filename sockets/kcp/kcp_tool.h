/*
 * Stateless helpers: nothing here keeps a buffer or a position. A codec takes a base pointer and
 * an offset and returns the number of bytes it handled, so a caller can walk a header by adding
 * the results to its offset. The type of the value picks the overload and so fixes the width on
 * the wire. Bounds are the caller's duty: 1, 2 or 4 bytes must exist at the offset.
 */
#pragma once
// The KCP engine's constants and its little-endian codecs. Sequence numbers and times compare by
// their signed 32-bit difference, so they survive wrap-around.

#include <cstdint>

namespace Talvern::Net::KCP {

struct KcpTool {
    static constexpr std::uint32_t IKCP_RTO_NDL = 30;  // no-delay floor of the time-out, ms
    static constexpr std::uint32_t IKCP_RTO_MIN = 100;
    static constexpr std::uint32_t IKCP_RTO_DEF = 200;
    static constexpr std::uint32_t IKCP_RTO_MAX = 60000;
    static constexpr std::uint32_t IKCP_CMD_PUSH = 81;  // data
    static constexpr std::uint32_t IKCP_CMD_ACK = 82;   // acknowledgement
    static constexpr std::uint32_t IKCP_CMD_WASK = 83;  // window probe
    static constexpr std::uint32_t IKCP_CMD_WINS = 84;  // window answer
    static constexpr std::uint32_t IKCP_ASK_SEND = 1;
    static constexpr std::uint32_t IKCP_ASK_TELL = 2;
    static constexpr std::uint32_t IKCP_WND_SND = 32;
    static constexpr std::uint32_t IKCP_WND_RCV = 32;
    static constexpr std::uint32_t IKCP_MTU_DEF = 1024;
    static constexpr std::uint32_t IKCP_INTERVAL = 100;
    static constexpr std::int32_t IKCP_OVERHEAD = 24;
    static constexpr std::uint32_t IKCP_DEADLINK = 20;
    static constexpr std::uint32_t IKCP_THRESH_INIT = 2;
    static constexpr std::uint32_t IKCP_THRESH_MIN = 2;
    static constexpr std::uint32_t IKCP_PROBE_INIT = 7000;
    static constexpr std::uint32_t IKCP_PROBE_LIMIT = 120000;

    static int Encode(std::uint8_t* p, std::int32_t offset, std::uint8_t value) {
        p[offset] = value;
        return 1;
    }
    static int Encode(std::uint8_t* p, std::int32_t offset, std::uint16_t value) {
        p[offset] = static_cast<std::uint8_t>(value);
        p[offset + 1] = static_cast<std::uint8_t>(value >> 8);
        return 2;
    }
    // The low byte goes first whatever the machine's own order: 0x01020304 is stored as 04 03 02
    // 01.
    static int Encode(std::uint8_t* p, std::int32_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) p[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return 4;
    }
    static int Decode(const std::uint8_t* p, std::int32_t offset, std::uint8_t& value) {
        value = p[offset];
        return 1;
    }
    static int Decode(const std::uint8_t* p, std::int32_t offset, std::uint16_t& value) {
        value = static_cast<std::uint16_t>(p[offset] | (p[offset + 1] << 8));
        return 2;
    }
    static int Decode(const std::uint8_t* p, std::int32_t offset, std::uint32_t& value) {
        value = 0;
        // Widened to unsigned before the shift: as a promoted int, a top byte of 0x80 or more
        // would be shifted into the sign bit.
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(p[offset + i]) << (8 * i);
        return 4;
    }

    static std::uint32_t Min(std::uint32_t a, std::uint32_t b) { return a <= b ? a : b; }
    static std::uint32_t Max(std::uint32_t a, std::uint32_t b) { return a >= b ? a : b; }
    // The upper bound is applied last and wins if the bounds cross: Clamp(100, 50, 60) gives 60.
    static std::uint32_t Clamp(std::uint32_t lower, std::uint32_t middle, std::uint32_t upper) {
        return Min(upper, Max(lower, middle));
    }
    // Positive when later is ahead, also across the wrap: 5 minus 0xFFFFFFFB gives 10. The sign is
    // right while the two lie less than 2^31 apart.
    static std::int32_t Subtract(std::uint32_t later, std::uint32_t earlier) {
        return static_cast<std::int32_t>(later - earlier);
    }
};

}  // namespace Talvern::Net::KCP

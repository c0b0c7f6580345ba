// A WebSocket connection's frame reader, fed the byte stream in receives of 1 byte to a few kilobytes
// out of one reused block, as a server (client frames must be masked) or as a client. The input's
// first byte picks the side, a small frame cap or the default one, and seeds the receive sizes. A
// reference decoder works out from the format alone what must be delivered (frames, messages joined
// from fragments, unmasked) and how the stream must end; the reader must agree exactly.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "sockets/websocket/frame_reader.h"

namespace {

using Talvern::Net::ByteArray;
using Talvern::Net::MakeByteArray;
using Talvern::Net::WebSocket::FrameReader;
using Talvern::Net::WebSocket::FrameView;
using Result = FrameReader::Result;

struct Delivered {
    bool fin;
    uint8_t opCode;
    std::vector<uint8_t> payload;
    bool operator==(const Delivered&) const = default;
};

constexpr uint8_t kClose = 8;

// What the reader must deliver for the whole stream, and its result once the stream is read (None
// when it ends inside a frame or after the last one).
Result Expect(const uint8_t* p, size_t n, bool requireMask, uint64_t maxFrame, std::vector<Delivered>& out) {
    bool inMessage = false;
    uint8_t messageOp = 0;
    std::vector<uint8_t> message;
    while (n > 0) {
        if (n < 2) return Result::None;
        const bool fin = p[0] & 0x80;
        const uint8_t op = p[0] & 0x0F;
        const bool masked = p[1] & 0x80;
        uint64_t length = p[1] & 0x7F;
        size_t at = 2;
        if (length == 126) {
            if (n < 4) return Result::None;
            length = (uint64_t{p[2]} << 8) | p[3];
            at = 4;
        } else if (length == 127) {
            if (n < 10) return Result::None;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
            if (length >> 63) return Result::Protocol;
            at = 10;
        }
        if (requireMask && !masked) return Result::Protocol;
        if (length > maxFrame) return Result::TooLarge;
        uint8_t key[4] = {0, 0, 0, 0};
        if (masked) {
            if (n < at + 4) return Result::None;
            std::memcpy(key, p + at, 4);
            at += 4;
        }
        if (n - at < length) return Result::None;
        std::vector<uint8_t> payload(p + at, p + at + length);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= key[i % 4];
        p += at + length;
        n -= at + length;
        if (op >= 8 || (!inMessage && fin && op != 0)) {
            out.push_back({fin, op, std::move(payload)});
            if (op == kClose) return Result::Stopped;
            continue;
        }
        if (op == 0 && !inMessage) return Result::Protocol;
        if (op != 0 && inMessage) return Result::Protocol;
        if (op != 0) {
            inMessage = true;
            messageOp = op;
            message.clear();
        }
        if (message.size() + length > maxFrame) return Result::TooLarge;
        message.insert(message.end(), payload.begin(), payload.end());
        if (fin) {
            inMessage = false;
            out.push_back({true, messageOp, std::move(message)});
            message = {};
            if (messageOp == kClose) return Result::Stopped;
        }
    }
    return Result::None;
}

uint32_t Next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool server = data[0] & 1;
    const int64_t maxFrame = data[0] & 2 ? 300 : FrameReader::DefaultMaxFrame;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    std::vector<Delivered> expected;
    const Result expectedEnd = Expect(stream, length, server, static_cast<uint64_t>(maxFrame), expected);

    FrameReader reader(server, maxFrame);
    std::vector<Delivered> got;
    // The providers' receive block: reused for every receive, so a view kept past its sink would see
    // the next receive's bytes.
    const ByteArray block = MakeByteArray(4096 + 64);
    uint32_t state = (data[0] >> 2) * 2654435761u + 1;
    Result end = Result::None;
    size_t pos = 0;
    while (pos < length && end == Result::None) {
        const uint32_t r = Next(state);
        size_t piece = (r & 3) == 0 ? 1 + (r >> 8) % 4096 : 1 + (r >> 8) % 16;
        piece = std::min(piece, length - pos);
        const auto offset = static_cast<int32_t>((r >> 4) % 64);
        std::memcpy(block->data() + offset, stream + pos, piece);
        pos += piece;
        end = reader.Feed(block, offset, static_cast<int32_t>(piece), [&](const FrameView& f) {
            FUZZ_CHECK(f.buffer);
            FUZZ_CHECK(f.offset >= 0 && f.size >= 0);
            FUZZ_CHECK(static_cast<size_t>(f.offset) + static_cast<size_t>(f.size) <= f.buffer->size());
            const auto* from = f.buffer->data() + f.offset;
            got.push_back({f.fin, f.opCode, std::vector<uint8_t>(from, from + f.size)});
            return f.opCode != kClose;  // the providers stop reading at a close frame
        });
        std::memset(block->data() + offset, 0xA5, piece);
    }
    FUZZ_CHECK(end == expectedEnd);
    FUZZ_CHECK(got.size() == expected.size());
    for (size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i] == expected[i]);
    // Whatever is held towards the next frame came in this stream.
    FUZZ_CHECK(reader.Pending() <= length);
    return 0;
}

#pragma once
// The receive side of one WebSocket connection: the handshake head gathered up to its blank line, then
// a stream of frames cut out of whatever the receives bring. Frames that arrive together are all
// delivered, in order; a frame spread over several receives is gathered and delivered once whole; a
// message sent in fragments is joined and delivered once, as its first frame's kind (browsers cut
// large messages into frames, and a character may straddle two of them). Control frames between
// fragments are delivered as they come. Used by one receive path at a time (a connection's receives
// are processed one after another).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sockets/byte_array.h"

namespace Talvern::Net::WebSocket {

// Collects bytes up to and including the first empty line ("\r\n\r\n").
class HeadReader {
public:
    static constexpr std::size_t DefaultMaxHead = 16 * 1024;

    enum class Result { NeedMore, Complete, TooLarge };
    explicit HeadReader(std::size_t maxHead = DefaultMaxHead) : maxHead_(maxHead) {}

    // Takes bytes; on Complete, `used` tells how many of them belong to the head (the rest follow it).
    Result Feed(const std::uint8_t* data, std::size_t size, std::size_t& used);
    const std::string& Head() const { return head_; }

private:
    std::size_t maxHead_;
    std::string head_;
};

// One delivered frame or joined message: its payload lies in `buffer` at (offset, size), unmasked, valid until the
// sink returns.
struct FrameView {
    bool fin = true;
    std::uint8_t opCode = 0;
    bool masked = false;
    ByteArray buffer;
    std::int32_t offset = 0;
    std::int32_t size = 0;
};

class FrameReader {
public:
    static constexpr std::int64_t DefaultMaxFrame = 16 * 1024 * 1024;

    // None: keep going. TooLarge: a frame or joined message above the cap (close 1009). Protocol: a
    // malformed header, with requireMask an unmasked frame, a continuation with no message begun or a
    // new message before the last one ended (close 1002). Stopped: the sink asked to stop.
    enum class Result { None, TooLarge, Protocol, Stopped };
    // Returns false to stop reading (the rest of the bytes is dropped).
    using Sink = std::function<bool(const FrameView&)>;

    FrameReader(bool requireMask, std::int64_t maxFrame = DefaultMaxFrame) : requireMask_(requireMask), maxFrame_(maxFrame) {}

    void SetMaxFrame(std::int64_t maxFrame) { maxFrame_ = maxFrame; }
    std::int64_t MaxFrame() const { return maxFrame_; }

    // Reads the bytes (array, offset, size). Frames that lie whole inside them are unmasked in place
    // and delivered as views of `block`; the others are gathered in the reader's own array.
    Result Feed(const ByteArray& block, std::int32_t offset, std::int32_t size, const Sink& sink);
    // Bytes held towards the next frame.
    std::size_t Pending() const { return pending_ ? pending_->size() : 0; }

private:
    struct Header {
        bool fin, masked;
        std::uint8_t opCode;
        std::uint8_t key[4];
        std::size_t headerSize;
        std::uint64_t payloadSize;
    };
    enum class Parse { NeedMore, Ok, TooLarge, Protocol };
    Parse ParseHeader(const std::uint8_t* p, std::size_t n, Header& h) const;
    Result Deliver(const Header& h, const ByteArray& buffer, std::size_t payloadAt, const Sink& sink);

    bool requireMask_;
    std::int64_t maxFrame_;
    ByteArray pending_;  // the start of a frame not yet whole
    ByteArray message_;  // the fragments of a message not yet ended
    std::uint8_t messageOpCode_ = 0;
};

}  // namespace Talvern::Net::WebSocket

/*
 * Sends a payload piece by piece, each in an argument taken from the pool. Once the socket accepts
 * a piece, its completion handling returns the argument; until then a failure here must return it.
 * Pieces already sent are not undone when a later one raises.
 */
#include "sockets/udp/chunked_send.h"

#include <stdexcept>
#include <string>

namespace Talvern::Net::Udp {

std::string BlockOverflowText(std::int32_t blockSize) {
    std::string text = BlockOverflowError;
    // A block size of 1024 makes the text end in "size:1024".
    text.replace(text.find("{0}"), 3, std::to_string(blockSize));
    return text;
}

bool ChunkedSend(const ChunkedSendParts& parts, const SegmentOffset& segment, const IPEndPoint& to, bool waiting) {
    segment.Validate();
    if (segment.size == 0) return true;
    bool allPending = true;
    for (const auto& piece : parts.blocks.BufferToSegments(segment.buffer, segment.offset, segment.size)) {
        auto args = parts.pool.GetEmptyWait([](std::int32_t) { return true; }, waiting);
        if (!args) throw std::runtime_error(parts.exhaustedError);
        args->RemoteEndPoint = to;
        if (!parts.blocks.WriteBuffer(*args, piece.buffer, piece.offset, piece.size)) {
            parts.pool.Set(args);
            throw std::runtime_error(BlockOverflowText(parts.blocks.BlockSize()));
        }
        bool pending;
        try {
            pending = parts.socket.SendToAsync(args);
        } catch (...) {
            parts.pool.Set(args);  // never started: nothing else gives it back
            throw;
        }
        if (!pending) {
            allPending = false;
            // Kept outside the try: processing returns the argument itself, so a raising callback
            // must not lead to a second Set.
            parts.processAtOnce(*args);
        }
        if (parts.afterPiece) parts.afterPiece();
    }
    return allPending;
}

}  // namespace Talvern::Net::Udp

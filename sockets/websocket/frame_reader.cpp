/*
 * Cuts a connection's received bytes into a handshake head and then into frames. HeadReader
 * gathers the head and reports how many bytes it used, so the caller can pass the rest on to
 * FrameReader. FrameReader::Feed parses each header and hands whole frames to Deliver, which
 * unmasks them and calls the sink or joins fragments. Between calls pending_ keeps an unfinished
 * frame and message_ an unfinished message, so blocks must be fed in the order received. A result
 * other than None leaves the rest of the block unread.
 */
#include "sockets/websocket/frame_reader.h"

#include <algorithm>
#include <cstring>

#include "sockets/websocket/data_frame.h"

namespace Talvern::Net::WebSocket {
namespace {
// Upper limit of the first reservation for a split frame, and the least later growth step unless
// the frame is smaller.
constexpr std::size_t kReserveStep = 256 * 1024;
}  // namespace

HeadReader::Result HeadReader::Feed(const std::uint8_t* data, std::size_t size, std::size_t& used) {
    used = 0;
    // The blank line may straddle two receives: search from just before the new bytes.
    const std::size_t from = head_.size() < 3 ? 0 : head_.size() - 3;
    // Only this much is appended, so head_ does not outgrow maxHead_ however large the receive is.
    const std::size_t room = maxHead_ > head_.size() ? maxHead_ - head_.size() : 0;
    const std::size_t take = std::min(size, room);
    head_.append(reinterpret_cast<const char*>(data), take);
    const auto end = head_.find("\r\n\r\n", from);
    if (end != std::string::npos) {
        const std::size_t headSize = end + 4;
        // Subtracts the bytes behind the blank line. With 100 bytes held, 50 new ones and a head
        // ending at 120, used is 50 - (150 - 120) = 20.
        used = take - (head_.size() - headSize);
        head_.resize(headSize);
        return Result::Complete;
    }
    used = take;
    // A head that fills the limit exactly without a blank line is refused too, as no further byte
    // could be added.
    return take < size || head_.size() >= maxHead_ ? Result::TooLarge : Result::NeedMore;
}

// Leaves the reader unchanged, so Feed can repeat it as bytes arrive. The fields of h are complete
// only on Ok.
FrameReader::Parse FrameReader::ParseHeader(const std::uint8_t* p, std::size_t n, Header& h) const {
    if (n < 2) return Parse::NeedMore;
    h.fin = (p[0] & 0x80) != 0;
    h.opCode = p[0] & 0x0F;
    h.masked = (p[1] & 0x80) != 0;
    const std::uint8_t length = p[1] & 0x7F;
    std::size_t at = 2;
    if (length == 126) {
        if (n < 4) return Parse::NeedMore;
        h.payloadSize = (std::uint64_t{p[2]} << 8) | p[3];
        at = 4;
    } else if (length == 127) {
        if (n < 10) return Parse::NeedMore;
        h.payloadSize = 0;
        for (int i = 0; i < 8; ++i) h.payloadSize = (h.payloadSize << 8) | p[2 + i];
        if (h.payloadSize >> 63) return Parse::Protocol;
        at = 10;
    } else {
        h.payloadSize = length;
    }
    // Both refusals come before the key is needed, so a bad frame is reported without waiting for
    // more bytes.
    if (requireMask_ && !h.masked) return Parse::Protocol;
    if (h.payloadSize > static_cast<std::uint64_t>(maxFrame_)) return Parse::TooLarge;
    if (h.masked) {
        if (n < at + 4) return Parse::NeedMore;
        std::memcpy(h.key, p + at, 4);
        at += 4;
    }
    h.headerSize = at;
    return Parse::Ok;
}

FrameReader::Result FrameReader::Deliver(const Header& h, const ByteArray& buffer, std::size_t payloadAt, const Sink& sink) {
    if (h.masked) Wire::ApplyMask(buffer->data() + payloadAt, static_cast<std::size_t>(h.payloadSize), h.key);
    FrameView view;
    view.fin = h.fin;
    view.opCode = h.opCode;
    view.masked = h.masked;
    const bool control = h.opCode >= 8;
    // Control frames bypass message_, so one arriving between fragments leaves the message intact.
    // An unfragmented data frame also goes out directly, as a view without a copy.
    if (control || (!message_ && h.fin && h.opCode != 0)) {
        view.buffer = buffer;
        view.offset = static_cast<std::int32_t>(payloadAt);
        view.size = static_cast<std::int32_t>(h.payloadSize);
        return sink(view) ? Result::None : Result::Stopped;
    }
    if (h.opCode == 0) {
        if (!message_) return Result::Protocol;
    } else {
        if (message_) return Result::Protocol;
        message_ = MakeByteArray(0);
        messageOpCode_ = h.opCode;
    }
    // The cap applies to the joined message: under a 16 MiB cap, 10 MiB held plus a 7 MiB fragment
    // is refused although each fits alone.
    if (message_->size() + h.payloadSize > static_cast<std::uint64_t>(maxFrame_)) return Result::TooLarge;
    const auto* from = buffer->data() + payloadAt;
    message_->insert(message_->end(), from, from + h.payloadSize);
    if (!h.fin) return Result::None;
    view.fin = true;
    view.opCode = messageOpCode_;
    // Clears message_ before the sink runs, so the next data frame starts a new message; the view
    // now owns the joined array.
    view.buffer = std::exchange(message_, nullptr);
    view.offset = 0;
    view.size = static_cast<std::int32_t>(view.buffer->size());
    return sink(view) ? Result::None : Result::Stopped;
}

FrameReader::Result FrameReader::Feed(const ByteArray& block, std::int32_t offset, std::int32_t size, const Sink& sink) {
    const std::uint8_t* data = block->data() + offset;
    std::size_t pos = 0;
    const std::size_t end = static_cast<std::size_t>(size);
    Header h{};
    while (pos < end) {
        if (pending_ && !pending_->empty()) {
            // Complete the header first, then exactly the rest of this frame.
            auto& held = *pending_;
            // h does not outlive a call, so the header is parsed again from the held bytes. Adding
            // single bytes stops exactly at the header's end.
            Parse parse = ParseHeader(held.data(), held.size(), h);
            while (parse == Parse::NeedMore && pos < end) {
                held.push_back(data[pos++]);
                parse = ParseHeader(held.data(), held.size(), h);
            }
            if (parse == Parse::TooLarge) return Result::TooLarge;
            if (parse == Parse::Protocol) return Result::Protocol;
            if (parse == Parse::NeedMore) return Result::None;
            const std::size_t total = h.headerSize + static_cast<std::size_t>(h.payloadSize);
            // held is shorter than a whole frame here, so the subtraction cannot wrap. With total
            // 106, 40 held and 80 left in the block, 66 are taken and 14 stay for the next frame.
            const std::size_t take = std::min(total - held.size(), end - pos);
            if (held.capacity() < total) held.reserve(std::min(total, std::max(held.capacity() * 2, kReserveStep)));
            held.insert(held.end(), data + pos, data + pos + take);
            pos += take;
            if (held.size() < total) return Result::None;
            // The sink's view is of this array: a fresh one takes the next frame.
            auto whole = std::exchange(pending_, nullptr);
            if (const auto r = Deliver(h, whole, h.headerSize, sink); r != Result::None) return r;
            continue;
        }
        const Parse parse = ParseHeader(data + pos, end - pos, h);
        if (parse == Parse::TooLarge) return Result::TooLarge;
        if (parse == Parse::Protocol) return Result::Protocol;
        // Ok means the header lies within the remaining bytes, so this difference is not negative.
        if (parse == Parse::Ok && static_cast<std::uint64_t>(end - pos - h.headerSize) >= h.payloadSize) {
            if (const auto r = Deliver(h, block, static_cast<std::size_t>(offset) + pos + h.headerSize, sink); r != Result::None)
                return r;
            pos += h.headerSize + static_cast<std::size_t>(h.payloadSize);
            continue;
        }
        // A frame that goes on in later receives.
        pending_ = MakeByteArray(0);
        // Room grows with the bytes that came, not with what a header announces.
        if (parse == Parse::Ok) pending_->reserve(std::min(h.headerSize + static_cast<std::size_t>(h.payloadSize), kReserveStep));
        // Copied, so the unfinished frame does not depend on block after the call returns.
        pending_->assign(data + pos, data + end);
        return Result::None;
    }
    return Result::None;
}

}  // namespace Talvern::Net::WebSocket

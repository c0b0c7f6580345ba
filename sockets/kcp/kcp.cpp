/*
 * Implements a reliable, ordered message stream over a datagram transport, following the KCP
 * protocol. Outgoing data waits in snd_queue until the window admits it, then stays in snd_buf
 * until the peer confirms it; incoming data is sorted in rcv_buf and moves to rcv_queue once no
 * gap precedes it. Input applies received datagrams and notes the acknowledgements due, while
 * Flush writes them out along with window probes, new data and resends. Update drives Flush and
 * must be called repeatedly; Check tells when the next call is worthwhile. The code takes no lock,
 * so an engine needs one caller at a time.
 */
#include "sockets/kcp/kcp.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "sockets/object_pool.h"

namespace Talvern::Net::KCP {
namespace {

using T = KcpTool;

// Unlike the buffer pool, this one can make a new item, which is why Segment::Get uses the result
// without a null check.
class SegmentPool : public ObjectPool<Kcp::Segment> {
protected:
    Item CreateNew(const IEventArgs*) override { return std::make_shared<Kcp::Segment>(); }
};

SegmentPool& Segments() {
    static SegmentPool pool;
    return pool;
}

void CheckView(const ByteArray& bytes, std::int64_t offset, std::int64_t size, const char* what) {
    const std::int64_t length = bytes ? static_cast<std::int64_t>(bytes->size()) : 0;
    if (offset < 0 || size < 0 || offset + size > length)
        throw std::out_of_range(std::string(what) + ": range (" + std::to_string(offset) + ", " + std::to_string(size) +
                                ") outside an array of " + std::to_string(length) + " bytes");
}

std::int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- segments

std::shared_ptr<Kcp::Segment> Kcp::Segment::Get(std::int32_t size) {
    auto seg = Segments().Get();
    // The buffer may come from the pool with less room than size, so callers fill it through
    // WriteBytes, which grows it.
    seg->data = BufferQueue::Allocate(size, true);
    return seg;
}

// The buffer is taken out before the fields are reset, since assigning a fresh Segment would drop
// it instead of returning it to its pool. The reset also clears acked and xmit, which Flush would
// misread in the segment's next use.
void Kcp::Segment::Put(std::shared_ptr<Segment> seg) {
    if (!seg) return;
    auto data = std::move(seg->data);
    *seg = Segment{};
    if (data) {
        data->Clear();
        data->Dispose();
    }
    Segments().Set(seg);
}

std::int32_t Kcp::Segment::PoolCount() { return Segments().count(); }

// Writes the header: conv 4 bytes, cmd 1, frg 1, wnd 2, then ts, sn, una and the payload length
// with 4 each, 24 in all. Input decodes in the same order, so both must change together. Flush
// copies the payload in behind it.
std::int32_t Kcp::Segment::Encode(std::uint8_t* ptr, std::int32_t offset) const {
    const std::int32_t start = offset;
    offset += T::Encode(ptr, offset, conv);
    offset += T::Encode(ptr, offset, static_cast<std::uint8_t>(cmd));
    offset += T::Encode(ptr, offset, static_cast<std::uint8_t>(frg));
    offset += T::Encode(ptr, offset, static_cast<std::uint16_t>(wnd));
    offset += T::Encode(ptr, offset, ts);
    offset += T::Encode(ptr, offset, sn);
    offset += T::Encode(ptr, offset, una);
    offset += T::Encode(ptr, offset, static_cast<std::uint32_t>(Length()));
    return offset - start;
}

// ---- engine

Kcp::Kcp(std::uint32_t conv_, std::shared_ptr<IKcpSocket> sender, KcpClock clock)
    : conv(conv_),
      mtu(T::IKCP_MTU_DEF),
      mss(T::IKCP_MTU_DEF - T::IKCP_OVERHEAD),
      clock_(clock ? std::move(clock) : KcpClock(SteadyMilliseconds)),
      start_(clock_()),
      sender_(std::move(sender)),
      buffer(MakeByteArray(T::IKCP_MTU_DEF)) {}

// Segments still queued go back to the pools, confirmed or not; nothing more is sent.
Kcp::~Kcp() {
    for (auto* list : {&snd_queue, &snd_buf, &rcv_queue, &rcv_buf}) {
        for (auto& seg : *list) Segment::Put(std::move(seg));
        list->clear();
    }
}

// The cut to 32 bits makes the value wrap, after about 49.7 days when the clock counts
// milliseconds. Times and sequence numbers are therefore compared by the sign of T::Subtract, not
// with < or >.
std::uint32_t Kcp::time() const { return static_cast<std::uint32_t>(clock_() - start_); }

// Segments held in rcv_buf behind a gap do not reduce the advertised window. The test prevents
// unsigned underflow when SetWIndow made the window smaller than the queue.
std::uint32_t Kcp::wnd_unused() const {
    return rcv_queue.size() < rcv_wnd ? rcv_wnd - static_cast<std::uint32_t>(rcv_queue.size()) : 0;
}

// ---- sending

std::int32_t Kcp::Send(const ByteArray& buffer_, std::int64_t index, std::int64_t length) {
    CheckView(buffer_, index, length, "Kcp.Send");
    return Send(buffer_ ? buffer_->data() + index : nullptr, static_cast<std::int32_t>(length));
}

// Splits a message into segments of at most mss bytes, with frg counting down to 0: with mss 1000,
// 2500 bytes become 1000, 1000 and 500 with frg 2, 1 and 0, which shows the receiver where the
// message ends. In stream mode frg is 0 throughout, so message boundaries are not kept.
std::int32_t Kcp::Send(const std::uint8_t* data, std::int32_t length) {
    if (length <= 0) return -1;
    // How much a stream-mode append takes into the last queued segment.
    std::int32_t extend = 0;
    std::shared_ptr<Segment> last;
    if (stream && !snd_queue.empty()) {
        last = snd_queue.back();
        const std::int32_t held = last->Length();
        // With mss 1000, 600 bytes held and 900 new ones, 400 are appended and 500 get a segment
        // of their own. The test matters when mss was lowered after queuing: the room would
        // otherwise come out negative.
        if (held < static_cast<std::int32_t>(mss)) extend = std::min(length, static_cast<std::int32_t>(mss) - held);
    }
    const std::int32_t rest = length - extend;
    // Rounds up: 2500 bytes at mss 1000 give (2500 + 999) / 1000 = 3. frg has a single byte on the
    // wire, so the number of pieces has to be bounded.
    const std::int64_t count = rest <= static_cast<std::int32_t>(mss) ? 1 : (static_cast<std::int64_t>(rest) + mss - 1) / mss;
    // Checked before anything is queued, so a refused message leaves the queue as it was.
    if (rest > 0 && count > 255) return -2;
    if (extend > 0) {
        last->data->WriteBytes(data, static_cast<std::size_t>(extend));
        data += extend;
        // Going on would queue an empty segment, as count is 1 for a rest of 0.
        if (rest == 0) return 0;
    }
    std::int32_t left = rest;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int32_t size = std::min(left, static_cast<std::int32_t>(mss));
        auto seg = Segment::Get(size);
        seg->data->WriteBytes(data, static_cast<std::size_t>(size));
        seg->frg = stream ? 0 : static_cast<std::uint32_t>(count - i - 1);
        snd_queue.push_back(std::move(seg));
        data += size;
        left -= size;
    }
    return 0;
}

// ---- receiving

std::int32_t Kcp::PeekSize() const {
    // The result is -1 until a whole message is queued. frg of the first segment says how many
    // follow, so frg 2 needs 3 segments; their lengths are summed up to and including the one with
    // frg 0.
    if (rcv_queue.empty()) return -1;
    const auto& first = rcv_queue.front();
    if (first->frg == 0) return first->Length();
    if (rcv_queue.size() < first->frg + 1) return -1;
    std::int32_t length = 0;
    for (const auto& seg : rcv_queue) {
        length += seg->Length();
        if (seg->frg == 0) break;
    }
    return length;
}

std::int32_t Kcp::Recv(const ByteArray& buffer_, std::int64_t index, std::int64_t length) {
    CheckView(buffer_, index, length, "Kcp.Recv");
    return Recv(buffer_ ? buffer_->data() + index : nullptr, static_cast<std::int32_t>(length));
}

// Hands over one whole message or nothing: -1 when none is complete, -2 when out is too small. In
// both cases the queue is untouched, so the call can be repeated, with a larger array if needed.
std::int32_t Kcp::Recv(std::uint8_t* out, std::int32_t length) {
    const std::int32_t size = PeekSize();
    if (size < 0) return -1;
    if (size > length) return -2;
    const bool recover = rcv_queue.size() >= rcv_wnd;
    std::int32_t copied = 0;
    while (!rcv_queue.empty()) {
        auto seg = std::move(rcv_queue.front());
        rcv_queue.pop_front();
        const std::int32_t n = seg->Length();
        if (n > 0) std::memcpy(out + copied, seg->data->ReadPointer(), static_cast<std::size_t>(n));
        copied += n;
        const bool last = seg->frg == 0;
        Segment::Put(std::move(seg));
        if (last) break;
    }
    // The freed places can admit segments that a full queue held back in rcv_buf. This must
    // precede the test below, which asks whether room is left after them.
    MoveToReceiveQueue();
    // Makes the next full Flush announce the reopened window, so a peer that saw it closed need
    // not wait for its own probe.
    if (recover && rcv_queue.size() < rcv_wnd) probe |= T::IKCP_ASK_TELL;
    return copied;
}

// rcv_buf is sorted and rcv_nxt is the next number expected, so the loop stops at the first gap:
// with rcv_nxt 5 and 5, 6, 8 buffered, 5 and 6 move and rcv_nxt becomes 7. A full queue stops it
// too, which also holds back the una that Flush reports.
void Kcp::MoveToReceiveQueue() {
    while (!rcv_buf.empty() && rcv_buf.front()->sn == rcv_nxt && rcv_queue.size() < rcv_wnd) {
        rcv_queue.push_back(std::move(rcv_buf.front()));
        rcv_buf.pop_front();
        ++rcv_nxt;
    }
}

// ---- input

void Kcp::parse_una(std::uint32_t una) {
    // una confirms the numbers below it, itself excluded: una 8 releases 5, 6 and 7 and keeps 8.
    // This also covers segments whose own acknowledgement was lost.
    while (!snd_buf.empty() && T::Subtract(una, snd_buf.front()->sn) > 0) {
        Segment::Put(std::move(snd_buf.front()));
        snd_buf.pop_front();
    }
}

// Must follow removals from snd_buf, since the send window in Flush starts at snd_una. With
// nothing in flight it equals snd_nxt.
void Kcp::shrink_buf() { snd_una = snd_buf.empty() ? snd_nxt : snd_buf.front()->sn; }

// The segment is only marked, which makes Flush and Check pass over it; parse_una removes it once
// the peer's una has gone past. The early stop relies on snd_buf being in sequence order.
void Kcp::parse_ack(std::uint32_t sn) {
    for (auto& seg : snd_buf) {
        if (seg->sn == sn) {
            seg->acked = 1;
            break;
        }
        if (T::Subtract(sn, seg->sn) < 0) break;
    }
}

// An acknowledgement for a newer number hints that older ones were lost. The time test leaves out
// segments sent again after the acknowledged one, as those may still be on their way.
void Kcp::parse_fastack(std::uint32_t sn, std::uint32_t ts) {
    for (auto& seg : snd_buf) {
        if (T::Subtract(sn, seg->sn) <= 0) break;
        if (T::Subtract(ts, seg->ts) >= 0) ++seg->fastack;
    }
}

void Kcp::parse_data(std::shared_ptr<Segment> newseg) {
    const std::uint32_t sn = newseg->sn;
    // Kept are the numbers from rcv_nxt to rcv_nxt + rcv_wnd - 1; older ones have already moved to
    // rcv_queue.
    if (T::Subtract(sn, rcv_nxt + rcv_wnd) >= 0 || T::Subtract(sn, rcv_nxt) < 0) {
        Segment::Put(std::move(newseg));
        return;
    }
    auto at = rcv_buf.end();
    bool repeat = false;
    // Searches from the back, which is short when segments arrive in order. Inserting 6 into 5, 7,
    // 8 walks past 8 and 7, stops at 5 and places 6 before 7.
    while (at != rcv_buf.begin()) {
        auto before = std::prev(at);
        if ((*before)->sn == sn) {
            repeat = true;
            break;
        }
        if (T::Subtract(sn, (*before)->sn) > 0) break;
        at = before;
    }
    if (repeat)
        Segment::Put(std::move(newseg));
    else
        rcv_buf.insert(at, std::move(newseg));
    MoveToReceiveQueue();
}

// Smooths the round trip and derives the resend timeout. A first sample of 100 gives rx_srtt 100,
// rx_rttval 50 and, with interval 100, a timeout of 100 + max(100, 200) = 300. A next sample of
// 180 moves rx_srtt by 80 / 8 to 110 and rx_rttval by (80 - 50) / 4 to 57, so the timeout becomes
// 338, before clamping in both cases.
void Kcp::update_ack(std::int32_t rtt) {
    if (!rttSampled_) {
        rttSampled_ = true;
        rx_srtt = rtt;
        rx_rttval = rtt / 2;
    } else {
        const std::int64_t delta = static_cast<std::int64_t>(rtt) - rx_srtt;
        rx_srtt = static_cast<std::int32_t>(rx_srtt + (delta >> 3));
        const std::int64_t magnitude = delta < 0 ? -delta : delta;
        // A sample far below the average moves the deviation by only 1/32 of the difference, so a
        // sudden improvement hardly lengthens the timeout.
        if (rtt < rx_srtt - rx_rttval)
            rx_rttval = static_cast<std::int32_t>(rx_rttval + ((magnitude - rx_rttval) >> 5));
        else
            rx_rttval = static_cast<std::int32_t>(rx_rttval + ((magnitude - rx_rttval) >> 2));
    }
    const std::int64_t spread = std::max<std::int64_t>(interval, 4 * static_cast<std::int64_t>(rx_rttval));
    const std::int64_t rto = static_cast<std::int64_t>(rx_srtt) + spread;
    rx_rto = T::Clamp(rx_minrto, static_cast<std::uint32_t>(std::clamp<std::int64_t>(rto, 0, UINT32_MAX)), T::IKCP_RTO_MAX);
}

std::int32_t Kcp::Input(const ByteArray& data, std::int64_t offset, std::int64_t size, bool regular, bool ackNoDelay) {
    CheckView(data, offset, size, "Kcp.Input");
    return Input(data ? data->data() + offset : nullptr, static_cast<std::int32_t>(size), regular, ackNoDelay);
}

// Returns 0, or -1 for a datagram that is too short or has another conv, -2 for a payload length
// running past the end and -3 for an unknown command. Segments ahead of a bad one have already
// taken effect by then.
std::int32_t Kcp::Input(const std::uint8_t* data, std::int32_t size, bool regular, bool ackNoDelay) {
    if (size < T::IKCP_OVERHEAD) {
        ++dropped_;
        return -1;
    }
    const std::uint32_t prev_una = snd_una;
    bool acked = false;
    std::uint32_t latest_ts = 0;
    std::int32_t offset = 0;
    while (size - offset >= T::IKCP_OVERHEAD) {
        std::uint32_t conv_ = 0, ts = 0, sn = 0, una = 0, len = 0;
        std::uint8_t cmd = 0, frg = 0;
        std::uint16_t wnd = 0;
        std::int32_t at = offset;
        at += T::Decode(data, at, conv_);
        at += T::Decode(data, at, cmd);
        at += T::Decode(data, at, frg);
        at += T::Decode(data, at, wnd);
        at += T::Decode(data, at, ts);
        at += T::Decode(data, at, sn);
        at += T::Decode(data, at, una);
        at += T::Decode(data, at, len);
        // Outside input: nothing of a bad segment is used, and nothing behind it is read.
        if (conv_ != conv) {
            ++dropped_;
            return -1;
        }
        if (len > static_cast<std::uint32_t>(size - at)) {
            ++dropped_;
            return -2;
        }
        if (cmd < T::IKCP_CMD_PUSH || cmd > T::IKCP_CMD_WINS) {
            ++dropped_;
            return -3;
        }
        if (regular) rmt_wnd = wnd;
        // Each segment carries una, whatever its command. snd_una has to be current before the
        // range test on acknowledgements below.
        parse_una(una);
        shrink_buf();
        switch (cmd) {
            case T::IKCP_CMD_ACK:
                if (T::Subtract(sn, snd_una) >= 0 && T::Subtract(sn, snd_nxt) < 0) {
                    parse_ack(sn);
                    parse_fastack(sn, ts);
                    // The newest send time acknowledged gives the round-trip sample.
                    if (!acked || T::Subtract(ts, latest_ts) > 0) latest_ts = ts;
                    acked = true;
                }
                break;
            case T::IKCP_CMD_PUSH:
                if (T::Subtract(sn, rcv_nxt + rcv_wnd) < 0) {
                    // A segment received before is acknowledged again, because the first
                    // acknowledgement may have been lost and the peer would go on resending. One
                    // beyond the window gets none, so the peer will send it again later.
                    acklist.push_back({sn, ts});
                    if (T::Subtract(sn, rcv_nxt) >= 0) {
                        auto seg = Segment::Get(static_cast<std::int32_t>(len));
                        seg->conv = conv_;
                        seg->cmd = cmd;
                        seg->frg = frg;
                        seg->wnd = wnd;
                        seg->ts = ts;
                        seg->sn = sn;
                        seg->una = una;
                        seg->data->WriteBytes(data + at, len);
                        parse_data(std::move(seg));
                    }
                }
                break;
            case T::IKCP_CMD_WASK:
                probe |= T::IKCP_ASK_TELL;
                break;
            default:  // window answer: the window was taken above
                break;
        }
        offset = at + static_cast<std::int32_t>(len);
    }
    if (acked && regular) {
        const std::int32_t rtt = T::Subtract(time(), latest_ts);
        if (rtt >= 0) update_ack(rtt);
    }
    if (!nocwnd && T::Subtract(snd_una, prev_una) > 0 && cwnd < rmt_wnd) {
        // Below ssthresh, cwnd rises by 1 per call. From there on incr gathers bytes instead: with
        // mss 1000, cwnd 10 and incr 10000, one call adds 100 + 62, and cwnd stays 10 until incr
        // reaches 11000.
        if (cwnd < ssthresh) {
            ++cwnd;
            incr += mss;
        } else {
            if (incr < mss) incr = mss;
            incr += (mss * mss) / incr + mss / 16;
            if ((cwnd + 1) * mss <= incr) cwnd = (incr + mss - 1) / (mss > 0 ? mss : 1);
        }
        if (cwnd > rmt_wnd) {
            cwnd = rmt_wnd;
            incr = rmt_wnd * mss;
        }
    }
    if (ackNoDelay && !acklist.empty()) Flush(true);
    return 0;
}

// ---- output

void Kcp::MakeSpace(std::int32_t n) {
    // Sends what has gathered if n more bytes would pass the MTU. The array may be resized here,
    // so buffer->data() must be fetched again after each call.
    if (offset_ + n > static_cast<std::int32_t>(mtu)) {
        FlushBuffer();
        offset_ = reserved;
    }
    // A segment queued before the MTU shrank can be longer than a datagram now: it still goes out
    // whole, in a datagram of its own, rather than past the end of the array.
    if (offset_ + n > static_cast<std::int32_t>(buffer->size())) buffer->resize(static_cast<std::size_t>(offset_ + n));
}

void Kcp::FlushBuffer() {
    // An offset equal to reserved means that no segment was written, so no datagram goes out.
    if (offset_ > reserved && sender_) sender_->Send(buffer, offset_);
}

std::uint32_t Kcp::Flush(bool ackOnly) {
    const std::uint32_t current = time();
    offset_ = reserved;
    Segment seg;
    seg.conv = conv;
    seg.cmd = T::IKCP_CMD_ACK;
    seg.wnd = wnd_unused();
    seg.una = rcv_nxt;

    for (std::size_t i = 0; i < acklist.size(); ++i) {
        MakeSpace(T::IKCP_OVERHEAD);
        const Ack& ack = acklist[i];
        // una already confirms the numbers below rcv_nxt, so their acknowledgements are left out.
        // The last entry is sent regardless, so that at least one segment carries una and an
        // echoed send time back.
        if (T::Subtract(ack.sn, rcv_nxt) >= 0 || i + 1 == acklist.size()) {
            seg.sn = ack.sn;
            seg.ts = ack.ts;
            offset_ += seg.Encode(buffer->data(), offset_);
        }
    }
    acklist.clear();
    if (ackOnly) {
        FlushBuffer();
        return interval;
    }

    // If the peer's notice of a reopened window were lost, both sides could wait forever, so the
    // window is asked for. The first flush that sees 0 only starts the timer; each expiry
    // lengthens the wait by half, up to the limit, and sets the request.
    if (rmt_wnd == 0) {
        if (probe_wait == 0) {
            probe_wait = T::IKCP_PROBE_INIT;
            ts_probe = current + probe_wait;
        } else if (T::Subtract(current, ts_probe) >= 0) {
            if (probe_wait < T::IKCP_PROBE_INIT) probe_wait = T::IKCP_PROBE_INIT;
            probe_wait += probe_wait / 2;
            if (probe_wait > T::IKCP_PROBE_LIMIT) probe_wait = T::IKCP_PROBE_LIMIT;
            ts_probe = current + probe_wait;
            probe |= T::IKCP_ASK_SEND;
        }
    } else {
        ts_probe = 0;
        probe_wait = 0;
    }
    seg.sn = 0;
    seg.ts = 0;
    if (probe & T::IKCP_ASK_SEND) {
        seg.cmd = T::IKCP_CMD_WASK;
        MakeSpace(T::IKCP_OVERHEAD);
        offset_ += seg.Encode(buffer->data(), offset_);
    }
    if (probe & T::IKCP_ASK_TELL) {
        seg.cmd = T::IKCP_CMD_WINS;
        MakeSpace(T::IKCP_OVERHEAD);
        offset_ += seg.Encode(buffer->data(), offset_);
    }
    probe = 0;

    std::uint32_t window = T::Min(snd_wnd, rmt_wnd);
    if (!nocwnd) window = T::Min(cwnd, window);
    std::uint32_t newSegments = 0;
    // With snd_una 5 and a window of 4, numbers 5 to 8 may be in flight. Numbers are assigned only
    // here, in queue order, which keeps snd_buf sorted.
    while (T::Subtract(snd_nxt, snd_una + window) < 0 && !snd_queue.empty()) {
        auto next = std::move(snd_queue.front());
        snd_queue.pop_front();
        next->conv = conv;
        next->cmd = T::IKCP_CMD_PUSH;
        next->sn = snd_nxt++;
        snd_buf.push_back(std::move(next));
        ++newSegments;
    }

    const std::uint32_t resent = fastresend > 0 ? fastresend : 0xFFFFFFFFu;
    std::uint32_t minrto = interval;
    bool change = false, lost = false;
    for (auto& s : snd_buf) {
        if (s->acked) continue;
        bool needsend = false;
        if (s->xmit == 0) {
            needsend = true;
            s->rto = rx_rto;
            s->resendts = current + s->rto;
        } else if (s->fastack >= resent || (s->fastack > 0 && newSegments == 0)) {
            // Sent ahead of its timer: enough newer segments were acknowledged, or at least one
            // was while this flush has no new data that could bring further hints.
            needsend = true;
            s->fastack = 0;
            s->rto = rx_rto;
            s->resendts = current + s->rto;
            change = true;
        } else if (T::Subtract(current, s->resendts) >= 0) {
            needsend = true;
            // The wait grows by a fixed step instead of doubling: with rx_rto steady at 200 it
            // runs 200, 400, 600, or 200, 300, 400 when nodelay is on.
            s->rto += nodelay == 0 ? rx_rto : rx_rto / 2;
            s->resendts = current + s->rto;
            s->fastack = 0;
            lost = true;
        }
        if (needsend) {
            // Refreshed on each send because the peer echoes ts, and an old value would make the
            // round trip look too long.
            s->ts = time();
            ++s->xmit;
            s->wnd = seg.wnd;
            s->una = rcv_nxt;
            const std::int32_t n = s->Length();
            // Header and payload are reserved together, so a segment is not split over two
            // datagrams.
            MakeSpace(T::IKCP_OVERHEAD + n);
            offset_ += s->Encode(buffer->data(), offset_);
            if (n > 0) {
                std::memcpy(buffer->data() + offset_, s->data->ReadPointer(), static_cast<std::size_t>(n));
                offset_ += n;
            }
            if (s->xmit >= dead_link) state = 0xFFFFFFFFu;
        }
        const std::int32_t wait = T::Subtract(s->resendts, current);
        if (wait > 0 && static_cast<std::uint32_t>(wait) < minrto) minrto = static_cast<std::uint32_t>(wait);
    }
    FlushBuffer();
    offset_ = reserved;

    if (!nocwnd) {
        if (change) {
            // With snd_nxt 30, snd_una 10 and fastresend 2, 20 numbers are outstanding, so
            // ssthresh becomes 10 and cwnd 12, provided the minimum is lower.
            const std::uint32_t inflight = snd_nxt - snd_una;
            ssthresh = T::Max(inflight / 2, T::IKCP_THRESH_MIN);
            cwnd = ssthresh + resent;  // wraps to ssthresh - 1 when fast resend is off
            incr = cwnd * mss;
        }
        // Handled after the fast resend so that a timeout, the stronger sign of loss, has the last
        // word on cwnd.
        if (lost) {
            ssthresh = T::Max(cwnd / 2, T::IKCP_THRESH_MIN);
            cwnd = 1;
            incr = mss;
        }
        // A zero window would admit no data, and without data no acknowledgement could open it
        // again.
        if (cwnd == 0) {
            cwnd = 1;
            incr = mss;
        }
    }
    return minrto;
}

void Kcp::Update() {
    const std::uint32_t current = time();
    if (updated == 0) {
        updated = 1;
        ts_flush = current;
    }
    std::int32_t slap = T::Subtract(current, ts_flush);
    // After a clock jump or a pause of 10 seconds or more, the schedule restarts from now.
    if (slap >= 10000 || slap < -10000) {
        ts_flush = current;
        slap = 0;
    }
    if (slap >= 0) {
        ts_flush += interval;
        // Missed flushes are not made up: with interval 100, ts_flush 1000 and current 1250, the
        // step to 1100 is already past, so the next flush is set for 1350.
        if (T::Subtract(current, ts_flush) >= 0) ts_flush = current + interval;
        Flush(false);
    }
}

// Returns a point on the scale of time(), not a delay: the nearest of the next flush, the earliest
// resend and one interval from now. Later input or sending can make the answer stale, so ask again
// after either.
std::uint32_t Kcp::Check() const {
    const std::uint32_t current = time();
    if (updated == 0) return current;
    std::uint32_t flushAt = ts_flush;
    const std::int32_t sinceFlush = T::Subtract(current, flushAt);
    if (sinceFlush >= 10000 || sinceFlush < -10000) flushAt = current;
    if (T::Subtract(current, flushAt) >= 0) return current;
    const std::uint32_t tmFlush = static_cast<std::uint32_t>(T::Subtract(flushAt, current));
    std::uint32_t tmPacket = 0x7FFFFFFF;
    for (const auto& s : snd_buf) {
        if (s->acked) continue;
        const std::int32_t diff = T::Subtract(s->resendts, current);
        if (diff <= 0) return current;
        if (static_cast<std::uint32_t>(diff) < tmPacket) tmPacket = static_cast<std::uint32_t>(diff);
    }
    std::uint32_t minimal = T::Min(tmPacket, tmFlush);
    minimal = T::Min(minimal, interval);
    return current + minimal;
}

// ---- settings

std::int32_t Kcp::SetMtu(std::int32_t mtu_) {
    if (mtu_ < 50 || reserved < 0 || reserved >= mtu_ - T::IKCP_OVERHEAD) return -1;
    try {
        // Allocated before mtu and mss change, so on -2 the old settings still match the old
        // array.
        buffer = MakeByteArray(static_cast<std::size_t>(mtu_));
    } catch (const std::bad_alloc&) {
        return -2;
    }
    mtu = static_cast<std::uint32_t>(mtu_);
    mss = mtu - T::IKCP_OVERHEAD - static_cast<std::uint32_t>(reserved);
    return 0;
}

std::int32_t Kcp::NoDelay(std::int32_t nodelay_, std::int32_t interval_, std::int32_t resend_, bool nc_) {
    if (nodelay_ > 0) {
        nodelay = static_cast<std::uint32_t>(nodelay_);
        rx_minrto = T::IKCP_RTO_NDL;
    }
    // A negative interval or resend count keeps the present value, whereas nc_ is applied on each
    // call. An interval of 5 is raised to 10.
    if (interval_ >= 0) interval = T::Clamp(10, static_cast<std::uint32_t>(interval_), 5000);
    if (resend_ >= 0) fastresend = static_cast<std::uint32_t>(resend_);
    nocwnd = nc_;
    return 0;
}

std::int32_t Kcp::SetWIndow(std::int32_t sndwnd, std::int32_t rcvwnd) {
    if (sndwnd > 0) snd_wnd = static_cast<std::uint32_t>(sndwnd);
    if (rcvwnd > 0) rcv_wnd = static_cast<std::uint32_t>(rcvwnd);
    return 0;
}

// Flush starts writing at this offset but sends from index 0, so these front bytes go out with
// each datagram although no segment is written there. mss shrinks by the same amount, and the
// upper bound keeps it at 1 or more.
bool Kcp::ReserveBytes(std::int32_t reservedSize) {
    if (reservedSize < 0 || reservedSize >= static_cast<std::int32_t>(mtu) - T::IKCP_OVERHEAD) return false;
    reserved = reservedSize;
    mss = mtu - T::IKCP_OVERHEAD - static_cast<std::uint32_t>(reservedSize);
    return true;
}

}  // namespace Talvern::Net::KCP

#pragma once
// The KCP engine: a reliable, ordered message protocol over datagrams, with acknowledged-segment
// marking, early retransmit and rate halving. One engine is one conversation: the caller hands it
// messages (Send), feeds it every datagram that arrives (Input), drives it with a clock (Update,
// Check) and reads whole messages back (PeekSize, Recv). The engine numbers, fragments,
// acknowledges, retransmits and reorders, and writes its datagrams to the transport given at
// construction. It does no I/O and starts no thread.
//
// Not thread-safe: the owner serialises every call. Failures are negative results and change
// nothing; Input stops at the first bad segment (another conversation, a length past the datagram, an
// unknown command), keeping what it did for the good ones before, and counts it. Array ranges a
// caller passes that lie outside the array are argument errors (std::out_of_range).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "sockets/byte_array.h"
#include "sockets/kcp/buffer_queue.h"
#include "sockets/kcp/i_kcp_socket.h"
#include "sockets/kcp/kcp_tool.h"

namespace Talvern::Net::KCP {

// Milliseconds on a monotonic clock; the engine's `time` counts from its construction.
using KcpClock = std::function<std::int64_t()>;

class Kcp {
public:
    // One segment: the 24-byte header fields, the retransmission state and the payload (the data's
    // readable bytes).
    struct Segment {
        std::uint32_t conv = 0, cmd = 0, frg = 0, wnd = 0, ts = 0, sn = 0, una = 0;
        std::uint32_t rto = 0, xmit = 0, resendts = 0, fastack = 0, acked = 0;
        std::shared_ptr<BufferQueue> data;

        // A pooled segment (or a new one) whose data is a pooled buffer of that capacity.
        static std::shared_ptr<Segment> Get(std::int32_t size);
        // Every field 0, the data cleared and back to its pool, the segment back to its pool.
        static void Put(std::shared_ptr<Segment> seg);
        static std::int32_t PoolCount();
        // The 24-byte header at ptr + offset, with the data's readable count as the length; 24.
        std::int32_t Encode(std::uint8_t* ptr, std::int32_t offset) const;
        std::int32_t Length() const { return data ? data->canRead() : 0; }
    };
    struct Ack {
        std::uint32_t sn = 0, ts = 0;
    };

    // clock: the monotonic milliseconds the engine reads (tests inject one); empty: the steady clock.
    Kcp(std::uint32_t conv_, std::shared_ptr<IKcpSocket> sender, KcpClock clock = {});
    ~Kcp();
    Kcp(const Kcp&) = delete;
    Kcp& operator=(const Kcp&) = delete;

    // Engine milliseconds since construction.
    std::uint32_t time() const;
    std::uint32_t sendWindow() const { return snd_wnd; }
    std::uint32_t recWindow() const { return rcv_wnd; }
    std::uint32_t RmtWnd() const { return rmt_wnd; }
    std::uint32_t Mss() const { return mss; }
    std::int32_t waitToSend() const { return static_cast<std::int32_t>(snd_buf.size() + snd_queue.size()); }
    bool stream = false;

    // 0; -1 for a zero length; -2 when the message would need more than 255 fragments.
    std::int32_t Send(const std::uint8_t* buffer, std::int32_t length);
    std::int32_t Send(const ByteArray& buffer, std::int64_t index, std::int64_t length);
    // Size of the next whole message, or -1.
    std::int32_t PeekSize() const;
    // Bytes copied to buffer from index; -1 with no whole message, -2 when it is longer than length.
    std::int32_t Recv(std::uint8_t* buffer, std::int32_t length);
    std::int32_t Recv(const ByteArray& buffer, std::int64_t index, std::int64_t length);
    // 0; -1 (under 24 bytes, another conversation), -2 (a length past the data), -3 (a command
    // outside 81..84). regular: the datagram is the peer's normal traffic (window and round-trip
    // estimate follow it); ackNoDelay: acknowledgements go out at once.
    std::int32_t Input(const std::uint8_t* data, std::int32_t size, bool regular, bool ackNoDelay);
    std::int32_t Input(const ByteArray& data, std::int64_t offset, std::int64_t size, bool regular, bool ackNoDelay);
    void Update();
    // Engine time at which Update next needs to run.
    std::uint32_t Check() const;
    // Time until the nearest retransmission, at most interval.
    std::uint32_t Flush(bool ackOnly);

    std::int32_t SetMtu(std::int32_t mtu_);
    std::int32_t NoDelay(std::int32_t nodelay_, std::int32_t interval_, std::int32_t resend_, bool nc_);
    std::int32_t SetWIndow(std::int32_t sndwnd, std::int32_t rcvwnd);
    bool ReserveBytes(std::int32_t reservedSize);

    // Segments of the network that Input refused.
    std::uint64_t DroppedSegments() const { return dropped_; }

    // The engine's state, readable for tests and tools.
    std::uint32_t conv, mtu, mss, state = 0;
    std::uint32_t snd_una = 0, snd_nxt = 0, rcv_nxt = 0;
    std::uint32_t ssthresh = KcpTool::IKCP_THRESH_INIT;
    std::int32_t rx_rttval = 0, rx_srtt = 0;
    std::uint32_t rx_rto = KcpTool::IKCP_RTO_DEF, rx_minrto = KcpTool::IKCP_RTO_MIN;
    std::uint32_t snd_wnd = KcpTool::IKCP_WND_SND, rcv_wnd = KcpTool::IKCP_WND_RCV, rmt_wnd = KcpTool::IKCP_WND_RCV;
    std::uint32_t cwnd = 0, incr = 0, probe = 0;
    std::uint32_t interval = KcpTool::IKCP_INTERVAL, ts_flush = KcpTool::IKCP_INTERVAL;
    std::uint32_t nodelay = 0, updated = 0, ts_probe = 0, probe_wait = 0;
    std::uint32_t dead_link = KcpTool::IKCP_DEADLINK;
    std::uint32_t fastresend = 0;
    bool nocwnd = false;
    std::int32_t reserved = 0;
    std::deque<std::shared_ptr<Segment>> snd_queue, snd_buf, rcv_queue, rcv_buf;
    std::vector<Ack> acklist;

private:
    void parse_una(std::uint32_t una);
    void shrink_buf();
    void parse_ack(std::uint32_t sn);
    void parse_fastack(std::uint32_t sn, std::uint32_t ts);
    void parse_data(std::shared_ptr<Segment> newseg);
    void update_ack(std::int32_t rtt);
    void MoveToReceiveQueue();
    std::uint32_t wnd_unused() const;
    // Room for n more bytes in the datagram under construction: the datagram so far goes out first
    // when it would pass mtu.
    void MakeSpace(std::int32_t n);
    void FlushBuffer();

    KcpClock clock_;
    std::int64_t start_;
    std::shared_ptr<IKcpSocket> sender_;
    ByteArray buffer;
    std::int32_t offset_ = 0;  // write position in buffer during a flush
    bool rttSampled_ = false;
    std::uint64_t dropped_ = 0;
};

}  // namespace Talvern::Net::KCP

// The KCP engine in memory: single engines fed hand-made segments, and engine pairs over a simulated
// link with loss, duplication, reordering and delay, all on an injected clock.
#include "sockets/kcp/kcp.h"

#include <algorithm>
#include <map>
#include <random>
#include <utility>

#include <gtest/gtest.h>

using namespace Talvern::Net;
using namespace Talvern::Net::KCP;

namespace {

// The value that state takes once a segment has been transmitted 20 times without an answer.
constexpr std::uint32_t kDead = 0xFFFFFFFFu;

struct FakeClock {
    // Starts away from zero because the engine's time() counts from its own creation: five
    // milliseconds after that, a segment carries the time stamp 5, not 5005.
    std::int64_t now = 5000;
    KcpClock Fn() {
        return [this] { return now; };
    }
};

// Records every datagram an engine writes.
class Wire : public IKcpSocket {
public:
    std::shared_ptr<Socket> socket() const override { return nullptr; }
    // Keeps a copy of the first length bytes, so the engine may reuse its buffer for the next
    // datagram.
    void Send(const ByteArray& buffer, std::int32_t length) override {
        datagrams.emplace_back(buffer->begin(), buffer->begin() + length);
    }
    void Connect(const std::string&, std::int64_t) override {}
    void Close() override {}
    std::vector<std::vector<std::uint8_t>> Take() { return std::exchange(datagrams, {}); }

    std::vector<std::vector<std::uint8_t>> datagrams;
};

struct Header {
    std::uint32_t conv = 0;
    std::uint8_t cmd = 0, frg = 0;
    std::uint16_t wnd = 0;
    std::uint32_t ts = 0, sn = 0, una = 0, len = 0;
};

// Walks the segments of one datagram by stepping over 24 + len bytes at a time, and stops when
// less than a header is left. It is meant for what an engine wrote: from and the lengths must stay
// inside the datagram. from skips bytes reserved in front of the first segment.
std::vector<Header> Parse(const std::vector<std::uint8_t>& d, std::size_t from = 0) {
    std::vector<Header> out;
    std::size_t at = from;
    while (d.size() - at >= 24) {
        Header h;
        KcpTool::Decode(d.data(), static_cast<std::int32_t>(at), h.conv);
        h.cmd = d[at + 4];
        h.frg = d[at + 5];
        KcpTool::Decode(d.data(), static_cast<std::int32_t>(at + 6), h.wnd);
        KcpTool::Decode(d.data(), static_cast<std::int32_t>(at + 8), h.ts);
        KcpTool::Decode(d.data(), static_cast<std::int32_t>(at + 12), h.sn);
        KcpTool::Decode(d.data(), static_cast<std::int32_t>(at + 16), h.una);
        KcpTool::Decode(d.data(), static_cast<std::int32_t>(at + 20), h.len);
        out.push_back(h);
        at += 24 + h.len;
    }
    return out;
}

// Flattens the datagrams into one list in sending order, for tests that care about the segments
// and not about how they were packed.
std::vector<Header> ParseAll(const std::vector<std::vector<std::uint8_t>>& datagrams) {
    std::vector<Header> out;
    for (const auto& d : datagrams) {
        auto h = Parse(d);
        out.insert(out.end(), h.begin(), h.end());
    }
    return out;
}

// The commands counted in these tests are 81 for data, 82 for an acknowledgement, 83 for asking
// the peer's window and 84 for telling one's own.
std::size_t CountCmd(const std::vector<Header>& hs, std::uint8_t cmd) {
    return static_cast<std::size_t>(std::count_if(hs.begin(), hs.end(), [&](const Header& h) { return h.cmd == cmd; }));
}

// One segment as the wire carries it.
std::vector<std::uint8_t> Seg(std::uint32_t conv, std::uint8_t cmd, std::uint32_t sn, std::vector<std::uint8_t> data = {},
                              std::uint8_t frg = 0, std::uint16_t wnd = 32, std::uint32_t ts = 0, std::uint32_t una = 0,
                              std::int64_t len = -1) {
    std::vector<std::uint8_t> out(24);
    KcpTool::Encode(out.data(), 0, conv);
    out[4] = cmd;
    out[5] = frg;
    KcpTool::Encode(out.data(), 6, wnd);
    KcpTool::Encode(out.data(), 8, ts);
    KcpTool::Encode(out.data(), 12, sn);
    KcpTool::Encode(out.data(), 16, una);
    // A negative len stands for the true size of the data. Other values are written as given, so a
    // header can claim 10 bytes where 5 follow. The parameter has 64 bits so that 2^32 - 1 can be
    // passed too.
    KcpTool::Encode(out.data(), 20, static_cast<std::uint32_t>(len < 0 ? static_cast<std::int64_t>(data.size()) : len));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Returns Input's result: 0 when the datagram was taken, or a negative number for the kind of
// refusal. With regular false, the engine uses neither the window nor the time stamp of the
// segments for its own state.
std::int32_t Feed(Kcp& k, const std::vector<std::uint8_t>& d, bool regular = true) {
    return k.Input(d.data(), static_cast<std::int32_t>(d.size()), regular, false);
}

// clock and wire stand before kcp because the engine is constructed from both. The default
// conversation 7 is the one that the hand-made segments carry.
struct Engine {
    FakeClock clock;
    std::shared_ptr<Wire> wire = std::make_shared<Wire>();
    Kcp kcp;
    explicit Engine(std::uint32_t conv = 7) : kcp(conv, wire, clock.Fn()) {}
};

// The bytes depend on both position and seed, so a mixed-up message or a shifted piece shows. The
// i >> 8 term breaks the repetition after 256 bytes: with seed 0, byte 0 is 0 and byte 256 is 1.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i >> 8));
    return v;
}

TEST(KcpSend, FragmentsMessagesAndFillsTheLastStreamSegment) {
    Engine e;
    const auto data = Pattern(2600, 1);
    // A segment takes 1000 bytes here, so 2500 become 1000, 1000 and 500. frg counts the fragments
    // still to come: 2, 1 and then 0 on the last.
    EXPECT_EQ(e.kcp.Send(data.data(), 2500), 0);
    ASSERT_EQ(e.kcp.snd_queue.size(), 3u);
    EXPECT_EQ(e.kcp.snd_queue[0]->frg, 2u);
    EXPECT_EQ(e.kcp.snd_queue[1]->frg, 1u);
    EXPECT_EQ(e.kcp.snd_queue[2]->frg, 0u);
    EXPECT_EQ(e.kcp.snd_queue[2]->Length(), 500);

    Engine s;
    // A stream has no message boundaries, so frg stays 0 and a later Send may top up the last
    // queued segment.
    s.kcp.stream = true;
    EXPECT_EQ(s.kcp.Send(data.data(), 2500), 0);
    ASSERT_EQ(s.kcp.snd_queue.size(), 3u);
    for (const auto& seg : s.kcp.snd_queue) EXPECT_EQ(seg->frg, 0u);
    EXPECT_EQ(s.kcp.Send(data.data() + 2500, 100), 0);
    ASSERT_EQ(s.kcp.snd_queue.size(), 3u);  // filled the 500-byte last one
    EXPECT_EQ(s.kcp.snd_queue[2]->Length(), 600);
    EXPECT_EQ(s.kcp.Send(data.data(), 1000), 0);  // 400 fill it up, 600 start another
    ASSERT_EQ(s.kcp.snd_queue.size(), 4u);
    EXPECT_EQ(s.kcp.snd_queue[2]->Length(), 1000);
    EXPECT_EQ(s.kcp.snd_queue[3]->Length(), 600);
    EXPECT_EQ(s.kcp.waitToSend(), 4);
}

TEST(KcpSend, RefusesEmptyAndOversizedMessages) {
    Engine e;
    // The fragment number is one byte and a message can have at most 255 fragments, which at 1000
    // bytes each allows 255000. One byte more would need a 256th.
    std::vector<std::uint8_t> big(255001);
    EXPECT_EQ(e.kcp.Send(big.data(), 0), -1);
    EXPECT_EQ(e.kcp.Send(big.data(), 255001), -2);
    // Both refusals happen before anything is queued, so no part of a refused message is left
    // behind.
    EXPECT_TRUE(e.kcp.snd_queue.empty());
    EXPECT_EQ(e.kcp.Send(big.data(), 255000), 0);
    EXPECT_EQ(e.kcp.snd_queue.size(), 255u);
    EXPECT_EQ(e.kcp.snd_queue.front()->frg, 254u);
    auto array = MakeByteArray(10);
    // 5 + 6 reaches byte 11 of a 10-byte array. This overload knows the array's size and throws,
    // where the pointer version has to rely on the caller.
    EXPECT_THROW(e.kcp.Send(array, 5, 6), std::out_of_range);
}

// The first datagram of an engine, byte by byte.
TEST(KcpFlush, WritesTheSegmentHeaderLittleEndianBehindTheReservedBytes) {
    // Four different bytes in the conversation number make the byte order visible: 0x11223344 goes
    // out as 44 33 22 11.
    Engine e(0x11223344);
    // Turns the congestion window off; with it on, the first flush would send no data.
    e.kcp.NoDelay(0, -1, -1, true);
    e.clock.now += 5;
    e.kcp.Send(reinterpret_cast<const std::uint8_t*>("hi"), 2);
    e.kcp.Flush(false);
    auto out = e.wire->Take();
    ASSERT_EQ(out.size(), 1u);
    // In order: conv, command 81, frg 0, window 32, time stamp 5, sn 0, una 0, length 2, and then
    // the two bytes of data.
    EXPECT_EQ(out[0], (std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11, 81, 0, 32, 0, 5, 0, 0, 0, 0, 0, 0, 0,
                                                 0, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}));

    Engine r(9);
    EXPECT_TRUE(r.kcp.ReserveBytes(4));
    // 1024 less the 24 bytes of header and the 4 reserved ones. Reserving costs room for data, and
    // the datagram does not outgrow the mtu.
    EXPECT_EQ(r.kcp.Mss(), 996u);
    r.kcp.NoDelay(0, -1, -1, true);
    r.kcp.Send(reinterpret_cast<const std::uint8_t*>("x"), 1);
    r.kcp.Flush(false);
    out = r.wire->Take();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 4u + 25u);
    // Parsing from byte 4 checks that the first header really begins behind the reserved bytes.
    const auto hs = Parse(out[0], 4);
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].conv, 9u);
    EXPECT_EQ(hs[0].len, 1u);
}

TEST(KcpFlush, TheFirstFlushWithTheCongestionWindowSendsNoData) {
    Engine e;
    e.kcp.Send(Pattern(10, 1).data(), 10);
    e.kcp.Flush(false);
    EXPECT_EQ(CountCmd(ParseAll(e.wire->Take()), 81), 0u);
    // cwnd starts out too small for any segment and reaches 1 during the first flush, too late for
    // that flush to use it. The second flush then sends the one segment.
    EXPECT_EQ(e.kcp.cwnd, 1u);
    e.kcp.Flush(false);
    EXPECT_EQ(CountCmd(ParseAll(e.wire->Take()), 81), 1u);
}

TEST(KcpFlush, PacksSegmentsIntoDatagramsOfAtMostTheMtu) {
    Engine e;
    e.kcp.NoDelay(0, -1, -1, true);
    ASSERT_EQ(e.kcp.SetMtu(200), 0);
    EXPECT_EQ(e.kcp.Mss(), 176u);
    // Without stream mode the ten short messages stay ten segments. Two make 148 bytes, and a
    // third would bring the datagram to 222, over the limit of 200. Ten segments also fit the
    // default window of 32, so one flush sends them all.
    for (int i = 0; i < 10; ++i) e.kcp.Send(Pattern(50, static_cast<std::uint32_t>(i)).data(), 50);
    e.kcp.Flush(false);
    const auto out = e.wire->Take();
    std::size_t segments = 0;
    for (const auto& d : out) {
        EXPECT_LE(d.size(), 200u);
        segments += Parse(d).size();
    }
    EXPECT_EQ(segments, 10u);
    EXPECT_EQ(out.size(), 5u);  // 74 bytes each: two per datagram
}

struct InputCase {
    const char* name;
    std::vector<std::uint8_t> datagram;
    // 0 would mean accepted. -1 is a datagram too short for a header or from another conversation,
    // -2 a length that goes past the datagram, -3 an unknown command.
    std::int32_t result;
    std::size_t acks;  // acknowledgements queued by the good segments before the bad one
};

TEST(KcpInput, BadSegmentsAreRefusedAndCounted) {
    const auto push = Seg(7, 81, 0, {1, 2, 3});
    // The last case carries a length that reads as -1 in a signed 32-bit number. A signed
    // comparison with the bytes left would let it through, so -2 shows that it is treated as the
    // huge number it is.
    const InputCase cases[] = {
        {"23 bytes", std::vector<std::uint8_t>(23, 0), -1, 0},
        {"another conversation", Seg(8, 81, 0, {1}), -1, 0},
        {"a length past the datagram", Seg(7, 81, 0, {1, 2, 3, 4, 5}, 0, 32, 0, 0, 10), -2, 0},
        {"command 85", Seg(7, 85, 0), -3, 0},
        {"command 80", Seg(7, 80, 0), -3, 0},
        {"a good segment, then a bad one", Cat(push, Seg(7, 85, 1)), -3, 1},
        {"a length of 2^32 - 1", Seg(7, 81, 0, {}, 0, 32, 0, 0, 0xFFFFFFFFLL), -2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine per case, so that the dropped count of 1 and the queue sizes belong to this
        // datagram alone.
        Engine e;
        EXPECT_EQ(Feed(e.kcp, c.datagram), c.result);
        EXPECT_EQ(e.kcp.acklist.size(), c.acks);
        // Input works through the segments in order and undoes nothing: data in front of the bad
        // segment stays acknowledged and received, although the call as a whole returns an error.
        EXPECT_EQ(e.kcp.rcv_queue.size(), c.acks);
        EXPECT_EQ(e.kcp.DroppedSegments(), 1u);
    }
}

TEST(KcpInput, DataOutsideTheReceiveWindow) {
    // A new engine expects sn 0 and has a receive window of 32, so it takes sn 0 to 31.
    Engine e;
    // rcv_nxt + rcv_wnd: neither acknowledged nor stored.
    EXPECT_EQ(Feed(e.kcp, Seg(7, 81, 32, {1})), 0);
    EXPECT_TRUE(e.kcp.acklist.empty());
    EXPECT_TRUE(e.kcp.rcv_buf.empty());
    // Inside, out of order: acknowledged and kept aside.
    EXPECT_EQ(Feed(e.kcp, Seg(7, 81, 31, {1})), 0);
    EXPECT_EQ(e.kcp.acklist.size(), 1u);
    EXPECT_EQ(e.kcp.rcv_buf.size(), 1u);
    EXPECT_EQ(Feed(e.kcp, Seg(7, 81, 0, {2})), 0);
    // sn 0 closes the gap at the front and moves straight on to rcv_queue. sn 31 still waits in
    // rcv_buf, because 1 to 30 are missing.
    EXPECT_EQ(e.kcp.rcv_nxt, 1u);
    EXPECT_EQ(e.kcp.rcv_queue.size(), 1u);
    // Below rcv_nxt: acknowledged again, not stored again.
    EXPECT_EQ(Feed(e.kcp, Seg(7, 81, 0, {2})), 0);
    // The repeated sn 0 is acknowledged again since the first acknowledgement may have been lost;
    // without a new one the peer would go on resending.
    EXPECT_EQ(e.kcp.acklist.size(), 3u);
    EXPECT_EQ(e.kcp.rcv_queue.size(), 1u);
    // A duplicate of the one kept aside is dropped.
    EXPECT_EQ(Feed(e.kcp, Seg(7, 81, 31, {1})), 0);
    EXPECT_EQ(e.kcp.rcv_buf.size(), 1u);
    // Flushing writes only the acknowledgements still worth sending (sn >= rcv_nxt) and the last one.
    e.kcp.Flush(true);
    const auto hs = ParseAll(e.wire->Take());
    ASSERT_EQ(hs.size(), 2u);  // of 31, 0, 0, 31
    EXPECT_EQ(hs[0].sn, 31u);
    EXPECT_EQ(hs[1].sn, 31u);
    EXPECT_EQ(hs[0].cmd, 82u);
    // una carries rcv_nxt and tells the peer that everything below 1 has arrived. That is why the
    // acknowledgements of sn 0 can be left out.
    EXPECT_EQ(hs[0].una, 1u);
}

TEST(KcpRecv, WholeMessagesOnly) {
    Engine e;
    std::vector<std::uint8_t> out(16);
    EXPECT_EQ(e.kcp.PeekSize(), -1);
    EXPECT_EQ(e.kcp.Recv(out.data(), 16), -1);
    // frg 1 announces one more fragment, so the three bytes are held back until the fragment with
    // frg 0 is there.
    Feed(e.kcp, Seg(7, 81, 0, {1, 2, 3}, 1));
    EXPECT_EQ(e.kcp.PeekSize(), -1);  // the second fragment is missing
    Feed(e.kcp, Seg(7, 81, 1, {4, 5}, 0));
    EXPECT_EQ(e.kcp.PeekSize(), 5);
    // A buffer that is too small yields -2 and leaves the message queued, so the caller can try
    // again with a larger one.
    EXPECT_EQ(e.kcp.Recv(out.data(), 4), -2);
    EXPECT_EQ(e.kcp.PeekSize(), 5);
    EXPECT_EQ(e.kcp.Recv(out.data(), 16), 5);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    // A zero-length segment from the network is a message of 0 bytes.
    Feed(e.kcp, Seg(7, 81, 2, {}));
    // 0 is a real message and -1 means there is none, so a loop that reads messages has to test
    // for >= 0. One that stopped at 0 would get stuck behind an empty message.
    EXPECT_EQ(e.kcp.PeekSize(), 0);
    EXPECT_EQ(e.kcp.Recv(out.data(), 16), 0);
    EXPECT_EQ(e.kcp.PeekSize(), -1);
}

TEST(KcpSettings, RangesAndDefaults) {
    Engine e;
    // 50 is the smallest mtu accepted, as the calls with 49 and 50 show.
    EXPECT_EQ(e.kcp.SetMtu(40), -1);
    EXPECT_EQ(e.kcp.SetMtu(49), -1);
    // Reserving 1000 bytes would leave 1024 - 24 - 1000 = 0 bytes for data. The refused calls
    // change neither mtu nor mss.
    EXPECT_FALSE(e.kcp.ReserveBytes(1000));
    EXPECT_FALSE(e.kcp.ReserveBytes(-1));
    EXPECT_EQ(e.kcp.mtu, 1024u);
    EXPECT_EQ(e.kcp.Mss(), 1000u);
    EXPECT_EQ(e.kcp.SetMtu(50), 0);
    EXPECT_EQ(e.kcp.Mss(), 26u);

    // An interval below 10 ms is raised to 10, and the 9000 further down is cut to 5000.
    e.kcp.NoDelay(0, 3, -1, false);
    EXPECT_EQ(e.kcp.interval, 10u);
    EXPECT_FALSE(e.kcp.nocwnd);
    EXPECT_EQ(e.kcp.nodelay, 0u);
    EXPECT_EQ(e.kcp.rx_minrto, 100u);
    EXPECT_EQ(e.kcp.fastresend, 0u);
    e.kcp.NoDelay(1, 9000, 2, true);
    EXPECT_EQ(e.kcp.interval, 5000u);
    EXPECT_EQ(e.kcp.nodelay, 1u);
    // nodelay also lowers the smallest time-out, from 100 ms to 30.
    EXPECT_EQ(e.kcp.rx_minrto, 30u);
    EXPECT_EQ(e.kcp.fastresend, 2u);
    EXPECT_TRUE(e.kcp.nocwnd);

    // A size of 0 leaves that window as it is, so one window can be set without knowing the other.
    e.kcp.SetWIndow(0, 128);
    EXPECT_EQ(e.kcp.sendWindow(), 32u);
    EXPECT_EQ(e.kcp.recWindow(), 128u);
}

// Time-outs: every loss adds rx_rto to the segment's time-out, half of it with nodelay.
TEST(KcpFlush, TimeOutGrowthWithAndWithoutNoDelay) {
    // No acknowledgement arrives, so rx_rto keeps its starting value of 200. Two losses without
    // nodelay give 200 + 200 + 200 = 600; with nodelay they give 200 + 100 + 100 = 400.
    struct Case {
        int nodelay;
        std::vector<std::uint32_t> rtos;
    } cases[] = {{0, {200, 400, 600, 800}}, {1, {200, 300, 400, 500}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nodelay);
        Engine e;
        e.kcp.NoDelay(c.nodelay, -1, -1, true);
        e.kcp.Send(Pattern(5, 0).data(), 5);
        e.kcp.Flush(false);
        for (std::uint32_t expected : c.rtos) {
            ASSERT_EQ(e.kcp.snd_buf.size(), 1u);
            EXPECT_EQ(e.kcp.snd_buf[0]->rto, expected);
            // Moves the clock exactly to the resend time, where the segment must already count as
            // due.
            e.clock.now += e.kcp.snd_buf[0]->resendts - e.kcp.time();
            // Clears the record, so that the count below covers this one flush.
            e.wire->Take();
            e.kcp.Flush(false);
            EXPECT_EQ(CountCmd(ParseAll(e.wire->Take()), 81), 1u);  // resent at the time-out
        }
    }
}

TEST(KcpFlush, AZeroWindowIsProbedWithGrowingWaits) {
    Engine e;
    e.kcp.NoDelay(0, -1, -1, true);
    // A window segment with the value 0 closes the peer's window as the sender sees it.
    Feed(e.kcp, Seg(7, 84, 0, {}, 0, /*wnd=*/0));
    ASSERT_EQ(e.kcp.RmtWnd(), 0u);
    e.kcp.Send(Pattern(5, 0).data(), 5);
    e.kcp.Flush(false);
    // The first flush that finds the window closed just starts the wait. The question itself goes
    // out when ts_probe is reached.
    EXPECT_EQ(e.kcp.probe_wait, 7000u);
    EXPECT_EQ(e.kcp.ts_probe, e.kcp.time() + 7000);
    auto hs = ParseAll(e.wire->Take());
    EXPECT_EQ(CountCmd(hs, 83), 0u);
    EXPECT_EQ(CountCmd(hs, 81), 0u);  // nothing fits a window of 0
    // The wait grows by half of itself in whole numbers: 23625 + 11812 = 35437. After 119598 the
    // next would be 179397, which the limit cuts to 120000.
    const std::uint32_t waits[] = {10500, 15750, 23625, 35437, 53155, 79732, 119598, 120000, 120000};
    for (std::uint32_t expected : waits) {
        e.clock.now += e.kcp.ts_probe - e.kcp.time();
        e.kcp.Flush(false);
        // The flush that sends the question also sets the next, longer wait.
        EXPECT_EQ(e.kcp.probe_wait, expected);
        hs = ParseAll(e.wire->Take());
        EXPECT_EQ(CountCmd(hs, 83), 1u);
        EXPECT_EQ(CountCmd(hs, 81), 0u);
    }
    // A peer's window asked for is answered with a window segment.
    Engine peer;
    // The question is only noted by Input; the answer is written by the next flush. Nothing is
    // waiting to be read, so the full window of 32 is reported.
    Feed(peer.kcp, Seg(7, 83, 0));
    peer.kcp.Flush(false);
    hs = ParseAll(peer.wire->Take());
    ASSERT_EQ(CountCmd(hs, 84), 1u);
    EXPECT_EQ(hs[0].wnd, 32u);
}

TEST(KcpInput, RoundTripEstimate) {
    Engine e;
    e.kcp.NoDelay(0, -1, -1, true);
    e.clock.now += 10;
    e.kcp.Send(Pattern(5, 0).data(), 5);
    e.kcp.Send(Pattern(5, 1).data(), 5);
    e.kcp.Flush(false);  // both sent at 10
    e.clock.now += 100;
    EXPECT_EQ(Feed(e.kcp, Seg(7, 82, 0, {}, 0, 32, /*ts=*/10)), 0);
    // The clock stands at 110 and the segment echoes 10. The first sample sets the estimate
    // directly: 100 for the mean and half of it for the variation.
    EXPECT_EQ(e.kcp.rx_srtt, 100);
    EXPECT_EQ(e.kcp.rx_rttval, 50);
    EXPECT_EQ(e.kcp.rx_rto, 300u);  // 100 + max(100, 4 x 50)
    // Setting the clock back is a shortcut: both segments left at 10, and the second should appear
    // to have taken 60 ms.
    e.clock.now -= 40;  // a sample of 60 ms
    EXPECT_EQ(Feed(e.kcp, Seg(7, 82, 1, {}, 0, 32, 10)), 0);
    EXPECT_EQ(e.kcp.rx_srtt, 95);
    // The deviation is measured from the old mean: (3 x 50 + |60 - 100|) / 4 = 47. The mean
    // becomes (7 x 100 + 60) / 8 = 95, and the time-out 95 + 4 x 47 = 283.
    EXPECT_EQ(e.kcp.rx_rttval, 47);
    EXPECT_EQ(e.kcp.rx_rto, 283u);
    // Not regular: neither the window nor the estimate follow it.
    e.kcp.Send(Pattern(5, 2).data(), 5);
    e.kcp.Flush(false);
    // This segment announces a window of 3 and a time stamp of 0. Had it been used, both checks
    // below would fail.
    EXPECT_EQ(e.kcp.Input(Seg(7, 82, 2, {}, 0, 3, 0).data(), 24, false, false), 0);
    EXPECT_EQ(e.kcp.rx_srtt, 95);
    EXPECT_EQ(e.kcp.RmtWnd(), 32u);
}

TEST(KcpClock, UpdateAndCheck) {
    Engine e;
    EXPECT_EQ(e.kcp.Check(), e.kcp.time());  // before the first Update
    e.kcp.Update();
    // Check tells when Update is next needed. After a flush with nothing in flight that is one
    // interval later, 100 ms by default.
    EXPECT_EQ(e.kcp.Check(), e.kcp.time() + 100);
    e.clock.now += 60;
    EXPECT_EQ(e.kcp.Check(), e.kcp.time() + 40);
    e.clock.now += 40;
    EXPECT_EQ(e.kcp.Check(), e.kcp.time());
    e.kcp.Update();
    EXPECT_EQ(e.kcp.ts_flush, e.kcp.time() + 100);
    // A clock jump of more than ten seconds restarts the flush schedule.
    e.clock.now += 20000;
    EXPECT_EQ(e.kcp.Check(), e.kcp.time());
    e.kcp.Update();
    EXPECT_EQ(e.kcp.ts_flush, e.kcp.time() + 100);
    // A segment due for retransmission asks for an Update now.
    e.kcp.NoDelay(0, 5000, -1, true);
    // Reaches the flush that is still due under the old interval. The new interval counts from the
    // flush after that.
    e.clock.now += 100;
    e.kcp.Update();  // the next flush is 5000 ms away
    e.kcp.Send(Pattern(5, 0).data(), 5);
    e.kcp.Flush(false);
    // The answer is the earlier of the next flush and the earliest resend time. The flush is 5000
    // ms away, so the segment decides.
    EXPECT_EQ(e.kcp.Check(), e.kcp.snd_buf[0]->resendts);
    // By now the resend time has passed while the flush is still 4700 ms off. Check returns the
    // present, not a time in the past.
    e.clock.now += 300;
    EXPECT_EQ(e.kcp.Check(), e.kcp.time());
}

TEST(KcpFlush, ALinkIsDeadAfterTwentyTransmissions) {
    Engine e;
    e.kcp.Send(Pattern(5, 0).data(), 5);
    int steps = 0;
    // The step limit, 1000 seconds of simulated time, is there so that a link that does not die
    // fails the test instead of hanging it.
    while (e.kcp.state != kDead && steps++ < 100000) {
        // Reads the count before the update, to show that the link is given up on the step from 19
        // to 20 and not one later. snd_buf is still empty until the congestion window opens.
        const std::uint32_t before = e.kcp.snd_buf.empty() ? 0 : e.kcp.snd_buf[0]->xmit;
        e.clock.now += 10;
        e.kcp.Update();
        e.wire->Take();  // into the void
        if (e.kcp.state == kDead) {
            EXPECT_EQ(before, 19u);
        }
    }
    ASSERT_EQ(e.kcp.state, kDead);
    EXPECT_EQ(e.kcp.snd_buf[0]->xmit, 20u);
    // The growing time-outs belong to the segment. The engine's own estimate changes with
    // acknowledgements, and none came.
    EXPECT_EQ(e.kcp.rx_rto, 200u);
}

// With fast resend off, the fast-resend count is 2^32 - 1: an early retransmit leaves the congestion
// window at ssthresh - 1 by unsigned wrap-around.
TEST(KcpFlush, AnEarlyRetransmitWithoutFastResendWrapsTheWindow) {
    Engine e;
    // Set by hand, because a new engine's window would hold the segments back and they would not
    // leave together.
    e.kcp.cwnd = 2;  // room for both segments at once
    e.kcp.Send(Pattern(5, 0).data(), 5);
    e.kcp.Send(Pattern(5, 1).data(), 5);
    e.kcp.Flush(false);
    ASSERT_EQ(CountCmd(ParseAll(e.wire->Take()), 81), 2u);
    // The later segment is acknowledged first: the earlier one counts a skip.
    Feed(e.kcp, Seg(7, 82, 1, {}, 0, 32, e.kcp.snd_buf[1]->ts));
    ASSERT_EQ(e.kcp.snd_buf[0]->fastack, 1u);
    e.kcp.Flush(false);
    EXPECT_EQ(CountCmd(ParseAll(e.wire->Take()), 81), 1u);  // resent at once, no time-out
    EXPECT_EQ(e.kcp.ssthresh, 2u);
    // ssthresh plus the fast-resend count: 2 + (2^32 - 1) wraps round to 1 in 32 bits.
    EXPECT_EQ(e.kcp.cwnd, 1u);
    // Resending clears the skip count; otherwise the next flush would send the segment yet again.
    EXPECT_EQ(e.kcp.snd_buf[0]->fastack, 0u);
}

// Datagrams from the network are outside input: random bytes and mangled segments never read past
// the datagram (the sanitizers watch) and end with one of the four results.
TEST(KcpInput, RandomAndMangledDatagramsAreHandled) {
    // A fixed seed makes a failing run repeatable.
    std::mt19937 rng(2024);
    Engine e;
    // A data segment of 64 bytes and an acknowledgement of 24. Changes to these 88 bytes get
    // further into Input than pure noise does.
    const auto valid = Cat(Seg(7, 81, 0, Pattern(40, 1)), Seg(7, 82, 0));
    std::vector<std::uint8_t> out(4096);
    for (int i = 0; i < 20000; ++i) {
        std::vector<std::uint8_t> d;
        if (i % 2 == 0) {
            d.resize(rng() % 120);
            for (auto& b : d) b = static_cast<std::uint8_t>(rng());
            // Random bytes would hardly ever match the conversation and would be refused at the
            // first check. Writing it into about half of them lets those reach the later checks.
            if (d.size() >= 4 && rng() % 2) KcpTool::Encode(d.data(), 0, std::uint32_t{7});  // our conversation
        } else {
            d = valid;
            for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips) d[rng() % d.size()] = static_cast<std::uint8_t>(rng());
            // Cuts the datagram at a random place from 0 up to its full length, so headers and
            // data both get split.
            d.resize(rng() % (d.size() + 1));
        }
        // An exact copy of the datagram's bytes: anything read past it is a heap overflow.
        auto exact = std::make_unique<std::uint8_t[]>(d.size() + 1);
        std::copy(d.begin(), d.end(), exact.get());
        const std::int32_t r = e.kcp.Input(exact.get(), static_cast<std::int32_t>(d.size()), true, i % 3 == 0);
        ASSERT_TRUE(r == 0 || r == -1 || r == -2 || r == -3) << r;
        while (e.kcp.PeekSize() >= 0 && e.kcp.PeekSize() <= 4096) e.kcp.Recv(out.data(), 4096);
        // Lets time pass now and then, so that the engine also flushes in whatever state the input
        // has left it. The output is thrown away.
        if (i % 50 == 0) {
            e.clock.now += 10;
            e.kcp.Update();
            e.wire->Take();
        }
    }
    // Shows that the input really did reach the refusing paths.
    EXPECT_GT(e.kcp.DroppedSegments(), 0u);
}

// ---- two engines over a simulated link

struct LinkShape {
    const char* name;
    // Chances between 0 and 1, drawn separately for a datagram.
    double loss = 0, duplicate = 0;
    int delay = 0, jitter = 0;  // ms; jitter reorders
};

// Two engines and the link between them. Datagrams travel with a delay plus random jitter; lost ones
// never arrive, duplicated ones arrive twice.
class Link {
public:
    Link(const LinkShape& shape, std::uint32_t seed)
        : shape_(shape), rng_(seed), a(1, wa, clock.Fn()), b(1, wb, clock.Fn()) {}

    // One tick: both engines flush, the link picks up what they wrote, and whatever is due is
    // handed over. On a link without delay a datagram arrives in the step that sent it. Delivery
    // comes last, so an answer to it travels in a later step.
    void Step(int ms = 10) {
        clock.now += ms;
        a.Update();
        b.Update();
        Carry(*wa, toB_);
        Carry(*wb, toA_);
        Deliver(toB_, b);
        Deliver(toA_, a);
    }

    FakeClock clock;
    std::shared_ptr<Wire> wa = std::make_shared<Wire>(), wb = std::make_shared<Wire>();

private:
    using InFlight = std::multimap<std::int64_t, std::vector<std::uint8_t>>;
    void Carry(Wire& from, InFlight& to) {
        std::uniform_real_distribution<double> p(0, 1);
        // Drawn anew for a copy, so the two copies of a duplicate can arrive at different times
        // and datagrams can overtake each other.
        std::uniform_int_distribution<int> jitter(0, shape_.jitter);
        for (auto& d : from.Take()) {
            if (p(rng_) < shape_.loss) continue;
            const int copies = p(rng_) < shape_.duplicate ? 2 : 1;
            // The arrival time is the key, which keeps the map sorted by delivery. Datagrams due
            // at the same time keep the order in which they were sent.
            for (int i = 0; i < copies; ++i) to.emplace(clock.now + shape_.delay + jitter(rng_), d);
        }
    }
    void Deliver(InFlight& from, Kcp& to) {
        while (!from.empty() && from.begin()->first <= clock.now) {
            const auto& d = from.begin()->second;
            // The link loses, repeats and reorders but does not alter bytes, so Input has no
            // reason to refuse. d refers into the map, so the entry is erased after the call.
            EXPECT_EQ(to.Input(d.data(), static_cast<std::int32_t>(d.size()), true, false), 0);
            from.erase(from.begin());
        }
    }

    LinkShape shape_;
    std::mt19937 rng_;
    InFlight toA_, toB_;

public:
    // Declared last because members are initialised in order of declaration: the engines need the
    // clock and the wires to exist first.
    Kcp a, b;
};

// Reads messages until PeekSize turns negative, and joins them. Empty messages do not end the
// loop.
std::vector<std::uint8_t> Drain(Kcp& k) {
    std::vector<std::uint8_t> all;
    for (int n; (n = k.PeekSize()) >= 0;) {
        std::vector<std::uint8_t> message(static_cast<std::size_t>(n));
        EXPECT_EQ(k.Recv(message.data(), n), n);
        all.insert(all.end(), message.begin(), message.end());
    }
    return all;
}

TEST(KcpLink, EveryMessageArrivesOnceAndInOrder) {
    const LinkShape shapes[] = {
        {"clean"},
        {"lossy", 0.1, 0},
        {"lossy, duplicating, reordering", 0.1, 0.1, 20, 40},
        {"heavy loss", 0.3, 0.05, 5, 10},
    };
    for (const bool fast : {false, true}) {
        for (const auto& shape : shapes) {
            SCOPED_TRACE(testing::Message() << shape.name << (fast ? ", fast mode" : ", default mode"));
            Link link(shape, 1234);
            if (fast) {
                link.a.NoDelay(1, 10, 2, true);
                link.b.NoDelay(1, 10, 2, true);
            }
            // Sizes run from 1 to 6000 bytes, at most six fragments, which stays well inside the
            // default receive window.
            std::mt19937 sizes(99);
            std::vector<std::vector<std::uint8_t>> sent;
            for (std::uint32_t i = 0; i < 120; ++i) {
                sent.push_back(Pattern(1 + sizes() % 6000, i));
                // The engine's Send queues without regard to the windows, so the whole load can be
                // handed over before the first step.
                ASSERT_EQ(link.a.Send(sent.back().data(), static_cast<std::int32_t>(sent.back().size())), 0);
            }
            std::vector<std::vector<std::uint8_t>> got;
            std::vector<std::uint8_t> message(8192);
            // The limit of 60000 steps is ten minutes of simulated time. A stalled link then fails
            // the size check below.
            for (int step = 0; step < 60000 && got.size() < sent.size(); ++step) {
                link.Step();
                for (int n; (n = link.b.PeekSize()) >= 0;) {
                    ASSERT_EQ(link.b.Recv(message.data(), 8192), n);
                    got.emplace_back(message.begin(), message.begin() + n);
                }
            }
            ASSERT_EQ(got.size(), sent.size());
            for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(got[i], sent[i]) << "message " << i;
            // The sender learns of it all; nothing stays behind on either side.
            for (int step = 0; step < 60000 && link.a.waitToSend() > 0; ++step) link.Step();
            EXPECT_EQ(link.a.waitToSend(), 0);
            EXPECT_EQ(link.a.state, 0u);
            EXPECT_TRUE(link.b.rcv_buf.empty());
        }
    }
}

TEST(KcpLink, StreamModeKeepsTheByteOrder) {
    Link link({"lossy, reordering", 0.1, 0.05, 10, 30}, 77);
    link.a.stream = true;
    link.b.stream = true;
    std::vector<std::uint8_t> sent;
    for (std::uint32_t i = 0; i < 200; ++i) {
        // Lengths from 1 to 1500 cross the segment size at changing places. For i = 41, 41 x 37 =
        // 1517 gives a piece of 18 bytes.
        auto piece = Pattern(1 + (i * 37) % 1500, i);
        ASSERT_EQ(link.a.Send(piece.data(), static_cast<std::int32_t>(piece.size())), 0);
        sent.insert(sent.end(), piece.begin(), piece.end());
    }
    std::vector<std::uint8_t> got;
    for (int step = 0; step < 60000 && got.size() < sent.size(); ++step) {
        link.Step();
        // Pieces may come out joined or split differently from how they went in, so just the
        // joined bytes are compared.
        auto more = Drain(link.b);
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, sent);
}

// The sender never has more in flight than the windows allow; a receiver that does not read closes
// its window, the sender probes it, and reading opens it again.
TEST(KcpLink, WindowLimits) {
    Link link({"clean", 0, 0, 5, 0}, 5);
    link.a.NoDelay(1, 10, 2, true);
    link.b.NoDelay(1, 10, 2, true);
    // Limits the sender to 16 segments, below the receiver's 32, so the smaller of the two must
    // hold. The 0 leaves the receive window alone.
    link.a.SetWIndow(16, 0);
    const auto piece = Pattern(1000, 3);
    for (int i = 0; i < 100; ++i) link.a.Send(piece.data(), 1000);
    for (int step = 0; step < 2000; ++step) {
        link.Step();
        // The difference of the two sequence numbers is the number of segments in flight.
        ASSERT_LE(link.a.snd_nxt - link.a.snd_una, 16u);
        ASSERT_LE(link.b.rcv_queue.size(), 32u);
    }
    EXPECT_EQ(link.b.rcv_queue.size(), 32u);  // full, never read
    EXPECT_EQ(link.a.RmtWnd(), 0u);
    // The 2000 steps are 20 seconds, long enough for the first wait of 7 seconds to have run out
    // while nobody reads.
    EXPECT_GT(link.a.probe_wait, 0u);
    std::size_t received = 0;
    for (int step = 0; step < 60000 && received < 100 * 1000; ++step) {
        // Reading frees room in rcv_queue. The sender learns of it through the window that b
        // reports in its segments.
        received += Drain(link.b).size();
        link.Step();
    }
    EXPECT_EQ(received, 100u * 1000u);
}

// A message needs at most the peer's receive window in fragments: one larger never completes at a
// peer with the default window, and does at a peer with a larger one.
TEST(KcpLink, AMessageLongerThanThePeersWindowStalls) {
    for (const std::int32_t window : {32, 64}) {
        SCOPED_TRACE(window);
        Link link({"clean"}, 1);
        link.a.NoDelay(1, 10, 2, true);
        link.b.NoDelay(1, 10, 2, true);
        link.b.SetWIndow(0, window);
        // 40 fragments of 1000 bytes: too many for a window of 32, but within 64.
        const auto message = Pattern(40 * 1000, 1);
        link.a.Send(message.data(), 40000);
        std::vector<std::uint8_t> got;
        for (int step = 0; step < 3000 && got.empty(); ++step) {
            link.Step();
            got = Drain(link.b);
        }
        if (window == 32) {
            EXPECT_TRUE(got.empty());
            // The queue is full of fragments and the one with frg 0 cannot get in. PeekSize stays
            // negative, so nothing is read and no room is ever made.
            EXPECT_EQ(link.b.rcv_queue.size(), 32u);
        } else {
            EXPECT_EQ(got, message);
        }
    }
}

TEST(KcpSegment, PooledSegmentsComeBackCleared) {
    auto seg = Kcp::Segment::Get(8);
    seg->sn = 5;
    seg->xmit = 3;
    // Puts something readable into the buffer, so that canRead() being 0 later proves it was
    // cleared.
    seg->data->WriteInt(1);
    // The pool is shared by the whole process and earlier tests may have filled it, so the test
    // compares with this count instead of a fixed number.
    const auto before = Kcp::Segment::PoolCount();
    // Putting the segment back drops its own reference to the buffer. This copy keeps the buffer
    // within reach for the check.
    const auto data = seg->data;
    Kcp::Segment::Put(seg);
    EXPECT_EQ(Kcp::Segment::PoolCount(), before + 1);
    EXPECT_EQ(seg->sn, 0u);
    EXPECT_EQ(seg->xmit, 0u);
    EXPECT_FALSE(seg->data);
    EXPECT_EQ(data->canRead(), 0);  // cleared, and back in the buffer pool
    // The pool hands out its oldest segment: cleared, with a fresh data buffer.
    auto again = Kcp::Segment::Get(8);
    EXPECT_EQ(Kcp::Segment::PoolCount(), before);
    EXPECT_EQ(again->sn, 0u);
    ASSERT_TRUE(again->data);
    EXPECT_EQ(again->Length(), 0);
    Kcp::Segment::Put(again);
}

}  // namespace

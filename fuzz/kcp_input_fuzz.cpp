// A KCP session fed arbitrary datagrams, interleaved with its own sends, clock steps, updates and
// reads, as the input's operations say. Every answer of Input is one of its documented codes and a
// refused datagram is counted; the engine's queues stay within its windows; every message read is
// as long as announced; every datagram the engine writes is well formed and within its MTU.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "sockets/kcp/kcp.h"

namespace {

using namespace Talvern::Net;
using namespace Talvern::Net::KCP;

constexpr uint32_t kConv = 0x01020304;

class Wire final : public IKcpSocket {
public:
    explicit Wire(const Kcp* const* engine) : engine_(engine) {}
    std::shared_ptr<Socket> socket() const override { return nullptr; }
    void Connect(const std::string&, std::int64_t) override {}
    void Close() override {}
    void Send(const ByteArray& buffer, std::int32_t length) override {
        FUZZ_CHECK(buffer && length > 0 && static_cast<size_t>(length) <= buffer->size());
        FUZZ_CHECK(static_cast<uint32_t>(length) <= (*engine_)->mtu);
        const uint8_t* p = buffer->data();
        int32_t at = 0;
        while (at < length) {
            FUZZ_CHECK(length - at >= KcpTool::IKCP_OVERHEAD);
            uint32_t conv = 0, len = 0;
            uint8_t cmd = 0;
            KcpTool::Decode(p, at, conv);
            KcpTool::Decode(p, at + 4, cmd);
            KcpTool::Decode(p, at + 20, len);
            FUZZ_CHECK(conv == kConv);
            FUZZ_CHECK(cmd >= KcpTool::IKCP_CMD_PUSH && cmd <= KcpTool::IKCP_CMD_WINS);
            FUZZ_CHECK(len <= static_cast<uint32_t>(length - at - KcpTool::IKCP_OVERHEAD));
            at += KcpTool::IKCP_OVERHEAD + static_cast<int32_t>(len);
        }
        ++datagrams;
    }
    size_t datagrams = 0;

private:
    const Kcp* const* engine_;
};

struct Reader {
    const uint8_t* p;
    size_t n;
    bool Empty() const { return n == 0; }
    uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint16_t Short() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    const uint8_t* Take(size_t& count) {
        if (count > n) count = n;
        const uint8_t* at = p;
        p += count;
        n -= count;
        return at;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Reader in{data, size};
    const uint8_t setup = in.Byte();
    int64_t now = 1000;
    const Kcp* current = nullptr;
    auto wire = std::make_shared<Wire>(&current);
    Kcp kcp(kConv, wire, [&now] { return now; });
    current = &kcp;
    kcp.stream = setup & 1;
    if (setup & 2) kcp.NoDelay(1, 10, 2, true);
    if (setup & 4) FUZZ_CHECK(kcp.SetWIndow(4 + (setup >> 4), 4 + (setup >> 4)) == 0);
    if (setup & 8) FUZZ_CHECK(kcp.SetMtu(50 + (setup >> 4) * 40) == 0);

    std::vector<uint8_t> datagram, out;
    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        switch (op & 3) {
            case 0: {  // a datagram from the network
                size_t count = in.Short() % 2048;
                const uint8_t* bytes = in.Take(count);
                datagram.assign(bytes, bytes + count);
                // Most datagrams carry this session's conversation, so their segments get parsed.
                if ((op & 4) && datagram.size() >= 4) std::memcpy(datagram.data(), &kConv, 4);
                const uint64_t dropped = kcp.DroppedSegments();
                const int32_t r = kcp.Input(datagram.data(), static_cast<int32_t>(datagram.size()), op & 8, op & 16);
                FUZZ_CHECK(r == 0 || r == -1 || r == -2 || r == -3);
                FUZZ_CHECK(kcp.DroppedSegments() == dropped + (r < 0 ? 1 : 0));
                break;
            }
            case 1: {  // a message of ours, while the send queue is short
                const size_t length = 1 + in.Short() % 2000;
                if (kcp.waitToSend() > 64) break;
                std::vector<uint8_t> message(length, op);
                const int32_t r = kcp.Send(message.data(), static_cast<int32_t>(length));
                FUZZ_CHECK(r == 0 || r == -2);
                break;
            }
            case 2:  // time passes
                now += in.Byte() * ((op & 4) ? 100 : 1);
                kcp.Update();
                break;
            case 3:  // the application reads what is whole
                for (int32_t want = kcp.PeekSize(); want >= 0; want = kcp.PeekSize()) {
                    out.assign(static_cast<size_t>(want) + 1, 0);
                    if (want > 0) FUZZ_CHECK(kcp.Recv(out.data(), want - 1) == -2);
                    FUZZ_CHECK(kcp.Recv(out.data(), static_cast<int32_t>(out.size())) == want);
                }
                FUZZ_CHECK(kcp.Recv(out.data(), 0) == -1);
                break;
        }
        FUZZ_CHECK(kcp.rcv_queue.size() <= kcp.rcv_wnd);
        FUZZ_CHECK(kcp.rcv_buf.size() <= kcp.rcv_wnd);
        FUZZ_CHECK(kcp.snd_buf.size() <= kcp.snd_wnd);
    }
    return 0;
}

// KCP from Lua: the engine driven directly, and a client talking to an echoing engine over UDP on
// loopback, its listener called on the main thread.
#include "sockets/lua/kcp_bind.h"

#include <chrono>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

#include "sockets/io/socket.h"
#include "sockets/kcp/kcp.h"
#include "sockets/lua/byte_buffer_bind.h"
#include "tests/script/lua_fixture.h"
#include "tests/sockets_lua/shared_types.h"

using namespace Talvern::Net;
using namespace Talvern::Net::KCP;

namespace {

// Checks the KCP bindings by running Lua chunks that leave their results in globals, which the C++
// side then reads with Integer, String and Bool. The constructor binds the shared types, the byte
// buffer and KCP into env, then stores the KCP table in the global K that the chunks start from.
// One test feeds an engine by hand, one pairs a Lua client with EchoPeer and drives both from a
// single loop, and one checks calls that must fail. EchoPeer needs clientPort set before it is
// polled, since it drops datagrams from other ports.
class KcpLua : public scripttest::LuaFixture {
protected:
    KcpLua() {
        socketsluatest::BindSharedTypes(env);
        Talvern::Net::Lua::BindByteBuffer(env);
        Talvern::Net::Lua::BindKcp(env);
        Run("K = Native.Talvern.Net.KCP");
    }
};

TEST_F(KcpLua, DrivesAnEngine) {
    // The hand-built segment has a header of 4+1+1+2+4*4 = 24 bytes, then the two bytes of "hi".
    // Its sequence number is 0, the first one a new engine expects, so the message can be read at
    // once. Recv writes at offset 1, which is why the text is taken with the one-based sub(2, 3).
    Run(R"(
        local k = K.Kcp(7, K.KcpSocket())
        k:NoDelay(0, 10, 2, true)
        sent = k:Send("abc", 0, 3)
        empty = k:Send("abc", 0, 0)
        waiting = k.waitToSend
        short = k:Input(Native.Bytes(23), 0, 23, true, false)
        mtu = k:SetMtu(40)
        -- A data segment built byte by byte: conv 7, PUSH, last fragment, window 32, "hi".
        local s = K.BufferQueue.Allocate(32)
        s:WriteUint(7) s:WriteByte(81) s:WriteByte(0) s:WriteUshort(32)
        s:WriteUint(0) s:WriteUint(0) s:WriteUint(0) s:WriteUint(2) s:WriteBytes("hi")
        local bytes = s:ToArray()
        input = k:Input(bytes, 0, bytes.Length, true, false)
        peek = k:PeekSize()
        local out = Native.Bytes(8)
        got = k:Recv(out, 1, 7)
        text = out:ToString():sub(2, 3)
        okRange = pcall(function() k:Recv(out, 4, 5) end)
        k.stream = true
        stream = k.stream
    )");
    EXPECT_EQ(Integer("sent"), 0);
    EXPECT_EQ(Integer("empty"), -1);
    // Only "abc" is waiting: the empty send was refused with -1 and queued nothing.
    EXPECT_EQ(Integer("waiting"), 1);
    // 23 bytes is one short of a segment header.
    EXPECT_EQ(Integer("short"), -1);
    EXPECT_EQ(Integer("mtu"), -1);
    EXPECT_EQ(Integer("input"), 0);
    EXPECT_EQ(Integer("peek"), 2);
    EXPECT_EQ(Integer("got"), 2);
    EXPECT_EQ(String("text"), "hi");
    // Offset 4 plus length 5 is 9, past the end of the 8-byte array, and this must raise an error
    // instead of returning a code.
    EXPECT_FALSE(Bool("okRange"));
    EXPECT_TRUE(Bool("stream"));
}

// The far end: an engine on a bound datagram socket that takes the conversation of the first datagram
// and echoes every message. Polled from the test's thread.
class EchoPeer : public IKcpSocket {
public:
    EchoPeer() : socket_(Socket::Create(AddressFamily::InterNetwork, SocketType::Dgram)) {
        socket_->Bind(IPEndPoint(IPAddress::Loopback(), 0));
    }
    int Port() const { return socket_->LocalEndPoint()->Port(); }
    std::shared_ptr<Socket> socket() const override { return socket_; }
    // Replies go to the sender of the last accepted datagram, so from_ must be set before the
    // engine transmits.
    void Send(const ByteArray& buffer, std::int32_t length) override { socket_->SendTo(buffer, 0, length, from_); }
    void Connect(const std::string&, std::int64_t) override {}
    // Also lets the engine go: it holds this peer as its transport.
    void Close() override {
        socket_->Close();
        kcp_.reset();
    }

    // The engine takes shared ownership of its transport, so the caller passes the pointer that
    // already owns this peer. Each call drains the socket, echoes the complete messages, then lets
    // the engine transmit.
    void Poll(const std::shared_ptr<EchoPeer>& self) {
        std::vector<std::uint8_t> d(65536);
        for (;;) {
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            // MSG_DONTWAIT makes an empty socket return -1, which ends the loop; a blocking read
            // would stall the client, which runs on the same thread.
            const ssize_t n = ::recvfrom(socket_->Handle(), d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), &len);
            if (n < 0) break;
            const auto from = IPEndPoint::FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len);
            // Only the client's datagrams: another program may still send to a port that was its own.
            if (n < 24 || from.Port() != clientPort) continue;
            from_ = from;
            if (!kcp_) {
                std::uint32_t conv = 0;
                // The conversation number is the first field of the header, and the length check
                // above guarantees that it is there.
                KcpTool::Decode(d.data(), 0, conv);
                kcp_ = std::make_unique<Kcp>(conv, self);
                kcp_->NoDelay(1, 10, 2, true);
                kcp_->stream = true;
            }
            kcp_->Input(d.data(), static_cast<std::int32_t>(n), true, true);
        }
        if (!kcp_) return;
        std::vector<std::uint8_t> message;
        // PeekSize goes negative once no complete message is left, and otherwise gives the exact
        // size to read.
        for (int m; (m = kcp_->PeekSize()) >= 0;) {
            message.resize(static_cast<std::size_t>(m));
            kcp_->Recv(message.data(), m);
            kcp_->Send(message.data(), m);
        }
        kcp_->Update();
    }

    int clientPort = 0;

private:
    std::shared_ptr<Socket> socket_;
    IPEndPoint from_;
    std::unique_ptr<Kcp> kcp_;
};

TEST_F(KcpLua, AClientHearsItsEchoOnTheMainThread) {
    auto peer = std::make_shared<EchoPeer>();
    env.SetGlobal("port", peer->Port());
    Run(R"(
        got = ""
        calls = 0
        sock = K.KcpSocket()
        client = K.KcpClient(sock, function(c, bytes, offset, length)
            calls = calls + 1
            sameTransport = c == sock
            got = got .. bytes:ToString():sub(offset + 1, offset + length)
        end)
        client:Connect("127.0.0.1", port)
        remote = sock.remotePoint:ToString()
        clientPort = sock.localPoint.Port
        accepted = client:Send("hello kcp", 0, 9)
    )");
    EXPECT_EQ(String("remote"), "127.0.0.1:" + std::to_string(peer->Port()));
    EXPECT_EQ(Integer("accepted"), 9);
    // Set before the first Poll. A datagram the client has already sent waits in the socket's
    // buffer until then.
    peer->clientPort = static_cast<int>(Integer("clientPort"));
    for (int i = 0; i < 5000 && String("got") != "hello kcp"; ++i) {
        peer->Poll(peer);
        Run("client:Update()");
        Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(String("got"), "hello kcp");
    EXPECT_TRUE(Bool("sameTransport"));
    // Stream mode keeps no message boundaries, so the nine bytes may come in more than one call;
    // the listener appends for the same reason.
    EXPECT_GE(Integer("calls"), 1);
    Run("client:Close()");
    peer->Close();
}

TEST_F(KcpLua, ClientCallsNeedConnectAndATransport) {
    Run(R"(
        local c = K.KcpClient(K.KcpSocket(), nil)
        okSend = pcall(function() c:Send("x", 0, 1) end)
        okNew = pcall(function() K.KcpClient(nil, nil) end)
        c.writeDelay = true
        delay = c.writeDelay
    )");
    EXPECT_FALSE(Bool("okSend"));
    EXPECT_FALSE(Bool("okNew"));
    EXPECT_TRUE(Bool("delay"));
}

}  // namespace

// The UDP providers from Lua: a client and a server on loopback echo a datagram, every callback on the
// main thread with its own copy of the bytes.
#include "sockets/lua/udp_bind.h"

#include <chrono>
#include <thread>

#include "sockets/net_tool.h"
#include "sockets/udp/udp_server_provider.h"
#include "tests/script/lua_fixture.h"
#include "tests/sockets_lua/shared_types.h"

namespace {

// Runs the UDP providers through their Lua bindings, with handlers that gather what they see in
// globals for the C++ side to check. The constructor binds the shared types before the UDP ones
// and puts the namespace table in N. In the echo test the server is made in C++ and handed to Lua,
// the client is made in Lua, and StepUntil runs frames so that queued callbacks are delivered. The
// other test makes calls that must fail and catches them with pcall.
class UdpLua : public scripttest::LuaFixture {
protected:
    UdpLua() {
        socketsluatest::BindSharedTypes(env);
        Talvern::Net::Lua::BindUdp(env);
        Run("N = Native.Talvern.Net");
    }
    // Frames until the Lua condition holds (bounded).
    bool StepUntil(const char* condition) {
        // The condition is pasted in as the right side of an assignment, so it must be a single
        // Lua expression. It is checked before each frame, so one that already holds returns
        // without stepping.
        const std::string check = std::string("done = ") + condition;
        for (int i = 0; i < 5000; ++i) {
            Run(check);
            if (Bool("done")) return true;
            Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(UdpLua, AClientAndAServerEchoOnTheMainThread) {
    auto server = Talvern::Net::NetTool::CreateUdpSever(2048, 4, false);
    server->Start(0);
    // Port 0 let the system choose, so the real port is read back from the concrete provider.
    const auto port = std::dynamic_pointer_cast<Talvern::Net::Udp::UdpServerProvider>(server)->LocalEndPoint()->Port();
    env.SetGlobal("server", server);
    env.SetGlobal("port", port);
    // Handlers are set before the send so that no callback is missed. Views count from 0 and Lua
    // strings from 1: offset 0 and size 9 become sub(1, 9).
    Run(R"(
        onMain = true
        local function bytesOf(seg)
            onMain = onMain and Native.Test.OnMainThread()
            local d = seg.Data
            return d.buffer:ToString():sub(d.offset + 1, d.offset + d.size)
        end
        serverGot, serverText, serverSent = "", "", 0
        -- Only the test's own datagram: another program may still send to a port that was its own.
        server.ReceivedOffsetHanlder = function(seg)
            if bytesOf(seg) ~= "hello udp" then return end
            serverGot = serverGot .. bytesOf(seg)
            server:Send(N.SegmentOffset(Native.Bytes(bytesOf(seg):upper())), seg.sToken.TokenIpEndPoint, false)
        end
        server.ReceivedCallbackHandler = function(token, text)
            if text == "hello udp" then serverText = serverText .. text end
        end
        server.SentCallbackHandler = function(seg) serverSent = serverSent + seg.Data.size end
        client = N.NetTool.CreateUdpClient(1024)
        clientGot, clientSent = "", 0
        client.ReceivedOffsetHandler = function(seg) clientGot = clientGot .. bytesOf(seg) end
        local sent = function(seg) clientSent = clientSent + seg.Data.size end
        client.SentCallbackHandler = sent
        sameFunction = client.SentCallbackHandler == sent
        connected = client:Connect(port, "127.0.0.1")
        pool = client.SendBufferPoolNumber
        client:Send(N.SegmentOffset(Native.Bytes("hello udp")), false)
    )");
    EXPECT_TRUE(Bool("sameFunction"));
    EXPECT_TRUE(Bool("connected"));
    EXPECT_EQ(Integer("pool"), 8);
    // "hello udp" is 9 bytes and upper-casing keeps the length, so both sent counters must reach
    // 9. The sent callbacks may come after the echo, so they are waited for too.
    ASSERT_TRUE(StepUntil("clientGot == 'HELLO UDP' and serverSent == 9 and clientSent == 9"));
    EXPECT_EQ(String("serverGot"), "hello udp");
    EXPECT_EQ(String("serverText"), "hello udp");
    EXPECT_TRUE(Bool("onMain"));
    Run(R"(
        client.SentCallbackHandler = nil
        cleared = client.SentCallbackHandler == nil
        client:Disconnect()
        client:Dispose()
        server:Stop()
    )");
    EXPECT_TRUE(Bool("cleared"));
}

TEST_F(UdpLua, ErrorsReachLua) {
    // The client sends before any Connect, and its error must mention Connect. Next it is given a
    // host name where a numeric address is needed, and last a server sends without having been
    // started.
    Run(R"(
        local c = N.NetTool.CreateUdpClient()
        okSend, errSend = pcall(function() return c:Send(N.SegmentOffset(Native.Bytes("x")), false) end)
        okHost = pcall(function() return c:Connect(1, "localhost") end)
        local s = N.NetTool.CreateUdpSever()
        okServer = pcall(function() return s:Send(N.SegmentOffset(Native.Bytes("x")), N.IPEndPoint(N.IPAddress.Parse("127.0.0.1"), 9), false) end)
    )");
    EXPECT_FALSE(Bool("okSend"));
    EXPECT_NE(String("errSend").find("Connect"), std::string::npos);
    EXPECT_FALSE(Bool("okHost"));
    EXPECT_FALSE(Bool("okServer"));
}

}  // namespace

// The WebSocket area as Lua sees it: frames built from scripts, and a server and a client made by
// NetTool talking to each other with every Lua handler called on the main thread.
#include "sockets/lua/websocket_bind.h"

#include <thread>

#include <gtest/gtest.h>

#include "script/bind.h"
#include "script/env.h"
#include "script/lua.h"
#include "sockets/websocket/ws_server_provider.h"
#include "tests/support/engine_fixture.h"

namespace {

using namespace Talvern::Net;

class WebSocketLua : public testsupport::EngineFixture {
protected:
    // The thread that builds the fixture also runs the test body and Step, so its id stands for
    // the main thread in every later comparison.
    WebSocketLua() : mainThread(std::this_thread::get_id()) {
        env = std::make_unique<script::Env>();
        // The shared socket types are bound by the socket library's own bindings; the few members
        // used here are bound for this test alone.
        script::Class<SocketToken>(*env, "Talvern.Net.SocketToken").Property("TokenId", &SocketToken::TokenId);
        script::Class<SegmentOffset>(*env, "Talvern.Net.SegmentOffset")
            .Constructor<script::Bytes>()
            .Property("buffer", &SegmentOffset::buffer)
            .Property("offset", &SegmentOffset::offset)
            .Property("size", &SegmentOffset::size);
        script::Class<SegmentToken>(*env, "Talvern.Net.SegmentToken")
            .Property("sToken", &SegmentToken::sToken)
            .Property("Data", &SegmentToken::Data);
        Lua::BindWebSocket(*env);
        struct Probe {};
        auto main = mainThread;
        // The id is captured by value, so the bound function needs nothing from the fixture. It
        // compares the thread it is called on, which is how a Lua handler finds out where it runs.
        script::Class<Probe>(*env, "Probe").StaticFunction("OnMainThread", [main] { return std::this_thread::get_id() == main; });
    }
    ~WebSocketLua() override {
        // A test that made neither object leaves these globals nil, hence the guards. Disposal
        // comes before env.reset() because the handlers are functions of this Lua state, and the
        // base class drops the engine only after both.
        Run("if server then server:Dispose() end if client then client:Dispose() end");
        env.reset();
    }

    void Run(const std::string& code) { env->Execute(code, "=test"); }
    // Pastes the text into a Lua chunk, so it must be an expression and not a statement. tostring
    // turns nil, booleans and numbers into text, which is why callers compare with "true" or "2".
    std::string Eval(const std::string& expression) {
        Run("__eval = tostring(" + expression + ")");
        lua_State* L = env->state();
        lua_getglobal(L, "__eval");
        // Copied before the pop, since the pointer belongs to a Lua string that may be collected
        // once it is off the stack.
        std::string value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }
    // Checks the condition first, so one that already holds returns without a step. Otherwise each
    // round steps one frame and sleeps a millisecond to let the sockets progress, and it gives up
    // after 20 seconds.
    bool StepUntil(const std::string& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Eval(condition) != "true") {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::thread::id mainThread;
    std::unique_ptr<script::Env> env;
};

TEST_F(WebSocketLua, FramesAndHandshakeRecordsFromScripts) {
    // Names without "local" become globals, which is how the separate chunks run by Eval can read
    // them.
    Run(R"(
        local WS = Native.Talvern.Net.WebSocket
        local f = WS.WebsocketFrame()
        seg = f:ToSegmentFrame("ok")
        wire = {}
        for i = 0, seg.size - 1 do wire[#wire + 1] = seg.buffer[i] end
        ping = WS.WebsocketFrame():ToSegmentFrame("", WS.OpCodeType.Bing)
        local d = WS.DataFrame()
        decoded = d:DecodingFromBytes(seg, true)
        opcode, length = d.OpCode, d.PayloadLength
        local access = WS.AccessInfo()
        access.Host = "127.0.0.1:80"
        access.SecWebSocketKey = "dGhlIHNhbXBsZSBub25jZQ=="
        head = access:ToString()
        reply = WS.WebsocketFrame():ParseAcceptedFrame("HTTP/1.1 101 x\r\nsec-websocket-accept: abc\r\n\r\n")
        item = WS.WSConnectionItem("ws://10.1.2.3:8080")
    )");
    // 129 is 128 for the final-fragment bit plus opcode 1 for text. The 2 is the payload length
    // with the mask bit clear, and 111 and 107 are "o" and "k".
    EXPECT_EQ(Eval("table.concat(wire, ',')"), "129,2,111,107");
    // An empty unmasked payload leaves just the two header bytes.
    EXPECT_EQ(Eval("ping.size"), "2");
    EXPECT_EQ(Eval("decoded"), "true");
    EXPECT_EQ(Eval("opcode .. ' ' .. length"), "1 2");
    EXPECT_EQ(Eval("head:sub(1, 16)"), "GET / HTTP/1.1\r\n");
    // The "and" gives the accept value only if the handshake counts as done, so one comparison
    // checks both. The reply spells its header name in lower case, which must still be recognised.
    EXPECT_EQ(Eval("reply:IsHandShaked() and reply.SecWebSocketAccept"), "abc");
    EXPECT_EQ(Eval("item.Host .. ' ' .. item.Port"), "10.1.2.3:8080 8080");
    // pcall returns false followed by the error, and tostring looks at its first argument only.
    EXPECT_EQ(Eval("pcall(Native.Talvern.Net.WebSocket.WSConnectionItem, 'ws://nohost')"), "false");
}

TEST_F(WebSocketLua, ServerAndClientTalkWithHandlersOnTheMainThread) {
    // onText is a global so that a later chunk can compare it with the slot. check counts calls
    // made off the main thread instead of raising an error inside a handler. The byte handler
    // walks from d.offset for d.size bytes, because the payload may be a slice of a larger buffer.
    Run(R"(
        local NetTool = Native.Talvern.Net.NetTool
        server = NetTool.CreateWSSever()
        offMain, accepted, texts, bytes = 0, 0, {}, {}
        local function check() if not Native.Probe.OnMainThread() then offMain = offMain + 1 end end
        onText = function(token, text)
            check()
            texts[#texts + 1] = text
            server:Send(token, "echo " .. text, true)
        end
        server.OnAccepted = function(token) check() accepted = accepted + 1 end
        server.OnReceived = onText
        server.OnReceivedBytes = function(session)
            check()
            local d = session.Data
            local s = {}
            for i = d.offset, d.offset + d.size - 1 do s[#s + 1] = string.char(d.buffer[i]) end
            bytes[#bytes + 1] = table.concat(s)
        end
        started = server:Start(0, "127.0.0.1")
    )");
    // Asserted, since everything after this needs a listening server.
    ASSERT_EQ(Eval("started"), "true");
    // Lua compares functions by identity, so a wrapper around onText would fail here.
    EXPECT_EQ(Eval("server.OnReceived == onText"), "true") << "a slot gives back its function";
    // The port the server chose: the bound interface hides it, so this test alone reads it from the
    // provider.
    script::Class<WebSocket::IWSServerProvider>(*env, "Talvern.Net.WebSocket.IWSServerProvider")
        .Property("TestPort", [](WebSocket::IWSServerProvider& p) {
            // The server was started with port 0, so the real number is known only after Start.
            // The reference cast throws std::bad_cast if the provider is of another class.
            return static_cast<std::int64_t>(dynamic_cast<WebSocket::WSServerProvider&>(p).ListeningEndPoint()->Port());
        });
    Run("port = server.TestPort");
    // The raw string passes the escapes on to Lua, so the binary payload is five bytes: 0, 1, "r",
    // "a", "w". It travels masked with "abcd", and the server's handler has to see it unmasked.
    Run(R"(
        local WS = Native.Talvern.Net.WebSocket
        client = Native.Talvern.Net.NetTool.CreateWSClient()
        replies, connected, closed = {}, 0, 0
        client.OnConnected = function(token, ok) if ok then connected = connected + 1 end end
        client.OnReceived = function(token, text) replies[#replies + 1] = text end
        client.OnDisconnected = function(token) closed = closed + 1 end
        ok = client:Connect("ws://127.0.0.1:" .. port)
        client:Send("hi", true)
        local f = WS.WebsocketFrame()
        f.Mask = true
        f.MaskKey = "abcd"
        client:Send(f:ToSegmentFrame("\0\1raw", WS.OpCodeType.Bin), true)
    )");
    EXPECT_EQ(Eval("ok"), "true");
    EXPECT_EQ(Eval("client.IsConnected"), "true");
    // The counts arrive through handlers in no fixed order, so the wait is for all four together.
    ASSERT_TRUE(StepUntil("#replies == 1 and #bytes == 1 and connected == 1 and accepted == 1"));
    EXPECT_EQ(Eval("replies[1]"), "echo hi");
    // Compared inside Lua because Eval reads a C string, which would end at the leading zero byte.
    EXPECT_EQ(Eval("bytes[1] == '\\0\\1raw'"), "true");
    Run("server:Stop()");
    ASSERT_TRUE(StepUntil("closed == 1"));
    EXPECT_EQ(Eval("client.IsConnected"), "false");
    // Read after the stop, so server handlers that ran while closing are counted too.
    EXPECT_EQ(Eval("offMain"), "0");
    Run("server.OnReceived = nil");
    EXPECT_EQ(Eval("server.OnReceived == nil"), "true");
}

}  // namespace

// TCP servers and clients driven from Lua: callbacks on the main thread in order, the world's end and
// many connections leaving nothing open.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "tests/sockets_lua/sockets_lua_fixture.h"

namespace socketsluatest {
namespace {

using ::testing::ElementsAre;

// An echo server and a client in one world. The client sends once both ends have seen the
// connection, so the server's first receive cannot come before its accept.
constexpr const char* kEcho = R"(
local Net = Native.Talvern.Net
local function note(s) Native.Test.Record(s) end
server = Net.NetTool.CreateTcpSever(4096, 4)
server.AcceptedCallback = function(tok)
  note("server accepted")
  ACCEPTED = tok
  SERVER_PEER_CONNECTED = tok.TokenSocket.Connected and tok.TokenIpEndPoint.Port == tok.TokenSocket.RemoteEndPoint.Port
  SEND()
end
server.ReceivedOffsetCallback = function(seg)
  local d = seg.Data
  note("server bytes " .. d.size .. " at " .. d.offset .. " of " .. d.buffer.Length)
  SAME_IN_SEGMENT = seg.sToken == ACCEPTED
end
server.ReceivedCallback = function(tok, text)
  note("server text " .. text)
  SAME_IN_TEXT = tok == ACCEPTED
  server:Send(Net.SegmentToken(tok, text), false)
end
server.SentCallback = function(seg) note("server sent " .. seg.Data.size) end
server.DisconnectedCallback = function(tok) note("server disconnected"); SAME_AT_END = tok == ACCEPTED end
assert(server:Start(0, "127.0.0.1"))

client = Net.NetTool.CreateTcpClient()
client.ConnectedCallback = function(tok, ok)
  note("client connected " .. tostring(ok))
  CONNECTED = ok
  CLIENT_PEER = tok.TokenIpEndPoint:ToString()
  SEND()
end
client.SentCallback = function(seg) note("client sent " .. seg.Data.size) end
client.ReceivedOffsetCallback = function(seg) note("client bytes " .. seg.Data.buffer:ToString()) end
client.RecievedCallback = function(tok, text) note("client text " .. text); client:Disconnect() end
client.DisconnectedCallback = function(tok) note("client disconnected"); CLIENT_DONE = true end
function SEND()
  if CONNECTED and ACCEPTED and not SENT then
    SENT = true
    assert(client:Send(Net.SegmentOffset("héllo"), false) ~= nil)
  end
end
client:Connect(Native.Test.Port(server), "127.0.0.1")
)";

TEST_F(SocketsLuaFixture, EchoServerAndClientInOneWorldSeeEveryCallbackOnTheMainThreadInOrder) {
    Lua(kEcho);
    ASSERT_TRUE(StepUntil("SAME_AT_END ~= nil and CLIENT_DONE")) << ::testing::PrintToString(NotesStartingWith(""));

    for (const auto& n : notes) EXPECT_EQ(n.thread, mainThread) << n.text;
    EXPECT_THAT(NotesStartingWith("server"),
                ElementsAre("server accepted", "server bytes 6 at 0 of 6", "server text héllo", "server sent 6",
                            "server disconnected"));
    EXPECT_THAT(NotesStartingWith("client"), ElementsAre("client connected true", "client sent 6",
                                                         "client bytes héllo", "client text héllo",
                                                         "client disconnected"));
    // The connection's own token, one Lua object, in every callback of the connection.
    EXPECT_TRUE(LuaTrue("SAME_IN_SEGMENT and SAME_IN_TEXT and SAME_AT_END"));
    EXPECT_TRUE(LuaTrue("server.NumberOfConnections == 0 and not client.IsConnected"));
    EXPECT_TRUE(LuaTrue("CLIENT_PEER == '127.0.0.1:' .. Native.Test.Port(server) and SERVER_PEER_CONNECTED"));
}

// A server and a client connected in one world, every callback slot holding a function.
constexpr const char* kPair = R"(
local Net = Native.Talvern.Net
local function note(s) Native.Test.Record(s) end
server = Net.NetTool.CreateTcpSever(4096, 4)
server.AcceptedCallback = function(tok) note("server accepted"); ACCEPTED = tok end
server.ReceivedOffsetCallback = function(seg) note("server bytes") end
server.ReceivedCallback = function(tok, text) note("server text") end
server.SentCallback = function(seg) note("server sent") end
server.DisconnectedCallback = function(tok) note("server disconnected") end
assert(server:Start(0, "127.0.0.1"))
client = Net.NetTool.CreateTcpClient()
client.ConnectedCallback = function(tok, ok) note("client connected"); CONNECTED = ok end
client.SentCallback = function(seg) note("client sent") end
client.ReceivedOffsetCallback = function(seg) note("client bytes") end
client.RecievedCallback = function(tok, text) note("client text") end
client.DisconnectedCallback = function(tok) note("client disconnected") end
client:Connect(Native.Test.Port(server), "127.0.0.1")
)";

TEST_F(SocketsLuaFixture, WorldEndWithServerAndClientRunningLeavesNoDescriptorNoReferenceNoDelivery) {
    const int baseline = OpenSockets();
    Lua(kPair);
    ASSERT_TRUE(StepUntil("CONNECTED and ACCEPTED"));
    ASSERT_GT(OpenSockets(), baseline);

    // Events posted and not yet delivered when the world ends: the client's send, the server's receive.
    Lua("client:Send(Native.Talvern.Net.SegmentOffset('late'), false)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine->mainThread().Pending() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(engine->mainThread().Pending(), 3u);
    const size_t delivered = notes.size();

    std::shared_ptr<script::Env> old = env;
    ASSERT_GE(old->LiveRefCount(), 10);
    Talvern::Net::Lua::EndWorld(*old);
    EXPECT_EQ(old->LiveRefCount(), 0);
    EXPECT_EQ(Talvern::Net::Lua::LuaWorld::Find(old->generation()), nullptr);
    old->Dispose();

    EXPECT_TRUE(SocketsBackTo(baseline)) << OpenSockets() << " open, " << baseline << " before: " << DescribeDescriptors();
    Step(3);
    EXPECT_EQ(notes.size(), delivered);  // nothing reached the disposed world
    EXPECT_EQ(engine->mainThread().Pending(), 0u);
}

TEST_F(SocketsLuaFixture, AHundredConnectionsMadeAndDisposedFromLuaLeaveNoDescriptor) {
    const int baseline = OpenSockets();
    Lua(R"(
local NetTool = Native.Talvern.Net.NetTool
server = NetTool.CreateTcpSever(4096, 128)
ENDED = 0
server.DisconnectedCallback = function(tok) ENDED = ENDED + 1 end
assert(server:Start(0, "127.0.0.1"))
local port = Native.Test.Port(server)
for i = 1, 100 do
  local c = NetTool.CreateTcpClient()
  c.DisconnectedCallback = function(tok) end
  assert(c:ConnectTo(port, "127.0.0.1"), "connect " .. i)
  c:Dispose()
end
)");
    ASSERT_TRUE(StepUntil("ENDED == 100 and server.NumberOfConnections == 0")) ;
    auto* world = Talvern::Net::Lua::LuaWorld::Find(env->generation());
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->ProviderCount(), 1u);  // the clients were let go
    EXPECT_EQ(env->LiveRefCount(), 1);      // the server's one function

    Lua("server:Dispose()");
    EXPECT_EQ(world->ProviderCount(), 0u);
    EXPECT_EQ(env->LiveRefCount(), 0);
    EXPECT_TRUE(SocketsBackTo(baseline)) << OpenSockets() << " open, " << baseline << " before: " << DescribeDescriptors();
}

TEST_F(SocketsLuaFixture, CallbackPropertyGivesItsFunctionAndReleasesWhatItReplaces) {
    Lua(R"(
client = Native.Talvern.Net.NetTool.CreateTcpClient()
f = function() end
g = function() end
)");
    const int64_t base = env->LiveRefCount();
    struct Case {
        const char* assign;
        const char* read;  // what reading the property then gives
        int64_t held;      // references held beyond the start
    };
    const Case cases[] = {
        {"client.SentCallback = f", "f", 1},
        {"client.SentCallback = g", "g", 1},
        {"client.ConnectedCallback = f", "g", 2},
        {"client.SentCallback = nil", "nil", 1},
        {"client.ConnectedCallback = nil", "nil", 0},
        {"client.SentCallback = f; client:Dispose()", "nil", 0},
        {"client.SentCallback = g", "nil", 0},  // a disposed provider holds nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assign);
        Lua(c.assign);
        EXPECT_TRUE(LuaTrue(std::string("client.SentCallback == ") + c.read));
        EXPECT_EQ(env->LiveRefCount(), base + c.held);
    }
}

TEST_F(SocketsLuaFixture, AnErrorInOneCallbackLeavesTheNextDeliveriesAlone) {
    Lua(kPair);
    Lua(R"(
server.ReceivedCallback = function(tok, text) error("handler fails on " .. text) end
server.DisconnectedCallback = function(tok) SERVER_ENDED = true end
)");
    ASSERT_TRUE(StepUntil("CONNECTED and ACCEPTED"));
    Lua("client:Send(Native.Talvern.Net.SegmentOffset('boom'), false)");
    // The error ends that delivery only: the client's close still reaches the server's handler.
    for (int i = 0; i < 5000 && !log->Contains("handler fails on boom"); ++i) {
        Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(log->Contains("handler fails on boom"));
    Lua("client:Disconnect()");
    EXPECT_TRUE(StepUntil("SERVER_ENDED"));
}

// A world disposed without EndWorld (no host around it) still closes what it made, as it closes.
TEST_F(SocketsLuaFixture, AWorldDisposedWithoutEndingItsSocketsClosesThemAsItCloses) {
    const int baseline = OpenSockets();
    Lua(kPair);
    ASSERT_TRUE(StepUntil("CONNECTED and ACCEPTED"));
    const uint64_t generation = env->generation();
    env->Dispose();
    EXPECT_EQ(Talvern::Net::Lua::LuaWorld::Find(generation), nullptr);
    EXPECT_TRUE(SocketsBackTo(baseline)) << OpenSockets() << " open, " << baseline << " before: " << DescribeDescriptors();
}

// The blocking receive runs on the caller's thread, so its action is a plain call into Lua.
TEST_F(SocketsLuaFixture, ReceiveSyncCallsItsLuaActionOnTheCallersThread) {
    using namespace Talvern::Net;
    auto listener = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream);
    listener->Bind(IPEndPoint(IPAddress::Loopback(), 0));
    listener->Listen(4);
    std::thread peer([listener] {
        try {
            auto s = listener->Accept();
            auto bytes = MakeByteArray(std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e'});
            s->Send(bytes, 0, 5);
            s->Close();
        } catch (...) {
            // The listener was closed: the test has failed already.
        }
    });
    try {
        Lua("PORT = " + std::to_string(listener->LocalEndPoint()->Port()));
        Lua(R"(
local Net = Native.Talvern.Net
client = Net.NetTool.CreateTcpClient()
assert(client:ConnectSync(PORT, "127.0.0.1"))
assert(client.ChannelProviderState == Net.ChannelProviderType.Sync)
GOT = ""
client:ReceiveSync(Net.SegmentOffset(Native.Bytes(3)), function(seg)
  Native.Test.Record("action")
  GOT = GOT .. seg.buffer:ToString():sub(1, seg.size)
end)
)");
    } catch (...) {
        listener->Close();
        peer.join();
        throw;
    }
    listener->Close();
    peer.join();
    EXPECT_TRUE(LuaTrue("GOT == 'abcde'"));
    ASSERT_FALSE(notes.empty());
    for (const auto& n : notes) EXPECT_EQ(n.thread, mainThread);
}

// Small blocks, reused for every receive and send: what Lua gets must be its own copy, in order.
TEST_F(SocketsLuaFixture, PiecesOfALargePayloadArriveInOrderAsCopiesOfTheirOwn) {
    Lua(R"(
local Net = Native.Talvern.Net
local parts = {}
for i = 0, 324 do parts[#parts + 1] = string.char(33 + i % 90) end
PAYLOAD = table.concat(parts)
server = Net.NetTool.CreateTcpSever(16, 2)
RECEIVED = {}
server.ReceivedOffsetCallback = function(seg)
  local d = seg.Data
  assert(d.offset == 0 and d.size == d.buffer.Length and d.size <= 16)
  RECEIVED[#RECEIVED + 1] = d.buffer:ToString()
end
assert(server:Start(0, "127.0.0.1"))
client = Net.NetTool.CreateTcpClient(16, 4)
SENT = {}
client.SentCallback = function(seg) SENT[#SENT + 1] = seg.Data.buffer:ToString() end
assert(client:ConnectTo(Native.Test.Port(server), "127.0.0.1"))
client:Send(Net.SegmentOffset(PAYLOAD), true)
)");
    ASSERT_TRUE(StepUntil("#table.concat(RECEIVED) == #PAYLOAD and #SENT == 21"));
    EXPECT_TRUE(LuaTrue("table.concat(RECEIVED) == PAYLOAD"));
    // Twenty full blocks and the rest, each sent piece reported with its own bytes.
    EXPECT_TRUE(LuaTrue("table.concat(SENT) == PAYLOAD and #SENT[1] == 16 and #SENT[21] == 5"));
}

}  // namespace
}  // namespace socketsluatest

// TCP servers and clients driven from Lua: callbacks on the main thread in order, the world's end and
// many connections leaving nothing open.
#include <string>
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
server.AcceptedCallback = function(tok) note("server accepted"); ACCEPTED = tok; SEND() end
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
client.ConnectedCallback = function(tok, ok) note("client connected " .. tostring(ok)); CONNECTED = ok; SEND() end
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
}

}  // namespace
}  // namespace socketsluatest

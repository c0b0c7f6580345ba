// What Lua builds and reads of the socket library without a connection: tokens, views, the spin lock,
// pool arguments, connection tokens and their registry, addresses, and the errors that reach Lua.
#include <string>

#include <gtest/gtest.h>

#include "script/error.h"
#include "sockets/net_tool.h"
#include "tests/sockets_lua/sockets_lua_fixture.h"

namespace socketsluatest {
namespace {

using ValuesLuaTest = SocketsLuaFixture;

// Exercises the library's value types from Lua, mostly as chunks of Lua asserts run one after
// another in the fixture's world. A failed assert leaves Lua as a C++ exception, which the first
// test turns into a failure for that chunk alone. The error test works the other way round: each
// chunk must throw, and the text is compared with an expected fragment. The last two tests replace
// the host lookup to get fixed addresses, and check that the areas of the library are bound side
// by side.
TEST_F(ValuesLuaTest, LuaBuildsAndReadsTheLibrarysValues) {
    // Net is a global on purpose: each case below is a chunk of its own, and a local would be gone
    // when this one ends.
    Lua("Net = Native.Talvern.Net");
    // Some cases pin down a rule by its numbers. The view at offset 2 with size 3 covers 'cde' of
    // 'abcdef', so writing 90 at the zero-based index 2 shows through it. Building a LockWait
    // raises signal from 0 to 1 and the first Dispose brings it back to 0; the second must change
    // nothing, or the count would go below 0. In the pool, the token inserted first is the top one
    // and comes first in Reader.
    const char* cases[] = {
        // Tokens compare by id alone.
        "local a, b = Net.SocketToken(7), Net.SocketToken(7)\n"
        "assert(a.TokenId == 7 and Net.SocketToken().TokenId == 0)\n"
        "assert(a:CompareTo(b) == 0 and a:CompareTo(Net.SocketToken(9)) < 0 and a ~= b)\n"
        "assert(a.TokenSocket == nil and a.TokenIpEndPoint == nil)\n"
        "a:Close(); a:Dispose(); a:Dispose()",
        // Views share their array: nothing is copied.
        "local bytes = Native.Bytes('abcdef')\n"
        "local whole, part, none = Net.SegmentOffset(bytes), Net.SegmentOffset(bytes, 2, 3), Net.SegmentOffset()\n"
        "assert(whole.offset == 0 and whole.size == 6 and part.offset == 2 and part.size == 3)\n"
        "assert(none.buffer == nil and none.size == 0)\n"
        "bytes[2] = 90\n"
        "assert(part.buffer[2] == 90 and whole.buffer == bytes)\n"
        "part.size = 4; assert(part.size == 4)",
        "local t, bytes = Net.SocketToken(3), Native.Bytes('xyz')\n"
        "local s1, s2 = Net.SegmentToken(t, bytes), Net.SegmentToken(t, bytes, 1, 2)\n"
        "assert(s1.sToken == t and s1.Data.size == 3 and s2.Data.offset == 1 and s2.Data.size == 2)\n"
        "local view = Net.SegmentOffset(bytes, 0, 1)\n"
        "assert(Net.SegmentToken(t, view).Data == view and Net.SegmentToken(t).Data == nil)\n"
        "assert(Net.SegmentToken().sToken == nil)",
        "local p = Net.LockParam()\n"
        "assert(p.signal == 0 and p.sleepInterval == 1)\n"
        "local w = Net.LockWait(p)\n"
        "assert(p.signal == 1)\n"
        "w:Dispose(); w:Dispose()\n"
        "assert(p.signal == 0)\n"
        "Net.LockWait(p):Dispose(); assert(p.signal == 0)",
        "local a = Net.ArrayPoolArg(12)\n"
        "assert(a.length == 12 and Net.ArrayPoolArg().length == 0)\n"
        "a.length = 5; assert(a.length == 5)",
        // A connection token from a socket token is verified and refreshed now.
        "local t = Net.SocketToken(4)\n"
        "local c, empty = Net.NetConnectionToken(t), Net.NetConnectionToken()\n"
        "assert(c.Token == t and c.Verification and math.abs(c.ConnectionTime - os.time()) < 60)\n"
        "assert(empty.Token == nil and not empty.Verification and empty.ConnectionTime < 0)\n"
        "assert(c:Equals(Net.NetConnectionToken(Net.SocketToken(4))) and not c:Equals(empty) and not c:Equals(nil))\n"
        "assert(c:CompareTo(Net.NetConnectionToken(Net.SocketToken(5))) < 0)\n"
        "assert(c:GetHashCode() == Net.NetConnectionToken(t):GetHashCode())\n"
        "c.ConnectionTime = 1000.5; c.Verification = false\n"
        "assert(c.ConnectionTime == 1000.5 and not c.Verification)",
        "local pool = Net.NetTool.CreateTokenPoolProvider()\n"
        "local t1, t2 = Net.SocketToken(1), Net.SocketToken(2)\n"
        "pool:InsertToken(Net.NetConnectionToken(t1)); pool:InsertToken(Net.NetConnectionToken(t2))\n"
        "assert(pool.Count == 2 and pool.ConnectionTimeout == 60)\n"
        "assert(pool:GetTopToken().Token == t1 and pool:GetTokenById(2).Token == t2 and pool:GetTokenById(3) == nil)\n"
        "assert(pool:GetTokenBySocketToken(Net.SocketToken(2)).Token == t2)\n"
        "local all = pool:Reader(); assert(all.Count == 2 and all[0].Token == t1 and all[1].Token == t2)\n"
        "assert(pool:RefreshExpireToken(t1) and not pool:RefreshExpireToken(Net.SocketToken(8)))\n"
        "assert(pool:RemoveToken(Net.NetConnectionToken(t1), false) and pool.Count == 1)\n"
        "pool.ConnectionTimeout = 5; assert(pool.ConnectionTimeout == 5)\n"
        "pool:TimerEnable(false); pool:Clear(false); assert(pool.Count == 0)",
        "local ep = Net.IPEndPoint(Net.IPAddress.Parse('::1'), 8080)\n"
        "assert(ep.Port == 8080 and ep:ToString() == '[::1]:8080')\n"
        "assert(ep.AddressFamily == Net.AddressFamily.InterNetworkV6 and ep.Address:ToString() == '::1')\n"
        "assert(Net.IPAddress.Parse('127.0.0.1'):Equals(Net.IPAddress.Parse('127.0.0.1')))",
        // Trailing defaults: 8 send arguments and 2 spares; the mode before any connect.
        "local c = Net.NetTool.CreateTcpClient()\n"
        "assert(c.ChannelProviderState == Net.ChannelProviderType.Async and not c.IsConnected)\n"
        "assert(c.SendBufferPoolNumber == 0)\n"
        "c:Dispose()",
    };
    for (const char* code : cases) {
        // Every case fails at the same source line, so the chunk's text in the trace is what tells
        // them apart.
        SCOPED_TRACE(code);
        EXPECT_NO_THROW(Lua(code));
    }
}

// The library's errors reach Lua as Lua errors with their texts.
TEST_F(ValuesLuaTest, TheLibrarysErrorsReachLua) {
    // The client is never connected and the server never started, so the cases that need a
    // connection meet that state. Both are globals because later chunks use them.
    Lua("Net = Native.Talvern.Net; client = Net.NetTool.CreateTcpClient(); server = Net.NetTool.CreateTcpSever()");
    struct Case {
        const char* code;
        // A fragment to look for, not the whole text, since the error that comes out of Lua may
        // carry more around it.
        const char* message;
    };
    // The cases cover calls made in the wrong state, arguments that are nil or incomplete, and
    // text that does not parse as an address. None of them needs a peer or a network.
    const Case cases[] = {
        {"client:SendSync(Net.SegmentOffset('x'), nil)", "需要使用同步连接...ConnectSync"},
        {"client:ReceiveSync(Net.SegmentOffset(Native.Bytes(4)), function() end)", "需要使用同步连接...ConnectSync"},
        {"client:Connect(80, 'localhost')", "localhost"},
        {"Net.IPAddress.Parse('not an address')", "not an address"},
        {"Net.LockWait(nil)", "LockParam"},
        {"server:Send(Net.SegmentToken(), false)", "Send needs a segment token"},
        {"Net.NetTool.CreateTcpClient(0)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        try {
            Lua(c.code);
            // Reached only when the chunk did not throw. The failure is recorded without leaving
            // the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const script::Error& e) {
            // The full text is printed on a mismatch, because a failed search alone would not show
            // what the library said.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(ValuesLuaTest, LocalAddressesComeFromTheResolver) {
    Talvern::Net::NetTool::SetResolver([](const std::string& host) {
        EXPECT_EQ(host, "localhost");
        return std::vector<Talvern::Net::IPAddress>{Talvern::Net::IPAddress::Parse("127.0.0.1"),
                                                    Talvern::Net::IPAddress::Parse("::1")};
    });
    Lua(R"(
local NetTool = Native.Talvern.Net.NetTool
local v4, v6 = NetTool.GetLoacalIpv4(), NetTool.GetLoacalIpv6()
assert(v4.Count == 1 and v4[0]:ToString() == "127.0.0.1")
assert(v6.Count == 1 and v6[0]:ToString() == "::1")
)");
    // The resolver is set on NetTool itself and not on this world, so without the reset it would
    // stay in place for tests that run later in the process.
    Talvern::Net::NetTool::SetResolver(nullptr);
}

// One world gets the whole library: the HTTP factory sits beside the TCP ones on the same NetTool.
TEST_F(ValuesLuaTest, EveryAreaIsBoundInTheSameWorld) {
    // Only the presence of the entries is checked; no server or client is created. If binding one
    // area replaced the NetTool table instead of adding to it, the factories bound earlier would
    // be gone and an assert here would fail.
    Lua(R"(
        local tool = Native.Talvern.Net.NetTool
        assert(type(tool.CreateHttpSever) == 'function', 'the HTTP factory')
        assert(type(tool.CreateWSSever) == 'function' and type(tool.CreateWSClient) == 'function', 'WebSocket')
        assert(Native.Talvern.Net.Http.HttpGzip ~= nil, 'the gzip helpers')
        assert(Native.Talvern.Net.SocketToken ~= nil, 'the core')
    )");
}

}  // namespace
}  // namespace socketsluatest

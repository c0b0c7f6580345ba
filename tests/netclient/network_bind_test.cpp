// The connection as Lua sees it: Net driven by scripts against the game-server peer, a Lua world
// replaced while connected, and the bound classes NetWork, DataPackage and RC4.
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "netclient/network_bind.h"
#include "script/env.h"
#include "script/lua.h"
#include "tests/netclient/net_fixture.h"

namespace nettest {
namespace {

using netclient::NetWork;

// Runs Lua scripts against the connection singleton and a loopback peer, then checks what they
// left behind by evaluating expressions in the same world. Results must be Lua globals, because
// each Run and Eval is a chunk of its own and cannot see another chunk's locals. Callbacks run
// while frames are stepped, so StepUntilLua steps and re-evaluates its condition, while WaitFor
// leaves the queue alone so that a test can look at undelivered messages. The peer is driven
// either by a Serve handler or, after Accept, by hand through a PeerConnection.
class NetWorkLua : public NetFixture {
protected:
    // The fixture's constructor has already run here, so the C++ callbacks sit in the three slots
    // until a script replaces them.
    NetWorkLua() : world(NewWorld()) {}

    // A world as the host makes one: the bindings, then the global Net.
    static std::unique_ptr<script::Env> NewWorld() {
        auto env = std::make_unique<script::Env>();
        netclient::BindNetWork(*env);
        // Every world gets the same singleton, which is why a script in a new world can hear a
        // connection that an older world opened.
        env->SetGlobal("Net", NetWork::Instance());
        return env;
    }

    void Run(const std::string& code) { world->Execute(code, "=test"); }
    // tostring of a Lua expression in the current world.
    std::string Eval(const std::string& expression) {
        // Passing through tostring means that nil, booleans and numbers all come back as text, so
        // lua_tostring below has a string to return. An unset global reads as "nil".
        Run("__eval = tostring(" + expression + ")");
        lua_State* L = world->state();
        lua_getglobal(L, "__eval");
        // Copied before the pop, because Lua may free its string once the stack no longer holds
        // it.
        std::string value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }
    // The condition has to evaluate to the boolean true. An unset global gives "nil" and a number
    // gives its digits, and both go on waiting until StepUntil times out.
    bool StepUntilLua(const std::string& condition) {
        return StepUntil([&] { return Eval(condition) == "true"; });
    }
    // Waits for the connection's threads without stepping a frame.
    static bool WaitFor(const std::function<bool()>& done) {
        // Has the same five-second limit as StepUntil but calls no Step, so messages that arrive
        // meanwhile stay queued and no callback runs on this thread.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(200us);
        }
        return true;
    }

    std::unique_ptr<script::Env> world;
};

// Plays two rounds, with every send and the reconnect issued from inside callbacks. Round 1 ends
// when the script says "bye" and the server closes; OnDisconnected then connects again, and round
// 2 sets done.
TEST_F(NetWorkLua, AScriptDrivesAWholeConnection) {
    // Per connection: a fresh key on the first message, then an enciphered echo of every message,
    // telling whether it came enciphered; "bye" makes the server hang up.
    std::atomic<int> sessions{0};
    peer.Serve([&](PeerConnection& c) {
        // The first connection gets key-1 and the second key-2, so the recorded events show that
        // the new connection took its own key.
        const std::string key = "key-" + std::to_string(++sessions);
        // The first message only triggers the key and its content is ignored. A connection that
        // ends before sending one leaves the handler here.
        if (!c.Read()) return;
        c.SendKey(B(key));
        while (auto frame = c.Read()) {
            const Bytes plain = c.Plain(*frame);
            if (plain == B("bye")) return c.Close();
            std::string echo = (frame->word & testsupport::kPeerEnciphered) ? "enciphered " : "plain ";
            echo.append(plain.begin(), plain.end());
            // The script sends order 7 and minOrder 3. This call takes minOrder first, and the
            // script prints Order before MinOrder, so a correct round trip reads "7/3".
            c.SendEnciphered(5000100, B(echo), frame->minOrder, frame->order);
        }
    });
    world->SetGlobal("port", static_cast<int32_t>(peer.port()));
    // The key that SendKey sends reaches OnMsgRec as message 5000007, and Net.rc4 is already set
    // by then, so the callback can send enciphered at once.
    Run(R"(
        events, round = {}, 1
        local function note(text) events[#events + 1] = text end
        Net.OnConnected = function()
            note("connected " .. tostring(Net.IsConnected) .. " " .. tostring(Net.rc4))
            Net:Send(5000001, "key please", 0, 0, false)
        end
        Net.OnMsgRec = function(msg)
            if msg.Id == 5000007 then
                note("key " .. msg.Content:ToString() .. " " .. tostring(Net.rc4 ~= nil))
                Net:Send(5000001, "hello " .. round, 7, 3, true)
            elseif msg.Id == 5000100 then
                note(string.format("%s %d/%d %s", msg.Content:ToString(), msg.Order, msg.MinOrder,
                                   tostring(msg.IsEncryption)))
                if round == 1 then Net:Send(5000001, "bye", 0, 0, true) else done = true end
            end
        end
        Net.OnDisconnected = function()
            note("disconnected " .. tostring(Net.IsConnected))
            round = round + 1
            Net:Connect("127.0.0.1", port)
        end
        Net:Connect("127.0.0.1", port)
    )");
    ASSERT_TRUE(StepUntilLua("done")) << Eval("table.concat(events, ' | ')");
    // The last word of each echo is msg.IsEncryption. It is false although the peer sent the echo
    // enciphered, so the flag does not tell how a received message travelled.
    EXPECT_EQ(Eval("table.concat(events, ' | ')"),
              "connected true nil | key key-1 true | enciphered hello 1 7/3 false | disconnected false | "
              "connected true nil | key key-2 true | enciphered hello 2 7/3 false");
    EXPECT_EQ(peer.served(), 2);
    // The server's close in round 1 came between frames, where the receive thread was reading a
    // length, and this is the line it logs for that.
    EXPECT_TRUE(log->Contains("读出长度时异常"));
}

TEST_F(NetWorkLua, ANewWorldHearsTheLiveConnectionOnceItsScriptSetsOnMsgRec) {
    // The host's restart releases the old world's functions first; a world disposed without that
    // leaves references that reach no world at all.
    for (bool clearedFirst : {true, false}) {
        SCOPED_TRACE(clearedFirst ? "cleared first" : "disposed with its functions set");
        // Starts each case in a world without globals, so that up, down and got from the case
        // before cannot satisfy the waits below.
        world = NewWorld();
        world->SetGlobal("port", static_cast<int32_t>(peer.port()));
        Run(R"(
            got = {}
            Net.OnConnected = function() up = true end
            Net.OnDisconnected = function() down = true end
            Net.OnMsgRec = function(msg) got[#got + 1] = msg.Content:ToString() end
            Net:Connect("127.0.0.1", port)
        )");
        auto server = peer.Accept();
        ASSERT_TRUE(server);
        ASSERT_TRUE(StepUntilLua("up"));
        server->Send(5000001, B("to the old world"));
        ASSERT_TRUE(StepUntilLua("#got == 1"));

        // Clearing has to come before Dispose. In the other case the slots still refer to
        // functions of the disposed world, and the next delivery runs into them.
        if (clearedFirst) net->ClearAllLuaFunction();
        world->Dispose();
        world = NewWorld();
        log->Clear();
        // Arrives before the new script has set anything: delivered to nobody.
        server->Send(5000002, B("between the worlds"));
        // Waiting without a frame proves that the message is queued while no script listens.
        // StepUntil would have delivered it before the count could be seen.
        ASSERT_TRUE(WaitFor([&] { return net->ReceivedCount() == 1; })) << "never arrived";
        Step();
        EXPECT_EQ(net->ReceivedCount(), 0u);
        // An empty slot is skipped silently, while a function left in the slot is called, finds
        // its world gone and logs that. Comparing with !clearedFirst checks both cases.
        EXPECT_EQ(log->Contains("call of a Lua function whose world was disposed"), !clearedFirst);
        // There is no Connect in this script, so whatever it receives came over the connection the
        // old world opened.
        Run(R"(
            got = {}
            Net.OnDisconnected = function() down = true end
            Net.OnMsgRec = function(msg) got[#got + 1] = msg.Content:ToString() end
        )");
        server->Send(5000003, B("to the new world"));
        ASSERT_TRUE(StepUntilLua("#got == 1"));
        // Being the first entry, it also shows that the message from between the worlds was not
        // kept for the new function.
        EXPECT_EQ(Eval("got[1]"), "to the new world");
        EXPECT_TRUE(net->IsConnected());
        EXPECT_EQ(Eval("down"), "nil") << "the connection was dropped across the restart";
        // Without this the next case's Connect would find a live connection and open no new socket
        // for Accept to return.
        net->Disconnect("next case");
        Step();
    }
}

TEST_F(NetWorkLua, MessagesKeptByLuaStayWholeAcrossCollectionsAndLaterMessages) {
    // Lua lets go of records and bodies when it collects them; those it still holds, and the bodies
    // it changed, must not be touched by the messages that arrive after a collection.
    world->SetGlobal("port", static_cast<int32_t>(peer.port()));
    // The function expected rebuilds the text sent below, plus the script's own change. Message 1
    // has 1 % 13 * 5 = 5 trailing x's and becomes "Message 1xxxxx", as 77 is the byte "M". Message
    // 6 would match the same rule, but even records are dropped before they can be changed.
    Run(R"(
        kept = {}
        Net.OnConnected = function() up = true end
        Net.OnMsgRec = function(msg) kept[#kept + 1] = msg end
        function expected(i)
            local text = "message " .. i .. string.rep("x", i % 13 * 5)
            if i % 5 == 1 then text = "M" .. text:sub(2) end
            return text
        end
        Net:Connect("127.0.0.1", port)
    )");
    auto server = peer.Accept();
    ASSERT_TRUE(server);
    ASSERT_TRUE(StepUntilLua("up"));
    constexpr int kWave = 200;
    for (int wave = 0; wave < 3; ++wave) {
        SCOPED_TRACE(wave);
        for (int i = wave * kWave + 1; i <= (wave + 1) * kWave; ++i) {
            const std::string text = "message " + std::to_string(i) + std::string(static_cast<size_t>(i % 13 * 5), 'x');
            // The order carries the message's index, so a record that was overwritten by a later
            // message shows up even if its body happens to match.
            server->Send(5000001, B(text), /*minOrder=*/0, /*order=*/i);
        }
        ASSERT_TRUE(StepUntilLua("#kept == " + std::to_string((wave + 1) * kWave)));
        // Every other record of the wave goes; some of those kept get their body changed.
        Run("for i = " + std::to_string(wave * kWave + 1) + ", #kept do\n"
            "  if i % 2 == 0 then kept[i] = false elseif i % 5 == 1 then kept[i].Content[0] = 77 end\n"
            "end\n"
            "collectgarbage()");
    }
    // Dropped records were replaced by false, not nil. A nil would stop ipairs at the first gap
    // and make #kept unreliable, so the checks would miss most records.
    Run(R"(
        bad = {}
        for i, msg in ipairs(kept) do
            if msg and (msg.Order ~= i or msg.Content:ToString() ~= expected(i)) then bad[#bad + 1] = i end
        end
    )");
    EXPECT_EQ(Eval("#bad"), "0") << Eval("table.concat(bad, ' ')");
    EXPECT_EQ(Eval("#kept"), std::to_string(3 * kWave));
}

TEST_F(NetWorkLua, PropertiesAndCallbackSlots) {
    Run(R"(
        same = Native.NetWork.Instance == Net
        before = table.concat({tostring(Net.IsConnected), tostring(Net.IsConnecting), tostring(Net.rc4),
                               tostring(Net.SendHeart), tostring(Net.CheckHeart), Net.HeartDuration,
                               Net.checkHeartDuration, Net.LastHeartbeatTime}, ",")
        Net.SendHeart, Net.CheckHeart = false, true
        Net.HeartDuration, Net.checkHeartDuration, Net.LastHeartbeatTime = 2.5, 4, 1.25
        readOnly = select(2, pcall(function() Net.IsConnected = true end))
        cipher = Native.RC4("key")
        Net.rc4 = cipher
        sameCipher = Net.rc4 == cipher
        stamp = Net:GetTimeStamp()
    )");
    EXPECT_EQ(Eval("same"), "true");
    // Taken before the script assigned anything, so these are the defaults. The durations and the
    // time are Lua floats, hence "10.0" and not "10".
    EXPECT_EQ(Eval("before"), "false,false,nil,true,false,10.0,10.0,0.0");
    EXPECT_FALSE(net->SendHeart);
    EXPECT_TRUE(net->CheckHeart);
    // The three values have exact binary fractions, so comparing floats for equality is sound
    // here.
    EXPECT_EQ(net->HeartDuration, 2.5f);
    EXPECT_EQ(net->checkHeartDuration, 4.0f);
    EXPECT_EQ(net->LastHeartbeatTime, 1.25f);
    EXPECT_NE(Eval("readOnly").find("read-only"), std::string::npos) << Eval("readOnly");
    EXPECT_TRUE(net->rc4());
    EXPECT_EQ(Eval("sameCipher"), "true");
    // The two clock readings are taken at different moments and may fall on either side of a
    // second, so a difference of one is allowed.
    EXPECT_LE(std::abs(std::stoll(Eval("stamp")) - NetWork::GetTimeStamp()), 1);
    EXPECT_EQ(Eval("math.type(stamp)"), "integer");
    Run("Net.rc4 = nil");
    EXPECT_FALSE(net->rc4());

    // The fixture's native functions sit in the slots: they read as nil and are replaced.
    EXPECT_EQ(Eval("Net.OnMsgRec"), "nil");
    Run(R"(
        f, g = function() end, function() end
        Net.OnMsgRec, Net.OnConnected, Net.OnDisconnected = f, f, g
        readBack = Net.OnMsgRec == f and Net.OnConnected == f and Net.OnDisconnected == g
    )");
    EXPECT_EQ(Eval("readBack"), "true");
    // Each slot holds its own reference: f sits in two slots and counts twice, g once.
    EXPECT_EQ(world->LiveRefCount(), 3);
    Run("Net.OnMsgRec = g; Net.OnConnected = g");
    EXPECT_EQ(world->LiveRefCount(), 3) << "reassigning releases the function a slot held";
    Run("Net.OnDisconnected = nil");
    EXPECT_EQ(world->LiveRefCount(), 2);
    EXPECT_FALSE(net->OnDisconnected);
    // select(2, pcall(...)) picks the error text. A value that is neither a function nor nil is
    // refused with an error.
    EXPECT_NE(Eval("select(2, pcall(function() Net.OnMsgRec = 5 end))").find("function expected"), std::string::npos);
    Run("Net:ClearAllLuaFunction()");
    EXPECT_EQ(world->LiveRefCount(), 0);
    EXPECT_EQ(Eval("tostring(Net.OnMsgRec) .. tostring(Net.OnConnected)"), "nilnil");
}

TEST_F(NetWorkLua, DataPackageRecords) {
    // Every read of Content gives the same object, so writing through it changes the record.
    // Assigning Content shares the given bytes too: changing shared[1] afterwards turns the
    // record's "xy" into "xz". Indexes start at 0.
    Run(R"(
        local DataPackage = Native.NetWork.DataPackage
        p = DataPackage(5000001, 7, 3, "body", true)
        made = table.concat({p.Id, p.Order, p.MinOrder, tostring(p.IsEncryption), p.Content:ToString()}, ",")
        p.Id, p.Order, p.MinOrder, p.IsEncryption = 5000002, -1, 9, false
        local content = p.Content
        content[0] = string.byte("B")
        oneObject = p.Content == content
        shared = Native.Bytes("xy")
        p.Content = shared
        shared[1] = string.byte("z")
        changed = table.concat({p.Id, p.Order, p.MinOrder, tostring(p.IsEncryption), p.Content:ToString()}, ",")
        rangeErr = select(2, pcall(function() p.Id = 1 << 40 end))
        nilErr = select(2, pcall(function() p.Content = nil end))
    )");
    EXPECT_EQ(Eval("made"), "5000001,7,3,true,body");
    EXPECT_EQ(Eval("oneObject"), "true");
    EXPECT_EQ(Eval("changed"), "5000002,-1,9,false,xz");
    // A number too wide for the field raises an error and is not cut down to its low 32 bits.
    EXPECT_NE(Eval("rangeErr").find("32-bit"), std::string::npos) << Eval("rangeErr");
    // Had the assignment succeeded, pcall would return just true and nilErr would be nil.
    EXPECT_NE(Eval("nilErr"), "nil");
}

TEST_F(NetWorkLua, RC4FromLua) {
    const Bytes key = B("Secret"), plain(300, 0x5A);
    // The view points into a temporary that lives until the end of this statement. The length is
    // passed explicitly because ciphertext may contain zero bytes.
    world->SetGlobal("expected", std::string_view(
        reinterpret_cast<const char*>(testsupport::PeerCrypt(key, plain).data()), plain.size()));
    // One cipher object serves all the calls, and each starts the key stream afresh; otherwise the
    // second call would not match expected. For the same reason, crypting b twice restores the
    // plain text. A string argument yields a new result, while Bytes are changed in place and
    // returned. The "Z" characters are the 0x5A bytes of plain.
    Run(R"(
        local c = Native.RC4("Secret")
        local plain = string.rep("Z", 300)
        fromString = c:Crypt(plain):ToString() == expected
        local b = Native.Bytes(plain)
        local result = c:Crypt(b)
        inPlace = result == b and b:ToString() == expected
        back = c:Crypt(b):ToString() == plain
        empty = c:Crypt("").Length
        emptyKey = select(2, pcall(Native.RC4, ""))
        emptyBytesKey = select(2, pcall(Native.RC4, Native.Bytes(0)))
    )");
    EXPECT_EQ(Eval("fromString"), "true");
    EXPECT_EQ(Eval("inPlace"), "true");
    EXPECT_EQ(Eval("back"), "true");
    EXPECT_EQ(Eval("empty"), "0");
    EXPECT_NE(Eval("emptyKey").find("RC4 key is empty"), std::string::npos) << Eval("emptyKey");
    EXPECT_NE(Eval("emptyBytesKey").find("RC4 key is empty"), std::string::npos) << Eval("emptyBytesKey");
}

TEST_F(NetWorkLua, SendTakesNilStringsAndBytesAndCopiesThem) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    server->SendKey(B("wire key"));
    // The cipher is set when the key arrives, without a frame being stepped. The enciphered send
    // below needs it to be there first.
    ASSERT_TRUE(WaitFor([&] { return net->rc4() != nullptr; }));
    Run(R"(
        body = Native.Bytes("kept")
        Net:Send(5000001, nil, 1, 2, false)
        Net:Send(5000002, "text", 0, 0, false)
        Net:Send(5000003, body, 0, 0, true)
        wrongType = select(2, pcall(function() Net:Send(5000004, {}, 0, 0, false) end))
    )");
    struct Expected {
        int32_t id;
        uint32_t word;
        std::string plain;
    };
    // The word is 12 plus the body's length, with the enciphered flag added on top: nil goes out
    // as an empty body and gives 12, while the four bytes of "text" or "kept" give 16.
    for (const Expected& e : {Expected{5000001, 12, ""}, Expected{5000002, 16, "text"},
                              Expected{5000003, 16 | testsupport::kPeerEnciphered, "kept"}}) {
        auto frame = server->Read();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->id, e.id);
        EXPECT_EQ(frame->word, e.word) << e.id;
        EXPECT_EQ(server->Plain(*frame), B(e.plain)) << e.id;
        if (e.id == 5000001) {
            EXPECT_EQ(frame->order, 1);
            EXPECT_EQ(frame->minOrder, 2);
        }
    }
    // The peer has read the enciphered frame by now, so the ciphering is done and would show in
    // body if Send had not copied it.
    EXPECT_EQ(Eval("body:ToString()"), "kept") << "the send thread enciphered the caller's bytes";
    EXPECT_NE(Eval("wrongType").find("got table"), std::string::npos) << Eval("wrongType");
}

}  // namespace
}  // namespace nettest

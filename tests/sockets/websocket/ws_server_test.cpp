// The WebSocket server against peers that speak the protocol by hand on loopback.
#include "sockets/websocket/ws_server_provider.h"

#include <atomic>
#include <thread>

#include "sockets/net_log.h"
#include "sockets/net_tool.h"
#include "tests/sockets/websocket/ws_fixture.h"

using namespace wstest;

namespace {

// Starts a provider on loopback and logs its events. Members initialise in the order they are
// declared, so the provider must come before the events recorded from it.
struct Server {
    std::shared_ptr<WSServerProvider> provider = WSServerProvider::CreateProvider(8, 4096);
    std::shared_ptr<Events> events = Record(*provider);
    int port = 0;

    // The accepted handler goes in before Start, so no connection can be taken without being
    // logged. Port 0 lets the system choose a free port, which is why the real one is read back
    // after Start.
    Server() {
        provider->OnAccepted() = [e = events](const std::shared_ptr<SocketToken>& t) { e->Add("accepted " + Id(t), t); };
        EXPECT_TRUE(provider->Start(0, "127.0.0.1"));
        port = provider->ListeningEndPoint()->Port();
    }
    ~Server() { provider->Dispose(); }
    // A client that has upgraded, once the server has raised its OnAccepted.
    Peer Open() {
        const std::size_t before = events->Count("accepted");
        Peer p = Peer::ConnectTo(port);
        const std::string reply = p.Upgrade();
        // The accept value is the base64 SHA-1 of the client's key joined to the protocol's fixed
        // GUID, so it stays the same as long as the peer sends the same key.
        EXPECT_NE(reply.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << reply;
        EXPECT_TRUE(WaitUntilCount(*events, "accepted", before + 1));
        return p;
    }
};

TEST(WSServer, UpgradesAndExchangesTextBothWays) {
    Server s;
    std::size_t opened = 0;
    for (bool lowerCase : {false, true}) {
        SCOPED_TRACE(lowerCase ? "lower-case header names" : "as written");
        ++opened;
        Peer p = Peer::ConnectTo(s.port);
        const std::string reply = p.Upgrade("dGhlIHNhbXBsZSBub25jZQ==", lowerCase);
        EXPECT_EQ(reply,
                  "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                  "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
        ASSERT_TRUE(WaitUntilCount(*s.events, "accepted", opened));
        auto token = s.events->Token(opened - 1);
        ASSERT_TRUE(token);
        // At 200 bytes the payload is past 125, the most a frame's 7-bit length can hold, so the
        // length goes in the 16-bit form.
        const std::string text(200, 'w');
        p.SendFrame(1, text);
        EXPECT_TRUE(s.events->WaitFor("text " + Id(token) + " " + text));
        s.provider->Send(token, "hi", true);
        Frame f = p.ReadFrame();
        EXPECT_EQ(f.opCode, 1);
        EXPECT_FALSE(f.masked) << "server frames are not masked";
        EXPECT_EQ(f.payload, "hi");
        ASSERT_TRUE(s.provider->Find(token));
        EXPECT_EQ(s.provider->Find(token)->accessInfo.SecWebSocketKey, "dGhlIHNhbXBsZSBub25jZQ==");
    }
}

TEST(WSServer, FramesThatArriveTogetherOrInPiecesAllArriveInOrder) {
    Server s;
    Peer p = Peer::ConnectTo(s.port);
    // The request and three frames in one write, then a frame a byte at a time, then one of 100 KB
    // (25 receive blocks).
    p.Write(Peer::Request("dGhlIHNhbXBsZSBub25jZQ==") + Peer::Encode(1, "one", true) + Peer::Encode(2, "two", true) +
            Peer::Encode(1, "three", true));
    ASSERT_FALSE(p.ReadHead().empty());
    // A masked frame of four bytes is 2 header bytes, 4 mask bytes and 4 of payload, so this makes
    // ten writes and even the header can arrive split.
    for (char c : Peer::Encode(1, "four", true)) p.Write(std::string(1, c));
    const std::string big(100000, 'b');
    p.SendFrame(2, big);
    // One accepted event and five messages. Comparing the whole log then also catches a frame that
    // is repeated, merged or out of order.
    ASSERT_TRUE(s.events->WaitCount(6));
    const auto id = Id(s.events->Token(0));
    const std::vector<std::string> expected = {"accepted " + id,        "text " + id + " one", "bytes " + id + " 3 two",
                                               "text " + id + " three", "text " + id + " four", "bytes " + id + " 100000 " + big};
    EXPECT_EQ(s.events->Log(), expected);
}

TEST(WSServer, AFailingHandlerLosesNoFrameBehindIt) {
    Server s;
    std::vector<std::string> logged;
    std::mutex logMutex;
    // The sink captures locals by reference and may be called on a server thread, hence the mutex.
    // The previous sink must be back before those locals go out of scope.
    auto previous = SetNetLogSink([&](NetLogLevel, std::string_view line) {
        std::lock_guard lock(logMutex);
        logged.emplace_back(line);
    });
    auto e = s.events;
    s.provider->OnReceived() = [e](const std::shared_ptr<SocketToken>& t, const std::string& text) {
        if (text == "bad") throw std::runtime_error("handler broke");
        e->Add("text " + Id(t) + " " + text);
    };
    Peer p = s.Open();
    p.Write(Peer::Encode(1, "bad", true) + Peer::Encode(1, "good", true));
    // Frames are handled in order, so once the second is logged the failure of the first has
    // already reached the sink.
    EXPECT_TRUE(s.events->WaitFor("text 1 good"));
    SetNetLogSink(previous);
    std::lock_guard lock(logMutex);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "WebSocket OnReceived handler failed: handler broke");
}

TEST(WSServer, PingsArePongedAndEmptyFramesRaiseNothing) {
    Server s;
    Peer p = s.Open();
    p.SendFrame(9, "x");
    Frame pong = p.ReadFrame();
    EXPECT_EQ(pong.opCode, 10);
    EXPECT_EQ(pong.payload, "x");
    p.SendFrame(9, "");
    const std::string emptyPong = p.Read(2);
    // 0x8A is the final bit plus opcode 10, and 0x00 a length of zero without a mask. The explicit
    // length of 2 keeps the zero byte in the string.
    EXPECT_EQ(emptyPong, std::string("\x8A\x00", 2));
    p.SendFrame(2, "");
    p.SendFrame(1, "end");
    ASSERT_TRUE(s.events->WaitFor("text 1 end"));
    // The payload of a ping is raised as bytes as well as sent back, while the empty ping and the
    // empty binary frame leave no trace. The text frame marks that everything before it was
    // handled.
    EXPECT_EQ(s.events->Log(), (std::vector<std::string>{"accepted 1", "bytes 1 1 x", "text 1 end"}));
}

TEST(WSServer, FragmentsAreJoinedIntoOneMessage) {
    Server s;
    Peer p = s.Open();
    // The first fragment's opcode sets the type of the whole message, the following ones carry
    // opcode 0, and the last argument is the final flag that completes it.
    p.SendFrame(1, "ab", true, false);
    p.SendFrame(9, "!");  // answered at once, between the fragments
    p.SendFrame(0, "cd", true, false);
    p.SendFrame(0, "ef", true, true);
    p.SendFrame(2, "wx", true, false);
    p.SendFrame(0, "yz", true, true);
    ASSERT_TRUE(s.events->WaitCount(4));
    EXPECT_EQ(s.events->Log(), (std::vector<std::string>{"accepted 1", "bytes 1 1 !", "text 1 abcdef", "bytes 1 4 wxyz"}));
    Frame pong = p.ReadFrame();
    EXPECT_EQ(pong.opCode, 10);
    EXPECT_EQ(pong.payload, "!");
}

TEST(WSServer, ACloseFrameEndsTheConnectionWithoutAnAnswer) {
    Server s;
    Peer p = s.Open();
    p.SendFrame(8, std::string("\x03\xE8", 2));
    EXPECT_TRUE(p.Ended()) << "no close frame comes back";
    EXPECT_TRUE(s.events->WaitFor("disconnected 1"));
    // Read without waiting, so the entry must have left the table by the time the disconnect is
    // raised.
    EXPECT_EQ(s.provider->ConnectionCount(), 0u);
}

TEST(WSServer, ProtocolFaultsCloseWithTheirCode) {
    // Each code is two bytes, high byte first: 0x03EA is 3 * 256 + 234 = 1002, a protocol error,
    // and 0x03F1 is 3 * 256 + 241 = 1009, a message too big. The second frame is one byte over the
    // cap of 1000 set below.
    const struct {
        const char* name;
        std::string frame;
        std::string code;
    } cases[] = {
        {"unmasked frame", Peer::Encode(1, "plain", false), "\x03\xEA"},       // 1002
        {"frame over the cap", Peer::Encode(2, std::string(1001, 'x'), true), "\x03\xF1"},  // 1009
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server s;
        s.provider->SetMaxFrameSize(1000);
        Peer p = s.Open();
        p.Write(c.frame);
        Frame close = p.ReadFrame();
        EXPECT_EQ(close.opCode, 8);
        EXPECT_EQ(close.payload, c.code);
        EXPECT_TRUE(p.Ended());
        EXPECT_TRUE(s.events->WaitFor("disconnected 1"));
        EXPECT_EQ(s.events->Count("text") + s.events->Count("bytes"), 0u);
    }
}

TEST(WSServer, RefusedUpgradesCloseThatConnectionOnly) {
    Server s;
    // The first request has a key but five lines, the second six lines but no key. The third holds
    // 17000 filler characters, past 16 * 1024 = 16384.
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"five lines", "GET / HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n\r\n"},
        {"no key", "GET / HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nOrigin: o\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n"},
        {"head over 16 KiB", "GET / HTTP/1.1\r\nX-Long: " + std::string(17000, 'a') + "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer p = Peer::ConnectTo(s.port);
        p.Write(c.request);
        EXPECT_TRUE(p.Ended());
    }
    Peer good = s.Open();
    good.SendFrame(1, "still serving");
    ASSERT_TRUE(s.events->WaitFor("text " + Id(s.events->Token(0)) + " still serving"));
    EXPECT_EQ(s.events->Count("accepted"), 1u);
    // Three disconnects, one accept and one text make five. The disconnects may be logged after
    // the peers have seen the end, hence the wait.
    EXPECT_TRUE(s.events->WaitCount(5)) << "each refused connection ends through the disconnect path";
    EXPECT_EQ(s.events->Count("disconnected"), 3u);
}

TEST(WSServer, TheSweepPingsIdleConnectionsAndClosesSilentOnes) {
    using Clock = WSServerProvider::Clock;
    Server s;
    std::atomic<Clock::rep> now{0};
    s.provider->SetClock([&] { return Clock::time_point(Clock::duration(now.load())); });
    auto at = [&](int seconds) { now = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds)).count(); };

    // A speaks last at 100 s, B at 300 s.
    at(100);
    Peer a = s.Open();
    a.SendFrame(1, "a");
    // The clock may move only after the server has handled this frame. Moved earlier, A could be
    // stamped with 300 s and count as idle for 240 s instead of 440 s at the later sweep.
    ASSERT_TRUE(s.events->WaitFor("text 1 a"));
    at(300);
    Peer b = s.Open();
    b.SendFrame(1, "b");
    ASSERT_TRUE(s.events->WaitFor("text 2 b"));

    // The clock runs backwards here. B last spoke at 300 s, so its idle time is -120 s, which must
    // not close it.
    at(180);
    s.provider->TimingEvent();  // A idle 80 s: nothing
    // Across these tests an idle time of 80 s does nothing, 200, 240 and 300 s bring a ping, and
    // 370 s or more closes. A change to either limit has to fit between those values.
    at(540);
    s.provider->TimingEvent();  // A idle 440 s: closed; B idle 240 s: pinged
    EXPECT_TRUE(a.Ended()) << "closed without a ping";
    EXPECT_EQ(b.Read(2), std::string("\x89\x00", 2));
    at(900);
    s.provider->TimingEvent();  // B idle 600 s: closed
    EXPECT_TRUE(b.Ended());
    EXPECT_TRUE(s.events->WaitFor("disconnected 2"));
    EXPECT_EQ(s.provider->ConnectionCount(), 0u);
}

TEST(WSServer, AHalfSentRequestIsClosedWhenSilentAndNeverPinged) {
    using Clock = WSServerProvider::Clock;
    Server s;
    std::atomic<Clock::rep> now{0};
    s.provider->SetClock([&] { return Clock::time_point(Clock::duration(now.load())); });
    auto at = [&](int seconds) { now = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds)).count(); };
    const std::string request = Peer::Request("dGhlIHNhbXBsZSBub25jZQ==");
    Peer slow = Peer::ConnectTo(s.port);
    Peer stalled = Peer::ConnectTo(s.port);
    slow.Write(request.substr(0, 20));
    stalled.Write(request.substr(0, 20));
    // Both must be in the table, with their time stamped at 0, before the clock moves. Entries
    // appear with a connection's first bytes, which the twenty characters supply.
    ASSERT_TRUE(sockettest::WaitUntil([&] { return s.provider->ConnectionCount() == 2; }));
    at(200);
    s.provider->TimingEvent();  // both idle 200 s: not pinged before their upgrade
    slow.Write(request.substr(20));
    ASSERT_FALSE(slow.ReadHead().empty());
    // The upgrade must be finished while the clock shows 200 s. At 370 s this peer is then idle
    // for 170 s and the stalled one for the full 370 s.
    ASSERT_TRUE(WaitUntilCount(*s.events, "accepted", 1));
    at(370);
    s.provider->TimingEvent();  // stalled idle 370 s: closed; slow upgraded at 200 s: left alone
    EXPECT_TRUE(stalled.Ended()) << "closed without a ping";
    slow.SendFrame(1, "alive");
    EXPECT_TRUE(s.events->WaitFor("text " + Id(s.events->Token(0)) + " alive"));
}

TEST(WSServer, AnAnswerToAPingKeepsAConnectionFresh) {
    using Clock = WSServerProvider::Clock;
    Server s;
    std::atomic<Clock::rep> now{0};
    s.provider->SetClock([&] { return Clock::time_point(Clock::duration(now.load())); });
    Peer a = s.Open();
    now = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(200)).count();
    s.provider->TimingEvent();
    EXPECT_EQ(a.Read(2), std::string("\x89\x00", 2));
    a.SendFrame(10, "");  // the pong
    // Gives the test an event to wait for, which shows that the frames ahead of it were handled
    // while the clock still showed 200 s.
    a.SendFrame(1, "fresh");
    ASSERT_TRUE(s.events->WaitFor("text 1 fresh"));
    now = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(500)).count();
    s.provider->TimingEvent();  // idle 300 s since the pong: pinged again, not closed
    EXPECT_EQ(a.Read(2), std::string("\x89\x00", 2));
    EXPECT_EQ(s.provider->ConnectionCount(), 1u);
}

TEST(WSServer, StopClosesEveryConnectionAndTheListenerStillAccepts) {
    Server s;
    std::vector<Peer> peers;
    for (int i = 0; i < 3; ++i) peers.push_back(s.Open());
    ASSERT_TRUE(s.events->WaitCount(3));
    EXPECT_EQ(s.provider->ConnectionCount(), 3u);
    s.provider->Stop();
    // Stop empties the table before it returns, while the disconnect events may follow later and
    // are waited for.
    EXPECT_EQ(s.provider->ConnectionCount(), 0u);
    for (auto& p : peers) EXPECT_TRUE(p.Ended());
    EXPECT_TRUE(s.events->WaitCount(6));
    EXPECT_EQ(s.events->Count("disconnected"), 3u);
    Peer late = s.Open();
    late.SendFrame(1, "after stop");
    EXPECT_TRUE(s.events->WaitFor("text " + Id(s.events->Token(3)) + " after stop"));
}

TEST(WSServer, DisposeFreesThePortAndClosesEverySocket) {
    auto provider = WSServerProvider::CreateProvider(4, 4096);
    ASSERT_TRUE(provider->Start(0, "127.0.0.1"));
    const int port = provider->ListeningEndPoint()->Port();
    Peer talking = Peer::ConnectTo(port);
    ASSERT_FALSE(talking.Upgrade().empty());
    Peer silent = Peer::ConnectTo(port);  // never sends a byte: not in the table
    provider->Dispose();
    EXPECT_TRUE(talking.Ended());
    EXPECT_TRUE(silent.Ended());
    auto again = WSServerProvider::CreateProvider(4, 4096);
    EXPECT_TRUE(again->Start(port, "127.0.0.1")) << "the port is free again";
    // A disposed provider throws on Start, whereas an address it cannot use makes Start return
    // false.
    EXPECT_THROW(provider->Start(0, "127.0.0.1"), std::logic_error);
    again->Dispose();
}

// The connection limit given to NetTool (its second argument) is the server's: the connection past it is
// closed before its upgrade is answered.
TEST(WSServer, NetToolMakesAServerWithTheGivenConnectionLimit) {
    auto provider = std::dynamic_pointer_cast<WSServerProvider>(NetTool::CreateWSSever(4096, 2));
    ASSERT_NE(provider, nullptr);
    ASSERT_TRUE(provider->Start(0, "127.0.0.1"));
    const int port = provider->ListeningEndPoint()->Port();
    Peer a = Peer::ConnectTo(port), b = Peer::ConnectTo(port);
    // Both upgrades are finished before the third peer connects, so the two places are certainly
    // taken.
    EXPECT_NE(a.Upgrade().find("101"), std::string::npos);
    EXPECT_NE(b.Upgrade().find("101"), std::string::npos);
    // The server closes the one over the limit at once, so its reset may come before the peer's
    // connect result or request is through: either way it is closed unanswered.
    std::string answer;
    // If connecting or upgrading throws, answer keeps its empty value, so both outcomes meet in
    // the same check below.
    try {
        Peer over = Peer::ConnectTo(port);
        answer = over.Upgrade();
    } catch (const SocketException& e) {
        const SocketError code = e.SocketErrorCode();
        EXPECT_TRUE(code == SocketError::Shutdown || code == SocketError::ConnectionReset ||
                    code == SocketError::ConnectionAborted)
            << e.what();
    }
    EXPECT_EQ(answer, "") << "closed unanswered";
    EXPECT_EQ(provider->ConnectionCount(), 2u);
    provider->Dispose();
}

TEST(WSServer, StartFailureReturnsFalse) {
    auto provider = NetTool::CreateWSSever(4096, 4);
    EXPECT_FALSE(provider->Start(0, "localhost")) << "not a literal address";
    provider->Dispose();
}

TEST(WSServer, ManyClientsWhileTheSweepRuns) {
    Server s;
    constexpr int kClients = 6, kMessages = 200;
    std::atomic<bool> sweeping{true};
    std::thread sweeper([&] {
        while (sweeping) {
            s.provider->TimingEvent();  // real clock: nobody is idle
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> clients;
    std::atomic<int> echoed{0};
    s.provider->OnReceived() = [&](const std::shared_ptr<SocketToken>& t, const std::string& text) { s.provider->Send(t, text, true); };
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            // An exception leaving a thread function would end the process, so it is turned into a
            // test failure here.
            try {
                Peer p = s.Open();
                // Sizes grow from a few bytes to 7960 dots plus a prefix, nearly two receive
                // blocks. All 200 messages, about 796 KB, go out before the first read, so echoes
                // pile up while the server is still receiving.
                for (int i = 0; i < kMessages; ++i) p.SendFrame(1, std::to_string(c) + ":" + std::to_string(i) + std::string(i * 40, '.'));
                for (int i = 0; i < kMessages; ++i) {
                    Frame f = p.ReadFrame();
                    if (f.payload != std::to_string(c) + ":" + std::to_string(i) + std::string(i * 40, '.')) return;
                    ++echoed;
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << "client " << c << ": " << e.what();
            }
        });
    for (auto& t : clients) t.join();
    sweeping = false;
    sweeper.join();
    EXPECT_EQ(echoed.load(), kClients * kMessages);
    s.provider->Stop();
    EXPECT_EQ(s.provider->ConnectionCount(), 0u);
}

}  // namespace

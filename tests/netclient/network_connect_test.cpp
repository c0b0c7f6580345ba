// NetWork's connection states: connect, reconnect, disconnect, failures and the singleton's life.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "netclient/frame.h"
#include "netclient/link.h"
#include "tests/netclient/net_fixture.h"

namespace nettest {
namespace {

using netclient::NetWork;

// Takes the connection singleton through its states against a loopback peer: connected, pending,
// refused, dropped by either side, and destroyed. Network threads do the socket work and raise
// reports, which reach the fixture's counters when a frame is stepped, so state and log can often
// be checked before a report is delivered. The tests rely on that gap: they wait on ReceivedCount
// or a flag without stepping to fix the order of events, then step and compare the counters.
class NetWorkConnect : public NetFixture {};

TEST_F(NetWorkConnect, ReportsTheConnectAndAgainOnConnectWithoutASecondSocket) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    EXPECT_TRUE(net->IsConnected());
    EXPECT_FALSE(net->IsConnecting());
    // Logged by the connection's thread just after it raised the report.
    EXPECT_TRUE(StepUntil([&] { return log->Contains("OnConnect--------------------------------clientHashCode:"); }));

    // On a live connection, Connect just reports OnConnected once more at the next frame, so the
    // counter goes from 1 to 2.
    net->Connect("127.0.0.1", peer.port());
    Step();
    EXPECT_EQ(connected, 2);
    EXPECT_FALSE(peer.Accept(200ms)) << "a second socket was opened";

    // The one connection still carries messages both ways.
    net->Send(5000001, B("ping"), 2, 1, false);
    auto frame = server->Read();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id, 5000001);
    server->Send(5000002, B("pong"));
    // Messages are delivered inside Step on this thread, so the count WaitDelivered starts from
    // cannot already include the pong sent above.
    ASSERT_TRUE(WaitDelivered(1));
    EXPECT_EQ(received.back().Content(), B("pong"));
    EXPECT_EQ(disconnected, 0);
}

TEST_F(NetWorkConnect, ConnectWhilePendingDoesNothingAndDisconnectCancelsIt) {
    // A listener that accepts nothing and has room for one connection: the next one stays pending.
    GameServerPeer full(0);
    // Owned, so that a failed assertion below still closes it.
    std::unique_ptr<int, void (*)(int*)> filler(new int(::socket(AF_INET, SOCK_STREAM, 0)), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(full.port());
    // The system completes this connection by itself, although nobody accepts it, and that takes
    // up the listener's one place.
    ASSERT_EQ(::connect(*filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    net->Connect("127.0.0.1", full.port());
    Step(30);
    EXPECT_TRUE(net->IsConnecting());
    EXPECT_FALSE(net->IsConnected());

    // Aimed at the peer that does have room, so a second attempt, if one were started, would be
    // seen by Accept.
    net->Connect("127.0.0.1", peer.port());
    Step(30);
    EXPECT_FALSE(peer.Accept(200ms)) << "a connect while pending began another";
    EXPECT_TRUE(net->IsConnecting());

    // Cancelling takes effect within the call: IsConnecting is already false before the next
    // frame.
    net->Disconnect("give up");
    EXPECT_FALSE(net->IsConnecting());
    EXPECT_TRUE(log->Contains("Disconnect------------------------------_client.Tcpclient != null(give up)"));
    Step(30);
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(disconnected, 0) << "a connect that never completed has no disconnection to report";

    // And a connect after that goes ahead.
    EXPECT_TRUE(ConnectTo(peer));
}

// Both failures reach Lua as OnDisconnected. The closed port is refused by the system, while 70000
// exceeds the largest port, 65535, and is turned down by a range check. The same text is logged on
// its own and again as the reason for the disconnect.
TEST_F(NetWorkConnect, FailedConnectsAreReportedAndLuaCanTryAgain) {
    struct Case {
        int32_t port;
        std::string logged;
    };
    for (const Case& c : {Case{GameServerPeer::ClosedPort(), "OnConnect Connection refused"},
                          Case{70000, "ConnectThreadFunc port 70000 is out of range"}}) {
        SCOPED_TRACE(c.logged);
        const int before = disconnected;
        // Cleared for each case, so that a line from the case before cannot satisfy the checks.
        log->Clear();
        net->Connect("127.0.0.1", c.port);
        ASSERT_TRUE(StepUntil([&] { return disconnected > before; }));
        EXPECT_TRUE(log->Contains(c.logged));
        EXPECT_TRUE(log->Contains("Disconnect------------------------------_client.Tcpclient != null(" + c.logged + ")"));
        EXPECT_FALSE(net->IsConnecting());
        EXPECT_FALSE(net->SendHeart) << "heartbeats stay off until the next connect";
    }
    EXPECT_TRUE(ConnectTo(peer));
    EXPECT_TRUE(net->SendHeart);
}

TEST_F(NetWorkConnect, SendWhileNotConnectedDisconnectsAndReports) {
    // Send logs the disconnect within the call, and the report follows at the next frame. The
    // reason lacks the "_client.Tcpclient != null" prefix seen elsewhere, as there is no client to
    // close.
    net->Send(5000001, B("lost"), 0, 0, false);
    EXPECT_TRUE(log->Contains("Disconnect------------------------------(Socket Not Connected!)"));
    Step();
    EXPECT_EQ(disconnected, 1);
}

TEST_F(NetWorkConnect, DisconnectDropsMessagesNotYetWrittenAndIsReported) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    // The peer reads nothing, so the socket's buffers fill long before the queue is written.
    constexpr int kMessages = 64;
    // Queues 64 bodies of 1 MiB, each with its own id, so that what gets through can be checked
    // for gaps.
    for (int i = 0; i < kMessages; ++i) net->Send(5000000 + i, Bytes(1 << 20, static_cast<uint8_t>(i)), i, 0, false);
    net->Disconnect("by Lua");
    EXPECT_FALSE(net->IsConnected());

    std::vector<PeerFrame> got = server->ReadUntilClosed(10s);
    // Reading began after the disconnect, so these are the frames that had already been written.
    // Fewer than 64 means the rest of the queue was thrown away.
    EXPECT_LT(got.size(), static_cast<size_t>(kMessages));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, 5000000 + static_cast<int>(i)) << "frames arrive in order, whole";
        EXPECT_EQ(got[i].body.size(), size_t{1} << 20);
    }
    // The receive thread sees its socket go and reports the end; the connection is gone already.
    ASSERT_TRUE(StepUntil([&] { return disconnected == 1; }));
    EXPECT_TRUE(log->Contains("Disconnect------------------------------(读出长度时异常 ManagedThreadId:"));
}

TEST_F(NetWorkConnect, DisconnectDropsMessagesNotYetDelivered) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    for (int i = 0; i < 3; ++i) server->Send(5000001, B("late"));
    // Waits without stepping, so that all three messages are queued and none has been delivered
    // when Disconnect is called.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (net->ReceivedCount() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(net->ReceivedCount(), 3u);
    net->Disconnect("drop");
    // The queue is emptied inside Disconnect itself, before any frame is stepped.
    EXPECT_EQ(net->ReceivedCount(), 0u);
    Step(5);
    EXPECT_TRUE(received.empty());
}

TEST_F(NetWorkConnect, ADisconnectFromOnMsgRecDropsTheRestOfTheFrame) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    // Having all five queued before the first frame means that messages are still waiting behind
    // the one whose callback disconnects.
    for (int i = 0; i < 5; ++i) server->Send(5000001 + i, B("queued"));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (net->ReceivedCount() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(net->ReceivedCount(), 5u);
    // The second call disconnects while the queue is being delivered. Messages 5000003 to 5000005
    // must then be dropped, although they had arrived before it.
    net->OnMsgRec = netclient::MakeCallback([this](const std::shared_ptr<netclient::DataPackage>& m) {
        received.push_back(*m);
        if (received.size() == 2) net->Disconnect("from OnMsgRec");
    });
    ASSERT_TRUE(StepUntil([&] { return disconnected == 1; })) << "Lua hears of the end";
    Step(3);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].Id(), 5000002);
    EXPECT_EQ(net->ReceivedCount(), 0u);
    EXPECT_EQ(disconnected, 1) << "once";
}

TEST_F(NetWorkConnect, AnOldConnectionCannotTouchTheNewOne) {
    // The old receive thread notices its socket go before or after the new Connect; neither may end,
    // feed or report the new connection.
    for (bool oldThreadFirst : {true, false}) {
        SCOPED_TRACE(oldThreadFirst ? "old thread first" : "new connect first");
        log->Clear();
        // Reset for each case, because the checks below compare against absolute counts: 2
        // connects and 0 disconnects before the final Disconnect.
        connected = disconnected = 0;
        auto first = ConnectTo(peer);
        ASSERT_TRUE(first);
        net->Disconnect("again");
        if (oldThreadFirst) {
            // The old receive thread has seen the end and raised its report.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            // No frame is stepped here, so the old connection's report is raised but still
            // undelivered when Connect is called. Connect has to discard it, or disconnected would
            // become 1 below.
            while (!net->DisconnectedReconnect && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(net->DisconnectedReconnect);
        }
        net->Connect("127.0.0.1", peer.port());
        auto second = peer.Accept();
        ASSERT_TRUE(second);
        ASSERT_TRUE(StepUntil([&] { return connected == 2; }));
        EXPECT_TRUE(first->WaitClosed());
        first->Send(5000009, B("from the old socket"));
        Step(5);
        EXPECT_EQ(disconnected, 0);
        EXPECT_TRUE(net->IsConnected());

        // Only the new socket delivers, and the new connection started without a cipher.
        EXPECT_FALSE(net->rc4());
        second->SendKey(B("fresh key"));
        // The key message is delivered to OnMsgRec like any other, and the cipher is in place by
        // the time it is.
        ASSERT_TRUE(WaitDelivered(1));
        EXPECT_EQ(received.back().Content(), B("fresh key"));
        ASSERT_TRUE(net->rc4());
        net->Send(5000003, B("new"), 0, 0, true);
        auto frame = second->Read();
        ASSERT_TRUE(frame);
        EXPECT_EQ(second->Plain(*frame), B("new"));
        net->Disconnect("next");
        // Waits for the report, so that it cannot be counted in the next case.
        ASSERT_TRUE(StepUntil([&] { return disconnected == 1; }));
        received.clear();
    }
}

// The frame for "body" is 20 bytes: a 4-byte length word, 12 bytes for id and the two orders, then
// the 4-byte body. Cutting at 0 or 2 fails the read of the length. Cutting at 15 or 18 fails the
// read of what follows it, which is logged as the body even when the cut lies in the header.
TEST_F(NetWorkConnect, APeerThatVanishesIsReported) {
    struct Case {
        const char* name;
        size_t bytesBeforeClose;  // of a 20-byte frame
        bool reset;
        std::vector<std::string> logged;
    };
    const std::string eof = "ReadExactly read返回0字节代表连接被关闭";
    const std::string length = "读出长度时异常 ManagedThreadId:";
    const std::string body = "Disconnect------------------------------_client.Tcpclient != null(读出包体时异常)";
    const Case cases[] = {
        {"between frames", 0, false, {eof, length}},
        {"inside the length word", 2, false, {eof, length}},
        {"inside the header", 15, false, {eof, body}},
        {"inside the body", 18, false, {eof, body}},
        {"with a reset", 0, true, {"ReadSafely IOException ", "ReadExactly 连接异常", length}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->Clear();
        const int before = disconnected;
        auto server = ConnectTo(peer);
        ASSERT_TRUE(server);
        Bytes frame = testsupport::EncodeFrame(5000001, B("body"));
        server->SendRaw(std::span(frame).first(c.bytesBeforeClose));
        // A reset makes the read fail with an error, while a close makes it return zero bytes, so
        // the two leave different lines in the log.
        if (c.reset)
            server->Reset();
        else
            server->Close();
        ASSERT_TRUE(StepUntil([&] { return disconnected > before; }));
        for (const std::string& text : c.logged) EXPECT_TRUE(log->Contains(text)) << text;
        EXPECT_FALSE(net->IsConnected());
        // A frame that was cut short is not delivered, not even in part.
        EXPECT_TRUE(received.empty());
    }
}

TEST_F(NetWorkConnect, WritesToAVanishedPeerEndTheConnectionQuietly) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    server->Reset();
    // Whichever thread notices first, the process lives on (no SIGPIPE) and Lua hears of it.
    ASSERT_TRUE(StepUntil([&] {
        // Sending without a connection disconnects and reports by itself, so the check keeps the
        // loop from adding reports of its own.
        if (net->IsConnected()) net->Send(5000001, Bytes(4096), 0, 0, false);
        return disconnected == 1;
    }));
    EXPECT_FALSE(net->IsConnected());
}

// The cipher refuses an empty key with an exception. It is caught on the receiving side, logged,
// and ends the connection instead of the process.
TEST_F(NetWorkConnect, AnEmptyKeyEndsTheConnection) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    server->Send(netclient::frame::kKeyMessageId, Bytes{});
    ASSERT_TRUE(StepUntil([&] { return disconnected == 1; }));
    EXPECT_TRUE(log->Contains("Receive Exception:RC4 key is empty"));
    EXPECT_TRUE(server->WaitClosed());
}

TEST_F(NetWorkConnect, AFunctionThatClearsTheSlotsWhileItRunsFinishesItsCallFirst) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    auto state = std::make_shared<std::vector<std::string>>();
    std::weak_ptr<std::vector<std::string>> watch = state;
    std::vector<std::string> seen;
    net->OnMsgRec = netclient::MakeCallback([state, this, &seen](const std::shared_ptr<netclient::DataPackage>& m) {
        // Empties the slot that holds the very function now running. Its captures, state among
        // them, stay valid only if the caller keeps its own reference during the call.
        net->ClearAllLuaFunction();
        // What the function holds must last until it returns.
        state->emplace_back(m->Content().begin(), m->Content().end());
        seen = *state;
    });
    state.reset();  // the function holds the only reference now
    server->Send(5000001, B("first"));
    server->Send(5000002, B("second"));
    ASSERT_TRUE(StepUntil([&] { return !seen.empty(); }));
    // The second message has to leave the queue as well. With the slots empty it goes to nobody,
    // which is why seen still holds just "first".
    ASSERT_TRUE(StepUntil([&] { return net->ReceivedCount() == 0; }));
    Step(2);
    EXPECT_EQ(seen, std::vector<std::string>{"first"});
    // The weak pointer expires once the function and its captured state are destroyed, so this
    // fails if something still holds on to the function.
    EXPECT_TRUE(watch.expired()) << "the released function was never let go of";
}

TEST_F(NetWorkConnect, ALuaRestartKeepsTheConnectionAndDeliversToTheNewFunction) {
    class Counted : public netclient::Callback {
    public:
        int calls = 0, releases = 0;
        void Call() override { ++calls; }
        void Call(const std::shared_ptr<netclient::DataPackage>&) override { ++calls; }
        void Release() override { ++releases; }
    };
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    // The test keeps its own reference, so the counters can still be read after the slot has let
    // go of the object.
    auto old = std::make_shared<Counted>();
    net->OnMsgRec = old;
    net->ClearAllLuaFunction();
    EXPECT_EQ(old->releases, 1);
    EXPECT_FALSE(net->OnMsgRec);
    EXPECT_FALSE(net->OnConnected);
    EXPECT_FALSE(net->OnDisconnected);

    server->Send(5000004, B("after restart"));
    Step(3);  // no function is set yet; what arrives meanwhile is delivered to nobody
    auto fresh = std::make_shared<Counted>();
    net->OnMsgRec = fresh;
    server->Send(5000005, B("to the new world"));
    // At least one and not exactly one: the earlier message may arrive late enough to be delivered
    // to the new function too.
    ASSERT_TRUE(StepUntil([&] { return fresh->calls >= 1; }));
    EXPECT_EQ(old->calls, 0);
    EXPECT_TRUE(net->IsConnected());
}

TEST_F(NetWorkConnect, TheSingletonOutlivesScenesAndIsRemadeAfterDestroy) {
    engine::SceneObject* object = net->sceneObject();
    EXPECT_EQ(object->name(), "NetWorkManager");
    EXPECT_EQ(NetWork::Instance(), net);
    // Unloads the scene that is active at the time, and the singleton's object has to survive
    // that.
    engine::Scene& level = engine->CreateScene("Level");
    engine->SetActiveScene(level);
    engine->UnloadScene(level);
    Step();
    EXPECT_EQ(NetWork::Instance(), net);

    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    // The component goes away with its object, so net must not be used from here on, and the test
    // continues with again.
    engine::Destroy(object);
    Step();
    EXPECT_TRUE(server->WaitClosed()) << "destroying the component ends its connection";
    EXPECT_TRUE(log->Contains("_client.Tcpclient != null(OnDestroy)"));
    NetWork* again = NetWork::Instance();
    EXPECT_NE(again, nullptr);
    // The new component may happen to get the old one's address, so the test looks at its state
    // and does not compare the two pointers.
    EXPECT_FALSE(again->IsConnected());
    EXPECT_EQ(again->sceneObject()->name(), "NetWorkManager");
}

// A name lookup that never answers (until the test lets it go).
struct HangingLookup {
    static inline std::mutex mutex;
    static inline std::condition_variable released;
    static inline std::atomic<bool> open{false};  // read by the watchdog without the lock
    static inline std::atomic<int> entered{0};
    static int Resolve(const char* host, const char* service, const addrinfo* hints, addrinfo** found) {
        // Counted before blocking, so that the test can tell when a thread is inside the lookup.
        ++entered;
        std::unique_lock lock(mutex);
        // The condition is checked before sleeping, so a lookup that begins after Release goes
        // straight through. Nothing sets open back to false.
        released.wait(lock, [] { return open.load(); });
        return ::getaddrinfo(host, service, hints, found);
    }
    static void Release() {
        // Changing open under the lock keeps a waiter from missing the wake-up between its check
        // of open and going to sleep.
        std::lock_guard lock(mutex);
        open = true;
        released.notify_all();
    }
};

TEST_F(NetWorkConnect, AHangingNameLookupNeverHoldsUpTheMainThread) {
    netclient::Link::SetLookup(&HangingLookup::Resolve);
    // Lets the lookup go after ten seconds, so that a main thread stuck in it fails the test.
    std::atomic<bool> rescued{false};
    // Polls 1000 times at 10 ms, which makes the ten seconds. It sets rescued before releasing, so
    // the flag is visible once a stuck main thread gets going again.
    std::thread watchdog([&] {
        for (int i = 0; i < 1000 && !HangingLookup::open; ++i) std::this_thread::sleep_for(10ms);
        if (!HangingLookup::open) {
            rescued = true;
            HangingLookup::Release();
        }
    });
    net->Connect("localhost", peer.port());
    ASSERT_TRUE(StepUntil([] { return HangingLookup::entered.load() > 0; }));
    EXPECT_TRUE(net->IsConnecting());
    net->Disconnect("give up");
    EXPECT_FALSE(net->IsConnecting());
    engine::Destroy(net->sceneObject());  // its OnDestroy waits for the connection's threads
    Step();
    EXPECT_FALSE(rescued) << "the main thread waited for the lookup";
    // Lets the blocked lookup finish and also ends the watchdog's loop, so that the join below
    // returns.
    HangingLookup::Release();
    watchdog.join();
    // Puts the default lookup back, as the setting is static and would otherwise carry over into
    // other tests.
    netclient::Link::SetLookup(nullptr);
    // The component net pointed to was destroyed above, so the fixture's pointer is fetched again.
    net = NetWork::Instance();
    EXPECT_EQ(connected, 0);
}

TEST(NetWorkTimeStamp, LocalWallClockReadAsUtcRoundedHalfToEven) {
    const char* saved = std::getenv("TZ");
    // Copied because the setenv below may invalidate the pointer. Afterwards saved only tells
    // whether the variable was set.
    const std::string restore = saved ? saved : "";
    ::setenv("TZ", "UTC-8", 1);  // eight hours east of UTC
    ::tzset();
    using namespace std::chrono;
    struct Case {
        milliseconds sinceEpoch;
        int64_t expected;
    };
    const int64_t east = 8 * 3600;
    // The result is the rounded UTC second plus 28800. Ties go to the even second: 1500 ms lies
    // between 1 and 2 and gives 2, 2500 ms also gives 2, and -500 ms lies between -1 and 0 and
    // gives 0. One millisecond past the tie, 2501 ms gives 3.
    for (const Case& c : {Case{0ms, east}, Case{1499ms, east + 1}, Case{1500ms, east + 2}, Case{2500ms, east + 2},
                          Case{2501ms, east + 3}, Case{-500ms, east}}) {
        EXPECT_EQ(netclient::LocalTimeStamp(system_clock::time_point(c.sinceEpoch)), c.expected) << c.sinceEpoch.count();
    }
    // Tests the pointer and not the string, because a variable set to empty is different from one
    // that is not set.
    if (saved)
        ::setenv("TZ", restore.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace nettest

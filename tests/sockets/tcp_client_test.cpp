// The TCP client against the library's own server on loopback.
#include "sockets/tcp/tcp_client_provider.h"

#include <future>

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "sockets/net_tool.h"
#include "tests/sockets/tcp_fixture.h"

using namespace Talvern::Net;
using namespace sockettest;
using Talvern::Net::Tcp::TcpClientProvider;
using namespace std::chrono_literals;

namespace {

struct ClientEvents {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::shared_ptr<SocketToken>> connected, disconnected;
    std::string text;
    std::vector<int> sent;
    template <typename Pred>
    bool Wait(Pred pred) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 20s, [&] { return pred(*this); });
    }
};

std::shared_ptr<ClientEvents> Watch(const std::shared_ptr<TcpClientProvider>& c) {
    auto e = std::make_shared<ClientEvents>();
    c->ConnectedCallback() = [e](const std::shared_ptr<SocketToken>& t, bool) {
        std::lock_guard lock(e->mutex);
        e->connected.push_back(t);
        e->cv.notify_all();
    };
    c->DisconnectedCallback() = [e](const std::shared_ptr<SocketToken>& t) {
        std::lock_guard lock(e->mutex);
        e->disconnected.push_back(t);
        e->cv.notify_all();
    };
    c->RecievedCallback() = [e](const std::shared_ptr<SocketToken>&, const std::string& s) {
        std::lock_guard lock(e->mutex);
        e->text += s;
        e->cv.notify_all();
    };
    c->SentCallback() = [e](const std::shared_ptr<SegmentToken>& s) {
        std::lock_guard lock(e->mutex);
        e->sent.push_back(s->Data->size);
        e->cv.notify_all();
    };
    return e;
}

// The library's server on loopback; with echo it sends every piece straight back. Without echo the
// client never receives, so its receive is always pending when the test closes it.
struct EchoServer {
    std::shared_ptr<TcpServerProvider> server = TcpServerProvider::Create(8, 4096);
    std::shared_ptr<ServerEvents> events = std::make_shared<ServerEvents>();
    int port = 0;
    explicit EchoServer(bool echo = true) {
        Attach(server, events, echo);
        server->Start(0, "127.0.0.1");
        port = ServerPort(server);
    }
};

// Holds every runner of an I/O service until Release, so that completions queue up meanwhile. The
// runners share its state, which outlives their last step out of the wait. Posted straight on the
// loops, outside a handler scope: the service then sees its loops idle and adds no runner.
class HeldRunners {
public:
    explicit HeldRunners(IoService& io) : state_(std::make_shared<State>()) {
        const int runners = io.ThreadCount();
        for (int i = 0; i < runners; ++i)
            asio::post(io.NextContext(), [s = state_] {
                std::unique_lock lock(s->mutex);
                ++s->running;
                s->cv.notify_all();
                s->cv.wait(lock, [&] { return s->released; });
            });
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return state_->running == runners; });
    }
    ~HeldRunners() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->cv.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        int running = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

std::shared_ptr<SegmentOffset> Text(const std::string& s) {
    return std::make_shared<SegmentOffset>(MakeByteArray(std::vector<std::uint8_t>(s.begin(), s.end())));
}

int ClosedPort() {
    auto l = Listener();
    const int port = PortOf(l);
    l->Close();
    return port;
}

}  // namespace

TEST(TcpClient, ConnectsAndEchoesInBlockSizedPieces) {
    EchoServer echo;
    auto client = TcpClientProvider::Create(1024, 8);
    EXPECT_EQ(client->SendBufferPoolNumber(), 0);
    EXPECT_THROW(TcpClientProvider::Create(0, 8), std::invalid_argument);
    auto events = Watch(client);

    client->Connect(echo.port, "127.0.0.1");
    EXPECT_EQ(client->ChannelProviderState(), ChannelProviderType::Async);
    ASSERT_TRUE(events->Wait([](auto& e) { return e.connected.size() == 1; }));
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(client->SendBufferPoolNumber(), 10);
    auto payload = std::make_shared<SegmentOffset>(MakeByteArray(2048 + 1));
    std::fill(payload->buffer->begin(), payload->buffer->end(), 'a');
    client->Send(payload, false);
    ASSERT_TRUE(events->Wait([](auto& e) { return e.text.size() == 2049; }));
    EXPECT_EQ(events->sent, (std::vector<int>{1024, 1024, 1}));
    EXPECT_THROW(client->SendSync(Text("x"), nullptr), std::logic_error);
}

// Connect on a connected client and Disconnect each end the connection whose receive is pending; its
// failure reports that connection's own token. The client's runner is held while Connect replaces the
// connection, so the old receive's failure is processed only after the new connection is current.
TEST(TcpClient, ConnectOnAConnectedClientAndDisconnectReportEachConnectionOnce) {
    EchoServer silent(false);
    IoService io(1);
    auto client = TcpClientProvider::Create(1024, 8, io);
    auto events = Watch(client);

    ASSERT_TRUE(client->ConnectTo(silent.port, "127.0.0.1"));  // returns with its receive pending
    EXPECT_EQ(client->ChannelProviderState(), ChannelProviderType::AsyncWait);
    ASSERT_TRUE(events->Wait([](auto& e) { return e.connected.size() == 1; }));
    const auto first = events->connected[0];
    {
        HeldRunners held(io);
        client->Connect(silent.port, "127.0.0.1");
        EXPECT_FALSE(client->IsConnected());
        EXPECT_EQ(client->ChannelProviderState(), ChannelProviderType::Async);
    }
    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 1 && e.connected.size() == 2; }));
    EXPECT_EQ(events->disconnected[0], first);
    EXPECT_NE(events->connected[1], first);
    EXPECT_TRUE(client->IsConnected());
    client->Send(Text("again"), false);
    ASSERT_TRUE(silent.events->Wait([](auto& e) { return e.text == "again" && e.accepted.size() == 2; }));

    client->Disconnect();
    EXPECT_FALSE(client->IsConnected());
    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 2; }));
    EXPECT_EQ(events->disconnected[1], events->connected[1]);
    EXPECT_FALSE(client->Send(Text("late"), false));
}

// ConnectTo waits on the connect completion; a ConnectedCallback that raises must not leave it waiting
// for the whole connect time-out.
TEST(TcpClient, ConnectToIsWokenWhenConnectedCallbackRaises) {
    EchoServer echo;
    auto client = TcpClientProvider::Create(1024, 2);
    client->connectioTimeout = 120000;
    client->ConnectedCallback() = [](const std::shared_ptr<SocketToken>&, bool) { throw std::runtime_error("from a script"); };
    auto result = std::async(std::launch::async, [&] { return client->ConnectTo(echo.port, "127.0.0.1"); });
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

TEST(TcpClient, ReportsAClosedPortAndAVanishedPeer) {
    const int closed = ClosedPort();
    auto client = TcpClientProvider::Create(1024, 2);
    auto events = Watch(client);
    EXPECT_FALSE(client->ConnectTo(closed, "127.0.0.1"));
    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 1; }));
    EXPECT_TRUE(events->connected.empty());
    EXPECT_THROW(client->Connect(closed, "not an address"), std::invalid_argument);

    EchoServer echo;
    ASSERT_TRUE(client->ConnectTo(echo.port, "127.0.0.1"));
    ASSERT_TRUE(echo.events->Wait([](auto& e) { return e.accepted.size() == 1; }));
    echo.server->Close(echo.events->accepted[0]);  // the peer goes away
    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 2; }));
    EXPECT_FALSE(client->IsConnected());
}

// A listener whose backlog is full never completes the handshake: ConnectTo gives up after its
// (shortened) connect time-out.
TEST(TcpClient, ConnectToGivesUpAfterItsTimeOut) {
    auto full = Listener(0);
    std::vector<std::shared_ptr<Socket>> fillers;
    for (int i = 0; i < 4; ++i) {
        auto f = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream);
        auto a = std::make_shared<SocketArgument>();
        a->RemoteEndPoint = IPEndPoint(IPAddress::Loopback(), PortOf(full));
        f->ConnectAsync(a);
        fillers.push_back(f);
    }
    // One handshake done fills a backlog of 0; later connects get no answer.
    ASSERT_TRUE(WaitUntil([&] {
        return std::any_of(fillers.begin(), fillers.end(), [](auto& f) { return f->Connected(); });
    }));
    auto client = TcpClientProvider::Create(1024, 2);
    auto events = Watch(client);
    client->connectioTimeout = 300;
    EXPECT_FALSE(client->ConnectTo(PortOf(full), "127.0.0.1"));
    EXPECT_FALSE(client->IsConnected());

    // The next connect closes the one still pending: it ends with its own token and never reports
    // itself connected.
    EchoServer echo;
    ASSERT_TRUE(client->ConnectTo(echo.port, "127.0.0.1"));
    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 1; }));
    {
        // Under the events' lock: the connection's own end may be reported meanwhile.
        std::lock_guard lock(events->mutex);
        EXPECT_EQ(events->connected.size(), 1u);
        EXPECT_NE(events->disconnected[0], events->connected[0]);
    }
    EXPECT_TRUE(client->IsConnected());
}

// A peer that reads nothing: the pending sends never come back, Send waits its sixteen passes (on the
// test's sleeper, not for real), raises the pool error and ends the connection at once.
TEST(TcpClient, SendRaisesThePoolErrorWhenNoArgumentComesBack) {
    auto deaf = Listener();  // connections wait in its backlog, unread
    auto client = TcpClientProvider::Create(65536, 2);
    std::atomic<int> sleeps{0};
    client->SetWaitSleeper([&](std::chrono::milliseconds) { ++sleeps; });
    auto events = Watch(client);
    ASSERT_TRUE(client->ConnectTo(PortOf(deaf), "127.0.0.1"));

    auto payload = std::make_shared<SegmentOffset>(MakeByteArray(64 * 1024 * 1024));
    try {
        client->Send(payload, false);
        FAIL() << "Send finished although the peer reads nothing";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), TcpClientProvider::PoolExhaustedError);
    }
    EXPECT_EQ(sleeps.load(), 16);
    EXPECT_FALSE(client->IsConnected());
    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 1; }));
}

// The pool holds bufferNumber + 2 send arguments: against a peer that reads nothing, the first wait
// for a free one comes with exactly that many sends out.
TEST(TcpClient, TheSendPoolHoldsTwoArgumentsBeyondItsNumber) {
    for (const int number : {1, 8}) {
        SCOPED_TRACE(number);
        auto deaf = Listener();
        auto client = TcpClientProvider::Create(65536, number);
        std::atomic<int> outAtFirstWait{-1};
        client->SetWaitSleeper([&](std::chrono::milliseconds) {
            int none = -1;
            auto s = client->CurrentSocket();
            outAtFirstWait.compare_exchange_strong(none, s ? s->PendingSends() : -2);
        });
        ASSERT_TRUE(client->ConnectTo(PortOf(deaf), "127.0.0.1"));
        auto payload = std::make_shared<SegmentOffset>(MakeByteArray(64 * 1024 * 1024));
        EXPECT_THROW(client->Send(payload, false), std::runtime_error);
        EXPECT_EQ(outAtFirstWait.load(), number + 2);
        client->Dispose();
    }
}

TEST(TcpClient, SynchronousModeAgainstAnOutsideServer) {
    PythonPeer peer("serve 2");  // echoes; closes a connection once it has echoed "bye"
    const int port = std::stoi(peer.ReadLine());
    auto client = TcpClientProvider::Create(1024, 2);
    ASSERT_TRUE(client->ConnectSync(port, "127.0.0.1"));
    EXPECT_EQ(client->ChannelProviderState(), ChannelProviderType::Sync);
    auto in = std::make_shared<SegmentOffset>(MakeByteArray(64), 0, 64);
    EXPECT_EQ(client->SendSync(Text("ping"), in), 4);
    EXPECT_EQ(client->ReceivedCount(), 4);
    EXPECT_EQ(std::string(in->buffer->begin(), in->buffer->begin() + 4), "ping");
    try {
        client->Send(Text("x"), false);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), TcpClientProvider::AsyncOnlyError);
    }
    EXPECT_FALSE(client->IsConnected());  // closed as every failed send closes

    ASSERT_TRUE(client->ConnectSync(port, "127.0.0.1"));
    client->SendSync(Text("abc bye"), nullptr);
    std::string got;
    client->ReceiveSync(in, [&](const std::shared_ptr<SegmentOffset>& s) {
        got.append(s->buffer->begin(), s->buffer->begin() + s->size);
    });
    EXPECT_EQ(got, "abc bye");  // until the peer closed
    EXPECT_EQ(peer.Wait(), 0);

    std::vector<std::chrono::milliseconds> pauses;
    client->SetWaitSleeper([&](std::chrono::milliseconds t) { pauses.push_back(t); });
    EXPECT_THROW(client->ConnectSync(ClosedPort(), "127.0.0.1"), SocketException);
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1000ms, 1000ms}));  // three tries, two pauses
    auto async = TcpClientProvider::Create(1024, 2);
    try {
        async->ReceiveSync(in, nullptr);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), TcpClientProvider::SyncOnlyError);
    }
}

TEST(NetTool, FactoriesApplyTheirDefaultsAndFloors) {
    auto server = std::dynamic_pointer_cast<TcpServerProvider>(NetTool::CreateTcpSever(4096, 1));
    ASSERT_TRUE(server);
    EXPECT_EQ(server->MaxNumberOfConnections(), 2);
    EXPECT_EQ(server->receiveChunkSize, 4096);
    // Sizes other than the defaults reach the providers in their roles.
    auto sized = std::dynamic_pointer_cast<TcpServerProvider>(NetTool::CreateTcpSever(1536, 7));
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->receiveChunkSize, 1536);
    EXPECT_EQ(sized->MaxNumberOfConnections(), 7);
    auto sizedClient = std::dynamic_pointer_cast<TcpClientProvider>(NetTool::CreateTcpClient(2560, 5));
    ASSERT_TRUE(sizedClient);
    EXPECT_EQ(sizedClient->receiveChunkSize, 2560);
    EXPECT_EQ(sizedClient->BufferNumber(), 5);
    auto pool = std::dynamic_pointer_cast<NetTokenPoolProvider>(NetTool::CreateTokenPoolProvider(9));
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->Manager().Period(), 9);
    auto defaults = std::dynamic_pointer_cast<TcpServerProvider>(NetTool::CreateTcpSever());
    EXPECT_EQ(defaults->MaxNumberOfConnections(), 32);
    auto client = std::dynamic_pointer_cast<TcpClientProvider>(NetTool::CreateTcpClient());
    EXPECT_EQ(client->receiveChunkSize, 4096);
    EXPECT_EQ(NetTool::CreateTokenPoolProvider()->ConnectionTimeout(), 60);
}

TEST(NetTool, LocalAddressesByFamily) {
    auto v4 = NetTool::GetLoacalIpv4();
    EXPECT_NE(std::find(v4.begin(), v4.end(), IPAddress::Loopback()), v4.end());
    NetTool::SetResolver([](const std::string& host) {
        EXPECT_EQ(host, "localhost");
        return std::vector<IPAddress>{IPAddress::Loopback(), IPAddress::IPv6Loopback()};
    });
    EXPECT_EQ(NetTool::GetLoacalIpv4(), std::vector<IPAddress>{IPAddress::Loopback()});
    EXPECT_EQ(NetTool::GetLoacalIpv6(), std::vector<IPAddress>{IPAddress::IPv6Loopback()});
    NetTool::SetResolver(nullptr);
}

TEST(NetTool, OutsideAddressFromALoopbackStub) {
    NetTool::SetOutsideAddressHost("");
    EXPECT_THROW(NetTool::GetOutSideIP(), std::runtime_error);
    struct Case {
        int status;
        std::string body, expected;
    };
    for (const Case& c : {Case{200, "203.0.113.7\\n", "203.0.113.7"}, Case{200, "198.51.100.2", "198.51.100.2"},
                          Case{503, "busy", ""}}) {
        PythonPeer stub("http " + std::to_string(c.status) + " '" + c.body + "'");
        const std::string port = stub.ReadLine();
        NetTool::SetOutsideAddressHost("127.0.0.1:" + port);
        if (c.status == 200)
            EXPECT_EQ(NetTool::GetOutSideIP(), c.expected);
        else
            EXPECT_THROW(NetTool::GetOutSideIP(), std::runtime_error);
        stub.Wait();
    }
    NetTool::SetOutsideAddressHost("");
}

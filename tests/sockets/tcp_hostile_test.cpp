// The TCP server and client against hostile peers and careless callers: slow readers, peers that
// never read, Stop/Start/Dispose under waiting sends, a descriptor limit, tokens disposed mid-stream.
#include "sockets/tcp/tcp_client_provider.h"
#include "sockets/tcp/tcp_server_provider.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <future>
#include <thread>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/sockets/tcp_fixture.h"

using namespace Talvern::Net;
using namespace Talvern::Net::Tcp;
using namespace sockettest;
using namespace std::chrono_literals;

namespace {

// Open descriptors now, with the I/O service's own (made with its first socket) already there.
int Baseline() {
    Socket::Create(AddressFamily::InterNetwork, SocketType::Stream)->Close();
    return OpenDescriptors();
}

// Open descriptors come back to where they were once the sockets of a test have gone.
bool DescriptorsBackTo(int before) {
    const bool back = WaitUntil([&] { return OpenDescriptors() <= before; }, 5s);
    if (!back) {
        std::string open;
        for (int fd = 0; fd < 1024; ++fd) {
            char link[256] = {};
            const std::string path = "/proc/self/fd/" + std::to_string(fd);
            if (::readlink(path.c_str(), link, sizeof link - 1) > 0) open += std::to_string(fd) + "=" + link + " ";
        }
        ADD_FAILURE() << OpenDescriptors() << " descriptors open, " << before << " before: " << open;
    }
    return back;
}

// A client of our own that never reads, with a tiny receive window so that sends to it pile up.
std::shared_ptr<Socket> NonReader(int port) {
    auto c = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream);
    c->SetReceiveBufferSize(4096);
    c->Connect(IPEndPoint(IPAddress::Loopback(), port), 5000);
    return c;
}

}  // namespace

// Every slow reader's echo finds no free argument on an I/O thread: it must not wait there. A
// well-behaved client is still echoed meanwhile, and after the readers reset the server has its
// whole pool back.
TEST(TcpHostile, SlowReadersLeaveTheServerServingOthers) {
    const int before = Baseline();
    {
        auto server = TcpServerProvider::Create(40, 4096);
        auto events = std::make_shared<ServerEvents>();
        Attach(server, events, true);
        ASSERT_TRUE(server->Start(0, "127.0.0.1"));
        const int port = ServerPort(server);
        PythonPeer peer("slowreaders " + std::to_string(port) + " 32 3145728 1000");
        ASSERT_EQ(peer.ReadLine(), "sent");

        auto good = Client(port);
        const auto hello = MakeByteArray({'h', 'e', 'l', 'l', 'o'});
        good->Send(hello, 0, 5);
        EXPECT_EQ(*ReadExactly(good, 5), *hello);
        good->Close();

        EXPECT_EQ(peer.ReadLine(), "reset");
        EXPECT_EQ(peer.Wait(), 0);
        ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 33; }));
        EXPECT_EQ(server->NumberOfConnections(), 0);
        EXPECT_TRUE(WaitUntil([&] { return server->FreeSendArguments() == 42 && server->FreeReceiveArguments() == 42; }));
        EXPECT_EQ(server->LentSendBlocks(), 0);
        server->Dispose();
    }
    EXPECT_TRUE(DescriptorsBackTo(before));
}

// Closing a connection whose peer never reads: the close waits behind the queued sends only for the
// send time-out, then the descriptor goes and the send arguments come back; the Send that waited
// for an argument returns false.
TEST(TcpHostile, ClosedNonReaderIsGoneWithinTheSendTimeOut) {
    const int before = Baseline();
    {
        auto server = TcpServerProvider::Create(2, 65536);
        server->sendTimeout = 200;
        server->SetWaitSleeper([](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); });
        auto events = std::make_shared<ServerEvents>();
        Attach(server, events);
        ASSERT_TRUE(server->Start(0, "127.0.0.1"));
        auto client = NonReader(ServerPort(server));
        ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));
        auto token = events->accepted[0];

        auto payload = MakeByteArray(64 * 1024 * 1024);
        auto sending = std::async(std::launch::async, [&] { return server->Send(std::make_shared<SegmentToken>(token, payload), true); });
        ASSERT_TRUE(WaitUntil([&] { return server->FreeSendArguments() == 0; }, 10s));
        // One block per send out (the last taken argument gets its block just after), none more.
        EXPECT_TRUE(WaitUntil([&] { return server->LentSendBlocks() == 4; }, 5s)) << server->LentSendBlocks();
        const int serverFd = token->TokenSocket->Handle();
        ASSERT_GE(serverFd, 0);

        server->Close(token);
        ASSERT_EQ(sending.wait_for(5s), std::future_status::ready);
        EXPECT_FALSE(sending.get());
        EXPECT_TRUE(WaitUntil([&] { return token->TokenSocket->IsDisposed(); }, 5s));
        EXPECT_TRUE(WaitUntil([&] { return server->FreeSendArguments() == 4; }, 5s));
        EXPECT_EQ(server->LentSendBlocks(), 0);
        client->Close();
        ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 1; }));
        server->Dispose();
    }
    EXPECT_TRUE(DescriptorsBackTo(before));
}

// The client's Disconnect and Dispose close the same way: the socket is gone within the send
// time-out although its peer never reads.
TEST(TcpHostile, ClientDisconnectAndDisposeCloseAgainstAServerThatNeverReads) {
    for (const bool dispose : {false, true}) {
        SCOPED_TRACE(dispose ? "Dispose" : "Disconnect");
        const int before = Baseline();
        {
            auto listener = Listener();
            auto client = TcpClientProvider::Create(65536, 2);
            client->sendTimeout = 200;
            ASSERT_TRUE(client->ConnectTo(PortOf(listener), "127.0.0.1"));
            auto accepted = listener->Accept();
            accepted->SetReceiveBufferSize(4096);
            auto payload = MakeByteArray(65536);
            // Fill the kernel's buffers, then the pool: the last sends stay queued for ever.
            std::shared_ptr<Socket> socket = client->CurrentSocket();
            ASSERT_TRUE(socket);
            for (int i = 0; i < 400 && socket->PendingSends() < 2; ++i)
                client->Send(std::make_shared<SegmentOffset>(payload), false);
            ASSERT_GE(socket->PendingSends(), 1);
            if (dispose)
                client->Dispose();
            else
                client->Disconnect();
            EXPECT_TRUE(WaitUntil([&] { return socket->IsDisposed(); }, 5s));
            accepted->Close();
            listener->Close();
        }
        EXPECT_TRUE(DescriptorsBackTo(before));
    }
}

// A Send waiting for an argument when Stop, Start or Dispose runs returns false: the pool it waits
// on is gone.
TEST(TcpHostile, WaitingSendReturnsOnStopStartAndDispose) {
    for (const std::string action : {"Stop", "Start", "Dispose"}) {
        SCOPED_TRACE(action);
        const int before = Baseline();
        {
            auto server = TcpServerProvider::Create(2, 65536);
            server->SetWaitSleeper([](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); });
            auto events = std::make_shared<ServerEvents>();
            Attach(server, events);
            ASSERT_TRUE(server->Start(0, "127.0.0.1"));
            auto client = NonReader(ServerPort(server));
            ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));
            auto token = events->accepted[0];
            auto payload = MakeByteArray(64 * 1024 * 1024);
            auto sending = std::async(std::launch::async, [&] { return server->Send(std::make_shared<SegmentToken>(token, payload), true); });
            ASSERT_TRUE(WaitUntil([&] { return server->FreeSendArguments() == 0; }, 10s));

            if (action == "Stop") server->Stop();
            if (action == "Start") {
                ASSERT_TRUE(server->Start(0, "127.0.0.1"));
            }
            if (action == "Dispose") server->Dispose();
            const bool returned = sending.wait_for(5s) == std::future_status::ready;
            EXPECT_TRUE(returned);
            client->Close();  // ends the wait anyway, so a failing case does not hang
            EXPECT_FALSE(sending.get());
            ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 1; }));
            server->Dispose();
        }
        EXPECT_TRUE(DescriptorsBackTo(before));
    }
}

// With the descriptor limit reached, accepting pauses and comes back once descriptors are free; the
// server never reports itself ended meanwhile.
TEST(TcpHostile, AcceptingSurvivesTheDescriptorLimit) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open pipes: with no descriptor left they report memory they cannot
    // read as bad, so this test runs in the plain and the thread-sanitizer builds only.
    GTEST_SKIP() << "needs free descriptors for the sanitizer's runtime";
#endif
    const int before = Baseline();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    {
        auto server = TcpServerProvider::Create(16, 1024);
        server->SetAcceptRetryPause(20ms);
        auto events = std::make_shared<ServerEvents>();
        Attach(server, events);
        ASSERT_TRUE(server->Start(0, "127.0.0.1"));
        const int port = ServerPort(server);
        {
            // One connection first, so that nothing the accept path needs is made for the first time
            // (the sanitizers' own checks need descriptors too).
            auto warm = Client(port);
            ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));
            warm->Close();
            ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 1; }));
            std::lock_guard lock(events->mutex);
            events->accepted.clear();
            events->disconnected.clear();
        }
        // Room for two accepted sockets (and the pipe to the peer), no more.
        rlimit low = old;
        low.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 3);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        PythonPeer peer("hold " + std::to_string(port) + " 6 2500");
        EXPECT_EQ(peer.ReadLine(), "connected 6");
        EXPECT_TRUE(events->Wait([](auto& e) { return e.accepted.size() >= 1; }, 5s));
        std::this_thread::sleep_for(100ms);  // several retries meet the limit
        EXPECT_LT(events->Accepted(), 6u);
        EXPECT_FALSE(server->AcceptingEnded());
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);

        EXPECT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 6; }, 10s));
        EXPECT_FALSE(server->IsStopped());
        EXPECT_EQ(peer.Wait(), 0);
        EXPECT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 6; }));
        server->Dispose();
    }
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_TRUE(DescriptorsBackTo(before));
}

// A receive callback that blocks on a new connection's first data does not hold up accepting.
TEST(TcpHostile, AcceptsAgainBeforeAFirstReceivesCallbacksRun) {
    auto server = TcpServerProvider::Create(8, 1024);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events);
    std::promise<void> firstSent;
    std::shared_future<void> sent = firstSent.get_future().share();
    std::atomic<bool> sawOthers{false};
    server->AcceptedCallback() = [events, sent](const std::shared_ptr<SocketToken>& t) {
        const bool first = events->Accepted() == 0;
        events->Record("accepted", t);
        if (first) sent.wait_for(5s);  // the next client's data arrives before its accept
    };
    server->ReceivedCallback() = [events, &sawOthers](const std::shared_ptr<SocketToken>& t, const std::string& s) {
        events->Record("received", t);
        if (s == "one") sawOthers = events->Wait([](auto& e) { return e.accepted.size() >= 2; }, 5s);
    };
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    const int port = ServerPort(server);
    auto c0 = Client(port);
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));
    auto c1 = Client(port);
    c1->Send(MakeByteArray({'o', 'n', 'e'}), 0, 3);
    std::this_thread::sleep_for(50ms);  // the bytes reach the server's kernel
    firstSent.set_value();
    auto c2 = Client(port);
    EXPECT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 3; }, 15s));
    EXPECT_TRUE(sawOthers.load());
    c0->Close();
    c1->Close();
    c2->Close();
    EXPECT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 3; }));
    server->Dispose();
}

// A connection over the limit is neither counted nor read: nothing of its first data is echoed.
TEST(TcpHostile, OverTheLimitNothingIsCountedOrEchoed) {
    auto server = TcpServerProvider::Create(2, 1024);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events, true);
    std::promise<void> thirdSent;
    std::shared_future<void> sent = thirdSent.get_future().share();
    std::atomic<int> most{0};
    auto sample = [&most, weak = std::weak_ptr<TcpServerProvider>(server)] {
        if (auto s = weak.lock()) {
            int n = s->NumberOfConnections(), m = most.load();
            while (n > m && !most.compare_exchange_weak(m, n)) {}
        }
    };
    server->AcceptedCallback() = [events, sent, sample](const std::shared_ptr<SocketToken>& t) {
        events->Record("accepted", t);
        sample();
        if (events->Accepted() == 2) sent.wait_for(5s);  // the third client's data is there at its accept
    };
    server->ReceivedCallback() = [events, sample](const std::shared_ptr<SocketToken>& t, const std::string& text) {
        sample();
        {
            std::lock_guard lock(events->mutex);
            events->text += text;
        }
        events->Record("received", t);
    };
    server->DisconnectedCallback() = [events, sample](const std::shared_ptr<SocketToken>& t) {
        sample();
        events->Record("disconnected", t);
    };
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    const int port = ServerPort(server);
    auto c1 = Client(port);
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));
    auto c2 = Client(port);
    ASSERT_TRUE(WaitUntil([&] { return events->Accepted() == 2; }));
    // The server may close the third client before its connect result or its send is read (a busy
    // machine): then its data never got there, and still nothing may be counted or echoed.
    std::shared_ptr<Socket> c3;
    try {
        c3 = Client(port);
        c3->Send(MakeByteArray(std::vector<std::uint8_t>{'x'}), 0, 1);
    } catch (const SocketException& e) {
        EXPECT_TRUE(ClosedByPeer(e)) << SocketErrorName(e.SocketErrorCode());
    }
    std::this_thread::sleep_for(50ms);
    thirdSent.set_value();
    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 1; }));
    if (c3) {
        auto in = MakeByteArray(16);
        int got = 0;
        try {
            got = c3->Receive(in, 0, 16);
        } catch (const SocketException&) {
            got = 0;  // reset: nothing came either
        }
        EXPECT_EQ(got, 0);
    }
    EXPECT_EQ(events->Text(), "");
    EXPECT_LE(most.load(), 2);
    EXPECT_LE(server->NumberOfConnections(), 2);
    c1->Close();
    c2->Close();
    if (c3) c3->Close();
    EXPECT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 3; }));
    server->Dispose();
}

// Tokens disposed from another thread while their connections receive: no crash, the connection
// ends, and its slot serves the next client.
TEST(TcpHostile, TokenDisposeRacingReceives) {
    const int before = Baseline();
    {
        auto server = TcpServerProvider::Create(2, 1024);
        auto events = std::make_shared<ServerEvents>();
        Attach(server, events, true);
        ASSERT_TRUE(server->Start(0, "127.0.0.1"));
        const int port = ServerPort(server);
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(round);
            auto c = Client(port);
            ASSERT_TRUE(events->Wait([&](auto& e) { return e.accepted.size() == static_cast<std::size_t>(round + 1); }));
            std::shared_ptr<SocketToken> token;
            {
                std::lock_guard lock(events->mutex);
                token = events->accepted.back();
            }
            std::atomic<bool> stop{false};
            std::thread writer([&] {
                auto data = MakeByteArray(512);
                try {
                    while (!stop) c->Send(data, 0, 512);
                } catch (const std::exception&) {
                    // reset by the server, or closed here: the writer's end
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
            token->Dispose();
            EXPECT_TRUE(token->IsDisposed());
            EXPECT_EQ(token->CurrentSocket(), nullptr);
            c->Close();
            stop = true;
            writer.join();
            ASSERT_TRUE(events->Wait([&](auto& e) { return e.disconnected.size() == static_cast<std::size_t>(round + 1); }));
        }
        EXPECT_TRUE(WaitUntil([&] { return server->FreeReceiveArguments() == 4 && server->NumberOfConnections() == 0; }));
        server->Dispose();
    }
    EXPECT_TRUE(DescriptorsBackTo(before));
}

namespace {

// An accept call that fails on demand: while failures are left and a connection waits in the backlog,
// it fails with the chosen error (the connection stays queued); with none waiting it would block (a
// connection arriving after the look is left to the next call, so the failures always come first);
// otherwise it is accept4. With
// holdUntil set, the next connection is accepted for real and handed over only once holdUntil says so.
struct InjectedAccept {
    static inline std::atomic<int> failures{0};
    static inline std::atomic<int> error{0};
    static inline std::atomic<int> calls{0};
    static inline std::function<bool()> holdUntil;  // set before the call is installed, read by it only

    static int Call(int fd, sockaddr* address, socklen_t* length, int flags) {
        pollfd p{fd, POLLIN, 0};
        const bool waiting = ::poll(&p, 1, 0) == 1;
        if (!waiting) {
            errno = EAGAIN;
            return -1;
        }
        ++calls;
        if (failures.load() > 0) {
            --failures;
            errno = error.load();
            return -1;
        }
        const int accepted = ::accept4(fd, address, length, flags);
        if (accepted >= 0 && holdUntil) WaitUntil(holdUntil, 5s);
        return accepted;
    }

    explicit InjectedAccept(int fails, int err, std::function<bool()> hold = nullptr) {
        failures = fails;
        error = err;
        calls = 0;
        holdUntil = std::move(hold);
        Socket::SetAcceptCall(&Call);
    }
    ~InjectedAccept() {
        Socket::SetAcceptCall(nullptr);
        holdUntil = nullptr;
    }
};

}  // namespace

// Accept errors that belong to the moment (no descriptor, no memory, a connection that died in the
// backlog) are retried and the waiting client is served; any other error ends accepting, and says so.
TEST(TcpHostile, AcceptErrorsAreRetriedUnlessTheListenerFailed) {
    struct Case {
        const char* name;
        int error;
        bool retried;
    };
    const Case cases[] = {
        {"EMFILE", EMFILE, true},     {"ENFILE", ENFILE, true},   {"ENOBUFS", ENOBUFS, true},
        {"ENOMEM", ENOMEM, true},     {"ECONNABORTED", ECONNABORTED, true}, {"EPROTO", EPROTO, true},
        {"EINVAL", EINVAL, false},
    };
    const int before = Baseline();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = TcpServerProvider::Create(8, 1024);
        server->SetAcceptRetryPause(10ms);
        auto events = std::make_shared<ServerEvents>();
        Attach(server, events);
        ASSERT_TRUE(server->Start(0, "127.0.0.1"));
        {
            InjectedAccept inject(3, c.error);
            auto client = Client(ServerPort(server));
            if (c.retried) {
                EXPECT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }, 5s));
                EXPECT_EQ(InjectedAccept::failures.load(), 0);
                EXPECT_FALSE(server->AcceptingEnded());
                EXPECT_FALSE(server->IsStopped());
            } else {
                EXPECT_TRUE(WaitUntil([&] { return server->AcceptingEnded(); }, 5s));
                EXPECT_TRUE(server->IsStopped());
                EXPECT_EQ(events->Accepted(), 0u);
                EXPECT_EQ(InjectedAccept::calls.load(), 1) << "a failed listener is not asked again";
            }
            client->Close();
        }
        if (c.retried) {
            EXPECT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 1; }));
        }
        server->Dispose();
    }
    EXPECT_TRUE(DescriptorsBackTo(before));
}

// A connection whose accept completes after Stop is not served: its socket is closed at once, so the
// client sees the end and no descriptor stays behind.
TEST(TcpHostile, AnAcceptCompletingAfterStopClosesItsSocket) {
    const int before = Baseline();
    {
        auto server = TcpServerProvider::Create(8, 1024);
        auto events = std::make_shared<ServerEvents>();
        Attach(server, events);
        ASSERT_TRUE(server->Start(0, "127.0.0.1"));
        std::atomic<bool> inAccept{false};
        // Stop marks the generation stopped and empties its receive pool before it closes the
        // listener, whose close waits for this accept: that is the window.
        InjectedAccept inject(0, 0, [&] {
            inAccept = true;
            return server->FreeReceiveArguments() == 0;
        });
        auto client = Client(ServerPort(server));
        ASSERT_TRUE(WaitUntil([&] { return inAccept.load(); }, 5s));
        server->Stop();
        EXPECT_TRUE(PeerClosed(client));
        EXPECT_EQ(events->Accepted(), 0u);
        EXPECT_EQ(server->OpenConnections(), 0);
        client->Close();
        server->Dispose();
    }
    EXPECT_TRUE(DescriptorsBackTo(before));
}

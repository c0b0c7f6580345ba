// The platform socket layer on real loopback sockets.
#include "sockets/io/socket.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <future>
#include <thread>

#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include "sockets/net_log.h"
#include "tests/sockets/loopback.h"

using namespace Talvern::Net;
using sockettest::Completions;
using sockettest::ConnectedPair;

namespace {

std::shared_ptr<SocketArgument> Window(std::size_t size) {
    auto a = std::make_shared<SocketArgument>();
    a->SetBuffer(MakeByteArray(size), 0, static_cast<std::int32_t>(size));
    return a;
}

}  // namespace

TEST(Socket, ReceiveCompletesAtOnceWhenDataIsThereAndOnAnIoThreadOtherwise) {
    auto [client, server] = ConnectedPair();
    auto args = Window(16);
    Completions done;
    done.Attach(*args);

    // Nothing to read yet: pending, completed later on a runner.
    ASSERT_TRUE(server->ReceiveAsync(args));
    EXPECT_TRUE(args->InUse());
    client->Send(MakeByteArray({'a', 'b', 'c'}), 0, 3);
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_NE(done.threads[0], std::this_thread::get_id());
    EXPECT_EQ(done.errors[0], SocketError::Success);
    EXPECT_EQ(done.bytes[0], 3);
    ASSERT_TRUE(sockettest::WaitUntil([&] { return !args->InUse(); }));

    // Data already there: completed at once, the result in the argument, no completion raised.
    client->Send(MakeByteArray({'d', 'e'}), 0, 2);
    ASSERT_TRUE(sockettest::WaitUntil([&server = server] {
        int n = 0;
        return ::ioctl(server->Handle(), FIONREAD, &n) == 0 && n == 2;
    }));
    EXPECT_FALSE(server->ReceiveAsync(args));
    EXPECT_EQ(args->BytesTransferred(), 2);
    EXPECT_EQ(args->LastOperation(), SocketOperation::Receive);
    EXPECT_EQ(done.Size(), 1u);

    // A second operation on a busy argument is refused.
    ASSERT_TRUE(server->ReceiveAsync(args));
    EXPECT_THROW(server->ReceiveAsync(args), std::logic_error);
    server->Close();
    ASSERT_TRUE(done.WaitFor(2));
}

// The accept a listener tries itself never queues: nothing waiting leaves the argument free, a waiting
// connection is taken at once, and accepts queued before it keep their turn.
TEST(Socket, AcceptNowTakesAWaitingConnectionAndNeverQueues) {
    auto listener = sockettest::Listener();
    auto args = std::make_shared<SocketArgument>();
    Completions done;
    done.Attach(*args);
    const IPEndPoint to(IPAddress::Parse("127.0.0.1"), sockettest::PortOf(listener));

    EXPECT_FALSE(listener->AcceptNow(args));
    EXPECT_FALSE(args->InUse());
    EXPECT_EQ(args->AcceptSocket, nullptr);

    auto client = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream);
    client->Connect(to);
    ASSERT_TRUE(listener->AcceptNow(args));  // the handshake is done: it waits in the backlog
    EXPECT_FALSE(args->InUse());
    EXPECT_EQ(args->SocketError(), SocketError::Success);
    ASSERT_NE(args->AcceptSocket, nullptr);
    EXPECT_TRUE(args->AcceptSocket->Connected());
    EXPECT_EQ(args->AcceptSocket->RemoteEndPoint(), client->LocalEndPoint());
    EXPECT_FALSE(listener->AcceptNow(args));  // that was the only one

    // A queued accept goes first: the try leaves the next connection to it.
    auto queued = std::make_shared<SocketArgument>();
    Completions queuedDone;
    queuedDone.Attach(*queued);
    ASSERT_TRUE(listener->AcceptAsync(queued));
    EXPECT_FALSE(listener->AcceptNow(args));
    auto second = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream);
    second->Connect(to);
    ASSERT_TRUE(queuedDone.WaitFor(1));
    ASSERT_NE(queued->AcceptSocket, nullptr);
    EXPECT_EQ(queued->AcceptSocket->RemoteEndPoint(), second->LocalEndPoint());
    EXPECT_EQ(done.Size(), 0u);

    listener->Close();
    EXPECT_THROW(listener->AcceptNow(args), SocketDisposedException);
}

TEST(Socket, CloseFailsPendingOperationsOnAnIoThreadNeverInsideClose) {
    auto [client, server] = ConnectedPair();
    auto args = Window(16);
    std::atomic<bool> inClose{false};
    std::atomic<bool> completedInsideClose{false};
    const auto closer = std::this_thread::get_id();
    Completions done;
    args->Completed = [&](SocketArgument& a) {
        // An I/O thread may finish while Close is still returning; only a completion run by Close
        // itself (on the closing thread) is wrong.
        if (inClose && std::this_thread::get_id() == closer) completedInsideClose = true;
        std::lock_guard lock(done.mutex);
        done.threads.push_back(std::this_thread::get_id());
        done.errors.push_back(a.SocketError());
        done.cv.notify_all();
    };
    ASSERT_TRUE(server->ReceiveAsync(args));
    inClose = true;
    server->Close();
    inClose = false;
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_FALSE(completedInsideClose.load());
    EXPECT_NE(done.threads[0], std::this_thread::get_id());
    EXPECT_EQ(done.errors[0], SocketError::OperationAborted);
    EXPECT_FALSE(server->Connected());
    EXPECT_THROW(server->ReceiveAsync(args), SocketDisposedException);
    server->Close();  // twice: nothing
}

// A receive still waiting when its service stops for good can never complete, so it lets go of its
// argument: one that holds its own socket, as a connection's token does, would otherwise keep both.
TEST(Socket, OperationsQueuedWhenTheServiceStopsLetGoOfTheirArguments) {
    auto client = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream);  // stays open: no end
    std::weak_ptr<Socket> server;
    std::weak_ptr<SocketArgument> receive;
    std::atomic<bool> completed{false};
    {
        IoService io(1);
        auto listener = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream, io);
        listener->Bind(IPEndPoint(IPAddress::Loopback(), 0));
        listener->Listen(1);
        client->Connect(IPEndPoint(IPAddress::Loopback(), sockettest::PortOf(listener)), 5000);
        auto accepted = listener->Accept();
        auto args = Window(16);
        args->UserToken = accepted;
        args->Completed = [&](SocketArgument&) { completed = true; };
        ASSERT_TRUE(accepted->ReceiveAsync(args));
        server = accepted;
        receive = args;
    }
    EXPECT_FALSE(completed.load());
    EXPECT_TRUE(server.expired());
    EXPECT_TRUE(receive.expired());
    client->Close();
}

// Sends started while earlier ones are pending go out in order, each complete, even when the peer
// reads slowly and the kernel buffers fill.
TEST(Socket, SendsKeepTheirOrderAndCompleteWhole) {
    auto [client, server] = ConnectedPair();
    server->SetSendBufferSize(4096);
    constexpr int kPieces = 64, kSize = 32 * 1024;
    std::vector<std::shared_ptr<SocketArgument>> sends;
    Completions done;
    int pending = 0;
    for (int p = 0; p < kPieces; ++p) {
        auto a = std::make_shared<SocketArgument>();
        auto bytes = MakeByteArray(kSize);
        for (int i = 0; i < kSize; ++i) (*bytes)[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(p * 31 + i);
        a->SetBuffer(bytes, 0, kSize);
        done.Attach(*a);
        if (server->SendAsync(a)) {
            ++pending;
        } else {
            EXPECT_EQ(a->BytesTransferred(), kSize);
        }
        sends.push_back(a);
    }
    EXPECT_GT(pending, 0);  // the small buffer forces most sends to wait

    auto in = MakeByteArray(kSize * kPieces);
    std::int32_t got = 0;
    while (got < kSize * kPieces) {
        const auto n = client->Receive(in, got, std::min(7000, kSize * kPieces - got));
        ASSERT_GT(n, 0);
        got += n;
    }
    for (int p = 0; p < kPieces; ++p)
        for (int i = 0; i < kSize; i += 997)
            ASSERT_EQ((*in)[static_cast<std::size_t>(p * kSize + i)], static_cast<std::uint8_t>(p * 31 + i)) << p << "/" << i;
    ASSERT_TRUE(done.WaitFor(static_cast<std::size_t>(pending)));
    for (std::size_t k = 0; k < done.bytes.size(); ++k) {
        EXPECT_EQ(done.errors[k], SocketError::Success);
        EXPECT_EQ(done.bytes[k], kSize);
    }
}

// A send from an array the caller reuses at once: what the kernel takes at once needs no copy, what
// has to wait goes out of the copy the hook made (also the rest of a send the kernel took in part).
TEST(Socket, ABorrowingSendIsCopiedOnlyWhenItHasToWait) {
    auto [client, server] = ConnectedPair();
    server->SetSendBufferSize(4096);
    struct Kept {
        int copies = 0;
    } kept;
    const Socket::KeepWindow keep = [](void* context, SocketArgument& a) {
        ++static_cast<Kept*>(context)->copies;
        const auto from = a.Buffer()->begin() + a.Offset();
        a.SetBuffer(MakeByteArray(std::vector<std::uint8_t>(from, from + a.Count())), 0, a.Count());
    };
    constexpr int kPieces = 48, kSize = 32 * 1024, kOffset = 100;
    const auto pattern = [](int p, int i) { return static_cast<std::uint8_t>(p * 31 + i); };
    auto scratch = MakeByteArray(kOffset + kSize);

    auto first = std::make_shared<SocketArgument>();
    std::fill(scratch->begin(), scratch->end(), std::uint8_t{7});
    first->SetBuffer(scratch, kOffset, 64);
    EXPECT_FALSE(server->SendAsync(first, keep, &kept));  // an empty send buffer takes it at once
    EXPECT_EQ(first->BytesTransferred(), 64);
    EXPECT_EQ(kept.copies, 0);

    Completions done;
    std::vector<std::shared_ptr<SocketArgument>> sends;
    int pending = 0;
    for (int p = 0; p < kPieces; ++p) {
        for (int i = 0; i < kSize; ++i) (*scratch)[static_cast<std::size_t>(kOffset + i)] = pattern(p, i);
        auto a = std::make_shared<SocketArgument>();
        a->SetBuffer(scratch, kOffset, kSize);
        done.Attach(*a);
        if (server->SendAsync(a, keep, &kept)) ++pending;
        std::fill(scratch->begin(), scratch->end(), std::uint8_t{0xEE});  // the caller's next use
        sends.push_back(a);
    }
    EXPECT_GT(pending, 0);
    EXPECT_EQ(kept.copies, pending);

    constexpr int kTotal = 64 + kPieces * kSize;
    auto in = MakeByteArray(kTotal);
    std::int32_t got = 0;
    while (got < kTotal) {
        const auto n = client->Receive(in, got, std::min(7000, kTotal - got));
        ASSERT_GT(n, 0);
        got += n;
    }
    for (int i = 0; i < 64; ++i) ASSERT_EQ((*in)[static_cast<std::size_t>(i)], 7) << i;
    for (int p = 0; p < kPieces; ++p)
        for (int i = 0; i < kSize; ++i)
            ASSERT_EQ((*in)[static_cast<std::size_t>(64 + p * kSize + i)], pattern(p, i)) << p << "/" << i;
    ASSERT_TRUE(done.WaitFor(static_cast<std::size_t>(pending)));
    for (std::size_t k = 0; k < done.bytes.size(); ++k) {
        EXPECT_EQ(done.errors[k], SocketError::Success);
        EXPECT_EQ(done.bytes[k], kSize);
    }
}

// PendingSends is read without the socket's lock: it must follow every way a send leaves the queue.
TEST(Socket, PendingSendsCountsSendsUntilTheyFinishTimeOutOrFail) {
    constexpr int kSends = 24, kSize = 32 * 1024;
    const auto queueSends = [](Socket& s, Completions& done) {
        int pending = 0;
        for (int i = 0; i < kSends; ++i) {
            auto a = Window(kSize);
            done.Attach(*a);
            if (s.SendAsync(a)) ++pending;
        }
        return pending;
    };
    {
        SCOPED_TRACE("finished: the peer reads everything");
        const auto [client, accepted] = ConnectedPair();
        const auto server = accepted;  // a lambda below needs it (clang captures no structured bindings)
        server->SetSendBufferSize(4096);
        Completions done;
        const int pending = queueSends(*server, done);
        ASSERT_GT(pending, 1);
        EXPECT_GE(server->PendingSends(), 1);
        EXPECT_LE(server->PendingSends(), pending);
        auto in = MakeByteArray(64 * 1024);
        for (std::int64_t got = 0; got < std::int64_t{kSends} * kSize;) {
            const auto n = client->Receive(in, 0, 64 * 1024);
            ASSERT_GT(n, 0);
            got += n;
        }
        ASSERT_TRUE(done.WaitFor(static_cast<std::size_t>(pending)));
        EXPECT_TRUE(sockettest::WaitUntil([&] { return server->PendingSends() == 0; }));
    }
    {
        SCOPED_TRACE("timed out, then failed by a close");
        auto [client, server] = ConnectedPair();
        server->SetSendBufferSize(4096);
        Completions done;
        const int pending = queueSends(*server, done);
        ASSERT_GT(pending, 1);
        // Nobody reads: once the peer's buffer is full the queue stands still (a count unchanged for
        // 100 ms). The send that timed out behind it must then leave the count as it was.
        int before = server->PendingSends();
        for (int still = 0, i = 0; still < 5 && i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int now = server->PendingSends();
            still = now == before ? still + 1 : 0;
            before = now;
        }
        ASSERT_GT(before, 0);
        server->SetSendTimeout(50);
        EXPECT_THROW(server->Send(MakeByteArray(16), 0, 16), SocketException);
        EXPECT_EQ(server->PendingSends(), before);
        server->Close();
        ASSERT_TRUE(done.WaitFor(static_cast<std::size_t>(pending)));
        EXPECT_EQ(server->PendingSends(), 0);
    }
}

TEST(Socket, SendToAVanishedPeerFailsWithoutSigpipe) {
    // A SIGPIPE would end the test program here.
    auto [client, server] = ConnectedPair();
    client->SetLinger({true, 0});
    client->Close();  // reset
    auto args = Window(1024);
    SocketError last = SocketError::Success;
    Completions done;
    done.Attach(*args);
    for (int i = 0; i < 20 && last == SocketError::Success; ++i) {
        if (server->SendAsync(args)) {
            ASSERT_TRUE(done.WaitFor(done.Size() + 1));
        }
        last = args->SocketError();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(last, SocketError::Success);
    EXPECT_FALSE(server->Connected());
}

TEST(Socket, ConnectAlwaysCompletesOnAnIoThreadAndReportsRefusal) {
    auto listener = sockettest::Listener();
    const int port = sockettest::PortOf(listener);
    listener->Close();  // nobody listens there now

    auto s = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream);
    auto args = std::make_shared<SocketArgument>();
    args->RemoteEndPoint = IPEndPoint(IPAddress::Loopback(), port);
    Completions done;
    done.Attach(*args);
    EXPECT_TRUE(s->ConnectAsync(args));
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_NE(done.threads[0], std::this_thread::get_id());
    EXPECT_EQ(done.errors[0], SocketError::ConnectionRefused);
    EXPECT_FALSE(s->Connected());

    auto blocking = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream);
    try {
        blocking->Connect(IPEndPoint(IPAddress::Loopback(), port), 5000);
        FAIL() << "connect to a closed port succeeded";
    } catch (const SocketException& e) {
        EXPECT_EQ(e.SocketErrorCode(), SocketError::ConnectionRefused);
    }
}

TEST(Socket, BlockingReceiveHonoursItsTimeOut) {
    auto [client, server] = ConnectedPair();
    server->SetReceiveTimeout(50);
    auto in = MakeByteArray(8);
    try {
        server->Receive(in, 0, 8);
        FAIL() << "receive returned without data";
    } catch (const SocketException& e) {
        EXPECT_EQ(e.SocketErrorCode(), SocketError::TimedOut);
    }
    // The timed-out receive left nothing queued: the next one gets the data.
    client->Send(MakeByteArray(std::vector<std::uint8_t>{7}), 0, 1);
    EXPECT_EQ(server->Receive(in, 0, 8), 1);
    EXPECT_THROW(server->Receive(in, 4, 5), std::out_of_range);
}

TEST(Socket, OptionsAndEndPoints) {
    auto s = Socket::Create(AddressFamily::InterNetworkV6, SocketType::Stream);
    s->SetLinger({true, 0});
    s->SetNoDelay(true);
    s->SetReuseAddress(true);
    EXPECT_TRUE(s->Linger().Enabled);
    EXPECT_EQ(s->Linger().LingerTime, 0);
    EXPECT_TRUE(s->NoDelay());
    EXPECT_TRUE(s->ReuseAddress());
    s->Bind(IPEndPoint(IPAddress::IPv6Loopback(), 0));
    EXPECT_EQ(s->LocalEndPoint()->Address(), IPAddress::IPv6Loopback());
    EXPECT_EQ(s->LocalEndPoint()->ToString().rfind("[::1]:", 0), 0u);
    EXPECT_FALSE(s->RemoteEndPoint());
    EXPECT_THROW(IPAddress::Parse("localhost"), std::invalid_argument);
    EXPECT_THROW(IPEndPoint(IPAddress::Loopback(), 70000), std::invalid_argument);
    s->Close();
    EXPECT_EQ(s->Handle(), -1);
    EXPECT_THROW(s->SetNoDelay(true), SocketDisposedException);
}

TEST(IoService, RunnerLogsAnEscapedExceptionAndGoesOn) {
    std::vector<std::string> lines;
    std::mutex m;
    auto previous = SetNetLogSink([&](NetLogLevel, std::string_view t) {
        std::lock_guard lock(m);
        lines.emplace_back(t);
    });
    IoService io(2);
    io.Post([] { throw std::runtime_error("boom"); });
    std::atomic<bool> ran{false};
    io.Post([&] { ran = true; });
    EXPECT_TRUE(sockettest::WaitUntil([&] { return ran.load() && io.CaughtExceptions() == 1; }));
    SetNetLogSink(previous);
    std::lock_guard lock(m);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("boom"), std::string::npos);
}

// A socket made under PlaceOnLoop runs on that loop (its posts, and so its completions); the place
// nests, and binds only the service it names.
TEST(IoService, PlaceOnLoopPutsNewSocketsOnTheLoopNamed) {
    IoService io(3);
    IoService other(2);
    // The loop of io whose context runs the posted work, or -1. Asked of the context, not the thread: a
    // loop may get a second runner thread while the machine is loaded.
    const auto loopOf = [&io](const std::function<void(std::function<void()>)>& post) {
        std::promise<int> loop;
        post([&] {
            int found = -1;
            for (int j = 0; j < io.ThreadCount(); ++j)
                if (io.LoopContext(j).get_executor().running_in_this_thread()) found = j;
            loop.set_value(found);
        });
        return loop.get_future().get();
    };
    for (int i = 0; i < io.ThreadCount(); ++i) {
        SCOPED_TRACE(i);
        std::shared_ptr<Socket> placed, nested, after, elsewhere;
        {
            IoService::PlaceOnLoop place(io, i);
            placed = Socket::Create(AddressFamily::InterNetwork, SocketType::Dgram, io);
            {
                IoService::PlaceOnLoop inner(io, (i + 1) % io.ThreadCount());
                nested = Socket::Create(AddressFamily::InterNetwork, SocketType::Dgram, io);
            }
            after = Socket::Create(AddressFamily::InterNetwork, SocketType::Dgram, io);
            elsewhere = Socket::Create(AddressFamily::InterNetwork, SocketType::Dgram, other);
        }
        for (const auto& expected : {std::pair{placed, i}, std::pair{nested, (i + 1) % io.ThreadCount()}, std::pair{after, i}}) {
            const auto& s = expected.first;
            EXPECT_EQ(loopOf([&](std::function<void()> f) { s->Post(std::move(f)); }), expected.second);
        }
        // Not on a loop of io: the place named io only.
        EXPECT_EQ(loopOf([&](std::function<void()> f) { elsewhere->Post(std::move(f)); }), -1);
        for (auto& s : {placed, nested, after, elsewhere}) s->Close();
    }
}

// Each socket's completions run on one loop; a handler that waits must not hold up the loop's other
// work for good, be it another socket's completion or a later operation of its own socket.
TEST(IoService, AWaitingHandlerDoesNotHoldUpTheRestOfItsLoop) {
    using namespace std::chrono_literals;
    IoService io(1);
    auto listener = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream, io);
    listener->Bind(IPEndPoint(IPAddress::Loopback(), 0));
    listener->Listen(4);
    auto client = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream, io);
    client->Connect(IPEndPoint(IPAddress::Loopback(), sockettest::PortOf(listener)), 5000);
    auto server = listener->Accept();

    // A posted task waits for a receive completion of the same (single-runner) service.
    std::promise<void> received;
    auto got = received.get_future();
    auto first = Window(16);
    first->Completed = [&](SocketArgument&) { received.set_value(); };
    std::promise<bool> waited;
    auto taskResult = waited.get_future();
    std::promise<void> taskRuns;
    io.Post([&] {
        taskRuns.set_value();
        waited.set_value(got.wait_for(20s) == std::future_status::ready);
    });
    taskRuns.get_future().wait();
    ASSERT_TRUE(server->ReceiveAsync(first));
    client->Send(MakeByteArray(std::vector<std::uint8_t>{'a'}), 0, 1);
    ASSERT_EQ(taskResult.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(taskResult.get());
    EXPECT_GE(io.AddedRunners(), 1);

    // A completion waits for the next receive of its own socket.
    std::promise<void> secondDone;
    auto secondGot = secondDone.get_future();
    auto second = Window(16);
    second->Completed = [&](SocketArgument&) { secondDone.set_value(); };
    std::promise<bool> chained;
    auto chainResult = chained.get_future();
    std::promise<void> inside;
    auto third = Window(16);
    third->Completed = [&](SocketArgument&) {
        server->ReceiveAsync(second);
        inside.set_value();
        chained.set_value(secondGot.wait_for(20s) == std::future_status::ready);
    };
    ASSERT_TRUE(server->ReceiveAsync(third));
    client->Send(MakeByteArray(std::vector<std::uint8_t>{'b'}), 0, 1);
    inside.get_future().wait();
    client->Send(MakeByteArray(std::vector<std::uint8_t>{'c'}), 0, 1);
    ASSERT_EQ(chainResult.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(chainResult.get());
    EXPECT_EQ(second->BytesTransferred(), 1);
    client->Close();
    server->Close();
    listener->Close();
}

// An idle service's watcher sleeps instead of looking every few milliseconds; the next handler entered
// wakes it, so a loop held after an idle spell still gets its added runner.
TEST(IoService, AnIdleWatcherSleepsUntilAHandlerIsEntered) {
    using namespace std::chrono_literals;
    IoService io(1);
    const auto asleep = [&] {
        for (int i = 0; i < 5000 && !io.WatcherAsleep(); ++i) std::this_thread::sleep_for(1ms);
        return io.WatcherAsleep();
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(asleep());
        const long looks = io.WatcherLooks();
        std::this_thread::sleep_for(30ms);  // about ten periods
        EXPECT_EQ(io.WatcherLooks(), looks);
        EXPECT_TRUE(io.WatcherAsleep());

        // The first task waits for the second on the only runner: only an added runner can run it.
        std::promise<void> second;
        auto secondRan = second.get_future();
        std::promise<bool> waited;
        auto result = waited.get_future();
        io.Post([&] { waited.set_value(secondRan.wait_for(20s) == std::future_status::ready); });
        io.Post([&] { second.set_value(); });
        ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(result.get());
        EXPECT_GE(io.AddedRunners(), round + 1);
    }
}

// A queued operation holds its argument, and an argument may hold its socket (as the providers' do):
// once the service has ended, nothing would ever break that cycle but the service itself.
TEST(IoService, ItsEndLetsGoOfSocketsWithQueuedOperations) {
    auto listener = sockettest::Listener();
    std::weak_ptr<Socket> left;
    {
        IoService io(1);
        auto s = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream, io);
        s->Connect(IPEndPoint(IPAddress::Loopback(), sockettest::PortOf(listener)), 5000);
        auto args = std::make_shared<SocketArgument>();
        args->SetBuffer(MakeByteArray(16), 0, 16);
        args->AcceptSocket = s;
        ASSERT_TRUE(s->ReceiveAsync(args));  // nothing comes: it stays queued
        left = s;
    }
    EXPECT_TRUE(left.expired());
}

// A descriptor joins the reactor only when it first waits: closed or destroyed, before or after that,
// it is closed all the same (the peer sees the end).
TEST(Socket, ItsDescriptorIsClosedWhetherOrNotItEverWaited) {
    struct Case {
        const char* name;
        bool waited;
        bool destroy;  // dropped without Close
    };
    const Case cases[] = {
        {"never waited, closed", false, false},
        {"never waited, destroyed", false, true},
        {"waited, closed", true, false},
        {"waited, destroyed", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [client, server] = ConnectedPair();
        if (c.waited) {
            auto args = Window(16);
            Completions done;
            done.Attach(*args);
            ASSERT_TRUE(server->ReceiveAsync(args));  // nothing there yet: it waits
            client->Send(MakeByteArray(std::vector<std::uint8_t>{'a'}), 0, 1);
            ASSERT_TRUE(done.WaitFor(1));
            ASSERT_TRUE(sockettest::WaitUntil([&] { return !args->InUse(); }));
        }
        if (c.destroy) server.reset();
        else server->Close();
        client->SetReceiveTimeout(5000);
        auto buffer = MakeByteArray(16);
        std::int32_t n = -1;
        EXPECT_NO_THROW(n = client->Receive(buffer, 0, 16));
        EXPECT_EQ(n, 0);
    }
}

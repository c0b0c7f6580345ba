// The TCP server on real loopback connections, with python3 and our own sockets as clients.
#include "sockets/tcp/tcp_server_provider.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/sockets/tcp_fixture.h"

using namespace Talvern::Net;
using namespace sockettest;
using namespace std::chrono_literals;

TEST(TcpServer, EchoesForAnOutsideClient) {
    auto server = TcpServerProvider::Create(8, 4096);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events, true);
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    EXPECT_FALSE(server->IsStopped());

    PythonPeer peer("echo " + std::to_string(ServerPort(server)) + " 5 20");
    const std::string result = peer.ReadLine();
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_EQ(result.rfind("ok ", 0), 0u) << result;

    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 5; }));
    EXPECT_EQ(events->Accepted(), 5u);
    EXPECT_FALSE(events->Text().empty());
    EXPECT_EQ(server->NumberOfConnections(), 0);
    EXPECT_TRUE(WaitUntil([&] { return server->FreeReceiveArguments() == 10 && server->FreeSendArguments() == 10; }));
    server->Stop();
    EXPECT_TRUE(server->IsStopped());
}

// Limit 2 (asked 0): pools of 4. A client over the limit is closed at once and reported only by
// DisconnectedCallback; while every permit is held the next accept waits, the client in the backlog,
// until a connection ends. Its data, there before the accept, is reported before AcceptedCallback.
TEST(TcpServer, ClosesClientsOverTheLimitAndParksTheAcceptUntilAPermitFrees) {
    EXPECT_EQ(TcpServerProvider::Create(1)->MaxNumberOfConnections(), 2);
    auto server = TcpServerProvider::Create(0, 1024);
    EXPECT_EQ(server->MaxNumberOfConnections(), 2);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events);
    // Ends of connections never accepted wait on release, holding their permits. Shared with the
    // callbacks, and released however the test ends, so that a failed assertion leaves no I/O thread
    // waiting and no callback reading a dead frame.
    struct Held {
        std::promise<void> release;
        std::atomic<int> ends{0};
        // The count as every callback sees it: never above the limit, and at it while two are held.
        std::atomic<int> mostCounted{0};
    };
    auto held = std::make_shared<Held>();
    std::shared_future<void> released = held->release.get_future().share();
    struct ReleaseAtExit {
        std::promise<void>& release;
        bool done = false;
        void operator()() {
            if (!std::exchange(done, true)) release.set_value();
        }
        ~ReleaseAtExit() { (*this)(); }
    } release{held->release};
    std::atomic<int>& heldEnds = held->ends;
    std::weak_ptr<TcpServerProvider> weak = server;
    auto noteCount = [weak, held] {
        if (auto s = weak.lock()) {
            const int n = s->NumberOfConnections();
            for (int m = held->mostCounted.load(); n > m && !held->mostCounted.compare_exchange_weak(m, n);) {}
        }
    };
    server->AcceptedCallback() = [events, noteCount](const std::shared_ptr<SocketToken>& t) {
        noteCount();
        events->Record("accepted", t);
    };
    server->DisconnectedCallback() = [events, released, held, noteCount](const std::shared_ptr<SocketToken>& t) {
        noteCount();
        bool wasAccepted;
        {
            std::lock_guard lock(events->mutex);
            wasAccepted = std::find(events->accepted.begin(), events->accepted.end(), t) != events->accepted.end();
        }
        events->Record("disconnected", t);
        if (!wasAccepted) {
            ++held->ends;
            released.wait();
        }
    };
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    EXPECT_EQ(server->FreeReceiveArguments(), 4);
    EXPECT_EQ(server->FreeSendArguments(), 4);
    const int port = ServerPort(server);

    auto c1 = Client(port), c2 = Client(port);
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 2; }));
    EXPECT_EQ(server->NumberOfConnections(), 2);

    // The server may close an over-the-limit client before that client has read its connect's result
    // (a busy machine): the connect then fails on the reset. Either way the client finds itself closed.
    const auto closedByServer = [port] {
        std::shared_ptr<Socket> c;
        try {
            c = Client(port);
        } catch (const SocketException& e) {
            EXPECT_TRUE(ClosedByPeer(e)) << SocketErrorName(e.SocketErrorCode());
            return true;
        }
        return PeerClosed(c);
    };
    EXPECT_TRUE(closedByServer());
    ASSERT_TRUE(WaitUntil([&] { return heldEnds == 1; }));
    EXPECT_TRUE(closedByServer());
    ASSERT_TRUE(WaitUntil([&] { return heldEnds == 2; }));
    EXPECT_EQ(events->Accepted(), 2u);

    auto c5 = Client(port);  // the handshake completes in the kernel's backlog
    c5->Send(MakeByteArray({'e', 'a', 'r', 'l', 'y'}), 0, 5);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events->Accepted(), 2u);
    EXPECT_EQ(events->Text(), "");

    c1->Close();
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 3; }));
    const std::string id5 = std::to_string(events->accepted[2]->TokenId);
    EXPECT_EQ(events->Text(), "early");
    EXPECT_LT(events->LastIndexOf("received " + id5), events->LastIndexOf("accepted " + id5));
    EXPECT_EQ(server->NumberOfConnections(), 2);

    release();
    c2->Close();
    c5->Close();
    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 5; }));
    EXPECT_EQ(server->NumberOfConnections(), 0);
    EXPECT_EQ(held->mostCounted, 2);
    EXPECT_TRUE(WaitUntil([&] { return server->FreeReceiveArguments() == 4; }));
    server->Stop();
}

TEST(TcpServer, SendCutsPayloadsIntoBlocksSentInOrder) {
    auto server = TcpServerProvider::Create(2, 1024);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events);
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    auto client = Client(ServerPort(server));
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));
    auto token = events->accepted[0];

    auto payload = MakeByteArray(3 * 1024 + 1);
    for (std::size_t i = 0; i < payload->size(); ++i) (*payload)[i] = static_cast<std::uint8_t>(i * 13);
    server->Send(std::make_shared<SegmentToken>(token, payload), false);
    ASSERT_TRUE(events->Wait([](auto& e) { return e.sentSizes.size() == 4; }));
    EXPECT_EQ(events->sentSizes, (std::vector<int>{1024, 1024, 1024, 1}));
    EXPECT_EQ(events->sentBy, std::vector<std::shared_ptr<SocketToken>>(4, token));
    EXPECT_EQ(*ReadExactly(client, 3 * 1024 + 1), *payload);

    EXPECT_EQ(server->SendSync(std::make_shared<SegmentToken>(token, payload, 1, 5)), 5);
    EXPECT_EQ(*ReadExactly(client, 5), std::vector<std::uint8_t>(payload->begin() + 1, payload->begin() + 6));

    // An empty payload is one send of 0 bytes.
    server->Send(std::make_shared<SegmentToken>(token, MakeByteArray(0)), false);
    ASSERT_TRUE(events->Wait([](auto& e) { return e.sentSizes.size() == 5; }));
    EXPECT_EQ(events->sentSizes.back(), 0);

    // A segment outside its array is an argument error; the connection is closed.
    EXPECT_THROW(server->Send(std::make_shared<SegmentToken>(token, payload, 3000, 2000), false), std::out_of_range);
    EXPECT_TRUE(PeerClosed(client));
    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 1; }));
    EXPECT_FALSE(server->Send(std::make_shared<SegmentToken>(token, payload), false));
    EXPECT_THROW(server->Send(std::make_shared<SegmentToken>(token), false), std::invalid_argument);
}

// A segment ReceivedOffsetCallback keeps views the connection's receive block, whose bytes later
// receives overwrite; the segment itself (token, offset, size) must stay as it was.
TEST(TcpServer, ReceivedSegmentsKeptByTheCallbackStayAsTheyWere) {
    auto server = TcpServerProvider::Create(2, 1024);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events);
    std::mutex keptMutex;
    std::vector<std::shared_ptr<SegmentToken>> kept;
    int seen = 0;
    server->ReceivedOffsetCallback() = [&](const std::shared_ptr<SegmentToken>& s) {
        std::lock_guard lock(keptMutex);
        if (seen++ % 2 == 0) kept.push_back(s);
    };
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    auto client = Client(ServerPort(server));
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));
    constexpr int kMessages = 20;
    for (int i = 0; i < kMessages; ++i) {
        // One at a time, so that each is a receive of its own.
        ASSERT_EQ(client->Send(MakeByteArray(static_cast<std::size_t>(i + 1)), 0, i + 1), i + 1);
        ASSERT_TRUE(events->Wait([&](auto& e) { return static_cast<int>(e.text.size()) == (i + 1) * (i + 2) / 2; }));
    }
    server->ReceivedOffsetCallback().Clear();
    std::lock_guard lock(keptMutex);
    ASSERT_EQ(seen, kMessages);
    ASSERT_EQ(kept.size(), std::size_t{kMessages / 2});
    for (std::size_t k = 0; k < kept.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(kept[k]->sToken, events->accepted[0]);
        ASSERT_NE(kept[k]->Data, nullptr);
        EXPECT_EQ(kept[k]->Data->offset, 0);
        EXPECT_EQ(kept[k]->Data->size, static_cast<std::int32_t>(2 * k + 1));
        EXPECT_NE(kept[k]->Data->buffer, nullptr);
        if (k > 0) {
            EXPECT_NE(kept[k]->Data, kept[k - 1]->Data);
        }
    }
    // A one-piece segment outside its array is refused as a cut one is, and takes no send argument.
    const std::int32_t free = server->FreeSendArguments();
    EXPECT_THROW(server->Send(std::make_shared<SegmentToken>(events->accepted[0], MakeByteArray(100), 10, 100), false),
                 std::out_of_range);
    EXPECT_EQ(server->FreeSendArguments(), free);
}

// The server fills a received segment again only when nobody holds it: whatever a callback keeps of
// one (the segment, only its view, or the segment until another thread is done with it) stays as it
// was through later receives.
TEST(TcpServer, WhatACallbackKeepsOfASegmentIsNeverFilledAgain) {
    enum class Keep { Segment, ViewOnly, OnAnotherThread };
    for (const Keep keep : {Keep::Segment, Keep::ViewOnly, Keep::OnAnotherThread}) {
        SCOPED_TRACE(static_cast<int>(keep));
        auto server = TcpServerProvider::Create(2, 1024);
        auto events = std::make_shared<ServerEvents>();
        Attach(server, events);
        struct Kept {
            std::shared_ptr<SegmentToken> segment;
            std::shared_ptr<SegmentOffset> view;
            std::int32_t size;
        };
        std::mutex keptMutex;
        std::condition_variable handed;
        std::vector<Kept> kept, toWorker;
        bool done = false;
        int seen = 0;
        std::atomic<int> changed{0};
        server->ReceivedOffsetCallback() = [&](const std::shared_ptr<SegmentToken>& s) {
            std::lock_guard lock(keptMutex);
            if (seen++ % 2 != 0) return;
            if (keep == Keep::ViewOnly) kept.push_back({nullptr, s->Data, s->Data->size});
            else if (keep == Keep::Segment) kept.push_back({s, nullptr, s->Data->size});
            else toWorker.push_back({s, nullptr, s->Data->size});
            handed.notify_all();
        };
        // Holds each segment handed to it a moment, looks at it, then lets it go on this thread.
        std::thread worker([&] {
            std::unique_lock lock(keptMutex);
            for (;;) {
                handed.wait(lock, [&] { return done || !toWorker.empty(); });
                if (toWorker.empty()) return;
                Kept k = std::move(toWorker.front());
                toWorker.erase(toWorker.begin());
                lock.unlock();
                std::this_thread::sleep_for(1ms);
                if (k.segment->Data->size != k.size) ++changed;
                k.segment.reset();
                lock.lock();
            }
        });
        const auto stopWorker = [&] {
            {
                std::lock_guard lock(keptMutex);
                done = true;
                handed.notify_all();
            }
            if (worker.joinable()) worker.join();
        };
        struct Joined {
            const decltype(stopWorker)& stop;
            ~Joined() { stop(); }
        } joined{stopWorker};
        constexpr int kMessages = 20;
        ASSERT_TRUE(server->Start(0, "127.0.0.1"));
        auto client = Client(ServerPort(server));
        ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));
        for (int i = 0; i < kMessages; ++i) {
            ASSERT_EQ(client->Send(MakeByteArray(static_cast<std::size_t>(i + 1)), 0, i + 1), i + 1);
            ASSERT_TRUE(events->Wait([&](auto& e) { return static_cast<int>(e.text.size()) == (i + 1) * (i + 2) / 2; }));
        }
        stopWorker();
        server->ReceivedOffsetCallback().Clear();
        EXPECT_EQ(changed.load(), 0);
        std::lock_guard lock(keptMutex);
        EXPECT_EQ(seen, kMessages);
        EXPECT_EQ(kept.size(), keep == Keep::OnAnotherThread ? 0u : std::size_t{kMessages / 2});
        for (std::size_t k = 0; k < kept.size(); ++k) {
            SCOPED_TRACE(k);
            const SegmentOffset& view = kept[k].view ? *kept[k].view : *kept[k].segment->Data;
            EXPECT_EQ(kept[k].size, static_cast<std::int32_t>(2 * k + 1));
            EXPECT_EQ(view.size, kept[k].size);
            EXPECT_EQ(view.offset, 0);
            if (kept[k].segment) {
                EXPECT_EQ(kept[k].segment->sToken, events->accepted[0]);
            }
        }
        client->Close();
        server->Stop();
    }
}

// An ended connection's receive block goes to the next connection only when nobody holds it: a segment
// a callback kept must not change under it to another connection's bytes.
TEST(TcpServer, AReceiveBlockStillHeldIsNeverGivenToTheNextConnection) {
    auto server = TcpServerProvider::Create(2, 1024);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events);
    std::mutex keptMutex;
    std::vector<std::shared_ptr<SegmentToken>> kept;
    server->ReceivedOffsetCallback() = [&](const std::shared_ptr<SegmentToken>& s) {
        std::lock_guard lock(keptMutex);
        kept.push_back(s);
    };
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    const auto segmentText = [](const SegmentToken& s) {
        return std::string(reinterpret_cast<const char*>(s.Data->buffer->data()) + s.Data->offset,
                           static_cast<std::size_t>(s.Data->size));
    };
    const std::string sent[] = {"first connection", "SECOND CONNECTION", "third"};
    std::string all;
    for (std::size_t c = 0; c < std::size(sent); ++c) {
        SCOPED_TRACE(c);
        auto client = Client(ServerPort(server));
        const std::string& text = sent[c];
        auto bytes = MakeByteArray(std::vector<std::uint8_t>(text.begin(), text.end()));
        ASSERT_EQ(client->Send(bytes, 0, static_cast<std::int32_t>(text.size())), static_cast<std::int32_t>(text.size()));
        all += text;
        ASSERT_TRUE(events->Wait([&](auto& e) { return e.text == all; }));
        client->Close();
        ASSERT_TRUE(events->Wait([&](auto& e) { return e.disconnected.size() == c + 1; }));
    }
    server->ReceivedOffsetCallback().Clear();
    std::lock_guard lock(keptMutex);
    ASSERT_EQ(kept.size(), std::size(sent));
    for (std::size_t c = 0; c < kept.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(segmentText(*kept[c]), sent[c]);
        if (c > 0) {
            EXPECT_NE(kept[c]->Data->buffer, kept[c - 1]->Data->buffer);
        }
    }
}

// Send blocks are lent per send: none while nothing is sent, all back once the sends are done, and a
// block whose segment SentCallback's receiver still holds is never refilled by a later send.
TEST(TcpServer, SendBlocksAreLentPerSendAndNeverRefilledUnderAHolder) {
    auto server = TcpServerProvider::Create(2, 1024);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events);
    std::mutex keptMutex;
    std::vector<std::shared_ptr<SegmentToken>> kept;
    server->SentCallback() = [events, &keptMutex, &kept](const std::shared_ptr<SegmentToken>& s) {
        {
            std::lock_guard lock(keptMutex);
            if (kept.size() < 2) kept.push_back(s);  // the first payload's pieces
        }
        std::lock_guard lock(events->mutex);
        events->sentSizes.push_back(s->Data->size);
        events->cv.notify_all();
    };
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    auto client = Client(ServerPort(server));
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));
    EXPECT_EQ(server->LentSendBlocks(), 0);

    // Two pieces, the second's bytes one more than the first's.
    const auto filled = [](std::uint8_t value) {
        auto bytes = MakeByteArray(2 * 1024);
        std::fill(bytes->begin(), bytes->begin() + 1024, value);
        std::fill(bytes->begin() + 1024, bytes->end(), static_cast<std::uint8_t>(value + 1));
        return bytes;
    };
    for (const std::uint8_t value : {0x11, 0x21, 0x31}) {
        SCOPED_TRACE(static_cast<int>(value));
        const auto payload = filled(value);
        const std::size_t sentBefore = events->sentSizes.size();
        server->Send(std::make_shared<SegmentToken>(events->accepted[0], payload), true);
        ASSERT_TRUE(events->Wait([&](auto& e) { return e.sentSizes.size() == sentBefore + 2; }));
        EXPECT_EQ(*ReadExactly(client, 2 * 1024), *payload);
        EXPECT_TRUE(WaitUntil([&] { return server->LentSendBlocks() == 0 && server->FreeSendArguments() == 4; }));
        std::lock_guard lock(keptMutex);
        ASSERT_EQ(kept.size(), 2u);
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const auto& d = *kept[i]->Data;
            ASSERT_EQ(d.size, 1024);
            const auto first = static_cast<std::uint8_t>(0x11 + i);
            EXPECT_TRUE(std::all_of(d.buffer->begin() + d.offset, d.buffer->begin() + d.offset + d.size,
                                    [first](std::uint8_t b) { return b == first; }))
                << "piece " << i;
        }
    }
    server->Stop();
}

// Far more pieces than the pool's 4 send arguments, to a peer that reads late and slowly: Send waits
// for arguments to come back and loses nothing.
TEST(TcpServer, SendBeyondThePoolIsThrottledWithoutLoss) {
    auto server = TcpServerProvider::Create(2, 8192);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events);
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    constexpr int kSize = 4 * 1024 * 1024;
    PythonPeer peer("drain " + std::to_string(ServerPort(server)) + " " + std::to_string(kSize) + " 300");
    EXPECT_EQ(peer.ReadLine(), "connected");
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));

    auto payload = MakeByteArray(kSize);
    std::mt19937 rng(3);
    for (auto& b : *payload) b = static_cast<std::uint8_t>(rng());
    server->Send(std::make_shared<SegmentToken>(events->accepted[0], payload), true);
    const std::string result = peer.ReadLine();
    EXPECT_EQ(peer.Wait(), 0);

    const auto crc = crc32(0, payload->data(), static_cast<uInt>(payload->size()));
    EXPECT_EQ(result, std::to_string(kSize) + " " + std::to_string(crc));
    EXPECT_TRUE(WaitUntil([&] { return server->FreeSendArguments() == 4; }));
    EXPECT_EQ(events->sentSizes.size(), static_cast<std::size_t>(kSize / 8192));
    // Pieces sent at once and pieces that waited name the same connection.
    std::lock_guard lock(events->mutex);
    EXPECT_EQ(std::count(events->sentBy.begin(), events->sentBy.end(), events->accepted[0]),
              static_cast<std::ptrdiff_t>(kSize / 8192));
}

// A peer that never reads: once the kernel buffers are full no argument comes back, and Send without
// waiting gives up with the pool error (the sleeps are skipped here) and closes the connection.
TEST(TcpServer, SendRaisesThePoolErrorWhenNoArgumentComesBack) {
    auto server = TcpServerProvider::Create(2, 65536);
    std::atomic<int> sleeps{0};
    server->SetWaitSleeper([&](std::chrono::milliseconds) { ++sleeps; });
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events);
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    auto client = Client(ServerPort(server));
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));

    auto payload = MakeByteArray(64 * 1024 * 1024);
    try {
        server->Send(std::make_shared<SegmentToken>(events->accepted[0], payload), false);
        FAIL() << "Send finished although the peer reads nothing";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), TcpServerProvider::PoolExhaustedError);
    }
    EXPECT_EQ(sleeps.load(), 16);
    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return server->FreeSendArguments() == 4; }));
}

// Stop leaves open connections running in their own generation; a second Start on the same port gets
// fresh pools whose counts the old connection's late end does not touch.
TEST(TcpServer, StopsAndStartsAgainOnTheSamePort) {
    auto server = TcpServerProvider::Create(4, 1024);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events, true);
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    const int port = ServerPort(server);
    auto old = Client(port);
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));

    server->Stop();
    EXPECT_TRUE(server->IsStopped());
    EXPECT_EQ(server->NumberOfConnections(), 0);
    EXPECT_THROW(Client(port), SocketException);
    server->Stop();  // twice: nothing

    ASSERT_TRUE(server->Start(port, "127.0.0.1"));
    EXPECT_EQ(ServerPort(server), port);
    auto fresh = Client(port);
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 2; }));
    EXPECT_EQ(server->NumberOfConnections(), 1);

    // The old connection still receives, and its echo goes out through the new generation's
    // arguments; its end leaves the new generation's counts alone.
    old->Send(MakeByteArray({'o', 'l', 'd'}), 0, 3);
    ASSERT_TRUE(events->Wait([](auto& e) { return e.text.find("old") != std::string::npos; }));
    EXPECT_EQ(*ReadExactly(old, 3), *MakeByteArray({'o', 'l', 'd'}));
    old->Close();
    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 1; }));
    EXPECT_EQ(server->NumberOfConnections(), 1);
    EXPECT_EQ(server->FreeReceiveArguments(), 5);

    fresh->Send(MakeByteArray({'n', 'e', 'w'}), 0, 3);
    EXPECT_EQ(*ReadExactly(fresh, 3), *MakeByteArray({'n', 'e', 'w'}));
    fresh->Close();
    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 2; }));
    EXPECT_EQ(server->NumberOfConnections(), 0);
    EXPECT_TRUE(WaitUntil([&] { return server->FreeReceiveArguments() == 6 && server->FreeSendArguments() == 6; }));
    server->Dispose();
    EXPECT_THROW(server->Start(port, "127.0.0.1"), std::logic_error);
}

TEST(TcpServer, StartTriesThreeTimesThenRaises) {
    auto server = TcpServerProvider::Create(2, 1024);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_THROW(server->Start(0, "localhost"), std::invalid_argument);  // literal addresses only
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1900ms);         // two 1000 ms pauses
    EXPECT_TRUE(server->IsStopped());

    // A port in use, by a plain listener or by another server's listeners (which share their port
    // among themselves only).
    auto taken = Listener();
    auto running = TcpServerProvider::Create(2, 1024);
    ASSERT_TRUE(running->Start(0, "127.0.0.1"));
    for (const int port : {PortOf(taken), ServerPort(running)}) {
        SCOPED_TRACE(port);
        try {
            server->Start(port, "127.0.0.1");
            FAIL() << "started on a port in use";
        } catch (const SocketException& e) {
            EXPECT_EQ(e.SocketErrorCode(), SocketError::AddressAlreadyInUse);
        }
    }
    running->Dispose();
}

// Every connection gets its own token object; ids come back once a connection has ended. A stale
// token of an ended connection reaches nothing, even when its id is in use again.
TEST(TcpServer, TokensAreFreshPerConnectionAndStaleOnesReachNothing) {
    auto server = TcpServerProvider::Create(2, 1024);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events);
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    const int port = ServerPort(server);
    std::vector<int> ids;
    for (int k = 0; k < 5; ++k) {
        auto c = Client(port);
        ASSERT_TRUE(events->Wait([&](auto& e) { return e.accepted.size() == static_cast<std::size_t>(k + 1); }));
        ids.push_back(events->accepted[static_cast<std::size_t>(k)]->TokenId);
        c->Close();  // the server sees a receive of 0 bytes
        ASSERT_TRUE(events->Wait([&](auto& e) { return e.disconnected.size() == static_cast<std::size_t>(k + 1); }));
        EXPECT_EQ(events->disconnected[static_cast<std::size_t>(k)], events->accepted[static_cast<std::size_t>(k)]);
        // The argument goes back to the pool after DisconnectedCallback: the ids' order needs it back.
        ASSERT_TRUE(WaitUntil([&] { return server->FreeReceiveArguments() == 4; }));
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 1}));
    auto stale = events->accepted[0];

    auto live = Client(port);
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 6; }));
    auto current = events->accepted[5];
    EXPECT_EQ(current->TokenId, 2);
    stale = events->accepted[1];  // id 2 ended earlier; `current` holds id 2 now
    EXPECT_EQ(stale->CompareTo(*current), 0);
    EXPECT_NE(stale, current);
    EXPECT_FALSE(server->Send(std::make_shared<SegmentToken>(stale, MakeByteArray(std::vector<std::uint8_t>{1})), false));
    server->Close(stale);
    server->Send(std::make_shared<SegmentToken>(current, MakeByteArray({'o', 'k'})), false);
    EXPECT_EQ(*ReadExactly(live, 2), *MakeByteArray({'o', 'k'}));
    EXPECT_EQ(server->NumberOfConnections(), 1);

    // Close waits behind the sends already started: the bytes arrive, then the end.
    auto big = MakeByteArray(200000);
    for (std::size_t i = 0; i < big->size(); ++i) (*big)[i] = static_cast<std::uint8_t>(i);
    server->Send(std::make_shared<SegmentToken>(current, big), true);
    server->Close(current);
    EXPECT_EQ(*ReadExactly(live, 200000), *big);
    EXPECT_TRUE(PeerClosed(live));
}

// Destroyed with a connection open, and its service stopping before the I/O thread has caught up
// (a process that ends at once): the closes it started never run, and still nothing is left.
TEST(TcpServer, DestroyedWithAConnectionOpenLeavesNothingWhenItsServiceStops) {
    std::shared_ptr<Socket> client;  // on the default service, open throughout
    std::weak_ptr<SocketToken> token;
    std::weak_ptr<Socket> accepted;
    std::promise<void> holding, release;  // outlive the service: its thread ends inside the wait
    auto released = release.get_future();
    {
        IoService io(1);
        auto server = TcpServerProvider::Create(2, 1024, io);
        auto events = std::make_shared<ServerEvents>();
        Attach(server, events);
        ASSERT_TRUE(server->Start(0, "127.0.0.1"));
        client = Client(ServerPort(server));
        ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));
        token = events->accepted[0];
        accepted = events->accepted[0]->TokenSocket;
        events->accepted.clear();

        // Holds the only I/O thread until the service has been told to stop.
        io.Post([&] {
            holding.set_value();
            released.wait();
        });
        holding.get_future().wait();
        server.reset();
        io.Context().stop();
        release.set_value();
    }
    EXPECT_TRUE(token.expired());
    EXPECT_TRUE(accepted.expired());
    client->Close();
}

TEST(TcpServer, SendToAVanishedPeerReturnsFalseWithoutRaising) {
    auto server = TcpServerProvider::Create(2, 1024);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events);
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    auto client = Client(ServerPort(server));
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));
    client->SetLinger({true, 0});
    client->Close();
    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 1; }));
    EXPECT_FALSE(server->Send(std::make_shared<SegmentToken>(events->accepted[0], MakeByteArray(10)), false));
}

// Long connections arriving one after another end up evenly over the loops, whatever loop's listener
// the kernel's hash gave each: a run of them lasts as long as its busiest loop.
TEST(TcpServer, LongConnectionsAreSpreadEvenlyOverTheLoops) {
    constexpr int kLoops = 4;
    std::mutex mutex;  // before the service and the server: their callbacks use them
    std::vector<int> perLoop(kLoops, 0);
    IoService io(kLoops);
    auto server = TcpServerProvider::Create(64, 256, io);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events);
    server->AcceptedCallback() = [&, events](const std::shared_ptr<SocketToken>& t) {
        const int loop = io.LoopIndex();
        {
            std::lock_guard lock(mutex);
            if (loop >= 0 && loop < kLoops) ++perLoop[static_cast<std::size_t>(loop)];
        }
        events->Record("accepted", t);
    };
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    std::vector<std::shared_ptr<Socket>> clients;
    for (int held : {1, 4, 9, 16, 33, 64}) {
        SCOPED_TRACE(held);
        while (static_cast<int>(clients.size()) < held) {
            clients.push_back(Client(ServerPort(server)));
            ASSERT_TRUE(events->Wait([&](auto& e) { return e.accepted.size() == clients.size(); }));
        }
        std::lock_guard lock(mutex);
        const auto [least, most] = std::minmax_element(perLoop.begin(), perLoop.end());
        EXPECT_EQ(std::accumulate(perLoop.begin(), perLoop.end(), 0), held);
        EXPECT_LE(*most - *least, 1) << perLoop[0] << "/" << perLoop[1] << "/" << perLoop[2] << "/" << perLoop[3];
    }
    for (auto& c : clients) c->Close();
    ASSERT_TRUE(events->Wait([&](auto& e) { return e.disconnected.size() == clients.size(); }));
    server->Stop();
}

// A Send from inside a receive goes to the segment's own connection, whichever connection is being
// reported, and a token disposed there reaches nothing, even its own connection's socket.
TEST(TcpServer, ASendFromAReceiveGoesByTheSegmentsToken) {
    std::mutex mutex;  // before the server: its callback uses them
    std::shared_ptr<SocketToken> first;  // the first connection's token
    std::vector<std::string> results;
    int sends = 0;  // returned
    auto server = TcpServerProvider::Create(4, 1024);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events);
    std::weak_ptr<TcpServerProvider> weak = server;
    server->ReceivedOffsetCallback() = [&, weak](const std::shared_ptr<SegmentToken>& s) {
        auto sv = weak.lock();
        if (!sv) return;
        const SegmentOffset& d = *s->Data;
        const char what = static_cast<char>((*d.buffer)[static_cast<std::size_t>(d.offset)]);
        std::shared_ptr<SegmentToken> out = s;
        if (what == 'o') {  // to the first connection, from another one's receive
            std::lock_guard lock(mutex);
            out = std::make_shared<SegmentToken>(first, d.buffer, d.offset, d.size);
        }
        if (what == 'd') s->sToken->Dispose();
        {
            std::lock_guard lock(mutex);  // before the send: the client's next step waits for it
            results.push_back(std::string(1, what));
        }
        sv->Send(out, true);
        std::lock_guard lock(mutex);
        ++sends;
    };
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    auto a = Client(ServerPort(server));
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));
    {
        std::lock_guard lock(mutex);
        first = events->accepted[0];
    }
    auto b = Client(ServerPort(server));
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 2; }));
    auto c = Client(ServerPort(server));
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 3; }));

    const auto one = [](char ch) { return MakeByteArray(std::vector<std::uint8_t>{static_cast<std::uint8_t>(ch)}); };
    b->Send(one('o'), 0, 1);
    EXPECT_EQ(*ReadExactly(a, 1), *one('o'));
    b->Send(one('e'), 0, 1);  // the 'o' did not come back to b: its first byte is this echo
    EXPECT_EQ(*ReadExactly(b, 1), *one('e'));
    c->Send(one('d'), 0, 1);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return sends == 3;
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(results, (std::vector<std::string>{"o", "e", "d"}));
    }
    server->Stop();
    server->CloseConnections();
    // What c gets before its end: nothing (the disposed token sent nothing).
    auto in = MakeByteArray(4);
    int got = 0;
    try {
        for (int r; (r = c->Receive(in, 0, 4)) > 0;) got += r;
    } catch (const SocketException&) {
    }
    EXPECT_EQ(got, 0);
}

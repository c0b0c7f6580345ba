// The UDP client and server on loopback, against each other and against a plain datagram socket.
#include "sockets/udp/udp_client_provider.h"
#include "sockets/udp/udp_server_provider.h"

#include <numeric>

#include <gtest/gtest.h>

#include "sockets/net_log.h"
#include "sockets/net_tool.h"
#include "tests/sockets/loopback.h"

using namespace Talvern::Net;
using namespace sockettest;
using Talvern::Net::Udp::UdpClientProvider;
using Talvern::Net::Udp::UdpServerProvider;
using namespace std::chrono_literals;

namespace {

// Every datagram a provider reported: its bytes and the sender.
struct Received {
    // Guards the containers below. The provider callbacks fill them while the test thread waits
    // and reads, so code that touches a container directly has to hold this lock first.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<std::uint8_t>> datagrams;
    std::vector<IPEndPoint> senders;
    std::string text;
    std::vector<int> sent;

    // Copies the payload, which starts at the segment's offset and not at the start of its buffer,
    // so the record does not depend on that buffer once the callback returns. Bytes and sender go
    // in under one lock, which keeps index i the same datagram in both vectors; From relies on
    // that.
    void Add(const std::shared_ptr<SegmentToken>& s) {
        std::lock_guard lock(mutex);
        const auto* begin = s->Data->buffer->data() + s->Data->offset;
        datagrams.emplace_back(begin, begin + s->Data->size);
        senders.push_back(*s->sToken->TokenIpEndPoint);
        cv.notify_all();
    }
    void AddText(const std::string& t) {
        std::lock_guard lock(mutex);
        text += t;
        cv.notify_all();
    }
    void AddSent(int n) {
        std::lock_guard lock(mutex);
        sent.push_back(n);
        cv.notify_all();
    }
    // Counts datagrams from any sender and gives up with false after 20 s, so a lost datagram
    // fails the test instead of hanging it. Tests on the recorded server use WaitFrom to leave
    // strangers out.
    bool WaitCount(std::size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 20s, [&] { return datagrams.size() >= n; });
    }
    bool WaitSent(std::size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 20s, [&] { return sent.size() >= n; });
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return datagrams.size();
    }
    // Only what came from one port: other programs on this machine may send to a port that was theirs
    // a moment ago.
    std::vector<std::vector<std::uint8_t>> From(int port) {
        // The lock covers the whole scan, so the two vectors cannot grow apart midway. The result
        // is a copy that the caller may read without the lock.
        std::lock_guard lock(mutex);
        std::vector<std::vector<std::uint8_t>> out;
        for (std::size_t i = 0; i < datagrams.size(); ++i)
            if (senders[i].Port() == port) out.push_back(datagrams[i]);
        return out;
    }
    // Call this without holding the mutex: the predicate goes through From, which locks it, and a
    // std::mutex cannot be taken twice by one thread.
    bool WaitFrom(int port, std::size_t n) {
        return sockettest::WaitUntil([&] { return From(port).size() >= n; });
    }
};

// Works once the client's socket has a local port. The tests call it after a first send, which is
// what binds the socket.
int PortOf(const std::shared_ptr<UdpClientProvider>& c) { return c->CurrentSocket()->LocalEndPoint()->Port(); }

// Captures the library's log for one test.
class LogLines {
public:
    // The sink captures this object, so it must not stay installed after the object is gone. The
    // text arrives as a view and is copied into a string, because the view does not own its
    // characters.
    LogLines() {
        previous_ = SetNetLogSink([this](NetLogLevel, std::string_view text) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(text);
        });
    }
    // Puts the earlier sink back. Tests declare their LogLines before the server and clients, and
    // since locals are destroyed in reverse order, the capture is still in place while those shut
    // down.
    ~LogLines() { SetNetLogSink(previous_); }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    NetLogSink previous_;
};

// Fills n bytes with a predictable pattern: seed 9 gives 9, 16, 23 and so on, wrapping modulo 256.
// Different seeds let a test tell two datagrams of similar length apart, and calling it again with
// the same arguments rebuilds the expected bytes.
std::shared_ptr<SegmentOffset> Bytes(std::size_t n, std::uint8_t seed = 0) {
    auto a = MakeByteArray(n);
    for (std::size_t i = 0; i < n; ++i) (*a)[i] = static_cast<std::uint8_t>(seed + i * 7);
    return std::make_shared<SegmentOffset>(a);
}

// The position counts from the segment's offset, not from the start of the buffer. Nothing checks
// the range, so from + n must stay inside the buffer.
std::vector<std::uint8_t> Span(const SegmentOffset& s, std::size_t from, std::size_t n) {
    return {s.buffer->begin() + s.offset + static_cast<std::ptrdiff_t>(from),
            s.buffer->begin() + s.offset + static_cast<std::ptrdiff_t>(from + n)};
}

// A server on an ephemeral loopback port whose receives are recorded; it pauses without sleeping.
struct Server {
    std::shared_ptr<UdpServerProvider> provider;
    // The handlers hold their own reference to this record, so a callback that runs late still has
    // somewhere to write after the Server has gone.
    std::shared_ptr<Received> got = std::make_shared<Received>();
    // Shared with the sender's sleeper, which an I/O thread may still call while this goes away.
    struct Pauses {
        std::mutex mutex;
        std::vector<std::chrono::milliseconds> list;
        std::vector<std::chrono::milliseconds> Get() {
            std::lock_guard lock(mutex);
            return list;
        }
    };
    std::shared_ptr<Pauses> pauses = std::make_shared<Pauses>();
    int port = 0;

    // The handlers are set before Start, so that a datagram arriving at once is already recorded.
    // The sleeper notes the requested pause and returns immediately, which lets tests check the
    // pacing without waiting for it.
    explicit Server(int bufferSize = 4096, int sendArguments = 8) {
        // Argument order matters: the send argument count comes first here and the buffer size
        // second, the reverse of UdpClientProvider::Create in ClientTo. Both are ints, so a swap
        // would compile.
        provider = UdpServerProvider::Create(sendArguments, bufferSize, false);
        auto g = got;
        provider->ReceivedOffsetHanlder() = [g](const std::shared_ptr<SegmentToken>& s) { g->Add(s); };
        provider->ReceivedCallbackHandler() = [g](const std::shared_ptr<SocketToken>&, const std::string& t) { g->AddText(t); };
        provider->SentCallbackHandler() = [g](const std::shared_ptr<SegmentToken>& s) { g->AddSent(s->Data->size); };
        // Port 0 lets the system pick a free port, so the real number can be read only after
        // Start.
        provider->Start(0);
        port = provider->LocalEndPoint()->Port();
        provider->Sender()->SetSleeper([p = pauses](std::chrono::milliseconds d) {
            std::lock_guard lock(p->mutex);
            p->list.push_back(d);
        });
    }
    IPEndPoint EndPoint() const { return IPEndPoint(IPAddress::Loopback(), port); }
};

// A failed Connect is recorded as a test failure, but the client is still returned.
std::shared_ptr<UdpClientProvider> ClientTo(const Server& server, int blockSize = 4096, int sendArguments = 8) {
    auto c = UdpClientProvider::Create(blockSize, sendArguments);
    EXPECT_TRUE(c->Connect(server.port, "127.0.0.1"));
    return c;
}

// A bare socket for the other end, so a test can decide exactly what is sent and when. The timeout
// of 20000 ms turns a missing datagram into an error rather than an endless wait.
std::shared_ptr<Socket> PlainPeer() {
    auto s = Socket::Create(AddressFamily::InterNetwork, SocketType::Dgram);
    s->Bind(IPEndPoint(IPAddress::Loopback(), 0));
    s->SetReceiveTimeout(20000);
    return s;
}

TEST(UdpClient, SendCutsThePayloadIntoBlockSizedDatagrams) {
    Server server;
    auto client = ClientTo(server);
    auto payload = Bytes(10000);
    // 10000 bytes in blocks of 4096 make two full datagrams and a last one of 10000 - 8192 = 1808
    // bytes.
    client->Send(payload, false);
    ASSERT_TRUE(server.got->WaitFrom(PortOf(client), 3));
    const auto got = server.got->From(PortOf(client));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], Span(*payload, 0, 4096));
    EXPECT_EQ(got[1], Span(*payload, 4096, 4096));
    EXPECT_EQ(got[2], Span(*payload, 8192, 1808));
}

TEST(UdpClient, AnEmptySegmentSendsNothing) {
    auto peer = PlainPeer();
    auto client = UdpClientProvider::Create(64, 2);
    client->Connect(peer->LocalEndPoint()->Port(), "127.0.0.1");
    auto sent = std::make_shared<Received>();
    client->SentCallbackHandler() = [sent](const std::shared_ptr<SegmentToken>& s) { sent->AddSent(s->Data->size); };
    // The segment lies at offset 2 of a 4-byte array with size 0, so it is the size that makes it
    // empty, not the array. The call still reports success.
    EXPECT_TRUE(client->Send(std::make_shared<SegmentOffset>(MakeByteArray(4), 2, 0), false));
    client->Send(Bytes(3), false);
    ASSERT_TRUE(sent->WaitSent(1));
    // The first datagram to arrive is the 3-byte one: the empty segment made none.
    auto in = MakeByteArray(16);
    IPEndPoint from;
    EXPECT_EQ(peer->ReceiveFrom(in, 0, 16, from), 3);
    std::lock_guard lock(sent->mutex);
    // A single entry of 3 also shows that the empty segment raised no sent callback.
    EXPECT_EQ(sent->sent, std::vector<int>{3});
}

// The client listens once its first datagram has gone out; the server answers the sender it saw.
TEST(UdpClient, ReceivesAnswersAfterItsFirstSendAndReportsTheSender) {
    Server server;
    std::weak_ptr<UdpServerProvider> weak = server.provider;  // the provider holds its handlers
    // This replaces the recording handler that Server installed, so server.got collects no
    // datagrams in this test. Its sent callback stays in place, and WaitSent below depends on it.
    server.provider->ReceivedOffsetHanlder() = [weak](const std::shared_ptr<SegmentToken>& s) {
        auto provider = weak.lock();
        const std::string text(s->Data->buffer->begin() + s->Data->offset,
                               s->Data->buffer->begin() + s->Data->offset + s->Data->size);
        if (text != "héllo") return;  // only the test's own datagram
        auto copy = MakeByteArray(std::vector<std::uint8_t>(s->Data->buffer->begin() + s->Data->offset,
                                                            s->Data->buffer->begin() + s->Data->offset + s->Data->size));
        // The extra byte makes the answer differ from what the client sent, so a plain echo would
        // not pass.
        copy->push_back('!');
        provider->Send(std::make_shared<SegmentOffset>(copy), *s->sToken->TokenIpEndPoint, false);
    };
    auto client = ClientTo(server);
    auto got = std::make_shared<Received>();
    client->ReceivedOffsetHandler() = [got](const std::shared_ptr<SegmentToken>& s) {
        EXPECT_TRUE(s->sToken->TokenSocket);
        got->Add(s);
    };
    client->ReceivedCallbackHandler() = [got](const std::shared_ptr<SocketToken>&, const std::string& t) { got->AddText(t); };
    const std::string hello = "héllo";
    client->Send(std::make_shared<SegmentOffset>(MakeByteArray(std::vector<std::uint8_t>(hello.begin(), hello.end()))), false);
    ASSERT_TRUE(got->WaitCount(1));
    ASSERT_TRUE(server.got->WaitSent(1));
    std::unique_lock lock(got->mutex);
    ASSERT_TRUE(got->cv.wait_for(lock, 20s, [&] { return !got->text.empty(); }));  // raised after the segment
    EXPECT_EQ(got->text, "héllo!");
    EXPECT_EQ(got->senders[0], server.EndPoint());
    {
        std::lock_guard serverLock(server.got->mutex);
        // The size is in bytes, not characters: the accented letter takes two in UTF-8, so the
        // text has 6 bytes and the answer 7.
        EXPECT_EQ(server.got->sent, std::vector<int>{static_cast<int>(hello.size()) + 1});
    }
    // Released before the polling below, so a client callback that still has something to record
    // is not blocked meanwhile.
    lock.unlock();
    // The pause follows the send whose callback was just seen.
    ASSERT_TRUE(sockettest::WaitUntil([&] { return !server.pauses->Get().empty(); }));
    EXPECT_EQ(server.pauses->Get(), std::vector<std::chrono::milliseconds>{5ms});  // one pause per datagram
}

TEST(UdpClient, WithoutSendingOnlyStartReceiveListens) {
    auto peer = PlainPeer();
    auto client = UdpClientProvider::Create(64, 2);
    client->Connect(peer->LocalEndPoint()->Port(), "127.0.0.1");
    // Give the client a bound port without starting its loop: a blocking send.
    client->SendSync(Bytes(1), nullptr);
    auto in = MakeByteArray(16);
    IPEndPoint clientEnd;
    // The receive also yields the client's address, which the peer needs in order to answer later.
    ASSERT_EQ(peer->ReceiveFrom(in, 0, 16, clientEnd), 1);
    auto got = std::make_shared<Received>();
    client->ReceivedOffsetHandler() = [got](const std::shared_ptr<SegmentToken>& s) { got->Add(s); };
    // Connect and a blocking send have both succeeded, yet the flag is still false: it follows the
    // receive loop, not the remote address.
    EXPECT_FALSE(client->isConnected);
    client->StartReceive();
    client->StartReceive();  // running already: nothing more
    EXPECT_TRUE(client->isConnected);
    auto answer = Bytes(5);
    peer->SendTo(answer->buffer, 0, 5, clientEnd);
    ASSERT_TRUE(got->WaitCount(1));
    std::lock_guard lock(got->mutex);
    EXPECT_EQ(got->datagrams[0], Span(*answer, 0, 5));
}

// The largest datagram IPv4 carries goes out and arrives whole when the blocks and buffer match it.
TEST(UdpClient, ADatagramAtTheSizeLimitArrivesWhole) {
    // 65535, the largest IPv4 packet, less 20 bytes of IP header and 8 of UDP header.
    constexpr int kMax = 65507;
    Server server(kMax);
    auto client = ClientTo(server, kMax, 2);
    auto payload = Bytes(kMax, 3);
    client->Send(payload, false);
    ASSERT_TRUE(server.got->WaitFrom(PortOf(client), 1));
    const auto got = server.got->From(PortOf(client));
    ASSERT_EQ(got[0].size(), static_cast<std::size_t>(kMax));
    EXPECT_EQ(got[0], Span(*payload, 0, kMax));
}

TEST(UdpServer, ADatagramLongerThanTheReceiveBufferIsReportedAsTruncated) {
    LogLines log;
    Server server(1024);
    // The block size has to exceed 1025. With 1024 the client would cut the next payload in two,
    // and no datagram would be too long for the server.
    auto client = ClientTo(server, 2048);
    client->Send(Bytes(1025), false);
    // Exactly as long as the buffer, so it marks the boundary: 1024 fits, 1025 does not. Its
    // arrival also shows that receiving went on after the truncated one, and its seed of 9 keeps
    // it from being mistaken for the first 1024 bytes of that one.
    client->Send(Bytes(1024, 9), false);
    ASSERT_TRUE(server.got->WaitFrom(PortOf(client), 1));
    EXPECT_EQ(server.provider->TruncatedCount(), 1);
    const auto got = server.got->From(PortOf(client));
    ASSERT_EQ(got.size(), 1u);  // only the one that fit, whole
    EXPECT_EQ(got[0], Span(*Bytes(1024, 9), 0, 1024));
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("truncated"), std::string::npos);
}

TEST(UdpClient, ADatagramLongerThanTheReceiveBufferIsReportedAsTruncated) {
    LogLines log;
    auto peer = PlainPeer();
    auto client = UdpClientProvider::Create(16, 2);
    client->Connect(peer->LocalEndPoint()->Port(), "127.0.0.1");
    auto got = std::make_shared<Received>();
    client->ReceivedOffsetHandler() = [got](const std::shared_ptr<SegmentToken>& s) { got->Add(s); };
    client->SendSync(Bytes(1), nullptr);
    IPEndPoint clientEnd;
    ASSERT_EQ(peer->ReceiveFrom(MakeByteArray(16), 0, 16, clientEnd), 1);
    client->StartReceive();
    auto big = Bytes(17);
    // One byte over the 16-byte buffer, then one that fills it exactly. Only the second reaches
    // the handler, while the first just raises the count.
    peer->SendTo(big->buffer, 0, 17, clientEnd);
    peer->SendTo(big->buffer, 0, 16, clientEnd);
    ASSERT_TRUE(got->WaitCount(1));
    EXPECT_EQ(client->TruncatedCount(), 1);
    std::lock_guard lock(got->mutex);
    EXPECT_EQ(got->datagrams[0], Span(*big, 0, 16));
    // The blocking receive raises instead.
    auto small = std::make_shared<SegmentOffset>(MakeByteArray(8));
    // A second client, because the first already has a receive loop running on its socket.
    auto sync = UdpClientProvider::Create(16, 2);
    sync->Connect(peer->LocalEndPoint()->Port(), "127.0.0.1");
    sync->SendSync(Bytes(1), nullptr);
    IPEndPoint syncEnd;
    ASSERT_EQ(peer->ReceiveFrom(MakeByteArray(16), 0, 16, syncEnd), 1);
    peer->SendTo(big->buffer, 0, 17, syncEnd);
    try {
        sync->ReceiveSync(small, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const SocketException& e) {
        EXPECT_EQ(e.SocketErrorCode(), SocketError::MessageSize);
    }
}

TEST(UdpClient, SendSyncAndReceiveSyncFollowTheSender) {
    auto peer = PlainPeer();
    auto other = PlainPeer();
    auto client = UdpClientProvider::Create(64, 2);
    client->Connect(peer->LocalEndPoint()->Port(), "127.0.0.1");
    // The peer answers from another socket: the client's end point follows that answer.
    std::thread answer([&] {
        auto in = MakeByteArray(64);
        IPEndPoint from;
        const int n = peer->ReceiveFrom(in, 0, 64, from);
        other->SendTo(in, 0, n, from);
    });
    auto reply = std::make_shared<SegmentOffset>(MakeByteArray(64), 0, 32);
    EXPECT_EQ(client->SendSync(Bytes(6), reply), 6);
    answer.join();
    EXPECT_EQ(client->ReceivedCount(), 6);
    EXPECT_EQ(Span(*reply, 0, 6), Span(*Bytes(6), 0, 6));
    // The reply came from the other socket, so later sends go there and no longer to the address
    // given to Connect.
    EXPECT_EQ(*client->EndPoint(), *other->LocalEndPoint());

    // ReceiveSync: each datagram into the start of the array, the caller's segment unchanged, until
    // an empty datagram.
    auto clientEnd = MakeByteArray(1);
    IPEndPoint from;
    client->SendSync(Bytes(1), nullptr);  // now to `other`
    ASSERT_EQ(other->ReceiveFrom(clientEnd, 0, 1, from), 1);
    // All three datagrams are sent before ReceiveSync starts and wait in the socket's queue. The
    // empty one comes last because it is what makes the call return.
    other->SendTo(Bytes(3, 1)->buffer, 0, 3, from);
    other->SendTo(Bytes(2, 5)->buffer, 0, 2, from);
    other->SendTo(Bytes(1)->buffer, 0, 0, from);
    auto segment = std::make_shared<SegmentOffset>(MakeByteArray(16), 4, 10);
    std::vector<std::vector<std::uint8_t>> seen;
    client->ReceiveSync(segment, [&](const std::shared_ptr<SegmentOffset>& s) {
        EXPECT_EQ(s, segment);
        EXPECT_EQ(s->size, 10);
        // ReceivedCount is the length of the datagram just read, 3 and then 2, while the segment's
        // size stays 10. The bytes are copied here because the next datagram overwrites the start
        // of the same array.
        seen.emplace_back(s->buffer->begin(), s->buffer->begin() + client->ReceivedCount());
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], Span(*Bytes(3, 1), 0, 3));
    EXPECT_EQ(seen[1], Span(*Bytes(2, 5), 0, 2));
}

TEST(UdpClient, AUsedUpSendPoolRaisesAndClosesTheClient) {
    auto peer = PlainPeer();
    auto client = UdpClientProvider::Create(64, 1);
    client->Connect(peer->LocalEndPoint()->Port(), "127.0.0.1");
    std::vector<std::chrono::milliseconds> sleeps;
    // Records the waits instead of sleeping, so running through all the retries costs no time.
    client->SetWaitSleeper([&](std::chrono::milliseconds d) { sleeps.push_back(d); });
    // The one argument is out while its completion is being reported: a send from inside the sent
    // callback finds the pool empty.
    std::string nested;
    client->SentCallbackHandler() = [&](const std::shared_ptr<SegmentToken>&) {
        // Once a result is stored, later callbacks do nothing, so the nested send is tried a
        // single time.
        if (!nested.empty()) return;
        try {
            client->Send(Bytes(1), false);
            nested = "no error";
        } catch (const std::runtime_error& e) {
            // Caught inside the callback so that the error is kept for the check below and does
            // not travel out through the provider.
            nested = e.what();
        }
    };
    client->Send(Bytes(1), false);
    EXPECT_EQ(nested, UdpClientProvider::PoolExhaustedError);
    // Sixteen waits from 2 s to 17 s fit a step of one second, as 2 + 15 = 17. The test itself
    // checks just the count and the two ends.
    EXPECT_EQ(sleeps.size(), 16u);
    EXPECT_EQ(sleeps.front(), 2000ms);
    EXPECT_EQ(sleeps.back(), 17000ms);
    // Running out of arguments is final for this client: its socket is closed, and the next send
    // fails as disposed rather than waiting for the pool again.
    EXPECT_TRUE(client->CurrentSocket()->IsDisposed());
    EXPECT_THROW(client->Send(Bytes(1), false), SocketDisposedException);
}

TEST(UdpClient, CallsBeforeConnectAndAfterDisposeAreRefused) {
    auto client = UdpClientProvider::Create();
    EXPECT_THROW(client->Send(Bytes(1), false), std::logic_error);
    EXPECT_THROW(client->StartReceive(), std::logic_error);
    EXPECT_THROW(client->Connect(1, "localhost"), std::invalid_argument);  // literal addresses only
    // Disconnecting is allowed in any of these states, also before the first Connect, unlike Send
    // and StartReceive.
    EXPECT_NO_THROW(client->Disconnect());
    client->Connect(9, "127.0.0.1");
    EXPECT_NO_THROW(client->Disconnect());  // never sent anything
    EXPECT_FALSE(client->isConnected);
    client->Dispose();
    EXPECT_THROW(client->Connect(9, "127.0.0.1"), std::logic_error);
    EXPECT_THROW(UdpClientProvider::Create(0, 1), std::invalid_argument);
}

TEST(UdpServer, StopEndsReceivingAndAStoppedServerStaysStopped) {
    Server server;
    auto client = ClientTo(server);
    client->Send(Bytes(4), false);
    ASSERT_TRUE(server.got->WaitFrom(PortOf(client), 1));
    // The default service is shared by the whole process, so the count is compared with its value
    // just before Stop and not with zero.
    const long caught = IoService::Default().CaughtExceptions();
    server.provider->Stop();
    // The client is unaffected by the server's stop, and its send to the closed port must not
    // throw.
    client->Send(Bytes(4), false);
    // The receive the close failed starts no other: nothing arrives, nothing is thrown on a runner.
    EXPECT_TRUE(server.provider->CurrentSocket()->IsDisposed());
    EXPECT_EQ(server.got->From(PortOf(client)).size(), 1u);
    EXPECT_EQ(IoService::Default().CaughtExceptions(), caught);
    // Stopping cannot be undone: both Start and Send now raise logic_error, the error a server
    // that was never started gives for Send.
    EXPECT_THROW(server.provider->Start(0), std::logic_error);
    EXPECT_THROW(server.provider->Send(Bytes(1), server.EndPoint(), false), std::logic_error);
}

TEST(UdpServer, StartOnAPortInUseRaises) {
    Server first;
    auto second = UdpServerProvider::Create();
    EXPECT_THROW(second->Start(first.port), SocketException);
    EXPECT_THROW(UdpServerProvider::Create()->Send(Bytes(1), first.EndPoint(), false), std::logic_error);
}

TEST(UdpServer, SendSyncReachesThePeer) {
    Server server;
    auto peer = PlainPeer();
    EXPECT_EQ(server.provider->SendSync(*peer->LocalEndPoint(), Bytes(9)), 9);
    auto in = MakeByteArray(16);
    IPEndPoint from;
    EXPECT_EQ(peer->ReceiveFrom(in, 0, 16, from), 9);
    // The blocking send leaves from the server's own listening port, so a peer can answer to the
    // address it sees.
    EXPECT_EQ(from.Port(), server.port);
}

TEST(UdpFactory, BuildsProvidersWithTheGivenSizes) {
    // The factory takes the buffer size first and the count second, the opposite of
    // UdpServerProvider::Create. The checks below would catch a mix-up, since 2048 and 16 differ.
    auto server = std::dynamic_pointer_cast<UdpServerProvider>(NetTool::CreateUdpSever(2048, 16, false));
    ASSERT_TRUE(server);
    EXPECT_EQ(server->bufferSizeByConnection, 2048);
    EXPECT_EQ(server->maxNumberOfConnections, 16);
    EXPECT_FALSE(server->Broadcast);
    server->Start(0);
    EXPECT_EQ(server->Sender()->FreeArguments(), 16);
    auto client = std::dynamic_pointer_cast<UdpClientProvider>(NetTool::CreateUdpClient());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->bufferSizeByConnection, 4096);
    EXPECT_EQ(client->maxNumberOfConnections, 8);
    // The client's send pool is empty until Connect, which fills it with the default of 8.
    EXPECT_EQ(client->SendBufferPoolNumber(), 0);
    client->Connect(server->LocalEndPoint()->Port(), "127.0.0.1");
    EXPECT_EQ(client->SendBufferPoolNumber(), 8);
}

}  // namespace

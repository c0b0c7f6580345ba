// The KCP client: over a transport the test drives (injected clock), and two clients over UDP on
// loopback.
#include "sockets/kcp/kcp_client.h"

#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "sockets/kcp/kcp_socket.h"
#include "sockets/net_log.h"
#include "tests/sockets/loopback.h"

using namespace Talvern::Net;
using namespace Talvern::Net::KCP;
using namespace std::chrono_literals;

namespace {

// Time stands still until a test changes now, so a flush deadline can be approached to the exact
// millisecond.
struct FakeClock {
    std::int64_t now = 1000;
    // The returned function captures this and reads now at the moment of the call. The clock must
    // therefore outlive the client that holds the function, and must stay at the same address.
    KcpClock Fn() {
        return [this] { return now; };
    }
};

// A transport the test drives: it keeps what the client sends, and the test raises what arrives.
class TestTransport : public IKcpSocket {
public:
    std::shared_ptr<Socket> socket() const override { return nullptr; }
    // Copies the first length bytes, so the record stays as it was sent even if the buffer is
    // filled again afterwards.
    void Send(const ByteArray& buffer, std::int32_t length) override {
        std::lock_guard lock(mutex);
        sent.emplace_back(buffer->begin(), buffer->begin() + length);
    }
    void Connect(const std::string& host, std::int64_t port) override { connectedTo = host + ":" + std::to_string(port); }
    void Close() override { closed = true; }
    // Calls the handler directly on the test's thread. When Arrive returns, the listener has
    // already run and its records can be checked without waiting.
    void Arrive(const std::vector<std::uint8_t>& d) { onMessage(MakeByteArray(d), 0, static_cast<std::int32_t>(d.size())); }
    // Empties the record as it returns it, so a test sees just what was sent since the previous
    // Take.
    std::vector<std::vector<std::uint8_t>> Take() {
        std::lock_guard lock(mutex);
        return std::exchange(sent, {});
    }

    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> sent;
    std::string connectedTo;
    bool closed = false;
};

// Every OnMessage call, and all the bytes in order.
class Listener : public ISessionListener {
public:
    // The onMessage hook runs while this listener's mutex is still held. The mutex is not
    // recursive, so a hook must not call Bytes() or lock it again; sending through the client is
    // fine because the transport has a mutex of its own.
    void OnMessage(const std::shared_ptr<IKcpSocket>& client, const ByteArray& buffer, std::int32_t offset,
                   std::int32_t length) override {
        std::lock_guard lock(mutex);
        transports.push_back(client);
        calls.emplace_back(buffer->begin() + offset, buffer->begin() + offset + length);
        bytes.insert(bytes.end(), buffer->begin() + offset, buffer->begin() + offset + length);
        cv.notify_all();
        if (onMessage) onMessage();
    }
    // Locks because the loopback test polls this count while OnMessage may be appending from
    // another thread.
    std::size_t Bytes() {
        std::lock_guard lock(mutex);
        return bytes.size();
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::shared_ptr<IKcpSocket>> transports;
    std::vector<std::vector<std::uint8_t>> calls;
    std::vector<std::uint8_t> bytes;
    std::function<void()> onMessage;
};

// Builds a segment as a 24-byte header followed by the data: conv at 0, cmd at 4, window at 6, sn
// at 12, length at 20. The bytes not written stay zero. Seg(conv, 81, 1, {'a', 'b'}) gives 26
// bytes with a length field of 2.
std::vector<std::uint8_t> Seg(std::uint32_t conv, std::uint8_t cmd, std::uint32_t sn, std::vector<std::uint8_t> data) {
    std::vector<std::uint8_t> out(24);
    KcpTool::Encode(out.data(), 0, conv);
    out[4] = cmd;
    // The explicit type selects the two-byte Encode, so the field ends at byte 7 and does not run
    // into the next one.
    KcpTool::Encode(out.data(), 6, std::uint16_t{32});
    KcpTool::Encode(out.data(), 12, sn);
    KcpTool::Encode(out.data(), 20, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Puts two segments into one datagram. The first argument is taken by value, so the caller's
// vector is left alone.
std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The order of the members matters: the client is built from the three above it, and is released
// before the clock that its engine reads.
struct Fixture {
    FakeClock clock;
    std::shared_ptr<TestTransport> transport = std::make_shared<TestTransport>();
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    std::shared_ptr<KcpClient> client = KcpClient::Create(transport, listener, clock.Fn());
    // The engine exists from Connect on, so Conv() depends on this call having been made.
    Fixture() { client->Connect("peer", 4000); }
    std::uint32_t Conv() { return client->kcp()->conv; }
};

TEST(KcpClient, ConnectMakesAStreamEngineAndConnectsTheTransport) {
    Fixture f;
    auto k = f.client->kcp();
    ASSERT_TRUE(k);
    EXPECT_EQ(f.transport->connectedTo, "peer:4000");
    // The client picks the conversation number itself, so the test can check just its range, 1 to
    // 2^31 - 2.
    EXPECT_GE(k->conv, 1u);
    EXPECT_LE(k->conv, 2147483646u);
    EXPECT_TRUE(k->stream);
    EXPECT_EQ(k->interval, 30u);
    EXPECT_EQ(k->fastresend, 2u);
    EXPECT_TRUE(k->nocwnd);
    EXPECT_EQ(k->nodelay, 0u);
    EXPECT_EQ(k->rx_minrto, 100u);
    // This client is never connected and so has no engine. Send and Update report that as a
    // logic_error instead of ignoring the call.
    auto fresh = KcpClient::Create(f.transport, f.listener);
    EXPECT_THROW(fresh->Send(MakeByteArray(1), 0, 1), std::logic_error);
    EXPECT_THROW(fresh->Update(), std::logic_error);
}

TEST(KcpClient, SendFlushesAtOnceAndRefusesAFullWindow) {
    Fixture f;
    auto data = MakeByteArray(1000);
    // Nothing arrives from a peer, so no segment is acknowledged. A piece of 1000 bytes fills one
    // segment, which leaves stream mode nothing to merge, and 32 pieces use up the window of 32.
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(f.client->Send(data, 0, 1000), 1000) << i;
        EXPECT_FALSE(f.transport->Take().empty());  // no write delay: out at once
    }
    EXPECT_EQ(f.client->kcp()->waitToSend(), 32);
    // A full window is not an error: Send returns 0 and queues nothing, and the caller can offer
    // the same bytes again later.
    EXPECT_EQ(f.client->Send(data, 0, 1000), 0);
    EXPECT_EQ(f.client->kcp()->waitToSend(), 32);
    // 500 + 501 is one byte past the array. The window is still full here, so the range check is
    // not hidden by the refusal that returns 0.
    EXPECT_THROW(f.client->Send(data, 500, 501), std::out_of_range);
}

TEST(KcpClient, WithWriteDelaySendOnlyQueuesUntilTheFlushTime) {
    Fixture f;
    f.client->writeDelay = true;
    f.client->Update();  // the first flush, with nothing to send
    // Discards whatever the first flush wrote, so that the later checks see the queued data alone.
    f.transport->Take();
    EXPECT_EQ(f.client->Send(MakeByteArray(10), 0, 10), 10);
    EXPECT_TRUE(f.transport->Take().empty());
    // The first flush was at 1000 and the interval is 30 ms, so 1029 is one millisecond too early
    // and 1030 is due.
    f.clock.now += 29;
    f.client->Update();
    EXPECT_TRUE(f.transport->Take().empty());
    f.clock.now += 1;
    f.client->Update();
    const auto out = f.transport->Take();
    ASSERT_EQ(out.size(), 1u);
    // 24 bytes of header and 10 of data.
    EXPECT_EQ(out[0].size(), 34u);
}

TEST(KcpClient, MessagesOfOneDatagramReachTheListenerInOneCall) {
    Fixture f;
    const auto conv = f.Conv();
    // A zero-length message in front must not hold the others back.
    f.transport->Arrive(Cat(Cat(Seg(conv, 81, 0, {}), Seg(conv, 81, 1, {'a', 'b'})), Seg(conv, 81, 2, {'c'})));
    ASSERT_EQ(f.listener->calls.size(), 1u);
    EXPECT_EQ(f.listener->calls[0], (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(f.listener->transports[0], f.transport);
    // Joining stops at the datagram: data that arrives later gets a call of its own.
    f.transport->Arrive(Seg(conv, 81, 3, {'d'}));
    ASSERT_EQ(f.listener->calls.size(), 2u);
    EXPECT_EQ(f.listener->calls[1], std::vector<std::uint8_t>{'d'});
}

TEST(KcpClient, RefusedDatagramsReachNoListener) {
    Fixture f;
    const auto conv = f.Conv();
    // One datagram for another conversation, one a byte short of a header, and one with an unknown
    // command. They add one each to the count of dropped segments.
    const std::vector<std::vector<std::uint8_t>> refused = {
        Seg(conv + 1, 81, 0, {'x'}),
        std::vector<std::uint8_t>(23, 0),
        Seg(conv, 90, 0, {'x'}),
    };
    for (const auto& d : refused) f.transport->Arrive(d);
    EXPECT_TRUE(f.listener->calls.empty());
    EXPECT_EQ(f.client->kcp()->DroppedSegments(), 3u);
}

// The listener runs under the client's lock, which is re-entrant: it may answer at once.
TEST(KcpClient, AListenerMaySendFromItsCall) {
    Fixture f;
    const auto conv = f.Conv();
    std::weak_ptr<KcpClient> client = f.client;  // the client holds the listener
    // The hook holds the client weakly. A shared pointer would close a circle from client to
    // listener to hook and back, and none of them would be freed.
    f.listener->onMessage = [client] { client.lock()->Send(MakeByteArray(std::vector<std::uint8_t>{'r'}), 0, 1); };
    f.transport->Arrive(Seg(conv, 81, 0, {'q'}));
    EXPECT_EQ(f.listener->calls.size(), 1u);
    // No Update has run, so whatever is here was sent during Arrive itself.
    EXPECT_FALSE(f.transport->Take().empty());
}

TEST(KcpClient, CloseClosesTheTransport) {
    Fixture f;
    f.client->Close();
    EXPECT_TRUE(f.transport->closed);
}

TEST(KcpSocket, AHostWithoutAddressIsLoggedAndLeavesNoSocket) {
    std::vector<std::string> lines;
    std::mutex mutex;
    // The sink refers to local variables and is installed for the whole process, so the previous
    // one has to be back before this test returns.
    auto previous = SetNetLogSink([&](NetLogLevel, std::string_view text) {
        std::lock_guard lock(mutex);
        lines.emplace_back(text);
    });
    KcpSocket::SetResolver([](const std::string&) { return std::vector<IPAddress>{}; });
    auto s = KcpSocket::Create();
    s->Connect("nowhere.invalid", 9);
    // Resolver and sink are put back before the first ASSERT, because a failing ASSERT leaves the
    // test at once and would skip the clean-up.
    KcpSocket::SetResolver({});
    SetNetLogSink(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Unable to resolve host: nowhere.invalid");
    EXPECT_FALSE(s->socket());
    s->Send(MakeByteArray(4), 4);  // nothing, no error
    // A resolver that throws is treated differently from one that finds nothing: the exception
    // passes through Connect to the caller.
    KcpSocket::SetResolver([](const std::string&) -> std::vector<IPAddress> { throw std::runtime_error("look-up failed"); });
    EXPECT_THROW(s->Connect("broken", 9), std::runtime_error);
    KcpSocket::SetResolver({});
}

// A datagram socket bound before it connects: the far end of the loopback test, whose port the
// first client must know before either connects.
class BoundTransport : public IKcpSocket, public std::enable_shared_from_this<BoundTransport> {
public:
    // Port 0 lets the system choose a free port, which Port() can report as soon as the object
    // exists.
    BoundTransport() : socket_(Socket::Create(AddressFamily::InterNetwork, SocketType::Dgram)) {
        socket_->Bind(IPEndPoint(IPAddress::Loopback(), 0));
    }
    ~BoundTransport() override { socket_->Close(); }
    int Port() const { return socket_->LocalEndPoint()->Port(); }
    std::shared_ptr<Socket> socket() const override { return socket_; }
    void Send(const ByteArray& buffer, std::int32_t length) override { socket_->Send(buffer, 0, length); }
    void Connect(const std::string& host, std::int64_t port) override {
        // Takes a numeric address, since Parse looks no names up. Connecting a datagram socket
        // fixes its peer, which is why Send needs no address.
        socket_->Connect(IPEndPoint(IPAddress::Parse(host), port));
    }
    // Receiving starts apart from Connect, so the test can set up the engine before anything arrives.
    void StartReceiving() {
        args_ = std::make_shared<SocketArgument>();
        args_->SetBuffer(buffer_, 0, static_cast<std::int32_t>(buffer_->size()));
        // The arguments belong to this object and hold the callback, so a shared pointer in the
        // callback would keep the object alive for good.
        std::weak_ptr<BoundTransport> weak = weak_from_this();
        args_->Completed = [weak](SocketArgument&) {
            if (auto self = weak.lock()) {
                // Deliver comes before Loop because the next receive writes into the same buffer.
                // self keeps the object alive through both calls.
                self->Deliver();
                self->Loop();
            }
        };
        Loop();
    }
    void Close() override { socket_->Close(); }

private:
    // A false result means the receive finished at once and raises no completion, so it is
    // delivered here and the next one is started. A true result ends the loop, and Completed takes
    // over later. A closed socket ends it through the exception.
    void Loop() {
        try {
            while (!socket_->ReceiveFromAsync(args_)) Deliver();
        } catch (const SocketDisposedException&) {
        }
    }
    void Deliver() {
        if (args_->SocketError() == SocketError::Success && args_->BytesTransferred() > 0)
            onMessage(buffer_, 0, args_->BytesTransferred());
    }

    std::shared_ptr<Socket> socket_;
    std::shared_ptr<SocketArgument> args_;
    // A UDP datagram is shorter than 65536 bytes, so none is cut off.
    ByteArray buffer_ = MakeByteArray(65536);
};

TEST(KcpClientLoopback, TwoClientsExchangeEveryByteInOrder) {
    auto farEnd = std::make_shared<BoundTransport>();
    auto aListener = std::make_shared<Listener>(), bListener = std::make_shared<Listener>();
    auto aSocket = KcpSocket::Create();
    auto a = KcpClient::Create(aSocket, aListener);
    auto b = KcpClient::Create(farEnd, bListener);
    // a connects first because the far end's port is already known; that gives a its local port,
    // which b needs in turn.
    a->Connect("127.0.0.1", farEnd->Port());
    ASSERT_TRUE(aSocket->socket());
    EXPECT_EQ(aSocket->remotePoint()->Port(), farEnd->Port());
    b->Connect("127.0.0.1", aSocket->localPoint()->Port());
    b->kcp()->conv = a->kcp()->conv;  // the far end adopts the conversation, as a server would
    farEnd->StartReceiving();

    std::vector<std::uint8_t> toB(300000), toA(50000);
    // i * 13 alone repeats after 256 bytes. The shifted term adds one per 1024 bytes, so blocks of
    // that size that swap places are noticed: byte 0 is 0 and byte 1024 is 1.
    for (std::size_t i = 0; i < toB.size(); ++i) toB[i] = static_cast<std::uint8_t>(i * 13 + (i >> 10));
    for (std::size_t i = 0; i < toA.size(); ++i) toA[i] = static_cast<std::uint8_t>(i * 5 + 1);
    std::size_t sentB = 0, sentA = 0;
    const bool done = sockettest::WaitUntil(
        [&] {
            // Pieces of up to 5000 bytes, as fast as the windows take them.
            if (sentB < toB.size()) sentB += a->Send(toB.data() + sentB, static_cast<std::int32_t>(std::min<std::size_t>(5000, toB.size() - sentB)));
            // Send returns 0 while the window is full, which leaves the offset unchanged, and the
            // same piece is offered again on the next pass.
            if (sentA < toA.size()) sentA += b->Send(toA.data() + sentA, static_cast<std::int32_t>(std::min<std::size_t>(3000, toA.size() - sentA)));
            a->Update();
            b->Update();
            return bListener->Bytes() >= toB.size() && aListener->Bytes() >= toA.size();
        },
        30s);
    ASSERT_TRUE(done) << bListener->Bytes() << " of " << toB.size() << ", " << aListener->Bytes() << " of " << toA.size();
    {
        // Both lists are compared under their locks, and the block releases them before the
        // clients are closed.
        std::lock_guard la(aListener->mutex), lb(bListener->mutex);
        EXPECT_EQ(bListener->bytes, toB);
        EXPECT_EQ(aListener->bytes, toA);
        EXPECT_EQ(bListener->transports[0], farEnd);
    }
    a->Close();
    b->Close();
    EXPECT_FALSE(aSocket->socket());
}

}  // namespace

// The TCP client's send pool running dry: a piece beyond the pool waits for a send to complete and
// then goes out behind the others.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sockets/tcp/tcp_client_provider.h"
#include "tests/sockets/tcp_fixture.h"

using namespace Talvern::Net;
using namespace sockettest;
using Talvern::Net::Tcp::TcpClientProvider;
using namespace std::chrono_literals;

namespace {

// Writes on the descriptor until the kernel takes nothing more and nothing is in flight whose
// acknowledgement could make room again (the peer reads nothing, so its window stays shut). The bytes
// written.
std::size_t FillUntilFull(int fd) {
    const std::vector<char> chunk(4096, 'f');
    std::size_t total = 0;
    for (int round = 0; round < 10000; ++round) {
        ssize_t n;
        while ((n = ::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0) total += static_cast<std::size_t>(n);
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ADD_FAILURE() << "filling the connection: errno " << errno;
            return total;
        }
        int queued = -1, unsent = -2;
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || ::ioctl(fd, SIOCOUTQNSD, &unsent) != 0) {
            ADD_FAILURE() << "reading the send queue: errno " << errno;
            return total;
        }
        if (queued == unsent) return total;  // nothing unacknowledged left
        std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the connection never stopped taking bytes";
    return total;
}

}  // namespace

// With the default 8 send arguments the pool holds 10: against a connection that takes nothing more,
// a payload of 10 blocks and 1 byte puts all 10 out and its last piece waits. Once the peer reads, a
// completed send gives its argument back, the last piece goes out on it and every byte arrives in order.
TEST(TcpClient, APieceBeyondThePoolWaitsForACompletedSendAndFollowsInOrder) {
    auto listener = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream);
    listener->SetReceiveBufferSize(4096);  // inherited by the accepted end: its window shuts after a few KB
    listener->Bind(IPEndPoint(IPAddress::Loopback(), 0));
    listener->Listen(4);

    auto client = TcpClientProvider::Create();
    ASSERT_EQ(client->BufferNumber(), 8);
    std::mutex mutex;
    std::vector<int> sent;
    client->SentCallback() = [&](const std::shared_ptr<SegmentToken>& s) {
        std::lock_guard lock(mutex);
        sent.push_back(s->Data->size);
    };
    std::atomic<bool> drain{false};
    int waits = 0, outAtFirstWait = -1, freeAtFirstWait = -1;
    client->SetWaitSleeper([&](std::chrono::milliseconds) {
        if (waits++ > 0) return;
        auto s = client->CurrentSocket();
        outAtFirstWait = s ? s->PendingSends() : -2;
        freeAtFirstWait = client->SendBufferPoolNumber();
        drain = true;
        WaitUntil([&] { return client->SendBufferPoolNumber() > 0; });
    });
    ASSERT_TRUE(client->ConnectTo(PortOf(listener), "127.0.0.1"));
    auto peer = listener->Accept();
    peer->SetReceiveTimeout(20000);
    auto socket = client->CurrentSocket();
    socket->SetSendBufferSize(4096);
    const std::size_t filled = FillUntilFull(socket->Handle());

    constexpr int block = TcpClientProvider::DefaultChunkSize;
    auto payload = std::make_shared<SegmentOffset>(MakeByteArray(10 * block + 1));
    for (std::size_t i = 0; i < payload->buffer->size(); ++i) (*payload->buffer)[i] = static_cast<std::uint8_t>(i * 7 % 251);
    ByteArray got;
    std::thread reader([&] {
        WaitUntil([&] { return drain.load(); });
        try {
            got = ReadExactly(peer, static_cast<int>(filled) + payload->size);
        } catch (const std::exception& e) {  // the receive time-out: bytes missing
            ADD_FAILURE() << "reading: " << e.what();
            got = MakeByteArray(0);
        }
    });
    try {
        client->Send(payload, false);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "Send raised " << e.what();
    }
    drain = true;  // also when it never waited
    reader.join();

    EXPECT_GE(waits, 1);
    EXPECT_EQ(outAtFirstWait, 10);
    EXPECT_EQ(freeAtFirstWait, 0);
    ASSERT_EQ(got->size(), filled + payload->buffer->size());
    EXPECT_TRUE(std::equal(payload->buffer->begin(), payload->buffer->end(), got->begin() + static_cast<std::ptrdiff_t>(filled)));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return sent.size() >= 11;
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(sent.size(), 11u);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), block), 10);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), 1), 1);
    }
    EXPECT_TRUE(client->IsConnected());
    client->Dispose();
}

// 200 outside clients connect, echo, half-send, reset and disconnect at random against one server
// whose limit is below 200, for 30 s under ThreadSanitizer (5 s otherwise). Afterwards nothing is left
// open beyond the listener and every count balances.
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/sockets/tcp_fixture.h"

using namespace Talvern::Net;
using namespace sockettest;

#if defined(__SANITIZE_THREAD__)
constexpr int kSeconds = 30;
#else
constexpr int kSeconds = 5;
#endif

TEST(TcpServerSoak, TwoHundredClientsAtRandomLeaveNothingBehind) {
    // The I/O service's own descriptors (made with its first socket) are there for good.
    Socket::Create(AddressFamily::InterNetwork, SocketType::Stream)->Close();
    // Sockets of earlier tests in this process may still be finishing their close.
    int baseline = OpenDescriptors();
    for (int stable = 0; stable < 20; ++stable) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (OpenDescriptors() != baseline) {
            baseline = OpenDescriptors();
            stable = 0;
        }
    }
    auto server = TcpServerProvider::Create(180, 4096);
    auto events = std::make_shared<ServerEvents>();
    server->ReceivedOffsetCallback() = [weak = std::weak_ptr<TcpServerProvider>(server)](const std::shared_ptr<SegmentToken>& s) {
        if (auto sv = weak.lock()) sv->Send(s, true);
    };
    std::atomic<int> accepted{0}, ended{0};
    server->AcceptedCallback() = [&](const std::shared_ptr<SocketToken>&) { ++accepted; };
    server->DisconnectedCallback() = [&](const std::shared_ptr<SocketToken>&) { ++ended; };
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));

    PythonPeer peer("soak " + std::to_string(ServerPort(server)) + " 200 " + std::to_string(kSeconds));
    const std::string result = peer.ReadLine();
    ASSERT_EQ(peer.Wait(), 0) << result;
    ASSERT_EQ(result.rfind("done ", 0), 0u) << result;
    int connects = 0;
    long long bytes = 0;
    std::sscanf(result.c_str(), "done %d %lld", &connects, &bytes);
    EXPECT_GT(connects, 200);
    EXPECT_GT(bytes, 0);

    ASSERT_TRUE(WaitUntil([&] { return server->OpenConnections() == 0; })) << server->OpenConnections() << " still open";
    EXPECT_EQ(server->NumberOfConnections(), 0);
    EXPECT_GE(ended.load(), accepted.load());
    EXPECT_TRUE(WaitUntil([&] { return server->FreeReceiveArguments() == 182 && server->FreeSendArguments() == 182; }))
        << server->FreeReceiveArguments() << " " << server->FreeSendArguments();
    // Left open: each I/O loop's listener and the second descriptor its loop waits on.
    const int listening = 2 * IoService::Default().ThreadCount();
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == baseline + listening; })) << OpenDescriptors() << " vs " << baseline;
    server->Stop();
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == baseline; }));
    if (::testing::Test::HasFailure()) {
        const std::string cmd = "ls -l /proc/" + std::to_string(::getpid()) + "/fd; ss -tanpo | grep pid=" + std::to_string(::getpid()) + ",";
        [[maybe_unused]] int r = std::system(cmd.c_str());
    }
}

// The exact-read helpers and the gathered write, over a socket pair.
#include "netclient/network_stream.h"

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/log.h"

namespace {

using netclient::NetworkStream;
using netclient::NetworkStreamExtensions;

// The tests wrap one end of a connected socket pair, ours, in a NetworkStream and drive the other
// end, theirs, with plain system calls. The stream reads the closed flag it was given, so setting
// the flag later stands for a stop on this side. Logged lines are looked up only after
// Log::Dispatch has run.
class StreamTest : public ::testing::Test {
protected:
    StreamTest() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ours = fds[0];
        theirs = fds[1];
        engine::Log::SetMainThread();
    }
    ~StreamTest() override {
        ::close(ours);
        // A test that closes this end itself sets it to -1, so the descriptor, which may have been
        // reused, is not closed twice.
        if (theirs >= 0) ::close(theirs);
    }
    void Put(std::vector<uint8_t> bytes) { ASSERT_EQ(::write(theirs, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    int ours = -1, theirs = -1;
    std::atomic<bool> closed{false};
    engine::LogCapture log;
};

TEST_F(StreamTest, ReadExactlyContinuesShortReads) {
    NetworkStream stream(ours, closed);
    std::thread writer([&] {
        // Ten single-byte writes with pauses between them, so one read is likely to come back with
        // fewer bytes than asked for.
        for (uint8_t b = 1; b <= 10; ++b) {
            ASSERT_EQ(::write(theirs, &b, 1), 1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::vector<uint8_t> buffer(10);
    EXPECT_TRUE(NetworkStreamExtensions::ReadExactly(stream, buffer, 10));
    writer.join();
    std::vector<uint8_t> expected(10);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(buffer, expected);

    // A count of zero or less succeeds at once. The peer is still open and has nothing more to
    // send, so an actual read would hang here.
    EXPECT_TRUE(NetworkStreamExtensions::ReadExactly(stream, buffer, 0));
    EXPECT_TRUE(NetworkStreamExtensions::ReadExactly(stream, buffer, -3));
    // Offset 8 plus 3 is 11, past the ten bytes of the buffer; this throws instead of returning a
    // failure.
    EXPECT_THROW(NetworkStreamExtensions::ReadSafely(stream, buffer, 8, 3), std::out_of_range);
}

TEST_F(StreamTest, ReadFailuresAreLoggedAndReturnFalse) {
    NetworkStream stream(ours, closed);
    std::vector<uint8_t> buffer(8);

    // Three of the eight bytes, then the end of the stream: a partial read still counts as a
    // failure.
    Put({1, 2, 3});
    ::shutdown(theirs, SHUT_WR);
    EXPECT_FALSE(NetworkStreamExtensions::ReadExactly(stream, buffer, 8));
    engine::Log::Dispatch();
    EXPECT_TRUE(log.Contains("ReadExactly read返回0字节代表连接被关闭"));

    log.Clear();
    closed = true;  // the connection was stopped on this side
    // -1 means stopped on this side or failed, whereas a close by the peer reads as 0.
    EXPECT_EQ(NetworkStreamExtensions::ReadSafely(stream, buffer, 0, 8), -1);
    EXPECT_FALSE(NetworkStreamExtensions::ReadExactly(stream, buffer, 8));
    engine::Log::Dispatch();
    EXPECT_TRUE(log.Contains("ReadSafely InvalidOperationException "));
    EXPECT_TRUE(log.Contains("ReadExactly 连接异常"));
}

// A read that finds nothing looks again a while before it waits in the socket; what comes later, and
// a stop from another thread, must still end that wait.
TEST_F(StreamTest, AReadThatFindsNothingWaitsForTheBytesOrTheStop) {
    enum class Later { Bytes, Stop, PeerClose };
    struct Case {
        const char* name;
        Later later;
    };
    for (const Case& c : {Case{"bytes", Later::Bytes}, Case{"stop", Later::Stop}, Case{"peer close", Later::PeerClose}}) {
        SCOPED_TRACE(c.name);
        // Each case gets its own pair, since a shutdown leaves the sockets unfit for the next.
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::atomic<bool> stopped{false};
        NetworkStream stream(fds[0], stopped);
        // Well past the looks, so the reader is asleep in the socket by then.
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (c.later == Later::Bytes) {
                const uint8_t bytes[3] = {7, 8, 9};
                EXPECT_EQ(::write(fds[1], bytes, sizeof bytes), 3);
            } else if (c.later == Later::Stop) {
                // With the flag set first, the woken reader can tell this stop from a close by the
                // peer, which would give 0.
                stopped = true;  // as a stop does: the flag, then the shutdown
                ::shutdown(fds[0], SHUT_RDWR);
            } else {
                ::shutdown(fds[1], SHUT_WR);
            }
        });
        std::vector<uint8_t> buffer(8);
        // ReadSafely returns what one read yields, so 3 of the 8 bytes asked for is a success.
        const int32_t read = NetworkStreamExtensions::ReadSafely(stream, buffer, 0, 8);
        later.join();
        engine::Log::Dispatch();
        switch (c.later) {
        case Later::Bytes:
            EXPECT_EQ(read, 3);
            EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 3), (std::vector<uint8_t>{7, 8, 9}));
            EXPECT_FALSE(log.Contains("ReadSafely")) << "nothing there yet is no error";
            break;
        case Later::Stop:
            EXPECT_EQ(read, -1);
            EXPECT_TRUE(log.Contains("ReadSafely InvalidOperationException "));
            break;
        case Later::PeerClose:
            EXPECT_EQ(read, 0);
            EXPECT_FALSE(log.Contains("ReadSafely"));
            break;
        }
        // The stop case leaves a ReadSafely line that would fail the check in the peer close case.
        log.Clear();
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

TEST_F(StreamTest, GatheredWriteDeliversEverythingInOrderAndSurvivesAClosedPeer) {
    NetworkStream stream(ours, closed);
    // More than the socket buffers hold, so the write is taken in parts.
    std::vector<uint8_t> head(16, 0xAB), body(3 << 20);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 13);
    std::vector<uint8_t> got;
    // Has to run alongside the write: with nobody reading, Write would block once the socket
    // buffers were full.
    std::thread reader([&] {
        uint8_t chunk[65536];
        // Ends at exactly 16 + 3145728 bytes, as the writing side stays open and no end of stream
        // would come.
        while (got.size() < head.size() + body.size()) {
            ssize_t n = ::read(theirs, chunk, sizeof chunk);
            if (n <= 0) break;
            got.insert(got.end(), chunk, chunk + n);
        }
    });
    iovec pieces[2] = {{head.data(), head.size()}, {body.data(), body.size()}};
    stream.Write(pieces, 2);
    reader.join();
    std::vector<uint8_t> expected = head;
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(got, expected);

    ::close(theirs);
    theirs = -1;
    iovec again[1] = {{head.data(), head.size()}};
    // Writing to a closed peer raises SIGPIPE by default, which would end the whole test process;
    // the stream must turn it into an exception.
    EXPECT_THROW(stream.Write(again, 1), netclient::IOException) << "an error, not SIGPIPE";
}

}  // namespace

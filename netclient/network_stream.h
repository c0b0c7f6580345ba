#pragma once
// The blocking byte stream over one connection's socket, and the exact-read helpers the receive thread
// uses. Each stream is used by one reading and one writing thread of its own connection.

#include <atomic>
#include <cstdint>
#include <span>
#include <stdexcept>

#include <sys/uio.h>

namespace netclient {

// A socket error (reset, time-out, ...).
struct IOException : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The stream was closed on this side and can no longer be used.
struct InvalidOperationException : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class NetworkStream {
public:
    // closed is raised by whoever stops the connection, before it shuts the socket down.
    NetworkStream(int fd, const std::atomic<bool>& closed) : fd_(fd), closed_(closed) {}

    // One read of at most size bytes; 0 at the end of the stream. When nothing is there yet it looks
    // again a bounded number of times before it waits in the socket.
    size_t Read(uint8_t* buffer, size_t size);
    // Writes every piece, in one gathered write as long as the socket takes it all. Never raises SIGPIPE.
    void Write(iovec* pieces, int count);

private:
    int fd_;
    const std::atomic<bool>& closed_;
};

struct NetworkStreamExtensions {
    // Reads exactly amount bytes into buffer from offset 0; false (after logging why) when the
    // connection failed or was closed first. An amount of 0 or less succeeds at once.
    static bool ReadExactly(NetworkStream& stream, std::span<uint8_t> buffer, int32_t amount);
    // One read of at most size bytes into buffer at offset, for readers that keep a buffer of their own;
    // false (logged as ReadExactly logs it) when the connection failed or was closed. read is the count.
    static bool ReadSome(NetworkStream& stream, std::span<uint8_t> buffer, int32_t offset, int32_t size, int32_t& read);
    // One read into buffer at offset; -1 after logging a read error.
    static int32_t ReadSafely(NetworkStream& stream, std::span<uint8_t> buffer, int32_t offset, int32_t size);
};

}  // namespace netclient

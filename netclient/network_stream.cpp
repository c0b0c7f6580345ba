#include "netclient/network_stream.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <sys/socket.h>

#include "engine/log.h"

namespace netclient {

namespace {
const char kClosed[] = "the connection was closed on this side";

// How often a read that finds nothing looks again (letting other threads run between looks) before it
// sleeps in the socket: the rest of a burst is usually on its way, and a reader that sleeps between
// its pieces makes each one wait for a wake-up while the main thread finds nothing to take.
constexpr int kLooksBeforeWait = 256;
}  // namespace

size_t NetworkStream::Read(uint8_t* buffer, size_t size) {
    int looks = 0;
    for (;;) {
        if (closed_.load()) throw InvalidOperationException(kClosed);
        const bool look = looks < kLooksBeforeWait;
        ssize_t n = ::recv(fd_, buffer, size, look ? MSG_DONTWAIT : 0);
        if (n < 0 && look && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            ++looks;
            std::this_thread::yield();
            continue;
        }
        if (n >= 0) {
            // A shut-down socket reads as its end; tell that apart from the peer closing.
            if (n == 0 && closed_.load()) throw InvalidOperationException(kClosed);
            return static_cast<size_t>(n);
        }
        if (errno == EINTR) continue;
        if (closed_.load() || errno == EBADF || errno == ENOTSOCK || errno == ENOTCONN)
            throw InvalidOperationException(std::strerror(errno));
        throw IOException(std::strerror(errno));
    }
}

void NetworkStream::Write(iovec* pieces, int count) {
    while (count > 0) {
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (closed_.load()) throw InvalidOperationException(kClosed);
            throw IOException(std::string("write failed: ") + std::strerror(errno));
        }
        // Continue after what the socket took.
        auto left = static_cast<size_t>(n);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
}

bool NetworkStreamExtensions::ReadExactly(NetworkStream& stream, std::span<uint8_t> buffer, int32_t amount) {
    int32_t n = 0;
    while (n < amount) {
        int32_t r = 0;
        if (!ReadSome(stream, buffer, n, amount - n, r)) return false;
        n += r;
    }
    return true;
}

bool NetworkStreamExtensions::ReadSome(NetworkStream& stream, std::span<uint8_t> buffer, int32_t offset, int32_t size,
                                       int32_t& read) {
    read = ReadSafely(stream, buffer, offset, size);
    if (read == -1) {
        engine::LogError("ReadExactly 连接异常");
        return false;
    }
    if (read == 0) {
        engine::LogError("ReadExactly read返回0字节代表连接被关闭");
        return false;
    }
    return true;
}

int32_t NetworkStreamExtensions::ReadSafely(NetworkStream& stream, std::span<uint8_t> buffer, int32_t offset, int32_t size) {
    if (offset < 0 || size < 0 || static_cast<size_t>(offset) + static_cast<size_t>(size) > buffer.size())
        throw std::out_of_range("ReadSafely: offset and size lie outside the buffer");
    try {
        return static_cast<int32_t>(stream.Read(buffer.data() + offset, static_cast<size_t>(size)));
    } catch (const IOException& e) {
        engine::LogError("ReadSafely IOException {}", e.what());
    } catch (const InvalidOperationException& e) {
        engine::LogError("ReadSafely InvalidOperationException {}", e.what());
    }
    return -1;
}

}  // namespace netclient

// The game-server frame reader, fed over a socket pair through a connection's own receive loop. The
// input's first byte seeds the sizes of the pieces the other end writes, the rest is the byte stream.
// Every whole frame before the first bad one must arrive as sent (the body deciphered once a key came),
// and the connection must end once, for the reason the stream gives.

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "engine/log.h"
#include "fuzz/check.h"
#include "netclient/frame.h"
#include "netclient/link.h"

namespace {

namespace frame = netclient::frame;

struct Frame {
    int32_t id, minOrder, order;
    std::vector<uint8_t> body;
};

enum class End { Length, Exception, Truncated };

// What the receive loop must make of the stream, worked out from the format alone.
End Expect(const uint8_t* p, size_t n, std::vector<Frame>& frames) {
    std::optional<netclient::RC4> cipher;
    while (n >= 4) {
        const uint32_t word = frame::GetU32(p);
        const uint32_t length = frame::LengthOf(word);
        if (length < frame::kMinLength || length > frame::kMaxLength) return End::Length;
        if (n - 4 < length) return End::Truncated;
        Frame f{frame::GetI32(p + 4), frame::GetI32(p + 8), frame::GetI32(p + 12), {p + 16, p + 4 + length}};
        if (f.id == frame::kKeyMessageId) {
            if (f.body.empty()) return End::Exception;  // no cipher without a key
            cipher.emplace(f.body);
        }
        if (word != length && cipher) cipher->Crypt(f.body);
        frames.push_back(std::move(f));
        p += 4 + length;
        n -= 4 + length;
    }
    return End::Truncated;
}

class Host final : public netclient::LinkHost {
public:
    bool LinkConnected(netclient::Link&) override { return true; }
    void DisconnectLink(netclient::Link&, const std::string& message) override {
        std::lock_guard lock(mutex_);
        messages.push_back(message);
    }
    void ReportDisconnected(netclient::Link& link) override {
        if (link.MarkReported()) {
            std::lock_guard lock(mutex_);
            ++reports;
        }
    }
    void InstallCipher(netclient::Link&, std::shared_ptr<netclient::RC4> cipher) override {
        std::lock_guard lock(mutex_);
        cipher_ = std::move(cipher);
    }
    std::shared_ptr<netclient::RC4> Cipher() const override {
        std::lock_guard lock(mutex_);
        return cipher_;
    }
    std::vector<std::string> messages;
    int reports = 0;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<netclient::RC4> cipher_;
};

// Writes the stream in pieces of 1 byte to a few kilobytes, the sizes drawn from seed.
void WriteInPieces(int fd, const uint8_t* p, size_t n, uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1;
    while (n > 0) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        size_t piece = (state & 3) == 0 ? 1 + (state >> 8) % 4096 : 1 + (state >> 8) % 16;
        if (piece > n) piece = n;
        ssize_t sent = ::send(fd, p, piece, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return;  // the reader has ended the connection
        }
        p += sent;
        n -= static_cast<size_t>(sent);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::Log::SetMainThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;
    std::vector<Frame> expected;
    const End end = Expect(stream, length, expected);

    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    Host host;
    std::vector<netclient::DataPackage> received;
    {
        netclient::Link link(host, 1);
        link.StartConnected(fds[0]);
        WriteInPieces(fds[1], stream, length, data[0]);
        ::shutdown(fds[1], SHUT_WR);
        link.Join();
        netclient::DataPackage m;
        while (link.TakeReceived(m)) received.push_back(std::move(m));
    }
    ::close(fds[1]);
    engine::Log::Dispatch();

    FUZZ_CHECK(received.size() == expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        FUZZ_CHECK(received[i].Id() == expected[i].id);
        FUZZ_CHECK(received[i].MinOrder() == expected[i].minOrder);
        FUZZ_CHECK(received[i].Order() == expected[i].order);
        FUZZ_CHECK(received[i].Content() == expected[i].body);
        FUZZ_CHECK(!received[i].IsEncryption());
    }
    FUZZ_CHECK(host.reports == 1);
    FUZZ_CHECK(host.messages.size() == 1);
    const std::string& why = host.messages.front();
    switch (end) {
        case End::Length: FUZZ_CHECK(why.starts_with("长度超长或太短:")); break;
        case End::Exception: FUZZ_CHECK(why.starts_with("Receive Exception:")); break;
        case End::Truncated: FUZZ_CHECK(why.starts_with("读出长度时异常") || why == "读出包体时异常"); break;
    }
    return 0;
}

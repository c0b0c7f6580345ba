#include "sockets/socket_token.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace Talvern::Net {
namespace {

// Guards a token's socket reference and disposed flag; striped so that tokens stay copyable. A stripe
// per cache line: tokens served by different I/O threads must not contend for one line.
struct alignas(64) Stripe {
    std::mutex mutex;
};

std::mutex& TokenMutex(const void* token) {
    static std::array<Stripe, 64> stripes;
    // Tokens are heap objects at least 16 bytes apart: the low bits say nothing.
    return stripes[(reinterpret_cast<std::uintptr_t>(token) >> 4) % stripes.size()].mutex;
}

}  // namespace

SegmentOffset::SegmentOffset(ByteArray array)
    : buffer(std::move(array)), size(buffer ? static_cast<std::int32_t>(buffer->size()) : 0) {}

SegmentOffset::SegmentOffset(ByteArray array, std::int32_t offset_, std::int32_t size_)
    : buffer(std::move(array)), offset(offset_), size(size_) {}

void SegmentOffset::Validate() const {
    const std::int64_t length = buffer ? static_cast<std::int64_t>(buffer->size()) : 0;
    if (offset < 0 || size < 0 || static_cast<std::int64_t>(offset) + size > length)
        throw std::out_of_range("segment (" + std::to_string(offset) + ", " + std::to_string(size) +
                                ") outside an array of " + std::to_string(length) + " bytes");
}

std::shared_ptr<Socket> SocketToken::CurrentSocket() const {
    std::lock_guard lock(TokenMutex(this));
    return TokenSocket;
}

bool SocketToken::IsDisposed() const { return _isDisposed.load(std::memory_order_acquire); }

void SocketToken::Close() {
    auto socket = CurrentSocket();
    if (!socket) return;
    // Shutdown errors are never reported; sends already started still go out first.
    socket->CloseAfterSends(true);
}

void SocketToken::Dispose() { Dispose(true); }

void SocketToken::Dispose(bool isDisposing) {
    if (!isDisposing) return;
    std::shared_ptr<Socket> dropped;
    std::weak_ptr<SocketArgument> args;
    {
        std::lock_guard lock(TokenMutex(this));
        if (_isDisposed) return;
        _isDisposed = true;
        dropped = std::move(TokenSocket);
        TokenSocket.reset();
        args = TokenAgrs;
    }
    if (auto a = args.lock()) a->Dispose();
}

std::int32_t SocketToken::CompareTo(const SocketToken& sToken) const {
    return TokenId < sToken.TokenId ? -1 : TokenId > sToken.TokenId ? 1 : 0;
}

std::int32_t SocketToken::CompareTo(const std::shared_ptr<SocketToken>& sToken) const {
    if (!sToken) return 1;  // any token sorts after none
    return CompareTo(*sToken);
}

std::shared_ptr<Socket> SocketToken::RequireSocket() const {
    auto socket = CurrentSocket();
    if (!socket) throw SocketException(SocketError::NotSocket, "socket token has no socket");
    return socket;
}

bool SocketToken::SendAsync(const std::shared_ptr<SocketArgument>& args) { return RequireSocket()->SendAsync(args); }

bool SocketToken::DisconnectAsync(const std::shared_ptr<SocketArgument>& args) {
    auto socket = CurrentSocket();
    if (!socket || !socket->Connected()) return false;
    return socket->DisconnectAsync(args);
}

std::int32_t SocketToken::Send(const SegmentOffset& dataSegment) {
    dataSegment.Validate();
    return RequireSocket()->Send(dataSegment.buffer, dataSegment.offset, dataSegment.size);
}

}  // namespace Talvern::Net

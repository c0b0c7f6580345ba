#include "sockets/socket_token.h"

#include <stdexcept>

namespace Talvern::Net {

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

void SocketToken::Close() {
    auto socket = TokenSocket;
    if (!socket) return;
    // Shutdown errors are never reported; sends already started still go out first.
    socket->CloseAfterSends(true);
}

void SocketToken::Dispose() { Dispose(true); }

void SocketToken::Dispose(bool isDisposing) {
    if (_isDisposed || !isDisposing) return;
    if (auto args = TokenAgrs.lock()) args->Dispose();
    TokenSocket.reset();
    _isDisposed = true;
}

std::int32_t SocketToken::CompareTo(const SocketToken& sToken) const {
    return TokenId < sToken.TokenId ? -1 : TokenId > sToken.TokenId ? 1 : 0;
}

std::int32_t SocketToken::CompareTo(const std::shared_ptr<SocketToken>& sToken) const {
    if (!sToken) return 1;  // any token sorts after none
    return CompareTo(*sToken);
}

Socket& SocketToken::RequireSocket() const {
    if (!TokenSocket) throw SocketException(SocketError::NotSocket, "socket token has no socket");
    return *TokenSocket;
}

bool SocketToken::SendAsync(const std::shared_ptr<SocketArgument>& args) { return RequireSocket().SendAsync(args); }

bool SocketToken::DisconnectAsync(const std::shared_ptr<SocketArgument>& args) {
    auto socket = TokenSocket;
    if (!socket || !socket->Connected()) return false;
    return socket->DisconnectAsync(args);
}

std::int32_t SocketToken::Send(const SegmentOffset& dataSegment) {
    dataSegment.Validate();
    return RequireSocket().Send(dataSegment.buffer, dataSegment.offset, dataSegment.size);
}

}  // namespace Talvern::Net

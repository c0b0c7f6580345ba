#include "sockets/io/socket_argument.h"

#include <stdexcept>
#include <string>

namespace Talvern::Net {

void SocketArgument::SetBuffer(ByteArray buffer, std::int32_t offset, std::int32_t count) {
    const std::int64_t length = buffer ? static_cast<std::int64_t>(buffer->size()) : 0;
    if (offset < 0 || count < 0 || static_cast<std::int64_t>(offset) + count > length)
        throw std::out_of_range("buffer window (" + std::to_string(offset) + ", " + std::to_string(count) +
                                ") outside an array of " + std::to_string(length) + " bytes");
    buffer_ = std::move(buffer);
    offset_ = offset;
    count_ = count;
}

void SocketArgument::SetBuffer(std::int32_t offset, std::int32_t count) { SetBuffer(buffer_, offset, count); }

void SocketArgument::Begin(SocketOperation operation) {
    // Every operation starts here: no lock unless the argument is disposed. A Dispose that comes
    // between the two checks lands after this start, as it would after the locked one.
    if (!disposed_.load(std::memory_order_seq_cst)) {
        bool expected = false;
        if (!inUse_.compare_exchange_strong(expected, true, std::memory_order_seq_cst))
            throw std::logic_error("socket argument is already in use by another operation");
        if (!disposed_.load(std::memory_order_seq_cst)) {
            lastOperation_ = operation;
            socketError_ = Talvern::Net::SocketError::Success;
            bytesTransferred_ = 0;
            return;
        }
        inUse_.store(false, std::memory_order_seq_cst);  // disposed meanwhile: refused below
    }
    std::lock_guard lock(claim_);
    if (disposed_.load(std::memory_order_acquire)) {
        // The owner is the one starting operations on it, so nobody else reads what goes here.
        if (!inUse_.load(std::memory_order_acquire)) DropReferences();
        throw SocketDisposedException("socket argument is disposed");
    }
    bool expected = false;
    if (!inUse_.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        throw std::logic_error("socket argument is already in use by another operation");
    lastOperation_ = operation;
    socketError_ = Talvern::Net::SocketError::Success;
    bytesTransferred_ = 0;
}

void SocketArgument::Finish(Talvern::Net::SocketError error, std::int32_t bytes) {
    socketError_ = error;
    bytesTransferred_ = bytes;
}

void SocketArgument::Release() { inUse_.store(false, std::memory_order_release); }

void SocketArgument::Dispose() {
    std::lock_guard lock(claim_);
    disposed_.store(true, std::memory_order_release);
}

void SocketArgument::DropReferences() {
    buffer_.reset();
    offset_ = 0;
    count_ = 0;
    UserToken.reset();
    AcceptSocket.reset();
}

}  // namespace Talvern::Net

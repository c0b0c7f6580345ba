#pragma once
// The socket argument: the reusable record of one asynchronous socket operation. The caller sets the
// buffer window, user token, remote end point (connect, send-to) and completion handler, then starts
// an operation on a socket. A start call returns false when the operation completed at once (the
// result is already here and the caller processes it on its own thread) and true when it is pending
// (`Completed` then runs later on an I/O thread). One operation at a time per argument.

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "sockets/byte_array.h"
#include "sockets/disposable.h"
#include "sockets/io/ip_end_point.h"
#include "sockets/io/socket_error.h"

namespace Talvern::Net {

class Socket;

enum class SocketOperation { None, Accept, Connect, Disconnect, Receive, ReceiveFrom, Send, SendTo };

class SocketArgument : public IDisposable, public std::enable_shared_from_this<SocketArgument> {
public:
    SocketArgument() = default;
    SocketArgument(const SocketArgument&) = delete;
    SocketArgument& operator=(const SocketArgument&) = delete;

    // The buffer window. The range must lie inside the array (an argument error otherwise); an empty
    // array with (0, 0) clears it.
    void SetBuffer(ByteArray buffer, std::int32_t offset, std::int32_t count);
    void SetBuffer(std::int32_t offset, std::int32_t count);  // same array, new window
    const ByteArray& Buffer() const { return buffer_; }
    std::int32_t Offset() const { return offset_; }
    std::int32_t Count() const { return count_; }

    // Any object the owner attaches; UserTokenAs<T>() reads back a std::shared_ptr<T> (null otherwise).
    std::any UserToken;
    template <typename T>
    std::shared_ptr<T> UserTokenAs() const {
        if (const auto* p = std::any_cast<std::shared_ptr<T>>(&UserToken)) return *p;
        return nullptr;
    }

    std::shared_ptr<Socket> AcceptSocket;        // accept: the accepted socket
    std::optional<IPEndPoint> RemoteEndPoint;    // connect, send-to: the target; receive-from: the sender
    bool DisconnectReuseSocket = false;          // recorded only: a disconnected socket is never reused
    std::function<void(SocketArgument& args)> Completed;

    // Results of the last operation.
    SocketOperation LastOperation() const { return lastOperation_; }
    Talvern::Net::SocketError SocketError() const { return socketError_; }
    std::int32_t BytesTransferred() const { return bytesTransferred_; }

    bool InUse() const { return inUse_.load(std::memory_order_acquire); }
    bool IsDisposed() const { return disposed_.load(std::memory_order_acquire); }

    // Refuses further operations. The buffer, user token and accept socket are dropped by the next
    // start call, which is refused: a completion still being processed on another thread reads them in
    // place, so Dispose is safe from any thread at any time. The handler is kept, since a completion
    // may dispose its own argument.
    void Dispose() override;

private:
    friend class Socket;
    // Socket side: claim for one operation (throws when busy or disposed), fill the results, release.
    void Begin(SocketOperation operation);
    void Finish(Talvern::Net::SocketError error, std::int32_t bytes);
    void Release();
    void DropReferences();

    ByteArray buffer_;
    std::int32_t offset_ = 0;
    std::int32_t count_ = 0;
    SocketOperation lastOperation_ = SocketOperation::None;
    Talvern::Net::SocketError socketError_ = Talvern::Net::SocketError::Success;
    std::int32_t bytesTransferred_ = 0;
    std::atomic<bool> inUse_{false};
    std::atomic<bool> disposed_{false};
    std::mutex claim_;  // a start refused for Dispose (which drops the references) against Dispose
};

}  // namespace Talvern::Net

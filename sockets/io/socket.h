#pragma once
// Stream and datagram sockets over the I/O service.
//
// Asynchronous operations take a socket argument (socket_argument.h). A start call first tries the
// operation at once; when that finishes it (success or error) the call returns false and the caller
// processes the result on its own thread. Otherwise the operation is queued and completes later on an
// I/O thread. (A stream receive started on an I/O thread right after one that left nothing to read is
// queued without a try: it would only find the socket empty.) Operations of one direction (receives and accepts; sends and connects) run strictly in
// the order they were started, and a send completes only once all its bytes are written. Each I/O
// thread pass completes at most one operation and hands the rest on, so a completion handler may block
// (even waiting for a later operation of the same socket) without stalling the socket. Connects always
// complete on an I/O thread. Closing makes every pending operation fail with OperationAborted on an I/O
// thread, never inside the close call. An operation still queued when the I/O service stops for good
// is dropped without completing, and lets go of its argument. Blocking calls honour the receive and
// send time-outs. No call ever raises SIGPIPE.
//
// Every member may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/socket.h>

#include <asio/steady_timer.hpp>

#include "sockets/byte_array.h"
#include "sockets/io/io_service.h"
#include "sockets/io/ip_end_point.h"
#include "sockets/io/reactor_descriptor.h"
#include "sockets/io/socket_argument.h"
#include "sockets/io/socket_error.h"

namespace Talvern::Net {

enum class SocketType { Stream, Dgram };
enum class SocketShutdown { Receive, Send, Both };

struct LingerOption {
    bool Enabled = false;
    int LingerTime = 0;  // seconds
};

class Socket : public std::enable_shared_from_this<Socket> {
    struct Private {};

public:
    // A new TCP (Stream) or UDP (Dgram) socket of the family; socket errors are raised.
    static std::shared_ptr<Socket> Create(AddressFamily family, SocketType type, IoService& io = IoService::Default());
    Socket(Private, int fd, AddressFamily family, SocketType type, IoService& io);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    AddressFamily Family() const { return family_; }
    SocketType Type() const { return type_; }
    IoService& Service() const { return io_; }

    // True after a successful connect or accept; false after close or disconnect, and after an
    // operation failed with an error other than would-block, in-progress, time-out or interruption.
    // A 0-byte receive and a shutdown leave it unchanged.
    bool Connected() const { return connected_.load(std::memory_order_acquire); }
    bool IsDisposed() const { return disposed_.load(std::memory_order_acquire); }
    bool IsListening() const { return listening_.load(std::memory_order_acquire); }
    int Handle() const;  // the descriptor, -1 once closed

    std::optional<IPEndPoint> LocalEndPoint() const;
    std::optional<IPEndPoint> RemoteEndPoint() const;

    // Options. Time-outs are in ms; 0 or less waits for ever. They apply to the blocking calls only.
    void SetLinger(LingerOption option);
    LingerOption Linger() const;
    void SetNoDelay(bool on);
    bool NoDelay() const;
    void SetReuseAddress(bool on);
    bool ReuseAddress() const;
    void SetKeepAlive(bool on);
    bool KeepAlive() const;
    void SetBroadcast(bool on);
    bool Broadcast() const;
    void SetReceiveBufferSize(int bytes);
    int ReceiveBufferSize() const;
    void SetSendBufferSize(int bytes);
    int SendBufferSize() const;
    void SetReceiveTimeout(int ms) { receiveTimeout_.store(ms); }
    int ReceiveTimeout() const { return receiveTimeout_.load(); }
    void SetSendTimeout(int ms) { sendTimeout_.store(ms); }
    int SendTimeout() const { return sendTimeout_.load(); }

    void Bind(const IPEndPoint& local);
    void Listen(int backlog);

    // Asynchronous operations: true when pending, false when completed at once. They raise
    // SocketDisposedException on a closed socket or disposed argument, std::logic_error on an argument
    // that is still in use, std::invalid_argument when a needed end point is missing.
    bool AcceptAsync(const std::shared_ptr<SocketArgument>& args);      // result: args.AcceptSocket
    // One accept tried at once, never queued: true when it finished (the result in args, as an
    // accept's completion leaves it; Completed is not called), false when no connection waits (or
    // accepts are queued already): args is free again and nothing was accepted.
    bool AcceptNow(const std::shared_ptr<SocketArgument>& args);
    bool ConnectAsync(const std::shared_ptr<SocketArgument>& args);     // to args.RemoteEndPoint; always pending
    bool ReceiveAsync(const std::shared_ptr<SocketArgument>& args);     // into the window
    // Sender in args.RemoteEndPoint. A datagram longer than the window completes with MessageSize and
    // the window's count: the bytes beyond it are lost, never written past the window.
    bool ReceiveFromAsync(const std::shared_ptr<SocketArgument>& args);
    bool SendAsync(const std::shared_ptr<SocketArgument>& args);        // the whole window
    // The same, for a window in an array the caller reuses once this returns: it is tried at once from
    // that array, and only when some of it has to wait is `keep` called (under the socket's lock: it
    // must not block or call into this socket) to move the window into an array the socket may hold, a
    // window of the same size. Saves the copy of every send the kernel takes at once.
    using KeepWindow = void (*)(void* context, SocketArgument& args);
    bool SendAsync(const std::shared_ptr<SocketArgument>& args, KeepWindow keep, void* context);
    bool SendToAsync(const std::shared_ptr<SocketArgument>& args);      // one datagram to args.RemoteEndPoint
    // Shuts the connection down both ways and marks the socket not connected; completes at once. The
    // socket cannot be reused (DisconnectReuseSocket is only recorded).
    bool DisconnectAsync(const std::shared_ptr<SocketArgument>& args);

    // Blocking calls: raise SocketException (TimedOut when the time-out passes) or
    // SocketDisposedException. They queue behind pending operations of the same direction.
    std::shared_ptr<Socket> Accept();
    void Connect(const IPEndPoint& remote, int timeoutMs = 0);
    std::int32_t Send(const ByteArray& buffer, std::int32_t offset, std::int32_t size);
    std::int32_t Receive(const ByteArray& buffer, std::int32_t offset, std::int32_t size);
    std::int32_t SendTo(const ByteArray& buffer, std::int32_t offset, std::int32_t size, const IPEndPoint& remote);
    // A datagram longer than size is raised as MessageSize (the sender is still set).
    std::int32_t ReceiveFrom(const ByteArray& buffer, std::int32_t offset, std::int32_t size, IPEndPoint& remote);
    // The whole file, in order, as blocking sends; returns the bytes sent.
    std::int64_t SendFile(const std::string& path);

    void Shutdown(SocketShutdown how);
    // Closes the descriptor; pending operations fail on an I/O thread. Later calls do nothing.
    void Close();
    // Closes once the sends already started have gone out, shutting the sending side down first when
    // asked (shutdown errors are ignored): after the queued sends, a socket with linger 0 (or with input
    // left unread, which makes any close reset) also waits for the kernel's send queue to empty, so that
    // the reset drops only what the peer would not take; any other closes at once and the kernel
    // delivers the rest, then its FIN. The whole wait lasts at most the send time-out: then the socket
    // closes at once and the sends still queued fail. From this call on the socket reports itself not
    // connected and refuses new sends. A stream socket that is not connected (still connecting, or its
    // connection failed) closes at once. A closed socket is left as it is.
    void CloseAfterSends(bool shutdownSend);
    // Sends started and not yet finished (asynchronous and blocking). Takes no lock.
    std::int32_t PendingSends() const { return queue_[WriteSide].SizeMirror(); }
    // Runs work on the I/O thread that serves this socket, as IoService::Post does on any.
    void Post(std::function<void()> work);

    // The accept system call every listener makes (accept4's signature); tests put one here that
    // fails on demand. nullptr restores accept4.
    using AcceptCall = int (*)(int fd, sockaddr* address, socklen_t* length, int flags);
    static void SetAcceptCall(AcceptCall call);

private:
    friend class IoService;
    enum Direction { ReadSide = 0, WriteSide = 1 };

    static std::shared_ptr<Socket> Make(int fd, AddressFamily family, SocketType type, IoService& io);
    // The service has stopped for good: its queued operations are dropped, never delivered. A queued
    // operation holds its argument, which may hold this socket, so only this lets such a socket go.
    void DropPending();
    struct Op {
        std::shared_ptr<SocketArgument> args;
        ByteArray buffer;  // kept alive and fixed for the operation's life
        std::int32_t offset = 0;
        std::int32_t count = 0;
        std::int32_t done = 0;
        bool blocking = false;  // a blocking call's: its time-out may take it out of the queue
    };
    // A first-in first-out queue of operations that allocates nothing while it has never held one
    // (a deque takes half a kilobyte at once, per direction and socket: 10,000 idle connections pay
    // for it), and keeps its room once it has.
    class OpQueue {
    public:
        using iterator = std::vector<Op>::iterator;
        OpQueue() = default;
        OpQueue(const OpQueue&) = delete;
        OpQueue& operator=(const OpQueue&) = delete;
        bool empty() const { return head_ == items_.size(); }
        std::size_t size() const { return items_.size() - head_; }
        // size(), readable without the lock the queue is kept under.
        std::int32_t SizeMirror() const { return mirror_.load(std::memory_order_acquire); }
        Op& front() { return items_[head_]; }
        void push_back(Op&& op) {
            items_.push_back(std::move(op));
            Sync();
        }
        void pop_front() {
            if (head_ + 1 == items_.size()) {
                // The last one: cleared once, not emptied first and then destroyed.
                items_.clear();
                head_ = 0;
            } else {
                items_[head_++] = Op{};
                if (head_ >= 32 && head_ * 2 >= items_.size()) {
                    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
                    head_ = 0;
                }
            }
            Sync();
        }
        void swap(OpQueue& other) noexcept {
            items_.swap(other.items_);
            std::swap(head_, other.head_);
            Sync();
            other.Sync();
        }
        iterator begin() { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
        iterator end() { return items_.end(); }
        void erase(iterator it) {
            items_.erase(it);
            Sync();
        }

    private:
        void Sync() { mirror_.store(static_cast<std::int32_t>(size()), std::memory_order_release); }

        std::vector<Op> items_;
        std::size_t head_ = 0;
        std::atomic<std::int32_t> mirror_{0};
    };

    // Made on first use: most sockets close without waiting, and making a timer costs a service look-up
    // under the loop's lock.
    class LazyTimer {
    public:
        explicit LazyTimer(asio::io_context& context) : context_(context) {}
        void cancel() {
            if (timer_) timer_->cancel();
        }
        asio::steady_timer& get() {
            if (!timer_) timer_.emplace(context_);
            return *timer_;
        }

    private:
        asio::io_context& context_;
        std::optional<asio::steady_timer> timer_;
    };

    bool Start(Direction side, const std::shared_ptr<SocketArgument>& args, SocketOperation operation,
               bool blocking = false, KeepWindow keep = nullptr, void* keepContext = nullptr);
    bool TryOp(Op& op);  // under mutex_: true when the operation finished
    bool TryAccept(Op& op);
    bool TryConnectResult(Op& op);
    class Pass;
    void Arm(Direction side);                       // under mutex_: a pass once the side is ready
    void Schedule(Direction side, bool whenReady);  // under mutex_: a pass, now or once ready
    void Abandon(Direction side);                   // the side's pass will never run
    void OnReady(Direction side, bool aborted);
    bool CanReadDirect();                           // under mutex_
    void ReadDirect();                              // under mutex_: the front receive, read by the reactor
    void OnRead(const asio::error_code& ec, std::size_t n);
    void Deliver(Op& op);
    void PostDelivery(Op op);
    bool CancelQueued(Direction side, const std::shared_ptr<SocketArgument>& args);
    std::int32_t RunBlocking(Direction side, SocketOperation operation, const std::shared_ptr<SocketArgument>& args,
                             int timeoutMs, const char* what);
    void Fail(Op& op, int err);
    void CheckOpen() const;  // under mutex_
    void CloseLocked();      // under mutex_
    void Register();         // under mutex_: into the reactor, once
    void FinishDeferredClose();  // under mutex_, with no send queued
    void SetIntOption(int level, int name, int value, const char* what);
    int GetIntOption(int level, int name, const char* what) const;

    IoService& io_;
    asio::io_context& context_;  // the loop this socket's waits and passes run on
    const AddressFamily family_;
    const SocketType type_;
    mutable std::mutex mutex_;
    const int fd_;
    ReactorDescriptor descriptor_;  // owns fd_
    OpQueue queue_[2];
    bool armed_[2] = {false, false};
    std::optional<IPEndPoint> acceptedFrom_;  // the peer, as accept gave it
    bool drained_ = false;  // the last stream receive took less than its window: nothing was left
    bool closeAfterSends_ = false;
    bool shutdownBeforeClose_ = false;
    bool shutdownDone_ = false;
    bool resetsOnClose_ = false;  // linger on at 0 s: a close drops what the kernel still holds
    bool closeTimerArmed_ = false;
    std::chrono::steady_clock::time_point closeDeadline_{};
    LazyTimer closeTimer_;
    LazyTimer closeDeadlineTimer_;  // ends a close that waits behind sends that never finish
    std::atomic<bool> connected_{false};
    std::atomic<bool> disposed_{false};
    std::atomic<bool> listening_{false};
    std::atomic<int> receiveTimeout_{0};
    std::atomic<int> sendTimeout_{0};
};

}  // namespace Talvern::Net

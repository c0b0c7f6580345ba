// The platform socket, past 600 lines on purpose: its options, its asynchronous operations (a queue per
// direction, retried when the descriptor is ready) and its blocking calls (which run as asynchronous
// operations and wait) share the descriptor's state and the range and error helpers below.
#include "sockets/io/socket.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

namespace Talvern::Net {
namespace {

int NativeFamily(AddressFamily family) {
    switch (family) {
        case AddressFamily::InterNetwork: return AF_INET;
        case AddressFamily::InterNetworkV6: return AF_INET6;
        default: throw std::invalid_argument("socket needs an IPv4 or IPv6 address family");
    }
}

// Errors of accept that belong to the connection that just died in the backlog, not to the listener:
// the next connection may be waiting already.
bool IsAcceptRetryError(int err) {
    switch (err) {
        case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN:
        case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case EINTR:
            return true;
        default:
            return false;
    }
}

std::atomic<Socket::AcceptCall> acceptCall{&::accept4};

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

void CheckRange(const ByteArray& buffer, std::int32_t offset, std::int32_t size) {
    const std::int64_t length = buffer ? static_cast<std::int64_t>(buffer->size()) : 0;
    if (offset < 0 || size < 0 || static_cast<std::int64_t>(offset) + size > length)
        throw std::out_of_range("range (" + std::to_string(offset) + ", " + std::to_string(size) +
                                ") outside an array of " + std::to_string(length) + " bytes");
}

}  // namespace

std::shared_ptr<Socket> Socket::Create(AddressFamily family, SocketType type, IoService& io) {
    const int kind = type == SocketType::Stream ? SOCK_STREAM : SOCK_DGRAM;
    const int protocol = type == SocketType::Stream ? IPPROTO_TCP : IPPROTO_UDP;
    const int fd = ::socket(NativeFamily(family), kind | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) throw SocketException::FromErrno(errno, "socket");
    return Make(fd, family, type, io);
}

std::shared_ptr<Socket> Socket::Make(int fd, AddressFamily family, SocketType type, IoService& io) {
    auto s = std::make_shared<Socket>(Private{}, fd, family, type, io);
    io.Track(s);
    return s;
}

Socket::Socket(Private, int fd, AddressFamily family, SocketType type, IoService& io)
    : io_(io),
      context_(io.NextContext()),
      family_(family),
      type_(type),
      fd_(fd),
      descriptor_(context_, fd),
      closeTimer_(context_),
      closeDeadlineTimer_(context_) {}

Socket::~Socket() {
    io_.Untrack(this);
    descriptor_.Close();
}

// The descriptor joins the reactor at its first wait: a connection served by calls that never wait
// (a short request and its answer) costs no registration and no removal.
void Socket::Register() {
    if (descriptor_.Registered()) return;
    if (const int err = descriptor_.Register())
        throw SocketException(SocketErrorFromErrno(err), err,
                              "socket registration: " + asio::error_code(err, asio::error::get_system_category()).message());
}

void Socket::DropPending() {
    OpQueue dropped[2];
    {
        std::lock_guard lock(mutex_);
        dropped[ReadSide].swap(queue_[ReadSide]);
        dropped[WriteSide].swap(queue_[WriteSide]);
    }
}  // undelivered: with them go their arguments and whatever those hold, this socket included

int Socket::Handle() const {
    std::lock_guard lock(mutex_);
    return disposed_ ? -1 : fd_;
}

void Socket::CheckOpen() const {
    if (disposed_.load(std::memory_order_relaxed)) throw SocketDisposedException("socket is closed");
}

std::optional<IPEndPoint> Socket::LocalEndPoint() const {
    std::lock_guard lock(mutex_);
    if (disposed_) return std::nullopt;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return IPEndPoint::FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len);
}

std::optional<IPEndPoint> Socket::RemoteEndPoint() const {
    std::lock_guard lock(mutex_);
    if (disposed_) return std::nullopt;
    if (acceptedFrom_) return acceptedFrom_;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return IPEndPoint::FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len);
}

// ---- options

void Socket::SetIntOption(int level, int name, int value, const char* what) {
    std::lock_guard lock(mutex_);
    CheckOpen();
    if (::setsockopt(fd_, level, name, &value, sizeof value) != 0) throw SocketException::FromErrno(errno, what);
}

int Socket::GetIntOption(int level, int name, const char* what) const {
    std::lock_guard lock(mutex_);
    CheckOpen();
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(fd_, level, name, &value, &len) != 0) throw SocketException::FromErrno(errno, what);
    return value;
}

void Socket::SetLinger(LingerOption option) {
    if (option.LingerTime < 0) throw std::invalid_argument("linger time must not be negative");
    std::lock_guard lock(mutex_);
    CheckOpen();
    ::linger l{option.Enabled ? 1 : 0, option.LingerTime};
    if (::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) throw SocketException::FromErrno(errno, "linger");
    resetsOnClose_ = option.Enabled && option.LingerTime == 0;
}

LingerOption Socket::Linger() const {
    std::lock_guard lock(mutex_);
    CheckOpen();
    ::linger l{};
    socklen_t len = sizeof l;
    if (::getsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, &len) != 0) throw SocketException::FromErrno(errno, "linger");
    return {l.l_onoff != 0, l.l_linger};
}

void Socket::SetNoDelay(bool on) { SetIntOption(IPPROTO_TCP, TCP_NODELAY, on, "no-delay"); }
bool Socket::NoDelay() const { return GetIntOption(IPPROTO_TCP, TCP_NODELAY, "no-delay") != 0; }
void Socket::SetReuseAddress(bool on) { SetIntOption(SOL_SOCKET, SO_REUSEADDR, on, "address reuse"); }
bool Socket::ReuseAddress() const { return GetIntOption(SOL_SOCKET, SO_REUSEADDR, "address reuse") != 0; }
void Socket::SetKeepAlive(bool on) { SetIntOption(SOL_SOCKET, SO_KEEPALIVE, on, "keep-alive"); }
bool Socket::KeepAlive() const { return GetIntOption(SOL_SOCKET, SO_KEEPALIVE, "keep-alive") != 0; }
void Socket::SetBroadcast(bool on) { SetIntOption(SOL_SOCKET, SO_BROADCAST, on, "broadcast"); }
bool Socket::Broadcast() const { return GetIntOption(SOL_SOCKET, SO_BROADCAST, "broadcast") != 0; }
void Socket::SetReceiveBufferSize(int bytes) { SetIntOption(SOL_SOCKET, SO_RCVBUF, bytes, "receive buffer size"); }
int Socket::ReceiveBufferSize() const { return GetIntOption(SOL_SOCKET, SO_RCVBUF, "receive buffer size"); }
void Socket::SetSendBufferSize(int bytes) { SetIntOption(SOL_SOCKET, SO_SNDBUF, bytes, "send buffer size"); }
int Socket::SendBufferSize() const { return GetIntOption(SOL_SOCKET, SO_SNDBUF, "send buffer size"); }

void Socket::Bind(const IPEndPoint& local) {
    std::lock_guard lock(mutex_);
    CheckOpen();
    sockaddr_storage ss;
    const socklen_t len = local.ToSockAddr(ss);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        const int err = errno;  // before the address text is made: that resets errno
        throw SocketException::FromErrno(err, "bind " + local.ToString());
    }
}

void Socket::Listen(int backlog) {
    std::lock_guard lock(mutex_);
    CheckOpen();
    if (::listen(fd_, backlog) != 0) throw SocketException::FromErrno(errno, "listen");
    listening_ = true;
}

void Socket::Shutdown(SocketShutdown how) {
    std::lock_guard lock(mutex_);
    CheckOpen();
    const int native = how == SocketShutdown::Receive ? SHUT_RD : how == SocketShutdown::Send ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(fd_, native) != 0) throw SocketException::FromErrno(errno, "shutdown");
}

void Socket::Close() {
    std::lock_guard lock(mutex_);
    CloseLocked();
}

void Socket::CloseLocked() {
    if (disposed_.exchange(true)) return;
    connected_ = false;
    listening_ = false;
    closeTimer_.cancel();
    closeDeadlineTimer_.cancel();
    // Cancels the outstanding waits: their handlers run on I/O threads and fail the queued operations.
    descriptor_.Close();
}

void Socket::CloseAfterSends(bool shutdownSend) {
    std::lock_guard lock(mutex_);
    if (disposed_) return;
    if (type_ == SocketType::Stream && !connected_ && !closeAfterSends_) {
        // No connection, so no sends worth waiting for: a connect still queued fails now.
        CloseLocked();
        return;
    }
    connected_ = false;
    const bool first = !closeAfterSends_;
    const int timeout = sendTimeout_.load();
    if (first)
        closeDeadline_ = timeout > 0 ? std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout)
                                     : std::chrono::steady_clock::time_point::max();
    closeAfterSends_ = true;
    shutdownBeforeClose_ = shutdownBeforeClose_ || shutdownSend;
    if (queue_[WriteSide].empty()) FinishDeferredClose();
    if (first && timeout > 0 && !disposed_) {
        // A peer that never reads would keep the sends queued, and the descriptor open, for ever.
        closeDeadlineTimer_.get().expires_at(closeDeadline_);
        auto self = shared_from_this();
        closeDeadlineTimer_.get().async_wait([self](const asio::error_code& ec) {
            if (ec) return;
            std::lock_guard lock(self->mutex_);
            self->CloseLocked();
        });
    }
}

void Socket::Post(std::function<void()> work) { IoService::Post(context_, std::move(work)); }

void Socket::FinishDeferredClose() {
    if (disposed_ || closeTimerArmed_) return;
    const bool stream = type_ == SocketType::Stream && !listening_;
    if (stream && !resetsOnClose_) {
        // Without linger 0 the kernel delivers what is queued and then its FIN by itself, unless input
        // lies unread: then close resets, so that case waits below like a resetting socket.
        int unread = 0;
        if (::ioctl(fd_, SIOCINQ, &unread) == 0 && unread == 0) {
            CloseLocked();
            return;
        }
    }
    if (shutdownBeforeClose_ && !shutdownDone_) {
        ::shutdown(fd_, SHUT_WR);
        shutdownDone_ = true;
    }
    // A connection that has ended (reset, or fully closed) has nothing left to deliver, whatever its
    // send queue still counts.
    int unsent = 0;
    tcp_info info{};
    socklen_t infoLength = sizeof info;
    if (stream && ::ioctl(fd_, SIOCOUTQ, &unsent) == 0 && unsent > 0 &&
        ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &infoLength) == 0 && info.tcpi_state != TCP_CLOSE &&
        std::chrono::steady_clock::now() < closeDeadline_) {
        // Bytes still in the kernel: look again shortly instead of resetting them away.
        closeTimerArmed_ = true;
        closeTimer_.get().expires_after(std::chrono::milliseconds(2));
        auto self = shared_from_this();
        closeTimer_.get().async_wait([self](const asio::error_code&) {
            std::lock_guard lock(self->mutex_);
            self->closeTimerArmed_ = false;
            self->FinishDeferredClose();
        });
        return;
    }
    CloseLocked();
}

// ---- asynchronous operations

bool Socket::AcceptAsync(const std::shared_ptr<SocketArgument>& args) { return Start(ReadSide, args, SocketOperation::Accept); }
bool Socket::ReceiveAsync(const std::shared_ptr<SocketArgument>& args) { return Start(ReadSide, args, SocketOperation::Receive); }

bool Socket::AcceptNow(const std::shared_ptr<SocketArgument>& args) {
    if (!args) throw std::invalid_argument("no socket argument");
    std::lock_guard lock(mutex_);
    CheckOpen();
    if (!queue_[ReadSide].empty()) return false;  // accepts queued earlier go first
    args->Begin(SocketOperation::Accept);
    Op op{args, args->buffer_, args->offset_, args->count_, 0};
    bool finished;
    try {
        finished = TryAccept(op);
    } catch (...) {
        args->Release();
        throw;
    }
    args->Release();
    return finished;
}
bool Socket::ReceiveFromAsync(const std::shared_ptr<SocketArgument>& args) {
    return Start(ReadSide, args, SocketOperation::ReceiveFrom);
}
bool Socket::SendAsync(const std::shared_ptr<SocketArgument>& args) { return Start(WriteSide, args, SocketOperation::Send); }
bool Socket::SendAsync(const std::shared_ptr<SocketArgument>& args, KeepWindow keep, void* context) {
    return Start(WriteSide, args, SocketOperation::Send, false, keep, context);
}
bool Socket::SendToAsync(const std::shared_ptr<SocketArgument>& args) {
    if (args && !args->RemoteEndPoint) throw std::invalid_argument("send-to needs the argument's remote end point");
    return Start(WriteSide, args, SocketOperation::SendTo);
}

bool Socket::ConnectAsync(const std::shared_ptr<SocketArgument>& args) {
    if (!args) throw std::invalid_argument("no socket argument");
    if (!args->RemoteEndPoint) throw std::invalid_argument("connect needs the argument's remote end point");
    std::unique_lock lock(mutex_);
    CheckOpen();
    args->Begin(SocketOperation::Connect);
    Op op{args, args->buffer_, args->offset_, args->count_, 0};
    sockaddr_storage ss;
    const socklen_t len = args->RemoteEndPoint->ToSockAddr(ss);
    int r;
    do {
        r = ::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len);
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno == EINPROGRESS) {
        queue_[WriteSide].push_back(std::move(op));
        Arm(WriteSide);
        return true;
    }
    // Finished already: still reported from an I/O thread, so a caller holding a lock that the
    // completion takes cannot deadlock.
    if (r == 0) {
        connected_ = true;
        args->Finish(SocketError::Success, 0);
    } else {
        Fail(op, errno);
    }
    lock.unlock();
    PostDelivery(std::move(op));
    return true;
}

bool Socket::DisconnectAsync(const std::shared_ptr<SocketArgument>& args) {
    if (!args) throw std::invalid_argument("no socket argument");
    std::lock_guard lock(mutex_);
    CheckOpen();
    args->Begin(SocketOperation::Disconnect);
    int err = 0;
    if (::shutdown(fd_, SHUT_RDWR) != 0 && errno != ENOTCONN) err = errno;
    connected_ = false;
    args->Finish(SocketErrorFromErrno(err), 0);
    args->Release();
    return false;
}

bool Socket::Start(Direction side, const std::shared_ptr<SocketArgument>& args, SocketOperation operation, bool blocking,
                   KeepWindow keep, void* keepContext) {
    if (!args) throw std::invalid_argument("no socket argument");
    std::lock_guard lock(mutex_);
    CheckOpen();
    if (side == WriteSide && closeAfterSends_) throw SocketDisposedException("socket is closing");
    args->Begin(operation);
    Op op{args, args->buffer_, args->offset_, args->count_, 0, blocking};
    // A receive chained from a completion on an I/O thread, right after a receive that emptied the
    // socket, would only find it empty again: it goes to the reactor at once.
    const bool tryNow = !(drained_ && operation == SocketOperation::Receive && !blocking && type_ == SocketType::Stream &&
                          io_.OnRunnerThread());
    if (queue_[side].empty() && tryNow) {
        bool finished;
        try {
            finished = TryOp(op);
        } catch (...) {
            args->Release();
            throw;
        }
        if (finished) {
            args->Release();
            return false;
        }
    }
    if (keep) {
        // The caller's array is only borrowed for the call: what waits goes out of a copy.
        try {
            keep(keepContext, *args);
        } catch (...) {
            args->Release();
            throw;
        }
        if (args->count_ != op.count || (op.count > 0 && !args->buffer_)) {
            args->Release();
            throw std::logic_error("a kept send window must keep its size");
        }
        op.buffer = args->buffer_;
        op.offset = args->offset_;
    }
    queue_[side].push_back(std::move(op));
    Arm(side);
    return true;
}

void Socket::Fail(Op& op, int err) {
    const SocketError error = SocketErrorFromErrno(err);
    if (!IsTransientSocketError(error)) connected_ = false;
    op.args->Finish(error, op.done);
}

bool Socket::TryOp(Op& op) {
    std::uint8_t* data = op.buffer ? op.buffer->data() + op.offset : nullptr;
    SocketArgument& args = *op.args;
    const SocketOperation kind = args.lastOperation_;
    switch (kind) {
        case SocketOperation::Accept: return TryAccept(op);
        case SocketOperation::Connect: return TryConnectResult(op);
        case SocketOperation::Receive:
        case SocketOperation::ReceiveFrom:
        case SocketOperation::Send:
        case SocketOperation::SendTo: break;
        default: op.args->Finish(SocketError::OperationNotSupported, 0); return true;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (kind == SocketOperation::SendTo) len = args.RemoteEndPoint->ToSockAddr(ss);
    // One system call of the operation: the bytes it moved, or -1 with errno set.
    auto call = [&]() -> ssize_t {
        const auto count = static_cast<std::size_t>(op.count);
        auto* peer = reinterpret_cast<sockaddr*>(&ss);
        switch (kind) {
            case SocketOperation::Receive: return ::recv(fd_, data, count, 0);
            case SocketOperation::ReceiveFrom:
                // A datagram reports its full length, so one longer than the window reads as truncated
                // instead of as a whole message.
                return ::recvfrom(fd_, data, count, type_ == SocketType::Dgram ? MSG_TRUNC : 0, peer, &len);
            case SocketOperation::SendTo: return ::sendto(fd_, data, count, MSG_NOSIGNAL, peer, len);
            default:
                // An empty window still makes one (empty) send, so a dead connection reports its error.
                return ::send(fd_, data ? data + op.done : nullptr, static_cast<std::size_t>(op.count - op.done),
                              MSG_NOSIGNAL);
        }
    };
    for (;;) {
        const ssize_t n = call();
        if (n < 0) {
            if (errno == EINTR) continue;
            if (WouldBlock(errno)) return false;
            Fail(op, errno);
            return true;
        }
        switch (kind) {
            case SocketOperation::Receive: drained_ = n > 0 && n < op.count; break;
            case SocketOperation::ReceiveFrom:
                args.RemoteEndPoint = IPEndPoint::FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len);
                if (n > op.count) {
                    args.Finish(SocketError::MessageSize, op.count);
                    return true;
                }
                break;
            case SocketOperation::SendTo: op.done = static_cast<std::int32_t>(n); break;
            default:
                // A stream send goes on until its whole window is written.
                if (n == 0 && op.count > op.done) return false;
                op.done += static_cast<std::int32_t>(n);
                if (op.done < op.count) continue;
        }
        args.Finish(SocketError::Success, kind == SocketOperation::Send ? op.done : static_cast<std::int32_t>(n));
        return true;
    }
}

void Socket::SetAcceptCall(AcceptCall call) { acceptCall.store(call ? call : &::accept4); }

bool Socket::TryAccept(Op& op) {
    for (;;) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        const int fd = acceptCall.load(std::memory_order_relaxed)(fd_, reinterpret_cast<sockaddr*>(&ss), &len,
                                                                  SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (WouldBlock(errno)) return false;
            if (IsAcceptRetryError(errno)) continue;
            // The listener stays as it is: an accept error says nothing about a connection.
            op.args->Finish(SocketErrorFromErrno(errno), 0);
            return true;
        }
        try {
            auto accepted = Make(fd, family_, type_, io_);
            accepted->connected_ = true;
            accepted->acceptedFrom_ = IPEndPoint::FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len);
            accepted->receiveTimeout_ = receiveTimeout_.load();
            accepted->sendTimeout_ = sendTimeout_.load();
            accepted->resetsOnClose_ = resetsOnClose_;  // the kernel copies the listener's linger
            op.args->AcceptSocket = std::move(accepted);
            op.args->Finish(SocketError::Success, 0);
        } catch (const SocketException& e) {
            op.args->AcceptSocket.reset();
            op.args->Finish(e.SocketErrorCode(), 0);
        }
        return true;
    }
}

bool Socket::TryConnectResult(Op& op) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) {
        sockaddr_storage ss{};
        socklen_t plen = sizeof ss;
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &plen) != 0) {
            if (errno == ENOTCONN) return false;  // woken before the handshake finished
            err = errno;
        }
    }
    if (err == 0) {
        connected_ = true;
        op.args->Finish(SocketError::Success, 0);
    } else {
        Fail(op, err);
    }
    return true;
}

// One pass over a side's queue, as the service holds it: it owns the socket until it runs. Queued
// operations hold their arguments, and those often hold this socket again (through a token), so
// while an operation waits this pass is the one owner from outside. A service that stops for good
// destroys its passes without running them; the operations they would have served are dropped then,
// or that cycle would outlive the service.
class Socket::Pass {
public:
    Pass(std::shared_ptr<Socket> socket, Direction side) : socket_(std::move(socket)), side_(side) {}
    Pass(Pass&& other) noexcept : socket_(std::move(other.socket_)), side_(other.side_) {}
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
        if (socket_) socket_->Abandon(side_);
    }

    void operator()(const asio::error_code& ec) { Take()->OnReady(side_, static_cast<bool>(ec)); }
    void operator()(const asio::error_code& ec, std::size_t n) { Take()->OnRead(ec, n); }
    void operator()() { Take()->OnReady(side_, false); }
    // Never handed to the service: nothing to abandon.
    void Cancel() { socket_.reset(); }

private:
    std::shared_ptr<Socket> Take() { return std::move(socket_); }

    std::shared_ptr<Socket> socket_;
    Direction side_;
};

void Socket::Arm(Direction side) {
    if (armed_[side]) return;
    if (side == ReadSide && CanReadDirect()) {
        ReadDirect();
        return;
    }
    Schedule(side, true);
}

// A stream receive that would block is read by the reactor itself when the data comes: no wait to
// re-arm and no second try per receive. Not for a blocking call's receive, whose time-out takes it out
// of the queue (bytes read for it then would be lost), nor for an empty window.
bool Socket::CanReadDirect() {
    if (type_ != SocketType::Stream || queue_[ReadSide].empty()) return false;
    const Op& op = queue_[ReadSide].front();
    return !op.blocking && op.count > 0 && op.buffer && op.args->lastOperation_ == SocketOperation::Receive;
}

void Socket::ReadDirect() {
    Register();
    armed_[ReadSide] = true;
    Op& op = queue_[ReadSide].front();
    Pass pass(shared_from_this(), ReadSide);
    try {
        descriptor_.AsyncReadSome(op.buffer->data() + op.offset, static_cast<std::size_t>(op.count), std::move(pass));
    } catch (...) {
        pass.Cancel();  // mutex_ is held: abandoning here would lock it again
        armed_[ReadSide] = false;
        throw;
    }
}

void Socket::OnRead(const asio::error_code& ec, std::size_t n) {
    std::unique_lock lock(mutex_);
    armed_[ReadSide] = false;
    if (disposed_ || queue_[ReadSide].empty()) {
        lock.unlock();
        OnReady(ReadSide, true);  // fails what is queued on a closed socket
        return;
    }
    // Success first: comparing against the error enums looks their categories up each time.
    if (ec && ec == asio::error::operation_aborted) {
        Arm(ReadSide);  // cancelled on an open socket: wait again rather than lose the queue
        return;
    }
    Op& front = queue_[ReadSide].front();
    if (!ec) {
        front.args->Finish(SocketError::Success, static_cast<std::int32_t>(n));
    } else {
        // The peer's end comes with its acknowledgements: a close waiting for them looks again now.
        if (closeTimerArmed_) closeTimer_.cancel();
        if (ec == asio::error::eof)
            front.args->Finish(SocketError::Success, 0);
        else
            Fail(front, ec.value());
    }
    drained_ = !ec && n > 0 && n < static_cast<std::size_t>(front.count);
    Op finished = std::move(front);
    queue_[ReadSide].pop_front();
    if (!queue_[ReadSide].empty()) Schedule(ReadSide, false);  // this completion may block on the next
    lock.unlock();
    Deliver(finished);
}

void Socket::Schedule(Direction side, bool whenReady) {
    if (whenReady) Register();
    armed_[side] = true;
    Pass pass(shared_from_this(), side);
    try {
        if (whenReady)
            descriptor_.AsyncWait(side == ReadSide ? ReactorDescriptor::Wait::Read : ReactorDescriptor::Wait::Write,
                                  std::move(pass));
        else
            asio::post(context_, std::move(pass));
    } catch (...) {
        pass.Cancel();  // mutex_ is held: abandoning here would lock it again
        armed_[side] = false;
        throw;
    }
}

// The service dropped the side's pass without running it: nothing will ever serve that queue.
void Socket::Abandon(Direction side) {
    OpQueue dropped;
    {
        std::lock_guard lock(mutex_);
        armed_[side] = false;
        dropped.swap(queue_[side]);
    }
    for (auto& op : dropped) {
        op.args->Finish(SocketError::OperationAborted, op.done);
        op.args->Release();
    }
    // The ops, and with them the references of their arguments, go here, outside the lock.
}

void Socket::OnReady(Direction side, bool aborted) {
    std::unique_lock lock(mutex_);
    armed_[side] = false;
    if (aborted || disposed_) {
        if (!disposed_) {
            // The wait itself failed on an open socket: try again rather than lose the queue.
            if (!queue_[side].empty()) Arm(side);
            return;
        }
        OpQueue failed;
        failed.swap(queue_[side]);
        lock.unlock();
        for (auto& op : failed) {
            op.args->Finish(SocketError::OperationAborted, op.done);
            Deliver(op);
        }
        return;
    }
    if (queue_[side].empty()) return;
    Op& front = queue_[side].front();
    if (!TryOp(front)) {
        Arm(side);
        return;
    }
    Op finished = std::move(front);
    queue_[side].pop_front();
    if (side == WriteSide && closeAfterSends_ && queue_[side].empty()) {
        FinishDeferredClose();  // the last send that a close waited for has gone
    } else if (!queue_[side].empty()) {
        // Hand the next operation to another pass, so this completion may block on it.
        Schedule(side, false);
    }
    lock.unlock();
    Deliver(finished);
}

void Socket::Deliver(Op& op) {
    SocketArgument& args = *op.args;
    // Done with the array: the argument still holds it, and its owner may hand it on in Completed.
    op.buffer.reset();
    args.Release();
    if (!args.Completed) return;
    IoService::HandlerScope scope;  // the owner's code may block
    try {
        args.Completed(args);
    } catch (...) {
        io_.ReportCaught(std::current_exception());
    }
}

void Socket::PostDelivery(Op op) {
    auto self = shared_from_this();
    auto shared = std::make_shared<Op>(std::move(op));
    asio::post(context_, [self, shared] { self->Deliver(*shared); });
}

bool Socket::CancelQueued(Direction side, const std::shared_ptr<SocketArgument>& args) {
    std::lock_guard lock(mutex_);
    auto& q = queue_[side];
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (it->args == args) {
            q.erase(it);
            args->Finish(SocketError::TimedOut, 0);
            args->Release();
            if (side == WriteSide && closeAfterSends_ && q.empty()) FinishDeferredClose();
            return true;
        }
    }
    return false;
}

// ---- blocking calls

std::int32_t Socket::RunBlocking(Direction side, SocketOperation operation, const std::shared_ptr<SocketArgument>& args,
                                 int timeoutMs, const char* what) {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto waiter = std::make_shared<Waiter>();
    args->Completed = [waiter](SocketArgument&) {
        std::lock_guard lock(waiter->mutex);
        waiter->done = true;
        waiter->cv.notify_all();
    };
    const bool pending = operation == SocketOperation::Connect ? ConnectAsync(args) : Start(side, args, operation, true);
    if (pending) {
        std::unique_lock lock(waiter->mutex);
        const auto isDone = [&] { return waiter->done; };
        if (timeoutMs > 0) {
            if (!waiter->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), isDone)) {
                lock.unlock();
                if (CancelQueued(side, args)) throw SocketException(SocketError::TimedOut, what);
                lock.lock();
                waiter->cv.wait(lock, isDone);
            }
        } else {
            waiter->cv.wait(lock, isDone);
        }
    }
    if (args->SocketError() != SocketError::Success) throw SocketException(args->SocketError(), what);
    return args->BytesTransferred();
}

std::shared_ptr<Socket> Socket::Accept() {
    auto args = std::make_shared<SocketArgument>();
    RunBlocking(ReadSide, SocketOperation::Accept, args, 0, "accept");
    return args->AcceptSocket;
}

void Socket::Connect(const IPEndPoint& remote, int timeoutMs) {
    auto args = std::make_shared<SocketArgument>();
    args->RemoteEndPoint = remote;
    RunBlocking(WriteSide, SocketOperation::Connect, args, timeoutMs, "connect");
}

std::int32_t Socket::Send(const ByteArray& buffer, std::int32_t offset, std::int32_t size) {
    CheckRange(buffer, offset, size);
    auto args = std::make_shared<SocketArgument>();
    args->SetBuffer(buffer, offset, size);
    return RunBlocking(WriteSide, SocketOperation::Send, args, SendTimeout(), "send");
}

std::int32_t Socket::Receive(const ByteArray& buffer, std::int32_t offset, std::int32_t size) {
    CheckRange(buffer, offset, size);
    auto args = std::make_shared<SocketArgument>();
    args->SetBuffer(buffer, offset, size);
    return RunBlocking(ReadSide, SocketOperation::Receive, args, ReceiveTimeout(), "receive");
}

std::int32_t Socket::SendTo(const ByteArray& buffer, std::int32_t offset, std::int32_t size, const IPEndPoint& remote) {
    CheckRange(buffer, offset, size);
    auto args = std::make_shared<SocketArgument>();
    args->SetBuffer(buffer, offset, size);
    args->RemoteEndPoint = remote;
    return RunBlocking(WriteSide, SocketOperation::SendTo, args, SendTimeout(), "send-to");
}

std::int32_t Socket::ReceiveFrom(const ByteArray& buffer, std::int32_t offset, std::int32_t size, IPEndPoint& remote) {
    CheckRange(buffer, offset, size);
    auto args = std::make_shared<SocketArgument>();
    args->SetBuffer(buffer, offset, size);
    try {
        const std::int32_t n = RunBlocking(ReadSide, SocketOperation::ReceiveFrom, args, ReceiveTimeout(), "receive-from");
        if (args->RemoteEndPoint) remote = *args->RemoteEndPoint;
        return n;
    } catch (const SocketException&) {
        if (args->RemoteEndPoint) remote = *args->RemoteEndPoint;
        throw;
    }
}

std::int64_t Socket::SendFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open file to send: " + path);
    auto chunk = MakeByteArray(64 * 1024);
    std::int64_t total = 0;
    while (in) {
        in.read(reinterpret_cast<char*>(chunk->data()), static_cast<std::streamsize>(chunk->size()));
        const auto n = static_cast<std::int32_t>(in.gcount());
        if (n <= 0) break;
        total += Send(chunk, 0, n);
    }
    if (in.bad()) throw std::runtime_error("cannot read file to send: " + path);
    return total;
}

}  // namespace Talvern::Net

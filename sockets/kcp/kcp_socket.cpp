/*
 * Moves datagrams between a connected UDP socket and the onMessage handlers. Connect resolves the
 * host, opens a socket, swaps it in for the previous one and starts a receive loop that lasts
 * until its socket is closed or a receive cannot be started. Send and the receive path log
 * standard exceptions instead of passing them on, while Connect lets lookup and socket failures
 * reach its caller. The mutex guards the current socket and the end points, and is released before
 * a socket is closed or used.
 */
#include "sockets/kcp/kcp_socket.h"

#include <stdexcept>

#include <netdb.h>

#include "sockets/net_log.h"

namespace Talvern::Net::KCP {
namespace {

struct ResolverSetting {
    std::mutex mutex;
    KcpSocket::Resolver resolver;
};

ResolverSetting& TheResolver() {
    // Built on first use, so a resolver can be set even during the static initialisation of
    // another source file.
    static ResolverSetting s;
    return s;
}

std::vector<IPAddress> SystemResolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type it supports.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) throw std::runtime_error("cannot resolve \"" + host + "\": " + ::gai_strerror(rc));
    std::vector<IPAddress> out;
    for (auto* a = found; a; a = a->ai_next) out.push_back(IPEndPoint::FromSockAddr(a->ai_addr, a->ai_addrlen).Address());
    ::freeaddrinfo(found);
    return out;
}

std::vector<IPAddress> Resolve(const std::string& host) {
    KcpSocket::Resolver resolver;
    {
        auto& s = TheResolver();
        std::lock_guard lock(s.mutex);
        // Copied so the lookup runs without the lock: a slow one does not block SetResolver, and a
        // resolver may itself call it.
        resolver = s.resolver;
    }
    return resolver ? resolver(host) : SystemResolve(host);
}

}  // namespace

// One connect's receive loop: its socket and the argument that carries its receives.
struct KcpSocket::Receiver {
    std::shared_ptr<Socket> socket;
    std::shared_ptr<SocketArgument> args;
    ByteArray buffer;
};

void KcpSocket::SetResolver(Resolver resolver) {
    auto& s = TheResolver();
    std::lock_guard lock(s.mutex);
    s.resolver = std::move(resolver);
}

std::shared_ptr<KcpSocket> KcpSocket::Create(IoService& io) { return std::make_shared<KcpSocket>(io); }

KcpSocket::KcpSocket(IoService& io) : io_(io) {}

KcpSocket::~KcpSocket() {
    if (auto s = socket()) s->Close();
}

std::shared_ptr<Socket> KcpSocket::socket() const {
    std::lock_guard lock(mutex_);
    return client_;
}

std::optional<IPEndPoint> KcpSocket::remotePoint() const {
    std::lock_guard lock(mutex_);
    return remotePoint_;
}
void KcpSocket::setRemotePoint(std::optional<IPEndPoint> point) {
    std::lock_guard lock(mutex_);
    remotePoint_ = std::move(point);
}
std::optional<IPEndPoint> KcpSocket::localPoint() const {
    std::lock_guard lock(mutex_);
    return localPoint_;
}
void KcpSocket::setLocalPoint(std::optional<IPEndPoint> point) {
    std::lock_guard lock(mutex_);
    localPoint_ = std::move(point);
}

void KcpSocket::Connect(const std::string& host, std::int64_t port) {
    const auto addresses = Resolve(host);
    if (addresses.empty()) {
        // An empty list is only logged and leaves any current connection in place; a failed system
        // lookup throws instead.
        NetLogError(UnresolvedError + host);
        return;
    }
    // Only the first address is tried, and its family decides the family of the socket.
    const IPEndPoint remote(addresses.front(), port);
    auto s = Socket::Create(remote.Family(), SocketType::Dgram, io_);
    try {
        // The new socket is connected before the old one is touched, so a failure here leaves the
        // previous connection working.
        s->Connect(remote);
    } catch (...) {
        s->Close();
        throw;
    }
    auto r = std::make_shared<Receiver>();
    r->socket = s;
    r->buffer = MakeByteArray(ReceiveSize);
    r->args = std::make_shared<SocketArgument>();
    r->args->SetBuffer(r->buffer, 0, ReceiveSize);
    // The receiver owns the argument and the argument owns this callback, so a strong receiver
    // pointer would be a cycle. The weak self lets the KcpSocket be destroyed while a receive is
    // pending.
    std::weak_ptr<KcpSocket> weakSelf = weak_from_this();
    std::weak_ptr<Receiver> weakReceiver = r;
    r->args->Completed = [weakSelf, weakReceiver](SocketArgument&) {
        auto self = weakSelf.lock();
        auto receiver = weakReceiver.lock();
        if (!self || !receiver) return;
        self->Process(receiver);
        self->ReceiveLoop(receiver);
    };
    std::shared_ptr<Socket> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(client_, s);
        receiver_ = r;  // an older loop finds its receiver gone and ends
        remotePoint_ = s->RemoteEndPoint();
        localPoint_ = s->LocalEndPoint();
    }
    if (previous) previous->Close();
    // Started only once the new state is published; otherwise a first datagram's remote point
    // could be overwritten by the assignments above.
    ReceiveLoop(r);
}

// Keeps at most one receive outstanding per receiver, so the buffer is not refilled while handlers
// read it. A pending receive is resumed by Completed, which calls back in here; one that finished
// at once is handled in the loop, so a burst of them does not deepen the stack.
void KcpSocket::ReceiveLoop(const std::shared_ptr<Receiver>& r) {
    for (;;) {
        bool pending;
        try {
            pending = r->socket->ReceiveFromAsync(r->args);
        } catch (const SocketDisposedException&) {
            return;  // closed: the loop ends here
        } catch (const std::exception& e) {
            NetLogError(e.what());
            return;
        }
        if (pending) return;
        Process(r);
    }
}

void KcpSocket::Process(const std::shared_ptr<Receiver>& r) {
    const auto& args = *r->args;
    // A receive error costs only this one result: the caller goes on to start the next receive.
    if (args.SocketError() != SocketError::Success) {
        if (args.SocketError() == SocketError::MessageSize)
            NetLogError("KCP socket: a datagram longer than " + std::to_string(ReceiveSize) + " bytes was truncated and dropped");
        else
            NetLogError(std::string("KCP socket receive: ") + SocketErrorName(args.SocketError()));
        return;
    }
    if (args.RemoteEndPoint) setRemotePoint(args.RemoteEndPoint);
    const std::int32_t n = args.BytesTransferred();
    if (n <= 0 || !onMessage) return;
    // An exception escaping from a handler would leave before the next receive is started and so
    // end the loop.
    try {
        onMessage(r->buffer, 0, n);
    } catch (const std::exception& e) {
        NetLogError(e.what());
    }
}

void KcpSocket::Send(const ByteArray& buffer, std::int32_t length) {
    // The local shared pointer keeps the socket object alive if another thread calls Close or
    // Connect meanwhile. With no socket the datagram is silently dropped.
    auto s = socket();
    if (!s) return;
    try {
        s->Send(buffer, 0, length);
    } catch (const std::exception& e) {
        NetLogError(e.what());
    }
}

void KcpSocket::Close() {
    std::shared_ptr<Socket> s;
    {
        std::lock_guard lock(mutex_);
        // Taking the socket out under the lock means just one caller closes it, and a repeated
        // Close does nothing. The end points keep their last values.
        s = std::exchange(client_, nullptr);
    }
    if (s) s->Close();
}

}  // namespace Talvern::Net::KCP

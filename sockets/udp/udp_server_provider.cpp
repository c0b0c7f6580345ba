/*
 * Runs a UDP server on one socket, which the receiver supplies and the sender borrows. Start
 * builds both, hooks their events to OnReceived and OnSent, publishes them under the mutex and
 * only then begins receiving. Send and SendSync fetch the sender under that mutex but use it after
 * releasing it. Stop shuts both down and leaves them in place; Dispose does the same once and also
 * bars a later Start.
 */
#include "sockets/udp/udp_server_provider.h"

#include <stdexcept>

#include "sockets/sizes.h"
#include "sockets/text.h"

namespace Talvern::Net::Udp {

std::shared_ptr<UdpServerProvider> UdpServerProvider::Create(std::int64_t maxNumberOfConnections,
                                                             std::int64_t bufferSizeByConnection, bool Broadcast,
                                                             IoService& io) {
    // Start calls weak_from_this, which yields a usable pointer only when a shared_ptr owns the
    // object, as it does here.
    return std::make_shared<UdpServerProvider>(Private{}, maxNumberOfConnections, bufferSizeByConnection, Broadcast, io);
}

// The base gets chunk size 0 because datagrams land in the SocketReceive made by Start, not in
// this object's own receiveBuffer.
UdpServerProvider::UdpServerProvider(Private, std::int64_t maxConnections, std::int64_t bufferSize, bool broadcast,
                                     IoService& io)
    : UdpSocket(0, broadcast, io),
      bufferSizeByConnection(CheckSize(bufferSize, "UDP block size")),
      maxNumberOfConnections(CheckSize(maxConnections, "send argument count")) {
    // CheckSize lets zero through, as the base's chunk size of 0 shows, so an empty block is
    // refused separately.
    if (bufferSizeByConnection < 1) throw std::invalid_argument("UDP block size must be at least 1");
    CheckTotal(maxNumberOfConnections, bufferSizeByConnection, "send buffer size");
}

// By now weak_from_this has expired, so an event arriving during this Dispose fails to lock its
// weak pointer and is dropped.
UdpServerProvider::~UdpServerProvider() { Dispose(); }

void UdpServerProvider::Start(std::int64_t port) {
    // Held through the whole set-up, so two concurrent calls cannot both pass the started_ test.
    std::unique_lock lock(mutex_);
    if (disposed_) throw std::logic_error("the UDP server is disposed");
    if (started_) throw std::logic_error("the UDP server was started already; a stopped server is not restarted");
    auto receive = std::make_shared<SocketReceive>(port, bufferSizeByConnection, Broadcast, io_);
    // The provider owns the receiver and the sender; a strong pointer in their handlers would form
    // a cycle and keep all three alive. Locking the weak one keeps the provider alive for the
    // length of a callback.
    std::weak_ptr<UdpServerProvider> weakSelf = weak_from_this();
    receive->OnReceived = [weakSelf](const std::shared_ptr<Socket>&, SocketArgument& a) {
        if (auto self = weakSelf.lock()) self->OnReceived(a);
    };
    std::shared_ptr<SocketSend> send;
    try {
        send = SocketSend::Create(receive->CurrentSocket(), maxNumberOfConnections, bufferSizeByConnection, io_);
    } catch (...) {
        // The receiver is not published yet, so Stop and Dispose could not reach it. started_ is
        // still false, which leaves Start open for another try.
        receive->Dispose();
        throw;
    }
    send->SentEventHandler = [weakSelf](const std::shared_ptr<Socket>&, SocketArgument& a) {
        if (auto self = weakSelf.lock()) self->OnSent(a);
    };
    socketRecieve = receive;
    socketSend = send;
    // These two setters lock the base's private mutex, not the one held here, so they do not
    // deadlock.
    SetSocket(receive->CurrentSocket());
    SetEndPoint(receive->CurrentSocket()->LocalEndPoint());
    started_ = true;
    lock.unlock();  // a datagram may be reported at once, and its callback may send
    receive->StartReceive();
}

void UdpServerProvider::OnReceived(SocketArgument& args) {
    const std::int32_t n = args.BytesTransferred();
    auto token = std::make_shared<SocketToken>();
    token->TokenIpEndPoint = args.RemoteEndPoint;
    // An empty datagram (n = 0) is reported here as a segment of size 0 but skips the text handler
    // below. Both handlers get the same token, and the segment refers to the receive buffer
    // itself.
    if (receivedOffsetHanlder_) receivedOffsetHanlder_(std::make_shared<SegmentToken>(token, args.Buffer(), args.Offset(), n));
    if (n >= 1 && receivedCallbackHandler_)
        receivedCallbackHandler_(token, DecodeUtf8(args.Buffer()->data() + args.Offset(), static_cast<std::size_t>(n)));
}

void UdpServerProvider::OnSent(SocketArgument& args) {
    if (!sentCallbackHandler_) return;
    auto token = std::make_shared<SocketToken>();
    token->TokenIpEndPoint = args.RemoteEndPoint;
    sentCallbackHandler_(std::make_shared<SegmentToken>(token, args.Buffer(), args.Offset(), args.BytesTransferred()));
}

std::shared_ptr<SocketSend> UdpServerProvider::Sender() const {
    std::lock_guard lock(mutex_);
    // The returned copy keeps the sender alive after the lock is gone. Stop does not reset the
    // field, so null means that Start has not succeeded.
    return socketSend;
}

bool UdpServerProvider::Send(const std::shared_ptr<SegmentOffset>& dataSegment, const IPEndPoint& remoteEP, bool waiting) {
    if (!dataSegment) throw std::invalid_argument("Send needs a segment");
    auto send = Sender();
    if (!send) throw std::logic_error("the UDP server needs Start before Send");
    return send->Send(*dataSegment, remoteEP, waiting);
}

std::int32_t UdpServerProvider::SendSync(const IPEndPoint& remoteEP, const std::shared_ptr<SegmentOffset>& dataSegment) {
    if (!dataSegment) throw std::invalid_argument("SendSync needs a segment");
    auto send = Sender();
    if (!send) throw std::logic_error("the UDP server needs Start before SendSync");
    return send->SendSync(*dataSegment, remoteEP);
}

void UdpServerProvider::Stop() {
    std::shared_ptr<SocketReceive> receive;
    std::shared_ptr<SocketSend> send;
    {
        std::lock_guard lock(mutex_);
        // Works on copies so that the mutex is free during the shutdown; a callback that calls
        // Send needs it. Before Start both are null and Stop does nothing.
        receive = socketRecieve;
        send = socketSend;
    }
    // The receiver's stop flag goes up before the shared socket closes, so the receive that the close
    // fails does not start another.
    if (receive) receive->isStoped = true;
    if (send) send->Dispose();
    if (receive) receive->StopReceive();
}

void UdpServerProvider::Dispose() {
    {
        std::lock_guard lock(mutex_);
        // Makes a second call harmless, such as the destructor's after an explicit Dispose.
        if (disposed_) return;
        disposed_ = true;
    }
    // Must run unlocked: Stop takes the same non-recursive mutex.
    Stop();
    std::lock_guard lock(mutex_);
    if (socketRecieve) socketRecieve->Dispose();
    if (socketSend) socketSend->Dispose();
}

std::optional<IPEndPoint> UdpServerProvider::LocalEndPoint() const {
    auto s = CurrentSocket();
    return s ? s->LocalEndPoint() : std::nullopt;
}

std::int64_t UdpServerProvider::TruncatedCount() const {
    std::lock_guard lock(mutex_);
    return socketRecieve ? socketRecieve->TruncatedCount() : 0;
}

}  // namespace Talvern::Net::Udp

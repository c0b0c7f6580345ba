/*
 * Keeps one UDP conversation in a Link, which bundles the socket, send pool, blocks and receive
 * state of a single Connect. Send and the receive loop stay with the Link they started on, so
 * completions arriving after a reconnect still use their own socket and pool. Connect must come
 * first, since sending and receiving raise without a Link. A successful send starts the receive
 * loop if none runs, and a receive error other than truncation ends it until another send or
 * StartReceive. mutex_ guards link_ and sleeper_, while lParam guards the start of the loop.
 */
#include "sockets/udp/udp_client_provider.h"

#include <stdexcept>
#include <string>

#include "sockets/net_log.h"
#include "sockets/sizes.h"
#include "sockets/socket_buffer_manager.h"
#include "sockets/text.h"
#include "sockets/udp/chunked_send.h"

namespace Talvern::Net::Udp {
namespace {

// Called inside the base class's initializer, so a size of 0 or -1 raises before the base class
// sees it.
std::int64_t CheckChunk(std::int64_t chunk) {
    if (chunk < 1) throw std::invalid_argument("UDP block size must be at least 1: " + std::to_string(chunk));
    return chunk;
}

void CheckSegment(const std::shared_ptr<SegmentOffset>& s, const char* what) {
    if (!s) throw std::invalid_argument(std::string(what) + " needs a segment");
    s->Validate();
}

}  // namespace

// One Connect: its socket, send pool and receive loop.
struct UdpClientProvider::Link {
    std::shared_ptr<Socket> socket;
    std::shared_ptr<SocketTokenManager<SocketArgument>> sendPool;
    std::shared_ptr<SocketBufferManager> blocks;
    std::shared_ptr<SocketArgument> receiveArgs;  // set while the receive loop runs
    std::atomic<bool> receiving{false};
};

std::shared_ptr<UdpClientProvider> UdpClientProvider::Create(std::int64_t bufferSizeByConnection,
                                                             std::int64_t maxNumberOfConnections, IoService& io) {
    return std::make_shared<UdpClientProvider>(Private{}, bufferSizeByConnection, maxNumberOfConnections, io);
}

UdpClientProvider::UdpClientProvider(Private, std::int64_t bufferSize, std::int64_t maxConnections, IoService& io)
    : UdpSocket(CheckChunk(bufferSize), false, io),
      bufferSizeByConnection(static_cast<std::int32_t>(bufferSize)),
      maxNumberOfConnections(CheckSize(maxConnections, "send argument count")) {
    CheckTotal(maxNumberOfConnections, bufferSizeByConnection, "send buffer size");
}

UdpClientProvider::~UdpClientProvider() { Dispose(); }

std::shared_ptr<UdpClientProvider::Link> UdpClientProvider::Current() const {
    // Returns a shared copy, so the caller's Link survives even if Connect replaces link_ a moment
    // later.
    std::lock_guard lock(mutex_);
    return link_;
}

std::shared_ptr<UdpClientProvider::Link> UdpClientProvider::RequireLink(const char* what) const {
    if (_isDisposed) throw std::logic_error("the UDP client is disposed");
    auto link = Current();
    if (!link) throw std::logic_error(std::string("the UDP client needs Connect before ") + what);
    return link;
}

std::int32_t UdpClientProvider::SendBufferPoolNumber() const {
    auto link = Current();
    return link ? link->sendPool->Count() : 0;
}

void UdpClientProvider::SetWaitSleeper(WaitSleeper sleeper) {
    std::lock_guard lock(mutex_);
    sleeper_ = sleeper;
    if (link_) link_->sendPool->SetSleeper(std::move(sleeper));
}

bool UdpClientProvider::Connect(std::int64_t port, std::string_view ip) {
    if (_isDisposed) throw std::logic_error("the UDP client is disposed");
    // Closing comes before parsing, so a malformed ip raises with the previous socket already
    // closed.
    Close();
    const IPAddress address = IPAddress::Parse(ip);
    CreateUdpSocket(port, address);
    auto link = std::make_shared<Link>();
    link->socket = CurrentSocket();
    Initialize(link);
    // Published only once it is filled: a thread calling Current does not get a Link whose pool is
    // still null.
    std::lock_guard lock(mutex_);
    link_ = std::move(link);
    return true;
}

// maxNumberOfConnections send arguments, each with its own block.
void UdpClientProvider::Initialize(const std::shared_ptr<Link>& link) {
    link->sendPool = std::make_shared<SocketTokenManager<SocketArgument>>(maxNumberOfConnections);
    link->blocks = std::make_shared<SocketBufferManager>(maxNumberOfConnections, bufferSizeByConnection);
    {
        std::lock_guard lock(mutex_);
        if (sleeper_) link->sendPool->SetSleeper(sleeper_);
    }
    // Weak on both sides: the Link owns the pool, the pool its free arguments and an argument its
    // callback, so a strong Link here would keep itself alive. A completion that outlives either
    // one does nothing.
    std::weak_ptr<UdpClientProvider> weakSelf = weak_from_this();
    std::weak_ptr<Link> weakLink = link;
    for (std::int32_t i = 0; i < maxNumberOfConnections; ++i) {
        auto send = std::make_shared<SocketArgument>();
        send->UserToken = link->socket;
        send->Completed = [weakSelf, weakLink](SocketArgument& a) {
            auto self = weakSelf.lock();
            auto l = weakLink.lock();
            if (self && l) self->ProcessSent(l, a);
        };
        link->blocks->SetBuffer(*send);
        link->sendPool->Set(send);
    }
}

void UdpClientProvider::Close() {
    if (auto s = CurrentSocket()) {
        if (s->Connected()) {
            try {
                // A failed shutdown is ignored because the socket is closed right after either
                // way.
                s->Shutdown(SocketShutdown::Both);
            } catch (...) {
            }
        }
        s->Close();
    }
    isConnected = false;
}

void UdpClientProvider::Disconnect() {
    Close();
    isConnected = false;
}

bool UdpClientProvider::Send(const std::shared_ptr<SegmentOffset>& sendSegment, bool waiting) {
    CheckSegment(sendSegment, "Send");
    auto link = RequireLink("Send");
    const auto to = EndPoint();
    try {
        // parts holds plain references; the local link keeps the pool, blocks and socket alive
        // through the whole call. The last field is empty, so pieces follow each other without a
        // pause.
        ChunkedSendParts parts{*link->sendPool, *link->blocks, *link->socket, PoolExhaustedError,
                               [this, link](SocketArgument& a) { ProcessSent(link, a); }, {}};
        return ChunkedSend(parts, *sendSegment, *to, waiting);
    } catch (...) {
        // Any failure, a used-up pool included, closes the socket, so the caller has to Connect
        // again before sending on.
        Close();
        throw;
    }
}

// Also after a failed send: the sent callback, then the argument back to its pool.
void UdpClientProvider::ProcessSent(const std::shared_ptr<Link>& link, SocketArgument& args) {
    auto self = args.shared_from_this();
    // Runs on every exit, so a throw from StartReceive or the callback still returns the argument
    // to the pool it came from.
    struct GiveBack {
        const std::shared_ptr<Link>& link;
        std::shared_ptr<SocketArgument> args;
        ~GiveBack() { link->sendPool->Set(std::move(args)); }
    } giveBack{link, self};
    // StartReceive works on the current Link, so a late completion from an earlier Connect must
    // not trigger it. It runs before the sent callback, so datagrams already waiting may be
    // reported first.
    if (args.SocketError() == SocketError::Success && !link->receiving && Current() == link) {
        StartReceive();
    }
    if (sentCallbackHandler_) {
        auto token = std::make_shared<SocketToken>();
        token->TokenSocket = link->socket;
        token->TokenIpEndPoint = args.RemoteEndPoint;
        sentCallbackHandler_(std::make_shared<SegmentToken>(token, args.Buffer(), args.Offset(), args.BytesTransferred()));
    }
}

std::int32_t UdpClientProvider::SendSync(const std::shared_ptr<SegmentOffset>& sendSegment,
                                         const std::shared_ptr<SegmentOffset>& receiveSegment) {
    CheckSegment(sendSegment, "SendSync");
    auto link = RequireLink("SendSync");
    const std::int32_t sent = link->socket->SendTo(sendSegment->buffer, sendSegment->offset, sendSegment->size, *EndPoint());
    if (receiveSegment && receiveSegment->buffer && receiveSegment->size != 0) {
        receiveSegment->Validate();
        IPEndPoint from;
        // Zeroed first, so that a receive that raises leaves 0 and not the count of an earlier
        // call.
        receivedCount_ = 0;
        receivedCount_ = link->socket->ReceiveFrom(receiveSegment->buffer, 0, receiveSegment->size, from);
        SetEndPoint(from);
    }
    return sent;
}

void UdpClientProvider::ReceiveSync(const std::shared_ptr<SegmentOffset>& receiveSegment,
                                    const std::function<void(const std::shared_ptr<SegmentOffset>&)>& receiveAction) {
    CheckSegment(receiveSegment, "ReceiveSync");
    auto link = RequireLink("ReceiveSync");
    for (;;) {
        IPEndPoint from;
        const std::int32_t n = link->socket->ReceiveFrom(receiveSegment->buffer, 0, receiveSegment->size, from);
        SetEndPoint(from);
        // Set before the action runs: the segment keeps its full size, so ReceivedCount is how the
        // action learns that, say, 12 of 512 bytes are new.
        receivedCount_ = n;
        // An empty datagram ends this call, whereas the asynchronous loop skips it and goes on.
        if (n == 0) return;
        if (receiveAction) receiveAction(receiveSegment);
    }
}

void UdpClientProvider::StartReceive() {
    auto link = RequireLink("StartReceive");
    {
        // Only the check and the set-up: the loop runs outside the lock, since its callbacks may
        // send (and a send's completion may ask for the loop again).
        LockWait wait(lParam);
        // Two sends finishing on two threads can both find receiving false in ProcessSent; the
        // second stops at this check, so the Link gets one loop.
        if (link->receiving) return;
        auto args = std::make_shared<SocketArgument>();
        args->UserToken = link->socket;
        args->AcceptSocket = link->socket;
        args->RemoteEndPoint = EndPoint();
        args->SetBuffer(receiveBuffer, 0, bufferSizeByConnection);
        std::weak_ptr<UdpClientProvider> weakSelf = weak_from_this();
        std::weak_ptr<Link> weakLink = link;
        args->Completed = [weakSelf, weakLink](SocketArgument&) {
            auto self = weakSelf.lock();
            auto l = weakLink.lock();
            // ProcessReceive comes first because the next receive writes into the same buffer.
            if (self && l && self->ProcessReceive(l)) self->ReceiveLoop(l);
        };
        link->receiveArgs = std::move(args);
        link->receiving = true;
    }
    isConnected = true;
    ReceiveLoop(link);
}

void UdpClientProvider::ReceiveLoop(const std::shared_ptr<Link>& link) {
    for (;;) {
        bool pending;
        try {
            pending = link->socket->ReceiveFromAsync(link->receiveArgs);
        } catch (const SocketDisposedException&) {
            link->receiving = false;  // closed meanwhile: the loop ends
            return;
        }
        // When nothing is pending, the datagram is already there and is handled on this thread;
        // otherwise Completed picks the loop up.
        if (pending || !ProcessReceive(link)) return;
    }
}

bool UdpClientProvider::ProcessReceive(const std::shared_ptr<Link>& link) {
    auto& args = *link->receiveArgs;
    if (args.SocketError() == SocketError::MessageSize) {
        ++truncated_;
        NetLogError("UDP client: a datagram longer than the receive buffer of " + std::to_string(bufferSizeByConnection) +
                    " bytes was truncated and dropped");
        return true;
    }
    if (args.SocketError() != SocketError::Success) {
        // Clearing the flag lets the next successful send on this Link start a new loop.
        link->receiving = false;
        return false;
    }
    const std::int32_t n = args.BytesTransferred();
    if (n > 0) {
        try {
            auto token = std::make_shared<SocketToken>();
            token->TokenSocket = link->socket;
            token->TokenIpEndPoint = args.RemoteEndPoint;
            // Both handlers may run for one datagram, bytes first and then text; if the first
            // throws, the text handler is skipped for that datagram.
            if (receivedOffsetHandler_) receivedOffsetHandler_(std::make_shared<SegmentToken>(token, receiveBuffer, 0, n));
            if (receivedCallbackHandler_) receivedCallbackHandler_(token, DecodeUtf8(receiveBuffer->data(), static_cast<std::size_t>(n)));
        } catch (...) {
            io_.ReportCaught(std::current_exception());  // logged; the loop goes on
        }
    }
    return true;
}

void UdpClientProvider::Dispose() {
    // The destructor calls this too; after an explicit Dispose, exchange makes that second pass
    // return at once.
    if (_isDisposed.exchange(true)) return;
    if (auto link = Current()) {
        link->sendPool->ClearToCloseArgs();
        link->blocks->Clear();
    }
    SafeClose();
    isConnected = false;
}

}  // namespace Talvern::Net::Udp

/*
 * Receives and sends datagrams over a socket that the two classes can share. StartReceive posts a
 * receive, and each completion handles its datagram before posting the next, so one argument and
 * one buffer serve the whole loop. Send takes a pooled argument per piece, and ProcessSent raises
 * the event and returns it. Both classes must be owned by a shared_ptr, because completions reach
 * them through weak references. Disposing either one closes the socket for both when it is shared.
 */
#include "sockets/udp/socket_receive_send.h"

#include <stdexcept>
#include <thread>

#include "sockets/net_log.h"
#include "sockets/sizes.h"
#include "sockets/udp/chunked_send.h"

namespace Talvern::Net::Udp {

// ---- receiver

SocketReceive::SocketReceive(std::int64_t port, std::int64_t bufferSize, bool broadcast, IoService& io)
    : UdpSocket(bufferSize, broadcast, io) {
    CreateUdpSocket(port, IPAddress::Any());
    try {
        CurrentSocket()->Bind(*EndPoint());
    } catch (...) {
        // A constructor that throws gets no destructor call, so Dispose would not close the
        // socket.
        CurrentSocket()->Close();
        throw;
    }
    SetUp();
}

SocketReceive::SocketReceive(std::shared_ptr<Socket> socket, std::int64_t bufferSize, IoService& io)
    : UdpSocket(bufferSize, false, io) {
    if (!socket) throw std::invalid_argument("SocketReceive needs a socket");
    SetSocket(std::move(socket));
    SetUp();
}

SocketReceive::~SocketReceive() { Dispose(); }

void SocketReceive::SetUp() {
    auto s = CurrentSocket();
    recArgs = std::make_shared<SocketArgument>();
    recArgs->UserToken = s;
    recArgs->RemoteEndPoint = s->LocalEndPoint();
    recArgs->SetBuffer(receiveBuffer, 0, receiveChunkSize);
}

void SocketReceive::StartReceive() {
    std::weak_ptr<SocketReceive> weakSelf = weak_from_this();
    recArgs->Completed = [weakSelf](SocketArgument&) {
        if (auto self = weakSelf.lock()) {
            // The datagram is handled before the next receive is posted: both use the one buffer,
            // and the other order could overwrite bytes that OnReceived is still reading.
            self->Process();
            self->Loop();
        }
    };
    Loop();
}

void SocketReceive::Loop() {
    auto s = CurrentSocket();
    while (!isStoped) {
        bool pending;
        try {
            pending = s->ReceiveFromAsync(recArgs);
        } catch (const SocketDisposedException&) {
            return;  // closed: the loop ends
        }
        // A pending receive continues in Completed; one that finished at once is handled here, and
        // looping instead of recursing keeps the stack flat during a burst.
        if (pending) return;
        Process();
    }
}

void SocketReceive::Process() {
    if (isStoped) return;
    const SocketError error = recArgs->SocketError();
    if (error == SocketError::MessageSize) {
        ++truncated_;
        NetLogError("UDP server: a datagram longer than the receive buffer of " + std::to_string(receiveChunkSize) +
                    " bytes was truncated and dropped");
        return;
    }
    // Other errors and empty datagrams raise no event, and Loop goes on to the next receive.
    if (error != SocketError::Success || recArgs->BytesTransferred() < 1) return;
    try {
        OnReceived(CurrentSocket(), *recArgs);
    } catch (...) {
        io_.ReportCaught(std::current_exception());  // logged; receiving goes on
    }
}

// The receive argument is not disposed here: a completion may be reading its window on an I/O thread
// right now, and disposing drops the window. The flag and the closed socket end the loop; the argument
// goes with the receiver.
void SocketReceive::StopReceive() {
    isStoped = true;
    if (auto s = CurrentSocket()) s->Close();
}

void SocketReceive::Dispose() {
    if (_isDisposed.exchange(true)) return;
    StopReceive();
}

// ---- sender

std::shared_ptr<SocketSend> SocketSend::Create(std::int64_t maxCountClient, std::int64_t blockSize, IoService& io) {
    return Create(Socket::Create(AddressFamily::InterNetwork, SocketType::Dgram, io), maxCountClient, blockSize, io);
}

std::shared_ptr<SocketSend> SocketSend::Create(std::shared_ptr<Socket> socket, std::int64_t maxCountClient,
                                               std::int64_t blockSize, IoService& io) {
    auto made = std::make_shared<SocketSend>(Private{}, std::move(socket), maxCountClient, blockSize, io);
    // weak_from_this is empty inside a constructor, so the callbacks are wired here, once
    // make_shared has set up ownership.
    made->Build();
    return made;
}

SocketSend::SocketSend(Private, std::shared_ptr<Socket> socket, std::int64_t maxCountClient, std::int64_t blockSize,
                       IoService& io)
    : UdpSocket(0, false, io), maxCount(CheckSize(maxCountClient, "send argument count")) {
    if (!socket) throw std::invalid_argument("SocketSend needs a socket");
    if (blockSize < 1) throw std::invalid_argument("UDP block size must be at least 1: " + std::to_string(blockSize));
    CheckTotal(maxCount, CheckSize(blockSize, "block size"), "send buffer size");
    socket->SetReceiveTimeout(receiveTimeout);
    socket->SetSendTimeout(sendTimeout);
    SetSocket(std::move(socket));
    sendTokenManager = std::make_shared<SocketTokenManager<SocketArgument>>(maxCount);
    sendBufferManager = std::make_shared<SocketBufferManager>(maxCount, blockSize);
}

SocketSend::~SocketSend() { Dispose(); }

void SocketSend::Build() {
    auto s = CurrentSocket();
    std::weak_ptr<SocketSend> weakSelf = weak_from_this();
    for (std::int32_t i = 0; i < maxCount; ++i) {
        auto send = std::make_shared<SocketArgument>();
        send->UserToken = s;
        // A strong reference here would form a cycle, sender to pool to argument to callback to
        // sender, and the sender would not be freed.
        send->Completed = [weakSelf](SocketArgument& a) {
            if (auto self = weakSelf.lock()) self->ProcessSent(a);
        };
        // The block comes first, so an argument is complete before Send can take it from the pool.
        sendBufferManager->SetBuffer(*send);
        sendTokenManager->Set(send);
    }
}

void SocketSend::SetSleeper(WaitSleeper sleeper) {
    sendTokenManager->SetSleeper(sleeper);
    std::lock_guard lock(sleeperMutex_);
    sleeper_ = std::move(sleeper);
}

void SocketSend::Pause() {
    WaitSleeper sleeper;
    {
        // Copied out so the mutex is free during the sleep; SetSleeper and other sending threads
        // need not wait out the 5 ms.
        std::lock_guard lock(sleeperMutex_);
        sleeper = sleeper_;
    }
    if (sleeper)
        sleeper(PacePause);
    else
        std::this_thread::sleep_for(PacePause);
}

bool SocketSend::Send(const SegmentOffset& dataSegment, const IPEndPoint& remoteEP, bool waiting) {
    if (_isDisposed) throw std::logic_error("the UDP sender is disposed");
    // The pause follows the last piece too: 2500 bytes in 1000-byte blocks make three datagrams
    // and, with the default sleep, at least 15 ms of pauses.
    ChunkedSendParts parts{*sendTokenManager, *sendBufferManager, *CurrentSocket(), PoolExhaustedError,
                           [this](SocketArgument& a) { ProcessSent(a); }, [this] { Pause(); }};
    return ChunkedSend(parts, dataSegment, remoteEP, waiting);
}

std::int32_t SocketSend::SendSync(const SegmentOffset& dataSegment, const IPEndPoint& remoteEP) {
    if (_isDisposed) throw std::logic_error("the UDP sender is disposed");
    dataSegment.Validate();
    // No pool, block or pause is involved: the segment leaves whole as one datagram, and
    // SentEventHandler is not raised.
    return CurrentSocket()->SendTo(dataSegment.buffer, dataSegment.offset, dataSegment.size, remoteEP);
}

// The argument goes back after the event, also after a failed send.
void SocketSend::ProcessSent(SocketArgument& args) {
    auto self = args.shared_from_this();
    // The destructor runs on each way out, so a handler that throws does not cost the pool an
    // argument.
    struct GiveBack {
        SocketTokenManager<SocketArgument>& pool;
        std::shared_ptr<SocketArgument> args;
        ~GiveBack() { pool.Set(std::move(args)); }
    } giveBack{*sendTokenManager, self};
    if (args.SocketError() == SocketError::Success && args.BytesTransferred() >= 1)
        SentEventHandler(CurrentSocket(), args);
}

void SocketSend::Dispose() {
    if (_isDisposed.exchange(true)) return;
    sendTokenManager->ClearToCloseArgs();
    if (auto s = CurrentSocket()) s->Close();
    sendBufferManager->Clear();
}

}  // namespace Talvern::Net::Udp

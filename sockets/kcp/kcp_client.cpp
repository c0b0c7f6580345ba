/*
 * Carries a byte stream over one datagram transport through a Kcp engine. Outgoing bytes are cut
 * into segments by Send and leave through the engine's flushes; incoming datagrams reach OnReceive
 * by the onMessage subscription, pass through the engine and come out as whole messages for the
 * listener. Connect builds the engine, so it must precede Send and Update, which throw
 * std::logic_error without one. Update has to be called regularly, since the engine has no timer
 * of its own.
 */
#include "sockets/kcp/kcp_client.h"

#include <random>
#include <stdexcept>

namespace Talvern::Net::KCP {
namespace {

std::uint32_t RandomConversation() {
    // Drawing a number changes the generator's state, and all clients share the one generator, so
    // each draw is made under this mutex.
    static std::mutex mutex;
    static std::mt19937 rng{std::random_device{}()};
    std::lock_guard lock(mutex);
    return std::uniform_int_distribution<std::uint32_t>(1, 2147483646u)(rng);
}

}  // namespace

std::shared_ptr<KcpClient> KcpClient::Create(std::shared_ptr<IKcpSocket> client, std::shared_ptr<ISessionListener> listen,
                                             KcpClock clock) {
    auto made = std::make_shared<KcpClient>(Private{}, std::move(client), std::move(listen), std::move(clock));
    // Subscribing needs weak_from_this, which is still empty inside the constructor, so it waits
    // until the shared pointer exists.
    made->Subscribe(made->socket_);
    return made;
}

KcpClient::KcpClient(Private, std::shared_ptr<IKcpSocket> client, std::shared_ptr<ISessionListener> listen, KcpClock clock)
    : socket_(std::move(client)),
      listener_(std::move(listen)),
      clock_(std::move(clock)),
      receiveBuffer_(BufferQueue::Allocate(ReceiveBufferSize)) {
    if (!socket_) throw std::invalid_argument("KcpClient needs a transport");
}

KcpClient::~KcpClient() {
    if (socket_ && subscription_) socket_->onMessage.Remove(subscription_);
}

void KcpClient::Subscribe(const std::shared_ptr<IKcpSocket>& transport) {
    // The transport stores this handler and the client owns the transport; a strong pointer here
    // would close a cycle and keep both alive for good.
    std::weak_ptr<KcpClient> weakSelf = weak_from_this();
    subscription_ = transport->onMessage.Add([weakSelf](const ByteArray& bytes, std::int32_t offset, std::int32_t count) {
        if (auto self = weakSelf.lock()) self->OnReceive(bytes, offset, count);
    });
}

std::shared_ptr<IKcpSocket> KcpClient::socket() const {
    std::lock_guard lock(lock_);
    return socket_;
}

void KcpClient::setSocket(std::shared_ptr<IKcpSocket> transport) {
    if (!transport) throw std::invalid_argument("KcpClient needs a transport");
    std::lock_guard lock(lock_);
    // The old handler goes first because Subscribe overwrites subscription_, the only key for
    // removing it. An engine already running keeps the transport it was built with as its sender
    // until the next Connect.
    if (socket_ && subscription_) socket_->onMessage.Remove(subscription_);
    socket_ = std::move(transport);
    Subscribe(socket_);
}

std::shared_ptr<Kcp> KcpClient::kcp() const {
    std::lock_guard lock(lock_);
    return kcp_;
}

std::shared_ptr<Kcp> KcpClient::RequireEngine(const char* what) const {
    if (!kcp_) throw std::logic_error(std::string("the KCP client needs Connect before ") + what);
    return kcp_;
}

void KcpClient::Connect(const std::string& host, std::int64_t port) {
    std::shared_ptr<IKcpSocket> transport;
    {
        std::lock_guard lock(lock_);
        kcp_ = std::make_shared<Kcp>(RandomConversation(), socket_, clock_);
        kcp_->NoDelay(0, Interval, FastResend, true);
        kcp_->stream = true;
        receiveBuffer_->Clear();
        // The new engine's time starts again from 0. A value left from the old engine, say 90000,
        // would hold back updates until the new clock reached it.
        nextUpdate_ = 0;
        transport = socket_;
    }
    // Outside the lock: a datagram that arrives meanwhile waits for it on an I/O thread.
    transport->Connect(host, port);
}

bool KcpClient::WindowFull() const {
    // Counts segments, not bytes, both queued and in flight. With 40 waiting, a send window of 128
    // and a peer window of 32, the second test reports full.
    const auto waiting = static_cast<std::uint32_t>(kcp_->waitToSend());
    return waiting >= kcp_->sendWindow() || waiting >= kcp_->RmtWnd();
}

std::int32_t KcpClient::Send(const ByteArray& data, std::int64_t index, std::int64_t length) {
    // A null array counts as 0 bytes, so only index 0 with length 0 passes the check.
    const std::int64_t size = data ? static_cast<std::int64_t>(data->size()) : 0;
    if (index < 0 || length < 0 || index + length > size)
        throw std::out_of_range("KcpClient.Send: range (" + std::to_string(index) + ", " + std::to_string(length) +
                                ") outside an array of " + std::to_string(size) + " bytes");
    return Send(data ? data->data() + index : nullptr, static_cast<std::int32_t>(length));
}

std::int32_t KcpClient::Send(const std::uint8_t* data, std::int32_t length) {
    std::lock_guard lock(lock_);
    auto k = RequireEngine("Send");
    if (WindowFull()) return 0;
    const auto mss = static_cast<std::int32_t>(k->Mss());
    // Each piece fits one segment: with an mss of 1000, 2500 bytes go in as 1000, 1000 and 500.
    // The window is tested once before the loop, so a call is taken whole or not at all and may
    // carry the queue past the window.
    for (std::int32_t at = 0; at < length; at += mss) k->Send(data + at, std::min(mss, length - at));
    // With writeDelay set, the data waits for a later Update to send it, unless this call has
    // filled the window.
    if (!writeDelay || WindowFull()) k->Flush(false);
    return length;
}

void KcpClient::Update() {
    std::lock_guard lock(lock_);
    auto k = RequireEngine("Update");
    const std::uint32_t now = k->time();
    // Zero marks a fresh engine, whose first update runs at once. Otherwise the sign of the
    // difference decides: with 130 stored, time 120 skips and time 130 runs.
    if (nextUpdate_ == 0 || KcpTool::Subtract(now, nextUpdate_) >= 0) {
        k->Update();
        nextUpdate_ = k->Check();
    }
}

void KcpClient::Close() {
    std::shared_ptr<IKcpSocket> transport;
    {
        std::lock_guard lock(lock_);
        // Only pending receive data is dropped; kcp_ stays, so kcp() still returns the engine
        // after a Close.
        receiveBuffer_->Clear();
        transport = socket_;
    }
    transport->Close();
}

void KcpClient::OnReceive(const ByteArray& bytes, std::int32_t offset, std::int32_t count) {
    std::lock_guard lock(lock_);
    if (!kcp_ || !bytes) return;
    // The sum is made in 64 bits because two large 32-bit values could overflow before the
    // comparison.
    if (offset < 0 || count < 0 || static_cast<std::int64_t>(offset) + count > static_cast<std::int64_t>(bytes->size())) return;
    if (kcp_->Input(bytes->data() + offset, count, true, ackNoDelay) < 0) return;
    auto& buffer = *receiveBuffer_;
    buffer.Clear();
    // A message of 0 bytes is taken too, so it cannot block the ones behind it.
    for (std::int32_t n; (n = kcp_->PeekSize()) >= 0;) {
        // Messages are appended back to back, so two of 100 and 40 bytes reach the listener as one
        // block of 140. Room is made before the write pointer is taken, as growing may move the
        // storage.
        buffer.EnsureWritableBytes(n);
        const std::int32_t copied = kcp_->Recv(buffer.buffer()->data() + buffer.writer(), n);
        if (copied < 0) break;
        buffer.setWriter(buffer.writer() + copied);
    }
    if (buffer.canRead() > 0 && listener_) {
        // The listener gets the array Recv wrote into, not a copy, and the next datagram reuses
        // it; bytes needed later must be copied before returning.
        listener_->OnMessage(socket_, buffer.buffer(), buffer.reader(), buffer.canRead());
        if (buffer.canRead() == 0) buffer.Clear();
    }
}

}  // namespace Talvern::Net::KCP

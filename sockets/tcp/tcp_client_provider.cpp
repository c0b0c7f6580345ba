#include "sockets/tcp/tcp_client_provider.h"

#include <stdexcept>
#include <thread>

#include "sockets/sizes.h"
#include "sockets/socket_buffer_manager.h"
#include "sockets/text.h"

namespace Talvern::Net::Tcp {
namespace {

std::int64_t CheckChunk(std::int64_t chunk) {
    if (chunk < 1) throw std::invalid_argument("receive chunk size must be at least 1: " + std::to_string(chunk));
    return chunk;
}

void CheckSegment(const std::shared_ptr<SegmentOffset>& s, const char* what) {
    if (!s) throw std::invalid_argument(std::string(what) + " needs a segment");
    s->Validate();
}

}  // namespace

// One connect: its socket, argument, token, receive buffer and (once connected asynchronously) its
// send pool.
struct TcpClientProvider::Connection {
    std::shared_ptr<Socket> socket;
    std::shared_ptr<SocketArgument> args;
    std::shared_ptr<SocketToken> token;
    ByteArray receiveBuffer;
    std::atomic<bool> ended{false};

    std::shared_ptr<SocketTokenManager<SocketArgument>> Pool() const {
        std::lock_guard lock(mutex);
        return sendPool;
    }
    std::shared_ptr<SocketBufferManager> Blocks() const {
        std::lock_guard lock(mutex);
        return blocks;
    }
    mutable std::mutex mutex;
    std::shared_ptr<SocketTokenManager<SocketArgument>> sendPool;
    std::shared_ptr<SocketBufferManager> blocks;
};

std::shared_ptr<TcpClientProvider> TcpClientProvider::Create(std::int64_t chunkBufferSize, std::int64_t bufferNumber,
                                                             IoService& io) {
    return std::make_shared<TcpClientProvider>(Private{}, chunkBufferSize, bufferNumber, io);
}

TcpClientProvider::TcpClientProvider(Private, std::int64_t chunkBufferSize, std::int64_t bufferNumber_, IoService& io)
    : TcpSocket(CheckChunk(chunkBufferSize), io), bufferNumber(CheckSize(bufferNumber_, "send buffer number")) {
    CheckTotal(CheckSize(bufferNumber + std::int64_t{offsetNumber}, "send pool size"), receiveChunkSize, "send buffer size");
}

TcpClientProvider::~TcpClientProvider() { Dispose(); }

std::shared_ptr<TcpClientProvider::Connection> TcpClientProvider::Current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

bool TcpClientProvider::IsCurrent(const std::shared_ptr<Connection>& c) const { return Current() == c; }

void TcpClientProvider::Release(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mutex_);
    std::erase(live_, c);
}

void TcpClientProvider::SetWaitSleeper(WaitSleeper sleeper) {
    std::lock_guard lock(mutex_);
    sleeper_ = std::move(sleeper);
}

void TcpClientProvider::Sleep(std::chrono::milliseconds time) {
    WaitSleeper sleeper;
    {
        std::lock_guard lock(mutex_);
        sleeper = sleeper_;
    }
    if (sleeper)
        sleeper(time);
    else
        std::this_thread::sleep_for(time);
}

std::int32_t TcpClientProvider::SendBufferPoolNumber() const {
    auto c = Current();
    auto pool = c ? c->Pool() : nullptr;
    return pool ? pool->Count() : 0;
}

// Under lParam: the current connection's pool emptied, its socket closed (behind its started sends;
// a connect still pending fails).
void TcpClientProvider::CloseClient() {
    LockWait wait(lParam);
    CloseClientLocked();
}

void TcpClientProvider::CloseClientLocked() {
    if (auto c = Current()) {
        if (auto pool = c->Pool()) {
            pool->Clear();
            pool->Wake();  // a Send waiting for an argument sees the client closed
        }
        if (auto blocks = c->Blocks()) blocks->Clear();
    }
    SafeClose();
    isConnected = false;
}

// ---- connecting

void TcpClientProvider::BeginConnect(std::int64_t port, std::string_view ip, ChannelProviderType mode) {
    if (_isDisposed) throw std::logic_error("the TCP client is disposed");
    mReset.Reset();  // a completion of an earlier connect cannot satisfy this one
    // The whole replacement runs under lParam, which the completions take before they act for the
    // current connection: an old connection's completion sees either all of it or none.
    LockWait wait(lParam);
    std::shared_ptr<Connection> c;
    try {
        // Whatever connection the client had ends here (connected, or with its connect still
        // pending); its completion reports it with its own token.
        CloseClientLocked();
        channelProviderState = mode;
        CreateTcpSocket(port, ip);
        c = std::make_shared<Connection>();
        c->socket = CurrentSocket();
        c->receiveBuffer = MakeByteArray(static_cast<std::size_t>(receiveChunkSize));
        c->token = std::make_shared<SocketToken>(0);
        c->token->TokenSocket = c->socket;
        c->args = std::make_shared<SocketArgument>();
        c->args->AcceptSocket = c->socket;
        c->args->RemoteEndPoint = ipEndPoint;
        c->args->UserToken = c->token;
        c->token->TokenAgrs = c->args;
        std::weak_ptr<TcpClientProvider> weakSelf = weak_from_this();
        std::weak_ptr<Connection> weakConn = c;
        c->args->Completed = [weakSelf, weakConn](SocketArgument& a) {
            auto self = weakSelf.lock();
            auto conn = weakConn.lock();
            if (self && conn) {
                self->OnCompleted(conn, a);
            } else if (conn) {
                conn->socket->Close();  // the client is gone: nobody to tell
            }
        };
        {
            std::lock_guard lock(mutex_);
            current_ = c;
            live_.push_back(c);  // until its end is processed
        }
        // Always completes on an I/O thread, so its pool set-up never waits for this lParam.
        c->socket->ConnectAsync(c->args);
    } catch (...) {
        if (c) Release(c);
        CloseClientLocked();
        throw;
    }
}

void TcpClientProvider::Connect(std::int64_t port, std::string_view ip) { BeginConnect(port, ip, ChannelProviderType::Async); }

bool TcpClientProvider::ConnectTo(std::int64_t port, std::string_view ip) {
    BeginConnect(port, ip, ChannelProviderType::AsyncWait);
    mReset.WaitOne(connectioTimeout);
    auto c = Current();
    isConnected = c && c->socket->Connected();
    return isConnected;
}

bool TcpClientProvider::ConnectSync(std::int64_t port, std::string_view ip) {
    if (_isDisposed) throw std::logic_error("the TCP client is disposed");
    {
        LockWait wait(lParam);
        CloseClientLocked();
        channelProviderState = ChannelProviderType::Sync;
    }
    for (int attempt = 1;; ++attempt) {
        try {
            std::shared_ptr<Connection> c;
            {
                LockWait wait(lParam);
                CreateTcpSocket(port, ip);
                c = std::make_shared<Connection>();
                c->socket = CurrentSocket();
                c->token = std::make_shared<SocketToken>(0);
                c->token->TokenSocket = c->socket;
                std::lock_guard lock(mutex_);
                current_ = c;
            }
            c->socket->Connect(*ipEndPoint, connectioTimeout);
            isConnected = true;
            return true;
        } catch (...) {
            CloseClient();
            if (attempt >= ConnectSyncAttempts) throw;
            Sleep(std::chrono::milliseconds(1000));
        }
    }
}

void TcpClientProvider::Disconnect() { CloseClient(); }

void TcpClientProvider::OnCompleted(const std::shared_ptr<Connection>& c, SocketArgument& args) {
    switch (args.LastOperation()) {
        case SocketOperation::Connect:
            ProcessConnect(c, args);
            return;
        case SocketOperation::Receive:
            if (ProcessReceive(c)) ReceiveLoop(c);
            return;
        case SocketOperation::Disconnect:
            ProcessDisconnect(c);
            return;
        default:
            return;
    }
}

void TcpClientProvider::ProcessConnect(const std::shared_ptr<Connection>& c, SocketArgument& args) {
    // A waiting ConnectTo is woken on every path, also when a callback raises; only by the connect it
    // waits for.
    struct Wake {
        TcpClientProvider* self;
        bool enabled = false;
        ~Wake() {
            if (enabled) self->mReset.Set();
        }
    } wake{this};
    try {
        const bool ok = args.SocketError() == SocketError::Success;
        bool current;
        {
            // Checked and acted on under lParam, which a new connect holds while it replaces the
            // connection.
            LockWait wait(lParam);
            current = IsCurrent(c);
            wake.enabled = current && channelProviderState == ChannelProviderType::AsyncWait;
            if (current) {
                isConnected = ok;
                if (ok) BuildSendPool(c);
            }
        }
        // A failed connect, or one that a newer connect has replaced (and closed): its end.
        if (!ok || !current) {
            ProcessDisconnect(c);
            return;
        }
        args.SetBuffer(c->receiveBuffer, 0, receiveChunkSize);
        c->token->TokenIpEndPoint = args.RemoteEndPoint;
        connectedCallback_(c->token, true);
        ReceiveLoop(c);
    } catch (...) {
        // Logged; the connect completion goes no further, and no receive of this connection is left
        // to complete.
        Release(c);
        io_.ReportCaught(std::current_exception());
    }
}

// lParam held: bufferNumber + 2 send arguments, each with its own token and block.
void TcpClientProvider::BuildSendPool(const std::shared_ptr<Connection>& c) {
    const std::int32_t slots = bufferNumber + offsetNumber;
    auto pool = std::make_shared<SocketTokenManager<SocketArgument>>(slots);
    auto blocks = std::make_shared<SocketBufferManager>(slots, receiveChunkSize);
    {
        std::lock_guard lock(mutex_);
        if (sleeper_) pool->SetSleeper(sleeper_);
    }
    std::weak_ptr<TcpClientProvider> weakSelf = weak_from_this();
    std::weak_ptr<SocketTokenManager<SocketArgument>> weakPool = pool;
    for (std::int32_t id = 1; id <= slots; ++id) {
        auto send = std::make_shared<SocketArgument>();
        auto token = std::make_shared<SocketToken>(id);
        token->TokenSocket = c->socket;
        token->TokenAgrs = send;
        send->UserToken = token;
        send->DisconnectReuseSocket = true;
        send->Completed = [weakSelf, weakPool](SocketArgument& a) {
            if (auto self = weakSelf.lock()) self->ProcessSend(weakPool.lock(), a);
        };
        blocks->SetBuffer(*send);
        pool->Set(send);
    }
    std::lock_guard lock(c->mutex);
    c->sendPool = pool;
    c->blocks = blocks;
}

// ---- receiving

bool TcpClientProvider::StillConnected(const std::shared_ptr<Connection>& c) const {
    return isConnected && IsCurrent(c) && c->socket->Connected();
}

void TcpClientProvider::ReceiveLoop(const std::shared_ptr<Connection>& c) {
    for (;;) {
        bool pending;
        try {
            pending = c->socket->ReceiveAsync(c->args);
        } catch (const SocketDisposedException&) {
            ProcessDisconnect(c);  // closed before the next receive could start: it fails as a pending one would
            return;
        }
        if (pending) return;
        if (!ProcessReceive(c)) return;
    }
}

bool TcpClientProvider::ProcessReceive(const std::shared_ptr<Connection>& c) {
    auto& args = *c->args;
    const std::int32_t n = args.BytesTransferred();
    if (args.SocketError() != SocketError::Success || n == 0 || !c->socket->Connected()) {
        ProcessDisconnect(c);
        return false;
    }
    try {
        if (receivedOffsetCallback_) receivedOffsetCallback_(std::make_shared<SegmentToken>(c->token, c->receiveBuffer, 0, n));
        if (recievedCallback_) recievedCallback_(c->token, DecodeUtf8(c->receiveBuffer->data(), static_cast<std::size_t>(n)));
    } catch (...) {
        io_.ReportCaught(std::current_exception());  // logged; the connection goes on
    }
    if (c->socket->Connected()) return true;
    // Closed while this receive was being reported: stop without further report, as the receive
    // processing says; nothing of this connection is left to complete.
    Release(c);
    return false;
}

// The end of one connection, once. Only the current connection marks the client not connected or
// closes the client; a replaced one closes its own socket and still reports with its own token.
void TcpClientProvider::ProcessDisconnect(const std::shared_ptr<Connection>& c) {
    if (!c->args->AcceptSocket || c->ended.exchange(true)) return;
    bool endedWell = c->args->SocketError() == SocketError::Success;
    if (c->socket->Connected()) {
        try {
            c->socket->DisconnectAsync(c->args);  // completes at once here
            endedWell = c->args->SocketError() == SocketError::Success;
        } catch (...) {
            endedWell = false;
        }
    }
    try {
        {
            // Checked and acted on under lParam, which a new connect holds while it replaces the
            // connection: an old connection's end never reaches the new one.
            LockWait wait(lParam);
            if (IsCurrent(c)) {
                isConnected = false;
                if (endedWell) CloseClientLocked();
            }
        }
        c->socket->CloseAfterSends(false);
        // Written only when it changes: scripts may read the token's end point on their own thread.
        if (c->token->TokenIpEndPoint != c->args->RemoteEndPoint) c->token->TokenIpEndPoint = c->args->RemoteEndPoint;
        disconnectedCallback_(c->token);
    } catch (...) {
        io_.ReportCaught(std::current_exception());
    }
    Release(c);
}

// ---- sending

bool TcpClientProvider::Send(const std::shared_ptr<SegmentOffset>& sendSegment, bool waiting) {
    auto c = Current();
    if (!isConnected || !c || !c->socket->Connected()) {
        CloseClient();
        return false;
    }
    // Closes the client when c is still its connection; a connection that a newer connect replaced
    // only closes itself.
    auto end = [&](bool atOnce) {
        LockWait wait(lParam);
        if (atOnce) c->socket->Close();
        if (IsCurrent(c))
            CloseClientLocked();
        else
            SafeClose(c->socket);
    };
    auto pool = c->Pool();
    auto blocks = c->Blocks();
    try {
        if (channelProviderState == ChannelProviderType::Sync || !pool || !blocks) throw std::logic_error(AsyncOnlyError);
        CheckSegment(sendSegment, "Send");
        auto pieces = blocks->BufferToSegments(sendSegment->buffer, sendSegment->offset, sendSegment->size);
        return TcpSend{
            .pool = *pool,
            .write = [&](SocketArgument& args, const SegmentOffset& piece) {
                return blocks->WriteBuffer(args, piece.buffer, piece.offset, piece.size);
            },
            .blockSize = blocks->BlockSize(),
            .socket = *c->socket,
            .connected = [&] { return StillConnected(c); },
            .lost = [&] { end(false); },
            .giveBack = [&](const std::shared_ptr<SocketArgument>& args) { pool->Set(args); },
            .prepare = nullptr,
            .sentAtOnce = [&](SocketArgument& args) { ProcessSend(pool, args); },
            .pause = std::chrono::milliseconds(2),
        }.Run(pieces, waiting);
    } catch (...) {
        // Ended at once: waiting behind sends that may never finish would keep a failed connection.
        end(true);
        throw;
    }
}

void TcpClientProvider::ProcessSend(const std::shared_ptr<SocketTokenManager<SocketArgument>>& pool,
                                    SocketArgument& args) {
    std::exception_ptr error;
    if (args.SocketError() == SocketError::Success && sentCallback_) {
        auto token = args.UserTokenAs<SocketToken>();
        token->TokenIpEndPoint = args.RemoteEndPoint;  // none for send arguments
        try {
            sentCallback_(std::make_shared<SegmentToken>(token, args.Buffer(), args.Offset(), args.BytesTransferred()));
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (pool) pool->Set(args.shared_from_this());
    if (error) std::rethrow_exception(error);
}

// ---- synchronous mode

std::shared_ptr<Socket> TcpClientProvider::RequireSync(const char* what) {
    if (channelProviderState != ChannelProviderType::Sync) throw std::logic_error(SyncOnlyError);
    auto c = Current();
    if (!c) throw SocketException(SocketError::NotConnected, what);
    return c->socket;
}

std::int32_t TcpClientProvider::SendSync(const std::shared_ptr<SegmentOffset>& sendSegment,
                                         const std::shared_ptr<SegmentOffset>& receiveSegment) {
    auto socket = RequireSync("SendSync");
    CheckSegment(sendSegment, "SendSync");
    const std::int32_t sent = socket->Send(sendSegment->buffer, sendSegment->offset, sendSegment->size);
    receivedCount_ = 0;
    if (receiveSegment && receiveSegment->buffer && receiveSegment->size != 0) {
        if (receiveSegment->size < 0 || static_cast<std::size_t>(receiveSegment->size) > receiveSegment->buffer->size())
            throw std::out_of_range("receive segment larger than its array");
        receivedCount_ = socket->Receive(receiveSegment->buffer, 0, receiveSegment->size);
    }
    return sent;
}

void TcpClientProvider::ReceiveSync(const std::shared_ptr<SegmentOffset>& receiveSegment,
                                    const std::function<void(const std::shared_ptr<SegmentOffset>&)>& receivedAction) {
    auto socket = RequireSync("ReceiveSync");
    if (!receiveSegment || !receiveSegment->buffer || receiveSegment->size < 0 ||
        static_cast<std::size_t>(receiveSegment->size) > receiveSegment->buffer->size())
        throw std::out_of_range("ReceiveSync needs a segment whose size fits its array");
    while (socket->Connected()) {
        const std::int32_t n = socket->Receive(receiveSegment->buffer, 0, receiveSegment->size);
        if (n == 0) break;
        receivedCount_ = n;
        if (receivedAction) receivedAction(std::make_shared<SegmentOffset>(receiveSegment->buffer, 0, n));
    }
}

std::int64_t TcpClientProvider::SendFile(const std::string& filename) {
    auto c = Current();
    if (!c) throw SocketException(SocketError::NotConnected, "SendFile");
    return c->socket->SendFile(filename);
}

void TcpClientProvider::Dispose() {
    if (_isDisposed.exchange(true)) return;
    CloseClient();
}

}  // namespace Talvern::Net::Tcp

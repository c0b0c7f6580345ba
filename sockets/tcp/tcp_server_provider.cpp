#include "sockets/tcp/tcp_server_provider.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sockets/net_log.h"
#include "sockets/only_holder.h"
#include "sockets/sizes.h"
#include "sockets/socket_buffer_manager.h"
#include "sockets/text.h"

namespace Talvern::Net::Tcp {
namespace {

// Given-back send blocks a generation keeps for the next sends (more are allocated while needed).
constexpr std::int32_t KeptSendBlocks = 64;
// Receive blocks of ended connections kept for the next ones: a short connection then costs no
// allocation and no zeroing of its block, while idle memory stays bounded.
constexpr std::size_t KeptReceiveBlocks = 64;
// Likewise the registry nodes of ended connections.
constexpr std::size_t KeptRegistryNodes = 64;

std::int32_t LimitOf(std::int64_t maxConnections) {
    if (maxConnections < TcpServerProvider::MinimumConnections) return TcpServerProvider::MinimumConnections;
    // The pools hold limit + 2 places; both must fit 32 bits.
    return CheckSize(maxConnections + TcpServerProvider::offsetNumber, "connection limit") - TcpServerProvider::offsetNumber;
}

void SetReusePort(Socket& s) {
    const int on = 1;
    if (::setsockopt(s.Handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
        throw SocketException::FromErrno(errno, "SO_REUSEPORT");
}

}  // namespace

int TcpServerProvider::SystemBacklog() {
    // Linux caps a larger backlog at somaxconn; reading it keeps the figure honest where it is lower.
    static const int value = [] {
        std::ifstream in("/proc/sys/net/core/somaxconn");
        int v = 0;
        if (in >> v && v > 0) return v;
        return SOMAXCONN;
    }();
    return value;
}

// One I/O loop's share of accepting: its own listener on the server's port, and everything its accept
// chain uses. The chain (a wait, an accept, a parked wait for a permit, or a retry pause: one of them at
// a time) runs on the lane's loop only; besides it, only Start and Stop touch the listener.
struct TcpServerProvider::Lane {
    Lane(int i, asio::io_context& c) : index(i), context(c), retryTimer(c) {}
    const int index;
    asio::io_context& context;
    std::shared_ptr<Socket> listener;
    // A second descriptor of the listener, waited on by this loop: it says a connection is there without
    // an accept queued on the listener, so the accept runs here at once and its socket is made on this
    // loop (a queued accept would complete in the listener's own pass, which spreads sockets over the loops).
    std::unique_ptr<asio::posix::stream_descriptor> watch;
    std::shared_ptr<ServerArgument> acceptArgs;
    asio::steady_timer retryTimer;  // the pause after "too many open files"; made at Start
    int target = -1;  // the loop the accept under way makes its socket on; -1: not chosen (a queued accept)
};

// One Start's resources: pools, blocks, permits and the stopped flag. Counts and permits change only
// under `mutex`, and only while the generation is running, so late ends of its connections after a
// Stop can neither push the permits past their maximum nor the count below 0.
struct TcpServerProvider::Generation {
    Generation(std::int32_t slots, std::int32_t blockSize)
        : acceptTokenManager(slots),
          sendTokenManager(slots),
          blockSize(blockSize < SocketBufferManager::MinimumBlockSize ? SocketBufferManager::MinimumBlockSize : blockSize),
          sendBlocks(blockSize, static_cast<std::size_t>(std::min(slots, KeptSendBlocks))),
          receiveKept(std::min(static_cast<std::size_t>(slots), KeptReceiveBlocks)),
          permits(slots),
          maxPermits(slots) {}

    bool Stopped() const { return stoppedMirror.load(std::memory_order_acquire); }

    SocketTokenManager<SocketArgument> acceptTokenManager;  // free receive arguments
    SocketTokenManager<SocketArgument> sendTokenManager;    // free send arguments
    const std::int32_t blockSize;  // of each connection's receive block, and of each send block
    SendBlocks sendBlocks;  // lent to send arguments while their send is out

    // A receive block for a new connection: a kept one, or a new one.
    ByteArray TakeReceiveBlock() {
        {
            std::lock_guard lock(receiveMutex);
            if (!receiveBlocks.empty()) {
                ByteArray block = std::move(receiveBlocks.back());
                receiveBlocks.pop_back();
                return block;
            }
        }
        return MakeByteArray(static_cast<std::size_t>(blockSize));
    }
    // An ended connection's block, kept only when nobody else holds it (a received segment kept by a
    // callback must not see another connection's bytes).
    void KeepReceiveBlock(ByteArray block) {
        if (!block || block.use_count() != 1 || block->size() != static_cast<std::size_t>(blockSize)) return;
        std::lock_guard lock(receiveMutex);
        if (receiveBlocks.size() < receiveKept) receiveBlocks.push_back(std::move(block));
    }
    std::size_t KeptReceiveBlockCount() {
        std::lock_guard lock(receiveMutex);
        return receiveBlocks.size();
    }
    const std::size_t receiveKept;
    std::mutex receiveMutex;
    std::vector<ByteArray> receiveBlocks;
    std::vector<std::unique_ptr<Lane>> lanes;  // one per I/O loop; listeners set before publishing
    // Connections open per loop, for placing new ones: a loop keeps what it accepts unless it holds
    // clearly more than the least held one (few long connections must not pile up on one loop).
    std::unique_ptr<std::atomic<std::int32_t>[]> loads;
    std::atomic<bool> acceptingOver{false};    // a listener failed: every lane ends its chain

    std::mutex mutex;
    bool stopped = false;
    std::int32_t count = 0;
    std::int32_t permits;
    const std::int32_t maxPermits;
    std::vector<Lane*> parked;  // lanes whose accept waits for a permit
    std::atomic<std::int32_t> countMirror{0};
    std::atomic<bool> stoppedMirror{false};
};

// One accepted connection, from its accept to the end of its disconnect processing.
struct TcpServerProvider::Connection {
    Connection(std::shared_ptr<SocketToken> t, std::shared_ptr<Socket> s, std::shared_ptr<Generation> g)
        : token(std::move(t)), socket(std::move(s)), gen(std::move(g)) {}
    const std::shared_ptr<SocketToken> token;
    // The connection's own reference: the token's may be dropped by its Dispose on any thread.
    const std::shared_ptr<Socket> socket;
    const std::shared_ptr<Generation> gen;
    bool counted = false;
    int loop = -1;  // the loop counted in gen->loads, -1 for none
    std::atomic<bool> ended{false};
    // ReceivedOffsetCallback's handlers as of this connection's last receive (raised by its receive
    // chain only, one receive at a time).
    OnReceivedSegmentHandler::Cache receivedOffsetHandlers;
    // The segment of the last receive, carrying the next one too when nobody else holds it or its view.
    std::shared_ptr<SegmentToken> segment;
};

// The server's socket arguments: a receive argument keeps its slot (the token id) and, while a
// connection is open, that connection and its receive block (taken at the accept); a send argument
// keeps its slot and, while its send is out, the sender's token; both know their generation.
class TcpServerProvider::ServerArgument : public SocketArgument {
public:
    ServerArgument(std::int32_t s, const std::shared_ptr<Generation>& g, std::weak_ptr<TcpServerProvider> owner)
        : slot(s), gen(g), server(std::move(owner)) {}
    const std::int32_t slot;
    const std::weak_ptr<Generation> gen;
    const std::weak_ptr<TcpServerProvider> server;
    Lane* lane = nullptr;  // an accept argument's
    // The receive chain's; set before the first receive starts. Its token stands for the argument's user
    // token, which would allocate for it on every connection.
    std::shared_ptr<Connection> conn;
    // A send argument's connection, typed: UserToken would allocate for it on every send.
    std::shared_ptr<SocketToken> sender;
};

// The connection whose receive this thread is reporting: a Send from the callback finds the current
// generation in it (the connection holds it until the callback returns) instead of taking mutex_, which
// every loop would write for every echo, and its socket instead of taking the token's lock.
struct TcpServerProvider::InReceive {
    struct Where {
        const TcpServerProvider* server = nullptr;
        const Connection* conn = nullptr;
    };
    InReceive(const TcpServerProvider* server, const Connection& conn) : saved(here) { here = {server, &conn}; }
    ~InReceive() { here = saved; }
    InReceive(const InReceive&) = delete;
    InReceive& operator=(const InReceive&) = delete;

    // The generation of this server's connection in receive on this thread when it is the current one.
    static const std::shared_ptr<Generation>* Current(const TcpServerProvider& server) {
        const Where w = here;
        if (w.server != &server || w.conn->gen.get() != server.currentAddress_.load(std::memory_order_acquire)) return nullptr;
        return &w.conn->gen;
    }
    // The socket of this server's connection in receive on this thread when token is its own and not
    // disposed: the one the token's socket would give (a Dispose after the look is one after the send).
    static const std::shared_ptr<Socket>* OwnSocket(const TcpServerProvider& server, const SocketToken& token) {
        const Where w = here;
        if (w.server != &server || w.conn->token.get() != &token || token.IsDisposed()) return nullptr;
        return &w.conn->socket;
    }

    static thread_local Where here;
    const Where saved;
};

thread_local TcpServerProvider::InReceive::Where TcpServerProvider::InReceive::here;

std::shared_ptr<TcpServerProvider> TcpServerProvider::Create(std::int64_t maxConnections, std::int64_t chunkBufferSize,
                                                             IoService& io) {
    return std::make_shared<TcpServerProvider>(Private{}, maxConnections, chunkBufferSize, io);
}

TcpServerProvider::TcpServerProvider(Private, std::int64_t maxConnections, std::int64_t chunkBufferSize, IoService& io)
    : TcpSocket(chunkBufferSize, io), maxNumberOfConnections(LimitOf(maxConnections)) {
    // The pools of a Start must fit: refuse sizes that cannot work now rather than at Start.
    CheckTotal(maxNumberOfConnections + offsetNumber, receiveChunkSize < 4 ? 4 : receiveChunkSize, "server buffer size");
}

TcpServerProvider::~TcpServerProvider() {
    Dispose();
    CloseConnections();
    std::lock_guard lock(mutex_);
    open_.clear();
}

void TcpServerProvider::CloseConnections() {
    std::vector<std::shared_ptr<Connection>> still;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, weak] : open_)
            if (auto c = weak.lock()) still.push_back(std::move(c));
    }
    for (auto& c : still) c->socket->CloseAfterSends(true);
}

template <typename F>
void TcpServerProvider::Guarded(F&& f) {
    try {
        f();
    } catch (...) {
        io_.ReportCaught(std::current_exception());
    }
}

std::shared_ptr<TcpServerProvider::Generation> TcpServerProvider::CurrentGeneration() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::int32_t TcpServerProvider::NumberOfConnections() const {
    auto gen = CurrentGeneration();
    return gen ? gen->countMirror.load() : 0;
}

std::optional<IPEndPoint> TcpServerProvider::ListeningEndPoint() const {
    if (isStoped) return std::nullopt;
    auto s = CurrentSocket();
    return s ? s->LocalEndPoint() : std::nullopt;
}

std::int32_t TcpServerProvider::FreeReceiveArguments() const {
    auto gen = CurrentGeneration();
    return gen ? gen->acceptTokenManager.Count() : 0;
}

std::int32_t TcpServerProvider::FreeSendArguments() const {
    auto gen = CurrentGeneration();
    return gen ? gen->sendTokenManager.Count() : 0;
}

std::int32_t TcpServerProvider::LentSendBlocks() const {
    auto gen = CurrentGeneration();
    return gen ? gen->sendBlocks.Lent() : 0;
}

std::int32_t TcpServerProvider::OpenConnections() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(open_.size());
}

void TcpServerProvider::SetWaitSleeper(WaitSleeper sleeper) {
    std::lock_guard lock(mutex_);
    sleeper_ = std::move(sleeper);
}

// The registry's nodes are kept for the next connections, so a connection costs it no allocation.
void TcpServerProvider::Register(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    if (spareNodes_.empty()) {
        open_.insert_or_assign(connection.get(), connection);
        return;
    }
    auto node = std::move(spareNodes_.back());
    spareNodes_.pop_back();
    node.key() = connection.get();
    node.mapped() = connection;
    auto result = open_.insert(std::move(node));
    if (!result.inserted) {
        result.position->second = connection;
        spareNodes_.push_back(std::move(result.node));
    }
}

void TcpServerProvider::Unregister(const Connection& connection) {
    std::lock_guard lock(mutex_);
    auto node = open_.extract(&connection);
    if (!node || spareNodes_.size() >= KeptRegistryNodes) return;
    node.mapped().reset();
    spareNodes_.push_back(std::move(node));
}

std::shared_ptr<TcpServerProvider::ServerArgument> TcpServerProvider::MakeArgument(std::int32_t slot,
                                                                                   const std::shared_ptr<Generation>& gen) {
    auto args = std::make_shared<ServerArgument>(slot, gen, weak_from_this());
    args->DisconnectReuseSocket = true;
    args->Completed = [](SocketArgument& a) {
        auto& sa = static_cast<ServerArgument&>(a);
        if (auto self = sa.server.lock())
            self->OnCompleted(sa);
        else
            OnOrphanCompleted(sa);
    };
    return args;
}

void TcpServerProvider::OnCompleted(ServerArgument& args) {
    switch (args.LastOperation()) {
        case SocketOperation::Accept: {
            auto gen = args.gen.lock();
            if (!gen) {
                OnOrphanCompleted(args);
                return;
            }
            if (ProcessAccept(gen, *args.lane, args)) AcceptLoop(gen, *args.lane, false);
            return;
        }
        case SocketOperation::Receive:
            if (ProcessReceive(args)) ReceiveLoop(args);
            return;
        case SocketOperation::Send:
            ProcessSend(args);
            return;
        case SocketOperation::Disconnect:
            ProcessDisconnect(args);
            return;
        default:
            return;
    }
}

// The server is gone: nobody can be told, so the connection is only closed.
void TcpServerProvider::OnOrphanCompleted(ServerArgument& args) {
    if (auto accepted = std::exchange(args.AcceptSocket, nullptr)) accepted->Close();
    if (auto conn = std::exchange(args.conn, nullptr)) conn->socket->CloseAfterSends(true);
    args.UserToken.reset();
    args.sender.reset();
}

// ---- start and stop

bool TcpServerProvider::Start(std::int64_t port, std::string_view ip) {
    if (_isDisposed) throw std::logic_error("the TCP server is disposed");
    Stop();

    const std::int32_t slots = maxNumberOfConnections + offsetNumber;
    auto gen = std::make_shared<Generation>(slots, receiveChunkSize);
    for (int i = 0; i < io_.ThreadCount(); ++i) gen->lanes.push_back(std::make_unique<Lane>(i, io_.LoopContext(i)));
    gen->loads = std::make_unique<std::atomic<std::int32_t>[]>(gen->lanes.size());
    // A send argument given back on a loop is taken again there first.
    gen->sendTokenManager.SetSlots(gen->lanes.size());
    {
        std::lock_guard lock(mutex_);
        if (sleeper_) {
            gen->acceptTokenManager.SetSleeper(sleeper_);
            gen->sendTokenManager.SetSleeper(sleeper_);
        }
    }
    for (std::int32_t id = 1; id <= slots; ++id) {
        auto receive = MakeArgument(id, gen);
        gen->acceptTokenManager.Set(receive);
        gen->sendTokenManager.Set(MakeArgument(id, gen));
    }

    std::exception_ptr last;
    for (int attempt = 1; attempt <= StartAttempts; ++attempt) {
        SafeClose();
        try {
            {
                LockWait wait(lParam);
                Listen(*gen, port, ip);
                {
                    std::lock_guard lock(mutex_);
                    current_ = gen;
                    currentAddress_.store(gen.get(), std::memory_order_release);
                }
                isStoped = false;
                acceptingEnded_ = false;
            }
            for (auto& lane : gen->lanes) Resume(gen, *lane, false);
            return true;
        } catch (...) {
            last = std::current_exception();
            CloseListeners(*gen);
            SafeClose();
            if (attempt < StartAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
    }
    std::rethrow_exception(last);
}

// A listener per lane, all on the first one's port (the one the system chose for port 0).
void TcpServerProvider::Listen(Generation& gen, std::int64_t port, std::string_view ip) {
    for (auto& lane : gen.lanes) lane->watch.reset();  // an earlier attempt's, never waited on
    const int backlog = backlog_.load() > 0 ? backlog_.load() : SystemBacklog();
    {
        IoService::PlaceOnLoop place(io_, 0);
        CreateTcpSocket(port, ip);
    }
    auto first = CurrentSocket();
    gen.lanes[0]->listener = first;
    first->Bind(*ipEndPoint);
    // Shared only once bound: a port in use, by other listeners sharing it too, refuses the bind.
    SetReusePort(*first);
    first->Listen(backlog);
    const auto bound = first->LocalEndPoint();
    if (!bound) throw SocketException(SocketError::Other, 0, "listener has no local address");
    for (std::size_t i = 1; i < gen.lanes.size(); ++i) {
        Lane& lane = *gen.lanes[i];
        IoService::PlaceOnLoop place(io_, lane.index);
        lane.listener = NewTcpSocket(*bound);
        SetReusePort(*lane.listener);
        lane.listener->Bind(*bound);
        lane.listener->Listen(backlog);
    }
    for (auto& lane : gen.lanes) {
        const int fd = ::fcntl(lane->listener->Handle(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) throw SocketException::FromErrno(errno, "listener watch");
        auto watch = std::make_unique<asio::posix::stream_descriptor>(lane->context);
        asio::error_code ec;
        watch->assign(fd, ec);
        if (ec) {
            ::close(fd);
            throw SocketException::FromErrno(ec.value(), "listener watch");
        }
        lane->watch = std::move(watch);
    }
}

// Stops every listener at once: a listener shut down stops listening (its watch too, which shares it)
// and wakes its lane's wait, whose chain then ends.
void TcpServerProvider::CloseListeners(Generation& gen) {
    for (auto& lane : gen.lanes) {
        auto listener = lane->listener;
        if (!listener) continue;
        const int fd = listener->Handle();
        if (fd >= 0) ::shutdown(fd, SHUT_RD);
        listener->Close();
    }
}

void TcpServerProvider::Stop() {
    try {
        LockWait wait(lParam);
        if (auto gen = CurrentGeneration()) {
            std::vector<Lane*> parked;
            {
                std::lock_guard lock(gen->mutex);
                gen->stopped = true;
                gen->stoppedMirror = true;
                gen->count = 0;
                gen->countMirror = 0;
                parked.swap(gen->parked);
            }
            gen->acceptTokenManager.ClearToCloseArgs();
            gen->sendTokenManager.ClearToCloseArgs();
            CloseListeners(*gen);
            // A parked chain has no wait to wake: it is resumed to end.
            for (Lane* lane : parked) Resume(gen, *lane, false);
        }
        SafeClose();
        isStoped = true;
    } catch (...) {
        // Stop never raises.
    }
}

void TcpServerProvider::Dispose() {
    if (_isDisposed.exchange(true)) return;
    Stop();
}

// ---- accepting

bool TcpServerProvider::TakePermitOrPark(Generation& gen, Lane& lane) {
    std::lock_guard lock(gen.mutex);
    if (gen.stopped) return false;
    if (gen.permits > 0) {
        --gen.permits;
        return true;
    }
    gen.parked.push_back(&lane);
    return false;
}

void TcpServerProvider::ReleasePermit(const std::shared_ptr<Generation>& gen) {
    Lane* resume = nullptr;
    {
        std::lock_guard lock(gen->mutex);
        if (gen->stopped) return;
        if (!gen->parked.empty()) {
            resume = gen->parked.front();  // the freed permit goes straight to a parked accept
            gen->parked.erase(gen->parked.begin());
        } else if (gen->permits < gen->maxPermits) {
            ++gen->permits;
        }
    }
    if (resume) Resume(gen, *resume, true);
}

void TcpServerProvider::Resume(const std::shared_ptr<Generation>& gen, Lane& lane, bool havePermit) {
    // Waiting work holds its generation weakly: a service that stops for good drops it, and the lanes'
    // descriptors must not go down with the loop they belong to. A generation that is gone has ended.
    std::weak_ptr<TcpServerProvider> weakSelf = weak_from_this();
    std::weak_ptr<Generation> weakGen = gen;
    Lane* l = &lane;
    IoService::Post(lane.context, [weakSelf, weakGen, l, havePermit] {
        auto self = weakSelf.lock();
        auto gen = weakGen.lock();
        if (self && gen) self->Guarded([&] { self->AcceptLoop(gen, *l, havePermit); });
    });
}

// Accepts on the lane's loop for as long as connections wait, then waits for the next. Without a free
// permit the lane is parked (never blocking a thread) and the release that frees a permit resumes it:
// the waiting client stays in the listen backlog meanwhile.
void TcpServerProvider::AcceptLoop(const std::shared_ptr<Generation>& gen, Lane& lane, bool havePermit) {
    for (;;) {
        if (gen->Stopped() || gen->acceptingOver.load()) {
            if (havePermit) ReleasePermit(gen);
            EndAccepting(gen, lane);
            return;
        }
        if (!havePermit && !TakePermitOrPark(*gen, lane)) {
            if (gen->Stopped()) EndAccepting(gen, lane);
            return;
        }
        havePermit = false;
        if (!lane.acceptArgs) {
            lane.acceptArgs = MakeArgument(0, gen);
            lane.acceptArgs->lane = &lane;
            lane.acceptArgs->UserToken = std::make_shared<SocketToken>(0);
        }
        auto args = lane.acceptArgs;
        args->AcceptSocket.reset();
        bool accepted;
        try {
            lane.target = LoopFor(*gen, lane.index);
            IoService::PlaceOnLoop place(io_, lane.target);
            // Tried straight away instead of looking first: when nothing waits, the failed try is the
            // look, and the wait that follows is armed on this loop before its reactor runs again.
            accepted = lane.listener->AcceptNow(args);
        } catch (...) {
            ReleasePermit(gen);
            EndAccepting(gen, lane);
            return;
        }
        if (!accepted) {
            lane.target = -1;
            ReleasePermit(gen);
            WaitForConnections(gen, lane);
            return;
        }
        if (!ProcessAccept(gen, lane, *args)) return;
    }
}

int TcpServerProvider::LoopFor(const Generation& gen, int own) {
    const int n = static_cast<int>(gen.lanes.size());
    const std::int32_t mine = gen.loads[own].load(std::memory_order_relaxed);
    std::int64_t total = 0;
    int least = own;
    std::int32_t leastLoad = mine;
    for (int k = 1; k < n; ++k) {
        const int i = (own + k) % n;
        const std::int32_t load = gen.loads[i].load(std::memory_order_relaxed);
        total += load;
        if (load < leastLoad) {
            least = i;
            leastLoad = load;
        }
    }
    total += mine;
    // The slack grows with the connections held, so that under many connections a loop nearly always
    // keeps its own (the listeners' hash already spreads them), while up to 16 per loop are spread evenly:
    // a run of long connections lasts as long as its busiest loop.
    const std::int64_t slack = total / (16 * n);
    return mine > leastLoad + slack ? least : own;
}

void TcpServerProvider::WaitForConnections(const std::shared_ptr<Generation>& gen, Lane& lane) {
    std::weak_ptr<TcpServerProvider> weakSelf = weak_from_this();
    std::weak_ptr<Generation> weakGen = gen;
    Lane* l = &lane;
    lane.watch->async_wait(asio::posix::descriptor_base::wait_read, [weakSelf, weakGen, l](const asio::error_code& ec) {
        IoService::HandlerScope scope;
        auto self = weakSelf.lock();
        auto gen = weakGen.lock();
        if (!self || !gen) return;
        if (ec) {
            if (ec != asio::error::operation_aborted && !gen->Stopped())
                NetLogError("TCP server: waiting for connections failed: " + ec.message());
            self->EndAccepting(gen, *l);
            return;
        }
        self->Guarded([&] { self->AcceptLoop(gen, *l, false); });
    });
}

void TcpServerProvider::EndAccepting(const std::shared_ptr<Generation>&, Lane& lane) {
    if (auto args = std::exchange(lane.acceptArgs, nullptr)) {
        if (auto accepted = std::exchange(args->AcceptSocket, nullptr)) accepted->Close();
        args->Dispose();
    }
    if (lane.watch) {
        asio::error_code ignored;
        lane.watch->close(ignored);
    }
}

// A listener failed: accepting ends on every lane (each at its next wake-up; the listeners stay open
// until Stop, as the failed one does), and says so once.
void TcpServerProvider::EndAcceptingEverywhere(const std::shared_ptr<Generation>& gen, SocketError error) {
    if (gen->acceptingOver.exchange(true)) return;
    acceptingEnded_ = true;
    NetLogError("TCP server: accepting ended on " + std::string(SocketErrorName(error)));
}

void TcpServerProvider::RetryAcceptLater(const std::shared_ptr<Generation>& gen, Lane& lane) {
    // Made at Start: nothing new is needed while descriptors (or memory) are short.
    lane.retryTimer.expires_after(std::chrono::milliseconds(acceptRetryPause_.load()));
    std::weak_ptr<TcpServerProvider> weakSelf = weak_from_this();
    std::weak_ptr<Generation> weakGen = gen;
    Lane* l = &lane;
    lane.retryTimer.async_wait([weakSelf, weakGen, l](const asio::error_code&) {
        IoService::HandlerScope scope;
        auto self = weakSelf.lock();
        auto gen = weakGen.lock();
        if (!self || !gen) return;
        self->Guarded([&] { self->AcceptLoop(gen, *l, false); });
    });
}

bool TcpServerProvider::ProcessAccept(const std::shared_ptr<Generation>& gen, Lane& lane, ServerArgument& args) {
    auto accepted = std::exchange(args.AcceptSocket, nullptr);
    const SocketError error = args.SocketError();
    if (!gen->Stopped() && !accepted &&
        (error == SocketError::TooManyOpenSockets || error == SocketError::NoBufferSpaceAvailable)) {
        // Out of descriptors or memory for now: the connection waits in the backlog until some free.
        ReleasePermit(gen);
        RetryAcceptLater(gen, lane);
        return false;
    }
    if (gen->Stopped() || error != SocketError::Success || !accepted) {
        // A discarded socket is closed, never left open.
        if (accepted) accepted->Close();
        ReleasePermit(gen);
        if (!gen->Stopped()) EndAcceptingEverywhere(gen, error);
        EndAccepting(gen, lane);
        return false;
    }
    auto free = gen->acceptTokenManager.GetEmptyWait([](std::int32_t) { return true; }, false);
    if (!free) {
        accepted->Close();
        ReleasePermit(gen);
        EndAccepting(gen, lane);
        return false;
    }
    auto receive = std::static_pointer_cast<ServerArgument>(free);
    // Receive blocks are taken per connection, so a server's memory follows its connections, not its
    // limit.
    if (!receive->Buffer()) receive->SetBuffer(gen->TakeReceiveBlock(), 0, gen->blockSize);

    accepted->SetReceiveTimeout(receiveTimeout);
    accepted->SetSendTimeout(sendTimeout);
    auto token = std::make_shared<SocketToken>(receive->slot);
    token->TokenSocket = accepted;
    token->TokenIpEndPoint = accepted->RemoteEndPoint();
    token->TokenAgrs = receive;
    auto conn = std::make_shared<Connection>(token, accepted, gen);
    if (lane.target >= 0) {
        conn->loop = lane.target;
        gen->loads[conn->loop].fetch_add(1, std::memory_order_relaxed);
    }
    {
        std::lock_guard lock(gen->mutex);
        // Connections over the limit are never counted: the count stays within it.
        if (!gen->stopped && gen->count < maxNumberOfConnections) {
            conn->counted = true;
            gen->countMirror = ++gen->count;
        }
    }
    receive->conn = conn;
    Register(conn);

    // The connection starts on its own I/O thread, so accepting goes on before any of its callbacks.
    // Only the receive argument is captured: the server and the limit's verdict are reached through it.
    conn->socket->Post([receive] {
        if (auto self = receive->server.lock()) self->StartConnection(*receive);
        else OnOrphanCompleted(*receive);
    });
    return !gen->Stopped();
}

void TcpServerProvider::StartConnection(ServerArgument& receive) {
    auto conn = receive.conn;
    if (!conn) return;
    if (!conn->counted || !conn->socket->Connected()) {
        // Over the limit (never counted): closed before anything is read, reported only by
        // DisconnectedCallback.
        conn->socket->CloseAfterSends(true);
        Guarded([&] { ProcessDisconnect(receive); });
        return;
    }
    // A receive that completes at once is reported here, so data can come before AcceptedCallback.
    Guarded([&] { ReceiveLoop(receive); });
    Guarded([&] { acceptedCallback_(conn->token); });
}

// ---- receiving

void TcpServerProvider::ReceiveLoop(ServerArgument& args) {
    auto self = std::static_pointer_cast<ServerArgument>(args.shared_from_this());
    for (;;) {
        // Not copied: while no receive is pending only this thread ends the connection, and once one
        // is, the socket touches nothing of itself after letting its completion in.
        Connection* conn = args.conn.get();
        if (!conn) return;
        bool pending;
        try {
            pending = conn->socket->ReceiveAsync(self);
        } catch (const SocketDisposedException&) {
            ProcessDisconnect(args);  // closed between the check and the start
            return;
        }
        if (pending) return;
        if (!ProcessReceive(args)) return;
    }
}

bool TcpServerProvider::ProcessReceive(ServerArgument& args) {
    auto conn = args.conn;
    if (!conn) return false;
    const std::int32_t n = args.BytesTransferred();
    if (args.SocketError() != SocketError::Success || n == 0) {
        ProcessDisconnect(args);
        return false;
    }
    const auto& token = conn->token;
    const InReceive in(this, *conn);
    // A failing callback is logged; the connection goes on.
    if (receivedOffsetCallback_)
        Guarded([&] {
            receivedOffsetCallback_.InvokeWith(conn->receivedOffsetHandlers, [&] {
                return ReceivedSegment(*conn, args, n);
            });
        });
    else
        conn->receivedOffsetHandlers.Reset();  // cleared handlers are not kept by idle connections
    if (receivedCallback_)
        Guarded([&] { receivedCallback_(token, DecodeUtf8(args.Buffer()->data() + args.Offset(), static_cast<std::size_t>(n))); });
    if (!conn->socket->Connected()) {
        ProcessDisconnect(args);
        return false;
    }
    return true;
}

// One receive's segment without two allocations per receive: a segment kept by no callback (nor its
// view) is the connection's own and is filled again. A weak reference does not keep it.
std::shared_ptr<SegmentToken> TcpServerProvider::ReceivedSegment(Connection& conn, const ServerArgument& args, std::int32_t n) {
    auto& segment = conn.segment;
    if (segment && OnlyHolder(segment) && segment->Data && OnlyHolder(segment->Data)) {
        if (segment->sToken != conn.token) segment->sToken = conn.token;
        SegmentOffset& data = *segment->Data;
        if (data.buffer != args.Buffer()) data.buffer = args.Buffer();
        data.offset = args.Offset();
        data.size = n;
        return segment;
    }
    segment = std::make_shared<SegmentToken>(conn.token, args.Buffer(), args.Offset(), n);
    return segment;
}

// The end of a connection, once: close its socket, lower the count, report it, then give its argument
// and permit back, all within the connection's own generation.
void TcpServerProvider::ProcessDisconnect(ServerArgument& args) {
    auto conn = std::exchange(args.conn, nullptr);
    if (!conn || conn->ended.exchange(true)) return;
    conn->socket->CloseAfterSends(true);
    const auto& gen = conn->gen;
    {
        std::lock_guard lock(gen->mutex);
        if (!gen->stopped && conn->counted && gen->count > 0) gen->countMirror = --gen->count;
    }
    if (conn->loop >= 0) gen->loads[conn->loop].fetch_sub(1, std::memory_order_relaxed);
    Unregister(*conn);
    std::exception_ptr error;
    try {
        disconnectedCallback_(conn->token);
    } catch (...) {
        error = std::current_exception();
    }
    std::shared_ptr<SocketArgument> self = args.shared_from_this();
    if (gen->Stopped()) {
        args.Dispose();
    } else {
        if (args.IsDisposed()) {
            // Disposed through its token: a fresh argument takes over its slot.
            self = MakeArgument(args.slot, gen);
        } else {
            // An idle slot holds no block: the next connection takes a kept or a new one.
            ByteArray block = args.Buffer();
            args.SetBuffer(nullptr, 0, 0);
            gen->KeepReceiveBlock(std::move(block));
        }
        gen->acceptTokenManager.Set(self);
        ReleasePermit(gen);
    }
    // Senders waiting for an argument on this connection look again now.
    if (auto current = CurrentGeneration()) current->sendTokenManager.Wake();
    if (error) std::rethrow_exception(error);
}

// ---- sending

void TcpServerProvider::ReturnSendArgument(const std::shared_ptr<Generation>& gen, std::shared_ptr<SocketArgument> args) {
    static_cast<ServerArgument&>(*args).sender.reset();
    gen->sendBlocks.GiveBack(*args);
    if (gen->Stopped())
        args->Dispose();
    else
        gen->sendTokenManager.Set(std::move(args), io_.LoopIndex());
}

bool TcpServerProvider::Send(const std::shared_ptr<SegmentToken>& segToken, bool waiting) {
    if (!segToken || !segToken->sToken || !segToken->Data)
        throw std::invalid_argument("Send needs a segment token with a connection and data");
    const auto& token = segToken->sToken;
    std::shared_ptr<Socket> looked;
    const std::shared_ptr<Socket>* own = InReceive::OwnSocket(*this, *token);
    const std::shared_ptr<Socket>& socket = own ? *own : (looked = token->CurrentSocket());
    if (!socket || !socket->Connected()) return false;
    // Send arguments are shared by every connection: those of the current Start, also for a connection
    // left open by an earlier one. A generation found current may be stopped right after, as it may
    // once CurrentGeneration returned it: its stopped flag ends the send then.
    std::shared_ptr<Generation> lookedGen;
    const std::shared_ptr<Generation>* held = InReceive::Current(*this);
    if (!held) {
        lookedGen = CurrentGeneration();
        held = &lookedGen;
    }
    const std::shared_ptr<Generation>& gen = *held;
    try {
        if (!gen) throw std::runtime_error(PoolExhaustedError);
        // A wait for an argument also ends with Stop, a later Start and Dispose.
        const auto sending = [&] { return socket->Connected() && !gen->Stopped() && !_isDisposed; };
        const auto run = [&](std::span<const SegmentOffset> pieces) {
            return TcpSend{
                .pool = gen->sendTokenManager,
                .write = [&](SocketArgument& args, const SegmentOffset& piece) {
                    return gen->sendBlocks.Write(args, piece);
                },
                .blockSize = gen->sendBlocks.BlockSize(),
                .socket = *socket,
                .connected = sending,
                .lost = [] {},
                .giveBack = [&](const std::shared_ptr<SocketArgument>& args) { ReturnSendArgument(gen, args); },
                .prepare = [&](SocketArgument& args) { static_cast<ServerArgument&>(args).sender = token; },
                .sentAtOnce =
                    [&](SocketArgument& args) { ProcessSend(static_cast<ServerArgument&>(args), false, &gen); },
                .pause = std::chrono::milliseconds(5),
                .share = SendShare(),
                // Sent at once: the caller's segment still holds the token, and the argument comes back whole.
                .sentDirect =
                    [&](std::shared_ptr<SocketArgument>& args) {
                        ProcessSend(static_cast<ServerArgument&>(*args), true, &gen, &token, &args);
                    },
            }.Run(pieces, waiting);
        };
        // A segment that fits one block (most) is its own piece: no list to allocate. The send checks it.
        const SegmentOffset& data = *segToken->Data;
        if (data.size <= gen->sendBlocks.BlockSize()) return run(std::span<const SegmentOffset>(&data, 1));
        return run(SocketBufferManager::Cut(data.buffer, data.offset, data.size, gen->sendBlocks.BlockSize()));
    } catch (...) {
        // Ended at once: waiting behind sends that may never finish would keep a failed connection.
        socket->CloseAfterSends(false);
        socket->Close();
        throw;
    }
}

void TcpServerProvider::ProcessSend(ServerArgument& args, bool borrowed, const std::shared_ptr<Generation>* gen,
                                    const std::shared_ptr<SocketToken>* sender, std::shared_ptr<SocketArgument>* owner) {
    auto kept = std::move(args.sender);
    const std::shared_ptr<SocketToken>& token = sender ? *sender : kept;
    std::exception_ptr error;
    if (args.SocketError() == SocketError::Success && sentCallback_) {
        try {
            sentCallback_.InvokeWith(
                [&] { return std::make_shared<SegmentToken>(token, args.Buffer(), args.Offset(), args.BytesTransferred()); });
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (borrowed) args.SetBuffer(nullptr, 0, 0);
    auto self = owner ? std::move(*owner) : args.shared_from_this();
    if (gen)
        ReturnSendArgument(*gen, std::move(self));
    else if (auto own = args.gen.lock())
        ReturnSendArgument(own, std::move(self));
    if (error) std::rethrow_exception(error);
}

std::int32_t TcpServerProvider::SendSync(const std::shared_ptr<SegmentToken>& segToken) {
    if (!segToken || !segToken->sToken || !segToken->Data)
        throw std::invalid_argument("SendSync needs a segment token with a connection and data");
    return segToken->sToken->Send(*segToken->Data);
}

void TcpServerProvider::Close(const std::shared_ptr<SocketToken>& sToken) {
    if (!sToken) return;
    auto socket = sToken->CurrentSocket();
    if (!socket || sToken->TokenAgrs.expired()) return;
    socket->CloseAfterSends(socket->Connected());
}

}  // namespace Talvern::Net::Tcp

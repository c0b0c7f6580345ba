#pragma once
// The asynchronous TCP server: listens on one address, accepts connections up to a limit, keeps one
// pooled receive argument per connection (its block taken when the connection is accepted and given
// back when it ends), reports through five callbacks and sends payloads cut into block-sized pieces
// through a shared pool of send arguments (each holding a block only while its send is out). No framing.
//
// Each I/O loop has a listener of its own on the one port (SO_REUSEPORT), and a connection stays on
// the loop that accepted it (unless that loop holds clearly more connections than another), so its
// work does not cross loops.
//
// Start, Stop, Close, Send and SendSync run on the caller's thread. Completions and the callbacks run
// on I/O threads, or on the caller's thread when an operation completed at once. Each Start makes a
// generation (pools, blocks, permits, stopped flag); connections still open at a Stop end later within
// their own generation and never disturb the next one. Every accepted connection gets a fresh
// SocketToken (ids 1 … limit + 2, reused once a connection has ended), so a stale token reaches only a
// closed socket. Library-internal: scripts see ITcpServerProvider.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sockets/lock.h"
#include "sockets/socket_token.h"
#include "sockets/socket_token_manager.h"
#include "sockets/tcp/i_tcp_server_provider.h"
#include "sockets/tcp/tcp_send.h"
#include "sockets/tcp/tcp_socket.h"

namespace Talvern::Net::Tcp {

class TcpServerProvider : public TcpSocket,
                          public ITcpServerProvider,
                          public std::enable_shared_from_this<TcpServerProvider> {
    struct Private {};

public:
    static constexpr std::int32_t DefaultMaxConnections = 32;
    static constexpr std::int32_t MinimumConnections = 2;
    static constexpr std::int32_t offsetNumber = 2;  // spare places added to every pool
    // The listen backlog of a Start: 0 (the default) for the system's maximum (somaxconn), so that a
    // burst of connects waits in the kernel instead of retrying SYNs for seconds.
    void SetBacklog(int backlog) { backlog_.store(backlog < 0 ? 0 : backlog); }
    int Backlog() const { return backlog_.load(); }
    // The backlog Listen is given for a setting of 0.
    static int SystemBacklog();
    static constexpr int StartAttempts = 3;

    // limit = the larger of maxConnections and 2; sizes beyond 32 bits (also the pools' totals) and
    // negative chunk sizes are argument errors.
    static std::shared_ptr<TcpServerProvider> Create(std::int64_t maxConnections = DefaultMaxConnections,
                                                     std::int64_t chunkBufferSize = DefaultChunkSize,
                                                     IoService& io = IoService::Default());
    TcpServerProvider(Private, std::int64_t maxConnections, std::int64_t chunkBufferSize, IoService& io);
    // Disposes, and closes the connections still open: no callback can reach a destroyed server.
    ~TcpServerProvider() override;

    OnAcceptedHandler& AcceptedCallback() override { return acceptedCallback_; }
    OnDisconnectedHandler& DisconnectedCallback() override { return disconnectedCallback_; }
    OnReceivedHandler& ReceivedCallback() override { return receivedCallback_; }
    OnReceivedSegmentHandler& ReceivedOffsetCallback() override { return receivedOffsetCallback_; }
    OnSentHandler& SentCallback() override { return sentCallback_; }

    // Connections accepted and not yet ended in the current generation; 0 after Stop.
    std::int32_t NumberOfConnections() const override;
    // Ends one connection from this side once its sends already started have gone out; the end is
    // reported by its receive, with DisconnectedCallback. Nothing for a token without socket or
    // argument, or one whose connection has ended.
    void Close(const std::shared_ptr<SocketToken>& sToken) override;
    // Listens on the literal address; three attempts 1000 ms apart, then the last error is raised.
    bool Start(std::int64_t port, std::string_view ip) override;
    // Stops accepting and frees the pools; open connections go on until they end. Never raises.
    void Stop() override;
    // Sends segToken.Data on segToken.sToken's connection: true when every piece was pending, false
    // when one completed at once or the connection is not connected. Errors close the connection and
    // are raised again.
    bool Send(const std::shared_ptr<SegmentToken>& segToken, bool waiting) override;
    // A blocking send on the connection's socket; the count sent.
    std::int32_t SendSync(const std::shared_ptr<SegmentToken>& segToken) override;
    void Dispose() override;
    // Ends every connection still open, of any generation, as Close does; each end is reported by its
    // receive as usual. What a disposed server's owner calls when its connections must go too.
    void CloseConnections();

    std::int32_t MaxNumberOfConnections() const { return maxNumberOfConnections; }
    // Where the server listens (the port Start chose when given 0); none when stopped.
    std::optional<IPEndPoint> ListeningEndPoint() const;
    // True after Stop, and once accepting has ended for good on an error of the listener (that error
    // is logged); "too many open files" and a lack of memory only pause accepting.
    bool IsStopped() const { return isStoped.load() || acceptingEnded_.load(); }
    bool AcceptingEnded() const { return acceptingEnded_.load(); }
    // How long accepting pauses after "too many open files" or a lack of memory before it tries
    // again (default 500 ms; tests).
    void SetAcceptRetryPause(std::chrono::milliseconds pause) { acceptRetryPause_.store(pause.count()); }
    // Free receive and send arguments of the current generation (0 without one), and connections of
    // any generation not yet ended: for checks that every count balances.
    std::int32_t FreeReceiveArguments() const;
    std::int32_t FreeSendArguments() const;
    std::int32_t OpenConnections() const;
    // Send blocks lent to send arguments of the current generation: 0 once every send is done.
    std::int32_t LentSendBlocks() const;
    // The most unfinished sends one connection may hold: its share of the send pool.
    std::int32_t SendShare() const { return (maxNumberOfConnections + offsetNumber) / maxNumberOfConnections; }
    // How waits for free arguments sleep, for generations started from now on (tests).
    void SetWaitSleeper(WaitSleeper sleeper);

    static constexpr const char* PoolExhaustedError = TcpSend::PoolExhaustedError;
    static constexpr const char* BlockOverflowError = TcpSend::BlockOverflowError;

private:
    struct Generation;
    struct Lane;
    struct Connection;
    class ServerArgument;
    struct InReceive;

    std::shared_ptr<Generation> CurrentGeneration() const;
    std::shared_ptr<ServerArgument> MakeArgument(std::int32_t slot, const std::shared_ptr<Generation>& gen);
    void OnCompleted(ServerArgument& args);
    static void OnOrphanCompleted(ServerArgument& args);

    void Listen(Generation& gen, std::int64_t port, std::string_view ip);
    static void CloseListeners(Generation& gen);
    void AcceptLoop(const std::shared_ptr<Generation>& gen, Lane& lane, bool havePermit);
    void WaitForConnections(const std::shared_ptr<Generation>& gen, Lane& lane);
    static int LoopFor(const Generation& gen, int own);
    bool ProcessAccept(const std::shared_ptr<Generation>& gen, Lane& lane, ServerArgument& args);
    void EndAccepting(const std::shared_ptr<Generation>& gen, Lane& lane);
    void EndAcceptingEverywhere(const std::shared_ptr<Generation>& gen, SocketError error);
    bool TakePermitOrPark(Generation& gen, Lane& lane);
    void ReleasePermit(const std::shared_ptr<Generation>& gen);
    void Resume(const std::shared_ptr<Generation>& gen, Lane& lane, bool havePermit);

    void ReceiveLoop(ServerArgument& args);
    bool ProcessReceive(ServerArgument& args);
    static std::shared_ptr<SegmentToken> ReceivedSegment(Connection& conn, const ServerArgument& args, std::int32_t n);
    void ProcessDisconnect(ServerArgument& args);
    // borrowed: the window is still on the sender's segment, not on a lent block. gen: the argument's
    // generation when the caller holds it already (else it is looked up).
    // sender: the token when the argument carries none (a direct send done at once); owner: the
    // argument's own reference, taken back into the pool.
    void ProcessSend(ServerArgument& args, bool borrowed = false, const std::shared_ptr<Generation>* gen = nullptr,
                     const std::shared_ptr<SocketToken>* sender = nullptr, std::shared_ptr<SocketArgument>* owner = nullptr);
    void ReturnSendArgument(const std::shared_ptr<Generation>& gen, std::shared_ptr<SocketArgument> args);

    void Register(const std::shared_ptr<Connection>& connection);
    void Unregister(const Connection& connection);
    template <typename F>
    void Guarded(F&& f);

    void RetryAcceptLater(const std::shared_ptr<Generation>& gen, Lane& lane);
    void StartConnection(ServerArgument& receive);

    std::atomic<bool> isStoped{true};
    std::atomic<bool> acceptingEnded_{false};
    std::atomic<std::int64_t> acceptRetryPause_{500};
    std::atomic<int> backlog_{0};
    std::atomic<bool> _isDisposed{false};
    const std::int32_t maxNumberOfConnections;
    LockParam lParam;

    OnAcceptedHandler acceptedCallback_;
    OnDisconnectedHandler disconnectedCallback_;
    OnReceivedHandler receivedCallback_;
    OnReceivedSegmentHandler receivedOffsetCallback_;
    OnSentHandler sentCallback_;

    mutable std::mutex mutex_;  // the current generation, the registry of open connections, the sleeper
    std::shared_ptr<Generation> current_;
    // current_'s address, for telling without mutex_ whether a generation held already is the current one.
    std::atomic<const Generation*> currentAddress_{nullptr};
    std::unordered_map<const Connection*, std::weak_ptr<Connection>> open_;
    std::vector<std::unordered_map<const Connection*, std::weak_ptr<Connection>>::node_type> spareNodes_;
    WaitSleeper sleeper_;
};

}  // namespace Talvern::Net::Tcp

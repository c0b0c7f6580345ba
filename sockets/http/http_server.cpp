#include "sockets/http/http_server.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "sockets/net_tool.h"
#include "sockets/only_holder.h"
#include "sockets/tcp/tcp_server_provider.h"

namespace Talvern::Net::Http {
namespace {

std::atomic<std::int64_t> g_maxBodySize{HttpServer::DefaultMaxBodySize};

constexpr std::int32_t kHeadTooLarge = 431;

// A request's header and its query in one allocation; the payload owns both through it.
struct HeadAndQuery {
    HttpHeader header;
    HttpUri uri{std::string(), nullptr};
};

// The payload of the last request served on this thread and the block its header and query live
// in. The next request is parsed into them once nothing else holds them, so a request served to a
// callback that keeps nothing costs no allocation of its own (its strings keep their memory too).
struct Reusable {
    std::shared_ptr<HttpPayload> payload;
    std::shared_ptr<HeadAndQuery> block;

    // Nothing but this holds the payload, and only the payload (its header and query) holds the block.
    bool Unshared() const {
        if (block.use_count() != 3 || payload->Header.get() != &block->header || payload->HttpUri.get() != &block->uri)
            return false;
        // Last: its ordering also covers the block's count, read before it.
        return OnlyHolder(payload);
    }
};
thread_local Reusable t_reusable;

}  // namespace

// What the TCP server's callbacks share with the HTTP server: the callback and the connections the
// server holds state for (a partial request, or a refusal whose close is under way). A connection
// that has neither keeps no entry, so a request that arrives whole costs no allocation of its own.
// The TCP server is held weakly, so no cycle keeps it alive.
struct HttpServer::Core {
    struct Connection {
        ByteArray pending;     // bytes of requests not yet complete (none or empty: nothing held)
        bool closing = false;  // refused or ended: later bytes are dropped

        bool Holds() const { return pending && !pending->empty(); }
    };

    HttpOnReceived onReceived;
    std::weak_ptr<ITcpServerProvider> provider;
    mutable std::mutex mutex;
    std::unordered_map<const SocketToken*, std::shared_ptr<Connection>> connections;
    // The map's size, read without the lock: a connection's own entry is made by its earlier receive,
    // which happened before this one, so 0 means it has none.
    std::atomic<std::size_t> heldCount{0};

    std::shared_ptr<Connection> Find(const std::shared_ptr<SocketToken>& token) const {
        if (heldCount.load(std::memory_order_acquire) == 0) return nullptr;
        std::lock_guard lock(mutex);
        const auto it = connections.find(token.get());
        return it == connections.end() ? nullptr : it->second;
    }

    void Keep(const std::shared_ptr<SocketToken>& token, Connection&& conn) {
        auto kept = std::make_shared<Connection>(std::move(conn));
        std::lock_guard lock(mutex);
        connections[token.get()] = std::move(kept);
        heldCount.store(connections.size(), std::memory_order_release);
    }

    void OnDisconnected(const std::shared_ptr<SocketToken>& token) {
        if (heldCount.load(std::memory_order_acquire) == 0) return;
        std::lock_guard lock(mutex);
        connections.erase(token.get());
        heldCount.store(connections.size(), std::memory_order_release);
    }

    void OnReceived(const std::shared_ptr<SegmentToken>& segment) {
        if (!onReceived || !segment || !segment->sToken || !segment->Data) return;
        const auto& token = segment->sToken;
        const SegmentOffset& data = *segment->Data;
        data.Validate();
        const auto held = Find(token);
        if (held && held->closing) return;
        std::exception_ptr error;
        const auto size = static_cast<std::size_t>(data.size);
        if (!held || !held->Holds()) {
            // Requests that lie whole in the receive block are served straight from it.
            Connection fresh;
            Connection& conn = held ? *held : fresh;
            const std::size_t used = Serve(token, data.buffer, data.offset, size, conn, error);
            if (!conn.closing && used < size) {
                const auto* begin = data.buffer->data() + data.offset;
                if (conn.pending) conn.pending->assign(begin + used, begin + size);
                else conn.pending = MakeByteArray(std::vector<std::uint8_t>(begin + used, begin + size));
            }
            if (conn.closing) conn.pending.reset();
            if (!held && (conn.closing || conn.Holds())) Keep(token, std::move(fresh));
        } else {
            Connection& conn = *held;
            auto& pending = *conn.pending;
            const auto* begin = data.buffer->data() + data.offset;
            pending.insert(pending.end(), begin, begin + size);
            const std::size_t used = Serve(token, conn.pending, 0, pending.size(), conn, error);
            // The array stays for the connection's next partial request.
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
            if (conn.closing) conn.pending.reset();
        }
        // The callback's error leaves here, after the requests it was served from are accounted for.
        if (error) std::rethrow_exception(error);
    }

    // Serves the complete requests at the start of buffer[offset, offset + size) in order; the count
    // of bytes they took.
    std::size_t Serve(const std::shared_ptr<SocketToken>& token, const ByteArray& buffer, std::int32_t offset, std::size_t size,
                      Connection& conn, std::exception_ptr& error) {
        std::size_t pos = 0;
        while (pos < size && !conn.closing) {
            const auto socket = token->TokenSocket;
            if (!socket || !socket->Connected()) {
                conn.closing = true;  // the callback ended the connection: nothing more to answer
                break;
            }
            const std::uint8_t* at = buffer->data() + offset + pos;
            const std::size_t left = size - pos;
            BodyFraming framing;
            // The lines found here are what the parse reads: the head is scanned once.
            HeadLines lines;
            const auto head = HeadLength(at, std::min(left, MaxHeadSize), &framing, &lines);
            if (!head) {
                if (left >= MaxHeadSize) Refuse(token, conn, kHeadTooLarge);
                break;
            }
            if (!framing.error.empty()) {
                Refuse(token, conn, static_cast<std::int32_t>(HttpStatusCode::Bad));
                break;
            }
            if (framing.tooLarge || framing.length > MaxBodySize()) {
                Refuse(token, conn, static_cast<std::int32_t>(HttpStatusCode::TooLarge));
                break;
            }
            const std::size_t total = *head + static_cast<std::size_t>(framing.length);
            if (left < total) break;  // the body is still coming
            // The piece lives only for this call: its view needs no allocation of its own.
            SegmentOffset view(buffer, offset + static_cast<std::int32_t>(pos), static_cast<std::int32_t>(total));
            const SegmentToken piece(token, std::shared_ptr<SegmentOffset>(std::shared_ptr<SegmentOffset>(), &view));
            pos += total;
            if (!Dispatch(piece, lines, *head, conn, error)) break;
        }
        return pos;
    }

    // False when serving must stop: the request was refused or the callback raised.
    bool Dispatch(const SegmentToken& piece, const HeadLines& lines, std::size_t headLength, Connection& conn,
                  std::exception_ptr& error) {
        // Taken out while in use: a callback that gets another request served on this thread gets
        // a payload of its own.
        Reusable reused = std::move(t_reusable);
        auto& [payload, block] = reused;
        try {
            // The payload HttpPost/HttpGet::GetDo would make, in at most two allocations.
            if (!block) block = std::make_shared<HeadAndQuery>();
            block->header.Read(*piece.Data, lines, headLength);
            const HttpHeader& header = block->header;
            if (header.Option != HttpOption::POST && header.Option != HttpOption::GET) {
                if (payload) t_reusable = std::move(reused);
                return true;  // no answer
            }
            block->uri = HttpUri(header.RelativeUri);
            if (!payload) {
                payload = std::make_shared<HttpPayload>();
                payload->Header = std::shared_ptr<HttpHeader>(block, &block->header);
                payload->HttpUri = std::shared_ptr<HttpUri>(block, &block->uri);
            }
            payload->Token = piece.sToken;
            if (header.Option == HttpOption::POST && header.ContentLength > 0) {
                const auto& data = *piece.Data;
                payload->stream = std::make_shared<HttpBodyStream>(
                    data.buffer, data.offset + static_cast<std::int32_t>(header.StreamPosition()), static_cast<std::int32_t>(header.ContentLength));
            }
        } catch (const std::exception&) {
            Refuse(piece.sToken, conn, static_cast<std::int32_t>(HttpStatusCode::Bad));
            return false;
        }
        bool served = true;
        try {
            onReceived(payload);
        } catch (...) {
            error = std::current_exception();
            served = false;
        }
        if (reused.Unshared()) {
            // Nothing may keep the connection or the receive buffer through an idle payload.
            payload->Token.reset();
            payload->stream.reset();
            t_reusable = std::move(reused);
        }
        return served;
    }

    // Answers with a bare head of that status and closes once it has gone out.
    void Refuse(const std::shared_ptr<SocketToken>& token, Connection& conn, std::int32_t status) {
        conn.closing = true;
        auto tcp = provider.lock();
        if (!tcp) return;
        const std::string head = HttpHeader().ToHeaderString(status);
        try {
            tcp->Send(std::make_shared<SegmentToken>(token, MakeByteArray(std::vector<std::uint8_t>(head.begin(), head.end()))), true);
        } catch (...) {
            // The connection failed already; it is closed below either way.
        }
        tcp->Close(token);
    }
};

HttpServer::HttpServer(std::int64_t maxPoolCount, std::int64_t blockSize, IoService& io)
    : core_(std::make_shared<Core>()), sProvider(NetTool::CreateTcpSever(blockSize, maxPoolCount, io)) {
    core_->provider = sProvider;
    // Without linger 0 a connection's close is its FIN after the queued response: no wait for the
    // peer's acknowledgements and no shutdown call per connection.
    if (auto tcp = std::dynamic_pointer_cast<Tcp::TcpServerProvider>(sProvider)) tcp->resetOnClose = false;
    auto core = core_;
    sProvider->ReceivedOffsetCallback() = [core](const std::shared_ptr<SegmentToken>& s) { core->OnReceived(s); };
    sProvider->AcceptedCallback() = [](const std::shared_ptr<SocketToken>&) {};
    sProvider->DisconnectedCallback() = [core](const std::shared_ptr<SocketToken>& t) { core->OnDisconnected(t); };
}

HttpServer::~HttpServer() {
    if (sProvider) sProvider->Dispose();
}

HttpOnReceived& HttpServer::hOnReceived() { return core_->onReceived; }

void HttpServer::Disconnect(const std::shared_ptr<SocketToken>& sToken) { sProvider->Close(sToken); }

bool HttpServer::Send(const std::shared_ptr<SegmentToken>& segment) { return sProvider->Send(segment, true); }

bool HttpServer::Send(const std::shared_ptr<SocketToken>& sToken, const ByteArray& data) {
    // The TCP server reads the segment only during its Send (what goes out later holds the array), so
    // the segment and its view live here, without allocations of their own.
    SegmentOffset view(data);
    SegmentToken segment(sToken, std::shared_ptr<SegmentOffset>(std::shared_ptr<SegmentOffset>(), &view));
    return sProvider->Send(std::shared_ptr<SegmentToken>(std::shared_ptr<SegmentToken>(), &segment), true);
}

bool HttpServer::Start(std::int64_t port) { return Start(port, "0.0.0.0"); }

bool HttpServer::Start(std::int64_t port, std::string_view ip) {
    if (port < 0 || port > 65535) throw std::invalid_argument("HTTP port out of range: " + std::to_string(port));
    port_ = static_cast<std::int32_t>(port);
    return sProvider->Start(port, ip);
}

std::optional<IPEndPoint> HttpServer::ListeningEndPoint() const {
    auto tcp = std::dynamic_pointer_cast<Tcp::TcpServerProvider>(sProvider);
    return tcp ? tcp->ListeningEndPoint() : std::nullopt;
}

std::size_t HttpServer::HeldConnections() const {
    std::lock_guard lock(core_->mutex);
    return core_->connections.size();
}

void HttpServer::SetMaxBodySize(std::int64_t bytes) {
    if (bytes < 0) throw std::invalid_argument("the largest HTTP body must not be negative");
    g_maxBodySize = bytes;
}

std::int64_t HttpServer::MaxBodySize() { return g_maxBodySize.load(); }

}  // namespace Talvern::Net::Http

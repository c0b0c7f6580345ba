#pragma once
// A small HTTP/1.1 server over the library's TCP server. Each connection gathers its requests: the
// head up to its empty line (at most MaxHeadSize bytes, else "431" and close), then Content-Length
// bytes of body (at most MaxBodySize(), else "413" and close). Every complete request, in the order
// it arrived, is parsed and, when it is a GET or a POST, handed to hOnReceived as a payload; other
// known methods get no answer. A request that cannot be parsed (or a chunked one) is answered with a
// "400" head and its connection closed. The callback answers with Send and ends the connection with
// Disconnect, which delivers what was sent before it closes.
//
// hOnReceived runs on the I/O thread that completed the receive; requests of one connection one after
// the other, those of different connections at the same time. Send and Disconnect run on the caller's
// thread; Send may block while it waits for a free send buffer. The bytes a payload views (its body
// stream) are valid only while the callback runs. A payload that nothing holds once its callback
// has returned (weak pointers do not count) is used again, with its header, for a later request.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "sockets/http/i_http_server_provider.h"
#include "sockets/io/io_service.h"
#include "sockets/io/ip_end_point.h"
#include "sockets/tcp/i_tcp_server_provider.h"

namespace Talvern::Net::Http {

class HttpServer : public IHttpServerProvider {
public:
    static constexpr std::int32_t DefaultMaxPoolCount = 64;
    static constexpr std::int32_t DefaultBlockSize = 4096;
    static constexpr std::size_t MaxHeadSize = 16 * 1024;
    static constexpr std::int64_t DefaultMaxBodySize = 1 << 20;

    // A TCP server with connection limit maxPoolCount and blocks of blockSize bytes, its sockets on io.
    explicit HttpServer(std::int64_t maxPoolCount = DefaultMaxPoolCount, std::int64_t blockSize = DefaultBlockSize,
                        IoService& io = IoService::Default());
    // Ends the TCP server and every connection it still holds.
    ~HttpServer() override;
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    HttpOnReceived& hOnReceived() override;
    std::int32_t Port() const override { return port_.load(); }
    void Disconnect(const std::shared_ptr<SocketToken>& sToken) override;
    // Both wait for a free send buffer; errors of the TCP server's Send reach the caller.
    bool Send(const std::shared_ptr<SegmentToken>& segment) override;
    bool Send(const std::shared_ptr<SocketToken>& sToken, const ByteArray& data) override;
    // Listens on every IPv4 interface ("0.0.0.0").
    bool Start(std::int64_t port = 80) override;
    // Listens on the literal address given (tests keep to loopback).
    bool Start(std::int64_t port, std::string_view ip);

    // Where the server listens (the port chosen when Start was given 0); none before Start.
    std::optional<IPEndPoint> ListeningEndPoint() const;
    // Connections whose partial requests the server holds now.
    std::size_t HeldConnections() const;

    // The largest request body accepted; a setting of the application.
    static void SetMaxBodySize(std::int64_t bytes);
    static std::int64_t MaxBodySize();

private:
    struct Core;
    std::shared_ptr<Core> core_;
    std::shared_ptr<ITcpServerProvider> sProvider;
    std::atomic<std::int32_t> port_{0};
};

}  // namespace Talvern::Net::Http

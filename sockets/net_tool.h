#pragma once
// NetTool: the one door from scripts into the socket library. It makes providers (nothing is started
// or connected) and answers three address questions. Every call runs on the caller's thread; the
// address queries block it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sockets/http/i_http_server_provider.h"
#include "sockets/io/io_service.h"
#include "sockets/io/ip_end_point.h"
#include "sockets/net_connection_token.h"
#include "sockets/tcp/i_tcp_client_provider.h"
#include "sockets/tcp/i_tcp_server_provider.h"
#include "sockets/websocket/i_ws_client_provider.h"
#include "sockets/websocket/i_ws_server_provider.h"
#include "sockets/udp/i_udp_client_provider.h"
#include "sockets/udp/i_udp_server_provider.h"

namespace Talvern::Net {

class NetTool {
public:
    static std::shared_ptr<INetTokenPoolProvider> CreateTokenPoolProvider(std::int64_t taskExecutePeriod = 60);
    static std::shared_ptr<ITcpClientProvider> CreateTcpClient(std::int64_t chunkBufferSize = 4096,
                                                               std::int64_t sendConcurrentSize = 8);
    // io: the I/O service its sockets run on.
    static std::shared_ptr<ITcpServerProvider> CreateTcpSever(std::int64_t chunkBufferSize = 4096,
                                                              std::int64_t maxNumberOfConnections = 32,
                                                              IoService& io = IoService::Default());
    static std::shared_ptr<Http::IHttpServerProvider> CreateHttpSever(std::int64_t maxPoolCount = 64, std::int64_t blockSize = 4096);
    static std::shared_ptr<WebSocket::IWSClientProvider> CreateWSClient(std::int64_t chunkBufferSize = 4096,
                                                                        std::int64_t sendConcurrentSize = 8);
    static std::shared_ptr<WebSocket::IWSServerProvider> CreateWSSever(std::int64_t chunkBufferSize = 4096,
                                                                       std::int64_t maxNumberOfConnections = 32);
    static std::shared_ptr<IUdpClientProvider> CreateUdpClient(std::int64_t chunkBufferSize = 4096,
                                                               std::int64_t sendConcurrentSize = 8);
    static std::shared_ptr<IUdpServerProvider> CreateUdpSever(std::int64_t chunkBufferSize = 4096,
                                                              std::int64_t maxNumberOfConnections = 32,
                                                              bool broadcast = false);

    // What "localhost" resolves to (a blocking look-up), IPv4 or IPv6 only, in the resolver's order.
    static std::vector<IPAddress> GetLoacalIpv4();
    static std::vector<IPAddress> GetLoacalIpv6();
    // The public address as the outside-address service sees it: a plain-HTTP GET of "/" on its host,
    // the body with every "\n" removed. Errors of the look-up or the request, and error statuses, are
    // raised.
    static std::string GetOutSideIP();

    // The outside-address service: "host" or "host:port". A setting; empty until the application
    // sets it (GetOutSideIP then raises).
    static void SetOutsideAddressHost(std::string hostAndPort);
    static std::string OutsideAddressHost();
    // The name look-up behind GetLoacalIpv4/6 (tests put their own here; empty restores the system's).
    using Resolver = std::function<std::vector<IPAddress>(const std::string& host)>;
    static void SetResolver(Resolver resolver);
};

}  // namespace Talvern::Net

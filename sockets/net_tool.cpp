/*
 * Builds providers by forwarding to the concrete provider classes, and answers the address queries
 * itself. The outside host and the resolver share one mutex-guarded settings object; callers copy
 * a value out under the lock and do the slow work without it. The local-address queries go through
 * the replaceable resolver and filter by family. The outside-address query uses the system look-up
 * directly, then runs one blocking HTTP exchange over a socket of its own, so a resolver set by
 * SetResolver does not affect it.
 */
#include "sockets/net_tool.h"

#include <mutex>
#include <stdexcept>

#include <netdb.h>

#include "sockets/http/http_server.h"
#include "sockets/io/socket.h"
#include "sockets/tcp/tcp_client_provider.h"
#include "sockets/tcp/tcp_server_provider.h"
#include "sockets/websocket/ws_client_provider.h"
#include "sockets/websocket/ws_server_provider.h"
#include "sockets/udp/udp_client_provider.h"
#include "sockets/udp/udp_server_provider.h"

namespace Talvern::Net {
namespace {

struct Settings {
    std::mutex mutex;
    std::string outsideHost;
    NetTool::Resolver resolver;
};

Settings& TheSettings() {
    // Made on first use; the language makes this initialisation thread-safe, so the first callers
    // may race here.
    static Settings s;
    return s;
}

// Stream entries only, so each address comes once (not once per socket type).
std::vector<IPAddress> SystemResolve(const std::string& host, const char* port = nullptr) {
    addrinfo hints{};
    // Both families are requested; LocalOf does the narrowing later, and GetOutSideIP takes
    // whichever address comes first.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port, &hints, &found);
    if (rc != 0) throw std::runtime_error("cannot resolve \"" + host + "\": " + ::gai_strerror(rc));
    std::vector<IPAddress> out;
    for (auto* a = found; a; a = a->ai_next)
        out.push_back(IPEndPoint::FromSockAddr(a->ai_addr, a->ai_addrlen).Address());
    ::freeaddrinfo(found);
    return out;
}

// Copies the resolver under the lock and calls the copy outside it, so a slow look-up blocks no
// setter and a resolver may itself call SetResolver. An empty resolver falls through to the system
// look-up.
std::vector<IPAddress> Resolve(const std::string& host) {
    NetTool::Resolver resolver;
    {
        auto& s = TheSettings();
        std::lock_guard lock(s.mutex);
        resolver = s.resolver;
    }
    return resolver ? resolver(host) : SystemResolve(host);
}

std::vector<IPAddress> LocalOf(AddressFamily family) {
    std::vector<IPAddress> out;
    for (auto& a : Resolve("localhost"))
        if (a.Family() == family) out.push_back(a);
    return out;
}

}  // namespace

std::shared_ptr<INetTokenPoolProvider> NetTool::CreateTokenPoolProvider(std::int64_t taskExecutePeriod) {
    return NetTokenPoolProvider::CreateProvider(taskExecutePeriod);
}

std::shared_ptr<ITcpClientProvider> NetTool::CreateTcpClient(std::int64_t chunkBufferSize, std::int64_t sendConcurrentSize) {
    return Tcp::TcpClientProvider::Create(chunkBufferSize, sendConcurrentSize);
}

// The provider's factory takes the connection limit before the chunk size, the reverse of this
// signature. Both are 64-bit integers, so the compiler would not notice a swap; the WebSocket and
// UDP server factories reverse them too.
std::shared_ptr<ITcpServerProvider> NetTool::CreateTcpSever(std::int64_t chunkBufferSize, std::int64_t maxNumberOfConnections,
                                                             IoService& io) {
    return Tcp::TcpServerProvider::Create(maxNumberOfConnections, chunkBufferSize, io);
}

std::shared_ptr<Http::IHttpServerProvider> NetTool::CreateHttpSever(std::int64_t maxPoolCount, std::int64_t blockSize) {
    return std::make_shared<Http::HttpServer>(maxPoolCount, blockSize);
}

std::shared_ptr<WebSocket::IWSClientProvider> NetTool::CreateWSClient(std::int64_t chunkBufferSize,
                                                                      std::int64_t sendConcurrentSize) {
    return WebSocket::WSClientProvider::CreateProvider(chunkBufferSize, sendConcurrentSize);
}

std::shared_ptr<WebSocket::IWSServerProvider> NetTool::CreateWSSever(std::int64_t chunkBufferSize,
                                                                     std::int64_t maxNumberOfConnections) {
    return WebSocket::WSServerProvider::CreateProvider(maxNumberOfConnections, chunkBufferSize);
}

std::shared_ptr<IUdpClientProvider> NetTool::CreateUdpClient(std::int64_t chunkBufferSize, std::int64_t sendConcurrentSize) {
    return Udp::UdpClientProvider::Create(chunkBufferSize, sendConcurrentSize);
}

std::shared_ptr<IUdpServerProvider> NetTool::CreateUdpSever(std::int64_t chunkBufferSize, std::int64_t maxNumberOfConnections,
                                                            bool broadcast) {
    return Udp::UdpServerProvider::Create(maxNumberOfConnections, chunkBufferSize, broadcast);
}

std::vector<IPAddress> NetTool::GetLoacalIpv4() { return LocalOf(AddressFamily::InterNetwork); }
std::vector<IPAddress> NetTool::GetLoacalIpv6() { return LocalOf(AddressFamily::InterNetworkV6); }

void NetTool::SetOutsideAddressHost(std::string hostAndPort) {
    auto& s = TheSettings();
    std::lock_guard lock(s.mutex);
    s.outsideHost = std::move(hostAndPort);
}

std::string NetTool::OutsideAddressHost() {
    auto& s = TheSettings();
    std::lock_guard lock(s.mutex);
    return s.outsideHost;
}

void NetTool::SetResolver(Resolver resolver) {
    auto& s = TheSettings();
    std::lock_guard lock(s.mutex);
    s.resolver = std::move(resolver);
}

std::string NetTool::GetOutSideIP() {
    // Works on a copy, so a concurrent SetOutsideAddressHost cannot change the host halfway
    // through the request.
    const std::string setting = OutsideAddressHost();
    if (setting.empty()) throw std::runtime_error("no outside-address service host is set");
    std::string host = setting, port = "80";
    // Splits only when there is exactly one colon: "host:8080" gives "host" and "8080", while
    // "host" keeps port 80. Text with several colons, such as a bare IPv6 literal, stays whole as
    // the host.
    if (auto colon = setting.rfind(':'); colon != std::string::npos && setting.find(':') == colon) {
        host = setting.substr(0, colon);
        port = setting.substr(colon + 1);
    }
    auto addresses = SystemResolve(host, port.c_str());
    if (addresses.empty()) throw std::runtime_error("cannot resolve \"" + host + "\"");
    // Only the first address is tried. The port must begin with a number, because stol raises on
    // text it cannot convert.
    const IPEndPoint remote(addresses.front(), std::stol(port));

    // The connection is closed whether the request succeeds or not.
    auto socket = Socket::Create(remote.Family(), SocketType::Stream);
    // Constructed before the timeouts and Connect, so an exception from any later step still
    // reaches Close during unwinding.
    struct Closer {
        std::shared_ptr<Socket> s;
        ~Closer() { s->Close(); }
    } closer{socket};
    socket->SetReceiveTimeout(30000);
    socket->SetSendTimeout(30000);
    socket->Connect(remote, 30000);
    // HTTP/1.0 with "Connection: close" asks the server to end the answer by closing, which is
    // what the receive loop below relies on; neither Content-Length nor chunked encoding is
    // parsed.
    const std::string request = "GET / HTTP/1.0\r\nHost: " + host + "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    socket->Send(MakeByteArray(std::vector<std::uint8_t>(request.begin(), request.end())), 0,
                 static_cast<std::int32_t>(request.size()));
    std::string response;
    auto chunk = MakeByteArray(4096);
    for (;;) {
        const std::int32_t n = socket->Receive(chunk, 0, 4096);
        if (n == 0) break;
        response.append(reinterpret_cast<const char*>(chunk->data()), static_cast<std::size_t>(n));
        // The limit is 1 MiB (1,048,576 bytes), headers included. It is tested after each append,
        // so the buffer passes it by at most one 4096-byte chunk before this raises.
        if (response.size() > 1 << 20) throw std::runtime_error("outside-address answer too large");
    }
    // The first blank line ends the headers. Once it is found, lineEnd is valid too, since the
    // same text contains a line break at or before that position.
    const auto headEnd = response.find("\r\n\r\n");
    const auto lineEnd = response.find("\r\n");
    if (headEnd == std::string::npos || response.compare(0, 5, "HTTP/") != 0)
        throw std::runtime_error("outside-address service sent no HTTP answer");
    const std::string statusLine = response.substr(0, lineEnd);
    // For "HTTP/1.1 200 OK" the space is at index 8, so atoi starts at index 9 and stops after
    // 200. Without a space the status becomes 0 and is rejected below.
    const auto space = statusLine.find(' ');
    const int status = space == std::string::npos ? 0 : std::atoi(statusLine.c_str() + space + 1);
    if (status < 200 || status > 299) throw std::runtime_error("outside-address service answered " + statusLine);
    // The offset of 4 skips the blank line's "\r\n\r\n", leaving only the body.
    std::string body = response.substr(headEnd + 4);
    std::erase(body, '\n');
    return body;
}

}  // namespace Talvern::Net

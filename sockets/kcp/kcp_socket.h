#pragma once
// A connected datagram socket for the KCP client: Connect looks the host up and connects to its
// first address, Send writes one datagram, and every datagram received is raised as onMessage on an
// I/O thread. Send and receive errors are logged, never raised; receiving goes on until Close.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sockets/io/ip_end_point.h"
#include "sockets/kcp/i_kcp_socket.h"

namespace Talvern::Net::KCP {

class KcpSocket : public IKcpSocket, public std::enable_shared_from_this<KcpSocket> {
public:
    // Large enough for any datagram.
    static constexpr std::int32_t ReceiveSize = 65536;
    static constexpr const char* UnresolvedError = "Unable to resolve host: ";

    static std::shared_ptr<KcpSocket> Create(IoService& io = IoService::Default());
    // Made shared (Create or std::make_shared): the receive loop holds it weakly.
    explicit KcpSocket(IoService& io = IoService::Default());
    ~KcpSocket() override;

    std::shared_ptr<Socket> socket() const override;
    // A failed look-up raises; one that finds no address logs UnresolvedError with the host and
    // leaves the transport without a socket (its sends then do nothing).
    void Connect(const std::string& host, std::int64_t port) override;
    void Send(const ByteArray& buffer, std::int32_t length) override;
    void Close() override;

    std::optional<IPEndPoint> remotePoint() const;
    void setRemotePoint(std::optional<IPEndPoint> point);
    std::optional<IPEndPoint> localPoint() const;
    void setLocalPoint(std::optional<IPEndPoint> point);

    // The host look-up (tests put their own here; empty restores the system's).
    using Resolver = std::function<std::vector<IPAddress>(const std::string& host)>;
    static void SetResolver(Resolver resolver);

private:
    struct Receiver;
    void ReceiveLoop(const std::shared_ptr<Receiver>& r);
    void Process(const std::shared_ptr<Receiver>& r);

    IoService& io_;
    mutable std::mutex mutex_;
    std::shared_ptr<Socket> client_;
    std::shared_ptr<Receiver> receiver_;
    std::optional<IPEndPoint> remotePoint_, localPoint_;
};

}  // namespace Talvern::Net::KCP

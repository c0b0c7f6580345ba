/*
 * Small value types for an address and for an address with a port, compared by content. IPAddress
 * wraps asio's address and derives its family from it; IPEndPoint adds the port and converts to
 * and from the sockaddr form that system calls take. Neither changes after construction except by
 * assignment.
 */
#pragma once
// IP addresses (literal IPv4 or IPv6 only: no name look-up) and end points (address and port).

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include <asio/ip/address.hpp>

namespace Talvern::Net {

enum class AddressFamily { Unspecified, InterNetwork, InterNetworkV6 };

class IPAddress {
public:
    IPAddress() = default;  // 0.0.0.0
    explicit IPAddress(const asio::ip::address& address) : address_(address) {}

    // A literal address; anything else (a host name, garbage) is an argument error.
    static IPAddress Parse(std::string_view text);
    static bool TryParse(std::string_view text, IPAddress& out);

    static IPAddress Any() { return IPAddress(asio::ip::address_v4::any()); }
    static IPAddress IPv6Any() { return IPAddress(asio::ip::address_v6::any()); }
    static IPAddress Loopback() { return IPAddress(asio::ip::address_v4::loopback()); }
    static IPAddress IPv6Loopback() { return IPAddress(asio::ip::address_v6::loopback()); }
    static IPAddress Broadcast() { return IPAddress(asio::ip::address_v4::broadcast()); }

    // Never Unspecified: an address that is not IPv6 counts as IPv4, the default one included.
    AddressFamily Family() const { return address_.is_v6() ? AddressFamily::InterNetworkV6 : AddressFamily::InterNetwork; }
    std::string ToString() const { return address_.to_string(); }
    const asio::ip::address& native() const { return address_; }

    friend bool operator==(const IPAddress& a, const IPAddress& b) { return a.address_ == b.address_; }

private:
    asio::ip::address address_;
};

class IPEndPoint {
public:
    IPEndPoint() = default;
    // The port must lie in 0 … 65535 (an argument error otherwise).
    IPEndPoint(const IPAddress& address, std::int64_t port);

    const IPAddress& Address() const { return address_; }
    int Port() const { return port_; }
    AddressFamily Family() const { return address_.Family(); }
    std::string ToString() const;  // "127.0.0.1:80", "[::1]:80"

    // Fills storage and returns the length of the part used, which depends on the family.
    socklen_t ToSockAddr(sockaddr_storage& storage) const;
    static IPEndPoint FromSockAddr(const sockaddr* addr, socklen_t length);

    friend bool operator==(const IPEndPoint& a, const IPEndPoint& b) {
        return a.address_ == b.address_ && a.port_ == b.port_;
    }

private:
    IPAddress address_;
    // Host byte order, within 0 … 65535: only the checking constructor sets anything but 0.
    int port_ = 0;
};

}  // namespace Talvern::Net

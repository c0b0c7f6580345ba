/*
 * Turns text into addresses and carries end points to and from the socket API's sockaddr
 * structures. Parse relies on TryParse and adds the throw. A port is range-checked once, in the
 * constructor, and stays in host byte order until ToSockAddr swaps it; FromSockAddr swaps it back
 * and builds through the same constructor.
 */
#include "sockets/io/ip_end_point.h"

#include <cstring>
#include <stdexcept>

#include <netinet/in.h>

namespace Talvern::Net {

IPAddress IPAddress::Parse(std::string_view text) {
    IPAddress out;
    if (!TryParse(text, out))
        throw std::invalid_argument("not a literal IP address: \"" + std::string(text) + "\"");
    return out;
}

bool IPAddress::TryParse(std::string_view text, IPAddress& out) {
    asio::error_code ec;
    auto address = asio::ip::make_address(std::string(text), ec);
    // Leaves before out is assigned, so a failed parse keeps the caller's value.
    if (ec) return false;
    out = IPAddress(address);
    return true;
}

IPEndPoint::IPEndPoint(const IPAddress& address, std::int64_t port) : address_(address) {
    // Checked at 64 bits, before narrowing: 65616 would otherwise become port 80 once ToSockAddr
    // cuts it to 16 bits.
    if (port < 0 || port > 65535) throw std::invalid_argument("port out of range: " + std::to_string(port));
    port_ = static_cast<int>(port);
}

std::string IPEndPoint::ToString() const {
    // Without brackets, ::1 with port 80 would read ::1:80, itself a valid IPv6 address.
    if (address_.Family() == AddressFamily::InterNetworkV6) {
        // Built by appending: GCC 12 warns -Wrestrict (falsely) on "[" + a temporary string.
        std::string text(1, '[');
        return text.append(address_.ToString()).append("]:").append(std::to_string(port_));
    }
    return address_.ToString() + ":" + std::to_string(port_);
}

socklen_t IPEndPoint::ToSockAddr(sockaddr_storage& storage) const {
    // Fields not set below, such as the IPv6 flow information, must go out as 0.
    std::memset(&storage, 0, sizeof storage);
    const auto& a = address_.native();
    if (a.is_v6()) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<std::uint16_t>(port_));
        // to_bytes gives network order already, so the address is copied unswapped, unlike the
        // port.
        auto bytes = a.to_v6().to_bytes();
        std::memcpy(&in6->sin6_addr, bytes.data(), bytes.size());
        in6->sin6_scope_id = a.to_v6().scope_id();
        return sizeof(sockaddr_in6);
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port_));
    auto bytes = a.to_v4().to_bytes();
    std::memcpy(&in4->sin_addr, bytes.data(), bytes.size());
    return sizeof(sockaddr_in);
}

IPEndPoint IPEndPoint::FromSockAddr(const sockaddr* addr, socklen_t length) {
    if (addr->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
        return IPEndPoint(IPAddress(asio::ip::address_v6(bytes, in6->sin6_scope_id)), ntohs(in6->sin6_port));
    }
    if (addr->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(addr);
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &in4->sin_addr, bytes.size());
        return IPEndPoint(IPAddress(asio::ip::address_v4(bytes)), ntohs(in4->sin_port));
    }
    return IPEndPoint();
}

}  // namespace Talvern::Net

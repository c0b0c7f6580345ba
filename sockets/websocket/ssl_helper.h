#pragma once
// A small TLS utility that scripts can reach: it loads a server certificate and can run a TLS server
// handshake over a fixed block of received bytes. No provider uses it. A handshake needs answers that
// such a fixed block cannot carry, so DeCryptFromServer ends in practice with the TLS layer's error.

#include <cstdint>
#include <memory>
#include <string>

#include "sockets/byte_array.h"

namespace Talvern::Net::WebSocket {

class SslHelper {
public:
    // Loads the certificate (PEM, or DER) from the file, and its private key when the file holds one.
    // Errors reading or parsing it are raised.
    explicit SslHelper(const std::string& certificateFile);
    ~SslHelper();
    SslHelper(const SslHelper&) = delete;
    SslHelper& operator=(const SslHelper&) = delete;

    // Authenticates as a TLS server (TLS 1.2 or 1.3, no client certificate asked) over the bytes and
    // returns what they decrypt to; the TLS layer's errors are raised.
    ByteArray DeCryptFromServer(const ByteArray& buffer, std::int32_t offset, std::int32_t size);
    ByteArray EnCryptFromServer() { return nullptr; }
    ByteArray DeCryptFromClient() { return nullptr; }
    ByteArray EnCryptFromClient() { return nullptr; }

    std::string certificate;
    std::int32_t bufSize = 4096;
    // The certificate's subject, one line.
    std::string Subject() const;

private:
    struct Keys;
    std::unique_ptr<Keys> serverCertificate;
};

}  // namespace Talvern::Net::WebSocket

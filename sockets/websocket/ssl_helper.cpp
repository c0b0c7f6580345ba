/*
 * Loads an X.509 certificate, and the private key of a PEM file, into OpenSSL objects and uses
 * them for a server-side TLS session held in memory. The constructor fills Keys once; Subject and
 * DeCryptFromServer read from it. Each decrypt call builds and frees its own context and session,
 * so calls share just the loaded keys and bufSize. Failures are raised as exceptions, with
 * OpenSSL's queued error text added when there is one.
 */
#include "sockets/websocket/ssl_helper.h"

#include <stdexcept>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace Talvern::Net::WebSocket {
namespace {

std::string TlsError(const char* what) {
    std::string text = what;
    // Takes the oldest queued error; with an empty queue the text stays as the caller gave it.
    if (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    // Drops the remaining entries so that they do not show up in the message of a later failure.
    ERR_clear_error();
    return text;
}

}  // namespace

struct SslHelper::Keys {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    ~Keys() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

SslHelper::SslHelper(const std::string& certificateFile) : serverCertificate(std::make_unique<Keys>()) {
    BIO* file = BIO_new_file(certificateFile.c_str(), "rb");
    if (!file) throw std::runtime_error(TlsError(("cannot open certificate file " + certificateFile).c_str()));
    auto& k = *serverCertificate;
    k.cert = PEM_read_bio_X509(file, nullptr, nullptr, nullptr);
    if (!k.cert) {
        // A DER file fails the PEM attempt first; its error is dropped so that a later message
        // names the DER failure instead.
        ERR_clear_error();
        BIO_reset(file);
        k.cert = d2i_X509_bio(file, nullptr);
    } else {
        // The rewind lets the key stand before or after the certificate in the file. A missing key
        // is no error here: key stays null, Subject still works, and DeCryptFromServer raises.
        BIO_reset(file);
        k.key = PEM_read_bio_PrivateKey(file, nullptr, nullptr, nullptr);
        ERR_clear_error();
    }
    BIO_free(file);
    if (!k.cert) throw std::runtime_error(TlsError(("no X.509 certificate in " + certificateFile).c_str()));
}

SslHelper::~SslHelper() = default;

std::string SslHelper::Subject() const {
    char line[512];
    X509_NAME_oneline(X509_get_subject_name(serverCertificate->cert), line, sizeof line);
    return line;
}

ByteArray SslHelper::DeCryptFromServer(const ByteArray& buffer, std::int32_t offset, std::int32_t size) {
    // Both values are widened before the addition, so the sum cannot overflow 32 bits. With a
    // 16-byte array, offset 10 and size 6 pass, while size 7 raises.
    if (!buffer || offset < 0 || size < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(size) > buffer->size())
        throw std::out_of_range("DeCryptFromServer: bytes outside the array");
    // Frees the session before its context on each way out, including the throws below.
    struct Tls {
        SSL_CTX* ctx = nullptr;
        SSL* ssl = nullptr;
        ~Tls() {
            SSL_free(ssl);  // frees both memory streams
            SSL_CTX_free(ctx);
        }
    } tls;
    tls.ctx = SSL_CTX_new(TLS_server_method());
    if (!tls.ctx) throw std::runtime_error(TlsError("TLS context"));
    SSL_CTX_set_min_proto_version(tls.ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(tls.ctx, SSL_VERIFY_NONE, nullptr);
    if (SSL_CTX_use_certificate(tls.ctx, serverCertificate->cert) != 1) throw std::runtime_error(TlsError("TLS certificate"));
    if (!serverCertificate->key) throw std::runtime_error("the certificate file holds no private key");
    if (SSL_CTX_use_PrivateKey(tls.ctx, serverCertificate->key) != 1) throw std::runtime_error(TlsError("TLS private key"));
    tls.ssl = SSL_new(tls.ctx);
    if (!tls.ssl) throw std::runtime_error(TlsError("TLS session"));
    // A fixed stream: the received bytes to read, and nowhere for answers to reach the peer.
    BIO* in = BIO_new_mem_buf(buffer->data() + offset, size);
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(tls.ssl, in, out);
    SSL_set_accept_state(tls.ssl);
    if (SSL_do_handshake(tls.ssl) != 1) throw std::runtime_error(TlsError("TLS server handshake failed"));
    std::vector<std::uint8_t> plain;
    // bufSize is just the initial reservation; the result grows beyond it when needed, and a
    // negative value counts as 0.
    plain.reserve(static_cast<std::size_t>(bufSize > 0 ? bufSize : 0));
    std::uint8_t chunk[4096];
    for (;;) {
        const int n = SSL_read(tls.ssl, chunk, sizeof chunk);
        if (n > 0) {
            plain.insert(plain.end(), chunk, chunk + n);
            continue;
        }
        const int e = SSL_get_error(tls.ssl, n);
        // ZERO_RETURN means the peer closed the TLS stream properly. Other errors raise, and the
        // bytes decrypted so far are lost with them.
        if (e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_WANT_READ) break;  // the end of the stream
        throw std::runtime_error(TlsError("TLS read failed"));
    }
    return MakeByteArray(std::move(plain));
}

}  // namespace Talvern::Net::WebSocket

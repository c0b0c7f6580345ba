// SslHelper: loading a certificate file, and a TLS server handshake over a fixed block of bytes.
#include "sockets/websocket/ssl_helper.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

using namespace Talvern::Net;
using namespace Talvern::Net::WebSocket;

namespace {

// A self-signed certificate for CN=ws.test, with or without its key in the same PEM file.
std::string WriteCertificate(const std::string& path, bool withKey) {
    // The issuer is set to the subject's own name and the signature is made with the certificate's
    // own key, which is what makes it self-signed.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from now for 3600 seconds, which is ample because each test writes its own file.
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ws.test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    // Signing comes last because the signature covers the fields set above; a change after this
    // line would make it invalid.
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(path.c_str(), "wb");
    PEM_write_X509(f, cert);
    // The null cipher writes the key unencrypted, so loading it asks for no passphrase.
    if (withKey) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
    return path;
}

// What a TLS client sends first: its ClientHello.
std::vector<std::uint8_t> ClientHello() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // The SSL object takes over both memory BIOs here, so SSL_free below releases them too and
    // they are not freed separately.
    SSL_set_bio(ssl, in, out);
    SSL_connect(ssl);  // wants the server's answer
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    // Copied out while the BIO still exists, because `data` points into its memory.
    std::vector<std::uint8_t> hello(data, data + n);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return hello;
}

class SslHelperTest : public ::testing::Test {
protected:
    // The process id keeps test processes running at the same time out of each other's directory.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ssl-helper-" + std::to_string(::getpid()));
    SslHelperTest() { std::filesystem::create_directories(dir); }
    ~SslHelperTest() override { std::filesystem::remove_all(dir); }
};

TEST_F(SslHelperTest, LoadsTheCertificateAndRefusesWhatIsNotOne) {
    SslHelper helper(WriteCertificate((dir / "cert.pem").string(), true));
    EXPECT_EQ(helper.Subject(), "/CN=ws.test");
    EXPECT_EQ(helper.bufSize, 4096);
    EXPECT_EQ(helper.certificate, "");
    EXPECT_EQ(helper.EnCryptFromServer(), nullptr);
    EXPECT_EQ(helper.DeCryptFromClient(), nullptr);
    EXPECT_EQ(helper.EnCryptFromClient(), nullptr);

    EXPECT_THROW(SslHelper((dir / "missing.pem").string()), std::runtime_error);
    const auto junk = dir / "junk.pem";
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("not a certificate", f);
    std::fclose(f);
    EXPECT_THROW(SslHelper(junk.string()), std::runtime_error);
}

TEST_F(SslHelperTest, AHandshakeOverFixedBytesEndsInTheTlsError) {
    SslHelper helper(WriteCertificate((dir / "cert.pem").string(), true));
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"no bytes", {}},
        {"not TLS", {'G', 'E', 'T', ' ', '/', '\r', '\n'}},
        {"a record header cut short", {0x16, 0x03, 0x01, 0x02, 0x00, 0x01}},
        {"a real ClientHello, whose answer cannot reach the client", ClientHello()},
    };
    // Guards the last case: had ClientHello come back empty, it would only repeat "no bytes".
    ASSERT_GT(cases[3].bytes.size(), 100u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Returning normally is a failure, and so is an exception of another type, which escapes
        // this loop and fails the test.
        try {
            helper.DeCryptFromServer(MakeByteArray(c.bytes), 0, static_cast<std::int32_t>(c.bytes.size()));
            ADD_FAILURE() << "decrypted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("TLS"), std::string::npos) << e.what();
        }
    }
    // Offset 2 plus count 3 is 5, one past the 4 bytes given, so the range is refused with a
    // different exception type from the handshake's.
    EXPECT_THROW(helper.DeCryptFromServer(MakeByteArray(4), 2, 3), std::out_of_range);
    // A certificate without its key still loads; the missing key shows only once a handshake is
    // tried.
    SslHelper keyless(WriteCertificate((dir / "bare.pem").string(), false));
    EXPECT_THROW(keyless.DeCryptFromServer(MakeByteArray(4), 0, 4), std::runtime_error);
}

}  // namespace

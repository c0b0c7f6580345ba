/*
 * Checks the RC4 cipher against three fixed vectors, then against OpenSSL's RC4 over a grid of key
 * and body lengths, and then for the rules callers rely on: the keystream restarts at each call, a
 * key counts up to 256 bytes, an empty key throws, and one object can serve two threads. Crypted
 * runs the in-place cipher on a copy, so a test can compare input and output.
 */
#include "netclient/rc4.h"

#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/openssl_rc4.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromText(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// A fixed seed gives the same bytes from run to run, so a failing length can be reproduced.
Bytes Random(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

// Takes data by value because Crypt overwrites its argument.
Bytes Crypted(const netclient::RC4& rc4, Bytes data) {
    rc4.Crypt(data);
    return data;
}

TEST(RC4, KnownVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipherHex;
    };
    for (const Case& c : {Case{"Key", "Plaintext", "bbf316e8d940af0ad3"}, Case{"Wiki", "pedia", "1021bf0420"},
                          Case{"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"}}) {
        netclient::RC4 rc4(FromText(c.key));
        EXPECT_EQ(Crypted(rc4, FromText(c.plain)), FromHex(c.cipherHex)) << c.key;
    }
}

TEST(RC4, MatchesOpenSslForKeyLengthsAndLongBodies) {
    ASSERT_TRUE(testsupport::OpenSslRc4Available()) << "OpenSSL's legacy provider with RC4 did not load";
    for (size_t keyLength : {1u, 5u, 256u, 300u}) {
        // The lengths fall on and beside 8, 64 and 256, and 70000 runs far past RC4's 256-byte
        // state, so its index has to wrap many times.
        for (size_t bodyLength : {1u, 7u, 8u, 63u, 64u, 65u, 127u, 255u, 256u, 257u, 1000u, 70000u}) {
            Bytes key = Random(keyLength, static_cast<uint32_t>(keyLength));
            Bytes body = Random(bodyLength, static_cast<uint32_t>(bodyLength * 31 + keyLength));
            netclient::RC4 rc4(key);
            EXPECT_EQ(Crypted(rc4, body), testsupport::OpenSslRc4(key, body)) << "key " << keyLength << ", body " << bodyLength;
        }
    }
}

TEST(RC4, KeystreamRestartsAtEveryCall) {
    netclient::RC4 rc4(FromText("restart"));
    Bytes body = Random(600, 1);
    Bytes once = Crypted(rc4, body);
    EXPECT_EQ(Crypted(rc4, body), once);
    EXPECT_NE(once, body);
    // Crypting twice restores the body, since the same keystream is XORed in both times.
    EXPECT_EQ(Crypted(rc4, once), body);
}

TEST(RC4, KeyBeyond256BytesUsesItsFirst256) {
    Bytes key = Random(300, 7);
    Bytes prefix(key.begin(), key.begin() + 256);
    Bytes body = Random(100, 8);
    EXPECT_EQ(Crypted(netclient::RC4(key), body), Crypted(netclient::RC4(prefix), body));
}

TEST(RC4, EmptyKeyRefusedAndEmptyBodyUnchanged) {
    EXPECT_THROW(netclient::RC4(Bytes{}), std::invalid_argument);
    netclient::RC4 rc4(FromText("k"));
    Bytes empty;
    rc4.Crypt(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(RC4, OneObjectServesTwoThreadsAtOnce) {
    netclient::RC4 rc4(FromText("shared"));
    Bytes body = Random(4096, 9);
    Bytes expected = Crypted(rc4, body);
    // Each thread writes its own flag, and the flags are read after both joins; the threads share
    // only rc4 and buffers they read.
    auto work = [&](bool* same) {
        *same = true;
        for (int i = 0; i < 200; ++i) *same = *same && Crypted(rc4, body) == expected;
    };
    bool a = false, b = false;
    std::thread t1(work, &a), t2(work, &b);
    t1.join();
    t2.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
}

}  // namespace

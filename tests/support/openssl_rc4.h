#pragma once
// RC4 by OpenSSL (its legacy provider): the reference that our RC4 and the game-server peer use.

#include <cstdint>
#include <span>
#include <vector>

namespace testsupport {

// Whether this OpenSSL offers RC4.
bool OpenSslRc4Available();

// data enciphered with a fresh key schedule; throws when OpenSSL offers no RC4 or the cipher fails.
std::vector<uint8_t> OpenSslRc4(std::span<const uint8_t> key, std::span<const uint8_t> data);

}  // namespace testsupport

#pragma once
// RC4 body cipher of game-server messages. Every Crypt call restarts the keystream from the state the
// key schedule left, so each message body is combined with the keystream from its first byte on.
//
// The state never changes after construction: one object may be used by several threads at once.

#include <cstdint>
#include <span>

namespace netclient {

class RC4 {
public:
    // Runs the key schedule; only the first 256 bytes of a longer key matter. An empty key throws
    // std::invalid_argument.
    explicit RC4(std::span<const uint8_t> key);

    // Enciphers or deciphers data in place (the same operation).
    void Crypt(std::span<uint8_t> data) const;

private:
    uint8_t S[256];
};

}  // namespace netclient

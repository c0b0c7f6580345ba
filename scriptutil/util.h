#pragma once
// Util: the host's configuration values and the 64-bit identifier generator, shared by the host and Lua.
// Its helper functions for scripts live in the other files of this folder. Main thread only.

#include <array>
#include <cstdint>
#include <string>

namespace scriptutil {

class Util {
public:
    Util() = delete;

    static inline int32_t AppVest = 0;             // package variant: version-file entry and template names
    static inline bool IsTest = false;             // debug mode
    static inline bool IsSelectSever = false;      // use the test content host
    static inline std::string AppPrefix = "NewGame_";
    static inline int32_t ChannelID = 1001;        // distribution channel
    static inline int32_t PayType = 3;             // 3 Google Play, 4 Apple App Store, 5 Amazon Appstore

    // A new positive identifier: the first 8 bytes of a version-4 GUID's standard form, little-endian.
    // Its 16 hexadecimal digits always start with 4; 60 bits are random.
    static int64_t GenerateId();

    // The GUID bytes behind GenerateId, in the standard form (first three fields little-endian).
    static std::array<uint8_t, 16> NewGuidBytes();
    static int64_t IdFromGuidBytes(const std::array<uint8_t, 16>& bytes);
};

}  // namespace scriptutil

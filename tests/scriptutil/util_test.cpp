/*
 * Checks the start values of Util's settings and the ids it makes, which are the first eight bytes
 * of a GUID read as one number.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "scriptutil/util.h"

using scriptutil::Util;

TEST(UtilTest, ConfigurationDefaults) {
    EXPECT_EQ(Util::AppVest, 0);
    EXPECT_FALSE(Util::IsTest);
    EXPECT_FALSE(Util::IsSelectSever);
    EXPECT_EQ(Util::AppPrefix, "NewGame_");
    EXPECT_EQ(Util::ChannelID, 1001);
    EXPECT_EQ(Util::PayType, 3);
}

TEST(UtilTest, IdsArePositiveDistinctAndStartWithFour) {
    std::set<int64_t> seen;
    for (int i = 0; i < 1000; ++i) {
        int64_t id = Util::GenerateId();
        EXPECT_GT(id, 0);
        // Byte 7 is the highest byte of the id and starts with the GUID's version 4, so the sign
        // bit is clear.
        std::string hex = fmt::format("{:016x}", id);
        EXPECT_EQ(hex[0], '4') << hex;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(UtilTest, IdReadsTheGuidsFirstEightBytesLittleEndian) {
    // The GUID 00112233-4455-4677-8899-aabbccddeeff in its standard form.
    std::array<uint8_t, 16> b = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x46,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(Util::IdFromGuidBytes(b), 0x4677445500112233LL);
    auto fresh = Util::NewGuidBytes();
    EXPECT_EQ(fresh[7] >> 4, 4);
    // The top two bits, 10, mark the standard GUID variant.
    EXPECT_EQ(fresh[8] >> 6, 2);
}

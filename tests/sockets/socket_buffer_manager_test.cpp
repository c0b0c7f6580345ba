/*
 * Checks how one large buffer is shared out in fixed-size blocks to socket arguments. SetBuffer
 * lends a block by pointing an argument's window at it, FreeBuffer takes it back, and WriteBuffer
 * copies a payload into the block held and narrows the window to its length. Running out of
 * blocks, or a payload longer than a block, is answered with false; bad ranges and arguments that
 * hold no block raise. BufferToSegments stands apart: it cuts a caller's own array into views.
 */
#include "sockets/socket_buffer_manager.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace Talvern::Net;

namespace {

// 7 is odd, so the values repeat only after 256 bytes: in the arrays of up to 40 bytes used here
// no two are alike, and a copy from the wrong offset shows.
ByteArray Pattern(std::size_t n) {
    auto bytes = MakeByteArray(n);
    for (std::size_t i = 0; i < n; ++i) (*bytes)[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

}  // namespace

TEST(SocketBufferManager, BlockSizeHasAFloorOfFour) {
    for (int asked : {0, 1, 2, 3, 4, 5}) {
        SocketBufferManager m(2, asked);
        EXPECT_EQ(m.BlockSize(), asked < 4 ? 4 : asked) << asked;
        // The total follows the raised size: asked for 1, two blocks take 8 bytes, not 2.
        EXPECT_EQ(m.wTotalSize, 2 * m.BlockSize());
    }
    EXPECT_EQ(SocketBufferManager(1).BlockSize(), 2048);
}

TEST(SocketBufferManager, ZeroBlocksNeverLend) {
    SocketBufferManager m(0, 16);
    SocketArgument a;
    EXPECT_FALSE(m.SetBuffer(a));
    EXPECT_FALSE(a.Buffer());
}

TEST(SocketBufferManager, LendsInOrderRefusesWhenUsedUpAndReusesFreedBlocks) {
    SocketBufferManager m(3, 2048);
    SocketArgument a, b, c, d;
    ASSERT_TRUE(m.SetBuffer(a));
    ASSERT_TRUE(m.SetBuffer(b));
    ASSERT_TRUE(m.SetBuffer(c));
    EXPECT_EQ(a.Offset(), 0);
    EXPECT_EQ(b.Offset(), 2048);
    EXPECT_EQ(c.Offset(), 4096);
    EXPECT_EQ(c.Count(), 2048);
    EXPECT_EQ(a.Buffer(), m.wBuffer);

    EXPECT_FALSE(m.SetBuffer(d));
    EXPECT_FALSE(d.Buffer());

    m.FreeBuffer(b);
    EXPECT_FALSE(b.Buffer());
    EXPECT_EQ(b.Count(), 0);
    ASSERT_TRUE(m.SetBuffer(d));
    EXPECT_EQ(d.Offset(), 2048);

    // Giving the same argument back twice gives one block back, so no block is ever lent twice.
    m.FreeBuffer(d);
    m.FreeBuffer(d);
    EXPECT_EQ(m.FreeBlocks(), 1);
}

TEST(SocketBufferManager, ClearForgetsFreedBlocksButKeepsTheCursor) {
    SocketBufferManager m(2, 8);
    SocketArgument a, b;
    ASSERT_TRUE(m.SetBuffer(a));
    m.FreeBuffer(a);
    m.Clear();
    ASSERT_TRUE(m.SetBuffer(b));
    EXPECT_EQ(b.Offset(), 8);  // the never-lent block, not the freed one
    // Block 0 is lost to lending: Clear forgot it and the cursor has moved past it. With b holding
    // the block at 8, nothing is left.
    EXPECT_FALSE(m.SetBuffer(a));
}

TEST(SocketBufferManager, WriteBufferCopiesUpToOneBlockAndNarrowsTheWindow) {
    SocketBufferManager m(2, 16);
    SocketArgument first, second;
    ASSERT_TRUE(m.SetBuffer(first));
    ASSERT_TRUE(m.SetBuffer(second));
    auto src = Pattern(40);

    ASSERT_TRUE(m.WriteBuffer(second, src, 3, 16));  // exactly one block
    EXPECT_EQ(second.Offset(), 16);
    EXPECT_EQ(second.Count(), 16);
    // Source bytes 3 to 18 land at 16 to 31: the copy starts at the block's offset, not at the
    // front of the shared array.
    for (int i = 0; i < 16; ++i) EXPECT_EQ((*m.wBuffer)[16 + i], (*src)[3 + i]);

    ASSERT_TRUE(m.WriteBuffer(second, src, 0, 5));
    EXPECT_EQ(second.Offset(), 16);
    EXPECT_EQ(second.Count(), 5);

    // One byte more than a block: refused, nothing copied, window unchanged.
    const auto before = *m.wBuffer;
    EXPECT_FALSE(m.WriteBuffer(first, src, 0, 17));
    EXPECT_EQ(*m.wBuffer, before);
    EXPECT_EQ(first.Count(), 16);

    ASSERT_TRUE(m.WriteBuffer(first, src, 0, 0));
    EXPECT_EQ(first.Count(), 0);
}

TEST(SocketBufferManager, BadSourcesAndForeignArgumentsAreArgumentErrors) {
    SocketBufferManager m(1, 16);
    SocketArgument held, foreign;
    ASSERT_TRUE(m.SetBuffer(held));
    auto src = Pattern(8);
    EXPECT_THROW(m.WriteBuffer(held, src, 4, 5), std::out_of_range);
    EXPECT_THROW(m.WriteBuffer(held, src, -1, 2), std::out_of_range);
    EXPECT_THROW(m.WriteBuffer(held, nullptr, 0, 1), std::out_of_range);
    foreign.SetBuffer(MakeByteArray(16), 0, 16);
    // The source range is good, so the error comes from the argument, whose window is on an array
    // of its own.
    EXPECT_THROW(m.WriteBuffer(foreign, src, 0, 4), std::invalid_argument);
}

TEST(SocketBufferManager, SizesAreCheckedIn64Bits) {
    EXPECT_THROW(SocketBufferManager(-1, 16), std::invalid_argument);
    // A negative size is refused, not raised to the floor of 4 as 0 is.
    EXPECT_THROW(SocketBufferManager(1, -16), std::invalid_argument);
    // 70000 × 70000 overflows 32 bits: refused before anything is allocated.
    EXPECT_THROW(SocketBufferManager(70000, 70000), std::invalid_argument);
    // 2^32 cut to 32 bits would be 0, which is a valid number of blocks, so the count must be
    // tested before it is narrowed.
    EXPECT_THROW(SocketBufferManager(std::int64_t{1} << 32, 4), std::invalid_argument);
}

TEST(SocketBufferManager, BufferToSegmentsCutsIntoBlockViewsWithoutCopying) {
    SocketBufferManager m(1, 2048);
    auto payload = MakeByteArray(10000);
    struct Case {
        int offset, size;
        std::vector<std::pair<int, int>> views;  // (offset, size)
    };
    // Size 0 gives one empty view, not an empty list, even at the very end of the payload. Cuts
    // are counted from the offset: 100 + 2048 puts the second view at 2148, not at a multiple of
    // the block size.
    const Case cases[] = {
        {0, 0, {{0, 0}}},
        {0, 2048, {{0, 2048}}},
        {0, 4096, {{0, 2048}, {2048, 2048}}},
        {0, 4097, {{0, 2048}, {2048, 2048}, {4096, 1}}},
        {100, 2049, {{100, 2048}, {2148, 1}}},
        {10000, 0, {{10000, 0}}},
    };
    for (const auto& c : cases) {
        auto views = m.BufferToSegments(payload, c.offset, c.size);
        ASSERT_EQ(views.size(), c.views.size()) << c.offset << "+" << c.size;
        for (std::size_t i = 0; i < views.size(); ++i) {
            EXPECT_EQ(views[i].buffer, payload);
            EXPECT_EQ(views[i].offset, c.views[i].first);
            EXPECT_EQ(views[i].size, c.views[i].second);
        }
    }
    EXPECT_THROW(m.BufferToSegments(payload, 9000, 1001), std::out_of_range);
    EXPECT_THROW(m.BufferToSegments(payload, -1, 1), std::out_of_range);
}

// An argument whose window was pointed at another argument's block owns nothing: freeing it gives
// no block back (the block would be lent twice) and writing through it is an argument error.
TEST(SocketBufferManager, AWindowOntoAnotherArgumentsBlockIsNotItsOwn) {
    SocketBufferManager manager(2, 8);
    SocketArgument a, b, c;
    ASSERT_TRUE(manager.SetBuffer(a));
    ASSERT_TRUE(manager.SetBuffer(b));
    // With both blocks lent, a block wrongly given back would raise this from 0.
    EXPECT_EQ(manager.FreeBlocks(), 0);

    struct Case {
        const char* name;
        std::int32_t offset, count;
    };
    for (const Case& k : {Case{"a's block", 0, 8}, Case{"b's block", 8, 8}, Case{"inside a's block", 0, 3}}) {
        SCOPED_TRACE(k.name);
        c.SetBuffer(manager.wBuffer, k.offset, k.count);
        manager.FreeBuffer(c);
        EXPECT_EQ(manager.FreeBlocks(), 0);
        EXPECT_EQ(c.Buffer(), manager.wBuffer);  // left as it was
        EXPECT_THROW(manager.WriteBuffer(c, MakeByteArray({1, 2}), 0, 2), std::invalid_argument);
    }
    // A window of its own block that runs past the block is not accepted either.
    a.SetBuffer(manager.wBuffer, 0, 16);
    EXPECT_THROW(manager.WriteBuffer(a, MakeByteArray({1, 2}), 0, 2), std::invalid_argument);
    a.SetBuffer(manager.wBuffer, 0, 8);
    // Setting the window back to the block is enough: the manager still counts the block as lent
    // to a, in spite of the stretched window in between.
    EXPECT_TRUE(manager.WriteBuffer(a, MakeByteArray({1, 2}), 0, 2));
    manager.FreeBuffer(a);
    EXPECT_EQ(manager.FreeBlocks(), 1);
    ASSERT_TRUE(manager.SetBuffer(c));
    EXPECT_EQ(c.Offset(), 0);
    EXPECT_EQ(manager.FreeBlocks(), 0);
}

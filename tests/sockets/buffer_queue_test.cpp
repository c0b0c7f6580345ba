// The growable byte buffer: layouts, growth, strings, index operations and its pool.
#include "sockets/kcp/buffer_queue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace Talvern::Net;
using Talvern::Net::KCP::BufferQueue;
using DataType = BufferQueue::DataType;

namespace {

// A copy of the bytes from reader to writer; taking it leaves both indices where they are.
std::vector<std::uint8_t> Readable(const BufferQueue& b) { return *b.ToArray(); }

ByteArray Array(std::vector<std::uint8_t> v) { return MakeByteArray(std::move(v)); }

// Starts with room for 4 bytes and writes 36, so the array has to grow while it is being filled
// and the earlier values must survive that.
TEST(BufferQueue, TypedValuesAreLittleEndian) {
    auto b = BufferQueue::Allocate(4);
    b->WriteInt(1);
    b->WriteShort(-2);
    b->WriteUshort(0x0102);
    b->WriteUint(0xA1B2C3D4u);
    b->WriteLong(-1);
    b->WriteFloat(1.0f);
    b->WriteDouble(-2.5);
    b->WriteChar(u'é');
    b->WriteBoolean(true);
    b->WriteByte(std::int32_t{0x1FF});  // the second overload keeps the low byte
    // Low byte first: -2 is 0xFFFE and goes out as FE FF, 1.0f is 0x3F800000 and ends in 80 3F,
    // and a char takes two bytes.
    EXPECT_EQ(Readable(*b), (std::vector<std::uint8_t>{
                                 0x01, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0x02, 0x01, 0xD4, 0xC3, 0xB2, 0xA1,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0, 0xE9, 0x00, 0x01, 0xFF}));
    // The bytes carry no type marks, so the reads must follow the order of the writes.
    EXPECT_EQ(b->ReadInt(), 1);
    EXPECT_EQ(b->ReadShort(), -2);
    EXPECT_EQ(b->ReadUshort(), 0x0102);
    EXPECT_EQ(b->GetUint(), 0xA1B2C3D4u);  // a peek does not move
    EXPECT_EQ(b->ReadUint(), 0xA1B2C3D4u);
    EXPECT_EQ(b->ReadLong(), -1);
    EXPECT_EQ(b->ReadFloat(), 1.0f);
    EXPECT_EQ(b->ReadDouble(), -2.5);
    EXPECT_EQ(b->ReadChar(), u'é');
    EXPECT_TRUE(b->ReadBoolean());
    EXPECT_EQ(b->ReadByte(), 0xFF);
    EXPECT_EQ(b->canRead(), 0);

    auto ones = BufferQueue::Allocate(Array({0xFF, 0xFF, 0xFF, 0xFF, 0x07}));
    EXPECT_EQ(ones->ReadUint(), 4294967295u);
    EXPECT_TRUE(ones->GetBoolean(4));  // any non-zero byte reads true
    // The index counts from the start of the array and not from the reader, so this still reaches
    // the front although the reader stands at 4.
    EXPECT_EQ(ones->GetUshort(0), 0xFFFF);
}

// The old capacity is rounded up to a power of two and doubled: 16 gives 32, while 17 gives 32 and
// then 64. If that is still too small, the needed length is treated the same way: 10 + 100 = 110
// gives 128 and then 256. A write that just fits, 16 into 16, does not grow the array.
TEST(BufferQueue, GrowsToTwiceAPowerOfTwo) {
    struct Case {
        int capacity, writer, write, expected;
    } cases[] = {{16, 16, 1, 32}, {17, 17, 1, 64}, {16, 10, 100, 256}, {0, 0, 1, 2}, {16, 0, 16, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.capacity << " bytes, writer " << c.writer << ", write " << c.write);
        auto b = BufferQueue::Allocate(c.capacity);
        b->WriteBytes(std::vector<std::uint8_t>(c.writer, 7).data(), static_cast<std::size_t>(c.writer));
        b->WriteBytes(std::vector<std::uint8_t>(c.write, 9).data(), static_cast<std::size_t>(c.write));
        EXPECT_EQ(b->capacity(), c.expected);
        EXPECT_EQ(static_cast<int>(b->buffer()->size()), c.expected);
        EXPECT_EQ(b->canRead(), c.writer + c.write);
        EXPECT_EQ(b->GetByte(c.writer + c.write - 1), 9);  // the old bytes came along, the new behind them
        if (c.writer > 0) {
            EXPECT_EQ(b->GetByte(c.writer - 1), 7);
        }
    }
}

TEST(BufferQueue, StringsCarryTheirLengthPrefix) {
    const std::string text(300, 'a');
    auto b = BufferQueue::Allocate(8);
    // A BYTE prefix cannot say more than 255, so the 300 letters are cut to 255 and take 256 bytes
    // with their prefix. SHORT, further down, holds the full length: 300 is 0x012C, stored as 2C
    // 01.
    b->WriteUTF8String(text, DataType::BYTE);
    EXPECT_EQ(b->canRead(), 256);
    EXPECT_EQ(b->GetByte(0), 0xFF);
    EXPECT_EQ(b->ReadUTF8String(DataType::BYTE), std::string(255, 'a'));

    b->Clear();
    b->WriteUTF8String(text, DataType::SHORT);
    EXPECT_EQ(b->GetByte(0), 0x2C);
    EXPECT_EQ(b->GetByte(1), 0x01);
    EXPECT_EQ(b->canRead(), 302);
    EXPECT_EQ(b->ReadUTF(), text);

    for (auto type : {DataType::INT, DataType::LONG}) {
        b->Clear();
        b->WriteUTF8String("héllo", type);
        // The prefix counts bytes, not characters: é takes two in UTF-8, so the length is 6, and
        // with the four bytes of the prefix 10 in all.
        EXPECT_EQ(b->GetInt(0), 6);
        EXPECT_EQ(b->canRead(), 10);
    }
    b->Clear();
    // Reading with LONG takes a length of eight bytes, which is written by hand here.
    b->WriteLong(3);
    b->WriteBytes(Array({'a', 'b', 'c'}));
    EXPECT_EQ(b->ReadUTF8String(DataType::LONG), "abc");

    b->Clear();
    b->WriteUTF("wörld");
    EXPECT_EQ(b->ReadUTF(), "wörld");
}

// The prefix has to be read before the length can be judged. On failure the reader must therefore
// stand in front of the prefix again, or the next read would start in the middle of the data.
TEST(BufferQueue, BadLengthsFailAndMoveNothing) {
    auto b = BufferQueue::Allocate(Array({3, 'a', 'b'}));
    EXPECT_THROW(b->ReadUTF8String(static_cast<DataType>(5)), std::out_of_range);  // a length of -1
    EXPECT_EQ(b->reader(), 0);
    EXPECT_THROW(b->ReadUTF8String(DataType::BYTE), std::out_of_range);  // 3 announced, 2 there
    EXPECT_EQ(b->reader(), 0);
    EXPECT_THROW(b->ReadUTF8String(-1), std::out_of_range);
    try {
        // A try block and not EXPECT_THROW, because the message is checked as well.
        b->ReadBytes(4);
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "no more readable bytes");
    }
    // The first argument is an index into the array, the second a length: four bytes from 1 would
    // run past the three there are.
    EXPECT_THROW(b->ReadBytes(1, 4), std::out_of_range);
    EXPECT_EQ(b->reader(), 0);
    auto copy = b->ReadBytes(1, 2);
    EXPECT_EQ(*copy, (std::vector<std::uint8_t>{'a', 'b'}));
    EXPECT_EQ(b->reader(), 2);  // advanced by the length, not to the index
}

// Indices a caller sets are checked against the array; typed reads may pass the writer but not the
// array's end.
TEST(BufferQueue, IndicesAreCheckedAgainstTheArray) {
    auto b = BufferQueue::Allocate(8);
    b->WriteInt(5);
    // The int fills bytes 0 to 3 and the long takes 0 to 7. That puts the reader at 8, the array's
    // end, so the next read fails even for one byte.
    EXPECT_EQ(b->ReadLong(), 5);  // past the writer: the array's zeros
    EXPECT_THROW(b->ReadByte(), std::out_of_range);
    EXPECT_EQ(b->reader(), 8);
    b->setReader(-1);  // ignored
    EXPECT_EQ(b->reader(), 8);
    EXPECT_THROW(b->setReader(9), std::out_of_range);
    EXPECT_THROW(b->setWriter(9), std::out_of_range);
    b->setReader(0);
    // An int at 5 would need bytes 5 to 8, but the last index is 7. At 4, as tested below, it just
    // fits.
    EXPECT_THROW(b->GetInt(5), std::out_of_range);
    EXPECT_THROW(b->GetByte(-1), std::out_of_range);
    EXPECT_EQ(b->GetInt(4), 0);
    auto out = MakeByteArray(4);
    // Three bytes from position 2 would overrun the target of 4. The reader must not have moved
    // when this fails.
    EXPECT_THROW(b->ReadBytes(out, 2, 3), std::out_of_range);
    EXPECT_EQ(b->reader(), 0);
    // Fills positions 1 to 3 with the buffer's first three bytes, 5, 0 and 0, and leaves position
    // 0 alone.
    b->ReadBytes(out, 1, 3);
    EXPECT_EQ(*out, (std::vector<std::uint8_t>{0, 5, 0, 0}));
    EXPECT_THROW(b->WriteBytes(Array({1, 2}), 1, 2), std::out_of_range);
    b->WriteBytes(Array({1, 2}), -1, 2);  // nothing
    b->WriteBytes(Array({1, 2}), 0, 0);   // nothing
    EXPECT_EQ(b->writer(), 4);
    // A reader behind the writer reads as nothing readable.
    b->setReader(6);
    EXPECT_EQ(b->ToArray()->size(), 0u);
    // With nothing to copy, the new buffer still gets room for 16 bytes.
    EXPECT_EQ(b->Copy()->capacity(), 16);
    int visited = 0;
    b->ForEach([&](std::uint8_t) { ++visited; });
    EXPECT_EQ(visited, 0);
}

TEST(BufferQueue, IndexAndStorageOperations) {
    auto b = BufferQueue::Allocate(Array({1, 2, 3, 4, 5}));
    EXPECT_EQ(b->canRead(), 5);
    EXPECT_EQ(Readable(*b), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    b->ReadByte();
    b->ReadByte();
    std::vector<std::uint8_t> seen;
    b->ForEach([&](std::uint8_t v) { seen.push_back(v); });
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{3, 4, 5}));
    b->MarkReaderIndex();
    // Moves the reader to 3, so the reset has something to undo when it returns to the marked 2.
    b->ReadByte();
    b->ResetReaderIndex();
    EXPECT_EQ(b->reader(), 2);
    // Shifts the three unread bytes to the front. The capacity stays at 5 and the writer drops to
    // 5 - 2 = 3.
    b->TrimReadedBytes();
    EXPECT_EQ(b->reader(), 0);
    EXPECT_EQ(b->writer(), 3);
    EXPECT_EQ(b->capacity(), 5);
    EXPECT_EQ(Readable(*b), (std::vector<std::uint8_t>{3, 4, 5}));

    auto d = BufferQueue::Allocate(16);
    for (int i = 0; i < 10; ++i) d->WriteByte(static_cast<std::uint8_t>(i));
    d->setReader(4);
    d->MarkReaderIndex();   // 4
    d->MarkWriterIndex();   // 10
    // Unlike the trim above, this also shortens the array by the part already read: 16 - 4 = 12.
    // The writer and both marks go back by the same 4, so they still point at the same bytes.
    d->DiscardReadBytes();
    EXPECT_EQ(d->buffer()->size(), 12u);
    EXPECT_EQ(d->capacity(), 12);
    EXPECT_EQ(d->reader(), 0);
    EXPECT_EQ(d->writer(), 6);
    EXPECT_EQ(d->markReadIndex(), 0);
    EXPECT_EQ(d->markWirteIndex(), 6);
    EXPECT_EQ(d->ReadByte(), 4);
    // A reader past the writer: nothing stays readable, and the next write lands at the front.
    auto p = BufferQueue::Allocate(Array({1, 2, 3, 4}));
    p->setReader(4);
    p->setWriter(2);
    p->DiscardReadBytes();
    EXPECT_EQ(p->writer(), 0);
    EXPECT_EQ(p->canRead(), 0);
    p->WriteByte(9);
    EXPECT_EQ(p->GetByte(0), 9);

    // EnsureWritableBytes grows when the read part is small, else moves the readable bytes forward.
    auto e = BufferQueue::Allocate(8);
    e->WriteLong(7);
    e->EnsureWritableBytes(4);
    EXPECT_EQ(e->capacity(), 16);  // grown for 8 + 4
    auto f = BufferQueue::Allocate(8);
    f->WriteLong(7);
    f->setReader(6);
    // The two unread bytes and four more fit into 8, so moving them to the front is enough and the
    // capacity stays.
    f->EnsureWritableBytes(4);
    EXPECT_EQ(f->capacity(), 8);
    EXPECT_EQ(f->reader(), 0);
    EXPECT_EQ(f->writer(), 2);

    // Clone duplicates the whole array, read part included, together with the writer, into an
    // array of its own. Copy, below, takes only the readable bytes and sizes its array to those
    // three.
    auto c = b->Clone();
    EXPECT_EQ(*c->buffer(), *b->buffer());
    EXPECT_NE(c->buffer(), b->buffer());
    EXPECT_EQ(c->writer(), b->writer());
    auto k = b->Copy();
    EXPECT_EQ(k->capacity(), 3);
    EXPECT_EQ(Readable(*k), Readable(*b));

    auto w = BufferQueue::Allocate(2);
    // Appends the readable part of b, which is more than the 2 bytes of room. A null source adds
    // nothing.
    w->Write(b.get());
    w->Write(nullptr);
    EXPECT_EQ(Readable(*w), (std::vector<std::uint8_t>{3, 4, 5}));
}

TEST(BufferQueue, PooledBuffersComeBackThroughDispose) {
    // The pool is shared by the whole program (KCP segments use it too): empty it first, so this test
    // sees only its own buffers, and give the others back at the end.
    std::vector<std::shared_ptr<BufferQueue>> others;
    while (BufferQueue::PoolCount() > 0) others.push_back(BufferQueue::Allocate(1, true));
    const auto before = BufferQueue::PoolCount();
    auto b = BufferQueue::Allocate(64, true);
    b->WriteInt(9);
    b->Dispose();
    EXPECT_EQ(BufferQueue::PoolCount(), before + 1);
    // The pool hands back the disposed buffer itself, emptied but with its array of 64 bytes,
    // although only 8 are asked for.
    auto again = BufferQueue::Allocate(8, true);
    EXPECT_EQ(again, b);
    EXPECT_EQ(again->canRead(), 0);
    EXPECT_EQ(again->capacity(), 64);  // keeps its own array
    again->WriteByte(std::uint8_t{1});
    EXPECT_EQ(again->ReadByte(), 1);
    auto fromBytes = BufferQueue::Allocate(Array({1, 2}), true);
    EXPECT_EQ(Readable(*fromBytes), (std::vector<std::uint8_t>{1, 2}));
    again->Dispose();
    fromBytes->Dispose();

    auto plain = BufferQueue::Allocate(8);
    plain->WriteInt(1);
    // Allocated without the pool flag, the buffer lets go of its array on Dispose and its writer
    // returns to 0.
    plain->Dispose();
    EXPECT_FALSE(plain->buffer());
    EXPECT_EQ(plain->capacity(), 0);
    EXPECT_EQ(plain->writer(), 0);
    for (auto& o : others) o->Dispose();
}

}  // namespace

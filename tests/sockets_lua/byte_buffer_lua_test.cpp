// The byte buffer from Lua: layouts, strings, errors and the pool.
#include "sockets/lua/byte_buffer_bind.h"

#include <memory>
#include <vector>

#include "sockets/kcp/buffer_queue.h"
#include "tests/script/lua_fixture.h"

namespace {

// Leaves BufferQueue in the global B, which the scripts below rely on.
class ByteBufferLua : public scripttest::LuaFixture {
protected:
    ByteBufferLua() {
        Talvern::Net::Lua::BindByteBuffer(env);
        Run("B = Native.Talvern.Net.KCP.BufferQueue");
    }
};

TEST_F(ByteBufferLua, WritesAndReadsTypedValuesAndStrings) {
    Run(R"(
        local b = B.Allocate(4)
        b:WriteInt(1)
        b:WriteShort(-2)
        b:WriteUTF8String("héllo", B.DataType.BYTE)
        b:WriteBoolean(true)
        b:WriteDouble(0.5)
        b:WriteUlong(0xFFFFFFFFFFFF)
        hex = b:ToArray():ToString():sub(1, 7):gsub(".", function(c) return string.format("%02X", c:byte()) end)
        capacity = b.capacity
        i = b:ReadInt()
        s = b:ReadShort()
        local n = b:ReadByte()
        text = b:ReadUTF8String(n)
        flag = b:ReadBoolean()
        half = b:ReadDouble()
        peeked = b:GetUlong()
        left = b.canRead
    )");
    // The first seven bytes show little-endian order: 1 as four bytes, -2 as FE FF, then the
    // length prefix 06, since é takes two bytes in UTF-8.
    EXPECT_EQ(String("hex"), "01000000FEFF06");
    // The writes take 4 + 2 + 1 + 6 + 1 + 8 + 8 = 30 bytes, so the buffer has grown from 4 to 32.
    EXPECT_EQ(Integer("capacity"), 32);
    EXPECT_EQ(Integer("i"), 1);
    EXPECT_EQ(Integer("s"), -2);
    EXPECT_EQ(String("text"), "héllo");
    EXPECT_TRUE(Bool("flag"));
    EXPECT_EQ(Number("half"), 0.5);
    EXPECT_EQ(Integer("peeked"), 0xFFFFFFFFFFFFLL);
    // GetUlong peeks without moving the reader, so its eight bytes still count as readable.
    EXPECT_EQ(Integer("left"), 8);
}

TEST_F(ByteBufferLua, BadIndicesAndLengthsRaise) {
    Run(R"(
        local b = B.Allocate("abc")
        okRead, errRead = pcall(function() return b:ReadBytes(4) end)
        okIndex, errIndex = pcall(function() b.reader = 4 end)
        b.reader = -1
        reader = b.reader
        okPeek = pcall(function() return b:GetInt(1) end)
        okDst = pcall(function() b:ReadBytes(Native.Bytes(2), 1, 2) end)
        copy = b:ReadBytes(1, 2):ToString()
        after = b.reader
    )");
    EXPECT_FALSE(Bool("okRead"));
    EXPECT_NE(String("errRead").find("no more readable bytes"), std::string::npos);
    EXPECT_FALSE(Bool("okIndex"));
    // A negative reader is clamped to 0 without an error, while 4, past the three bytes written,
    // raises. GetInt(1) would need bytes 1 to 4, and two bytes at offset 1 do not fit an array of
    // two.
    EXPECT_EQ(Integer("reader"), 0);
    EXPECT_FALSE(Bool("okPeek"));
    EXPECT_FALSE(Bool("okDst"));
    EXPECT_EQ(String("copy"), "bc");
    // The copy starts at byte 1, but the reader moves by the length alone: 0 + 2 = 2.
    EXPECT_EQ(Integer("after"), 2);
}

TEST_F(ByteBufferLua, PoolForEachAndCopies) {
    // The pool is the whole program's: empty it first, so the buffer Lua gets back is its own.
    std::vector<std::shared_ptr<Talvern::Net::KCP::BufferQueue>> others;
    while (Talvern::Net::KCP::BufferQueue::PoolCount() > 0) others.push_back(Talvern::Net::KCP::BufferQueue::Allocate(1, true));
    Run(R"(
        local p = B.Allocate(8, true)
        p:WriteInt(5)
        p:Dispose()
        local q = B.Allocate(64, true)
        same = p == q
        emptied = q.canRead
        q:Dispose()
        local b = B.Allocate("\1\2\3\4\5")
        b:ReadByte()
        sum = 0
        b:ForEach(function(v) sum = sum + v end)
        local c = b:Copy()
        copied = c.capacity .. ":" .. c:ToArray():ToString():byte(1)
        b:DiscardReadBytes()
        discarded = b.capacity
    )");
    // Dispose puts the buffer back in the pool, and the next pooled Allocate returns that same
    // object, emptied, although it asks for 64 bytes instead of 8.
    EXPECT_TRUE(Bool("same"));
    EXPECT_EQ(Integer("emptied"), 0);
    // ForEach visits the unread bytes, 2 + 3 + 4 + 5, and consumes none, so the copy made after it
    // still holds four bytes starting with 2.
    EXPECT_EQ(Integer("sum"), 14);
    EXPECT_EQ(String("copied"), "4:2");
    EXPECT_EQ(Integer("discarded"), 4);
    for (auto& o : others) o->Dispose();
}

}  // namespace

/*
 * Registers the byte buffer and its DataType enum with a script environment, so that Lua calls
 * reach a BufferQueue through small adapters. Where a C++ method is overloaded, or uses a type
 * that Lua does not have, a lambda picks the overload or converts the value; elsewhere the member
 * function is bound directly. The buffer object holds the state, and nothing is kept here between
 * calls.
 */
#include "sockets/lua/byte_buffer_bind.h"

#include "script/bind.h"
#include "sockets/kcp/buffer_queue.h"

namespace Talvern::Net::Lua {

using KCP::BufferQueue;
using Buffer = std::shared_ptr<BufferQueue>;
using DataType = BufferQueue::DataType;

// Several names are registered more than once, and the arguments a script passes decide which form
// runs: GetInt() peeks at the reader and GetInt(8) at index 8, while Allocate takes either a
// number or a byte array. A further form must therefore differ from its namesakes in the count or
// the kind of its arguments. The quoted names are what scripts call, so changing one breaks the
// scripts that use it.
void BindByteBuffer(script::Env& env) {
    script::Class<BufferQueue> c(env, "Talvern.Net.KCP.BufferQueue");
    // C++ default arguments are not part of a function's type, so the binding states its own: a
    // script that leaves out fromPool gets false. Further down the chain, WriteByte takes the
    // whole 64-bit number and casts it, so 300 is written as 44 and -1 as 255. WriteFloat narrows
    // a Lua double, so 0.1 reads back as about 0.1000000015; the way back to double loses nothing.
    // Characters cross as the number of one 16-bit unit, not as text.
    c.StaticFunction("Allocate", [](std::int64_t capacity, bool fromPool) { return BufferQueue::Allocate(capacity, fromPool); },
                     script::Defaults(false))
        .StaticFunction("Allocate", [](const script::Bytes& bytes, bool fromPool) { return BufferQueue::Allocate(bytes, fromPool); },
                        script::Defaults(false))
        .Property("buffer", [](BufferQueue& b) { return b.buffer(); })
        .Property("reader", [](BufferQueue& b) { return b.reader(); }, [](BufferQueue& b, std::int64_t v) { b.setReader(v); })
        .Property("writer", [](BufferQueue& b) { return b.writer(); }, [](BufferQueue& b, std::int64_t v) { b.setWriter(v); })
        .Property("capacity", [](BufferQueue& b) { return b.capacity(); })
        .Property("canRead", [](BufferQueue& b) { return b.canRead(); })
        .Property("canWrite", [](BufferQueue& b) { return b.canWrite(); })
        .Property("markReadIndex", [](BufferQueue& b) { return b.markReadIndex(); })
        .Property("markWirteIndex", [](BufferQueue& b) { return b.markWirteIndex(); })
        .Method("Dispose", &BufferQueue::Dispose)
        // Writes. Lua numbers carry every width; each write keeps what fits the width, as a cast would.
        .Method("WriteByte", [](BufferQueue& b, std::int64_t v) { b.WriteByte(static_cast<std::uint8_t>(v)); })
        .Method("WriteShort", [](BufferQueue& b, std::int16_t v) { b.WriteShort(v); })
        .Method("WriteUshort", [](BufferQueue& b, std::uint16_t v) { b.WriteUshort(v); })
        .Method("WriteInt", [](BufferQueue& b, std::int32_t v) { b.WriteInt(v); })
        .Method("WriteUint", [](BufferQueue& b, std::uint32_t v) { b.WriteUint(v); })
        .Method("WriteFloat", [](BufferQueue& b, double v) { b.WriteFloat(static_cast<float>(v)); })
        .Method("WriteLong", [](BufferQueue& b, std::int64_t v) { b.WriteLong(v); })
        .Method("WriteUlong", [](BufferQueue& b, std::uint64_t v) { b.WriteUlong(v); })
        .Method("WriteDouble", [](BufferQueue& b, double v) { b.WriteDouble(v); })
        .Method("WriteChar", [](BufferQueue& b, std::uint16_t v) { b.WriteChar(static_cast<char16_t>(v)); })
        .Method("WriteBoolean", [](BufferQueue& b, bool v) { b.WriteBoolean(v); })
        .Method("WriteBytes", [](BufferQueue& b, const script::Bytes& bytes) { b.WriteBytes(bytes); })
        .Method("WriteBytes", [](BufferQueue& b, const script::Bytes& bytes, std::int64_t length) { b.WriteBytes(bytes, length); })
        .Method("WriteBytes", [](BufferQueue& b, const script::Bytes& bytes, std::int64_t start, std::int64_t length) {
            // The second argument changes its meaning with the count: WriteBytes(b, 4) passes 4 as
            // the length, but WriteBytes(b, 4, 2) passes 4 as the start and 2 as the length.
            b.WriteBytes(bytes, start, length);
        })
        .Method("Write", [](BufferQueue& b, BufferQueue* other) { b.Write(other); })
        .Method("WriteUTF8String", [](BufferQueue& b, const std::string& s, std::int64_t lenType) {
            // The DataType arrives as a plain integer, and the cast gives it back its type. The
            // read side takes no such argument, so a script has to know which prefix it wrote in
            // order to read the string back.
            b.WriteUTF8String(s, static_cast<DataType>(lenType));
        })
        .Method("WriteUTF", [](BufferQueue& b, const std::string& s) { b.WriteUTF(s); })
        // Reads.
        .Method("ReadByte", &BufferQueue::ReadByte)
        .Method("ReadShort", &BufferQueue::ReadShort)
        .Method("ReadUshort", &BufferQueue::ReadUshort)
        .Method("ReadInt", &BufferQueue::ReadInt)
        .Method("ReadUint", &BufferQueue::ReadUint)
        .Method("ReadFloat", [](BufferQueue& b) { return static_cast<double>(b.ReadFloat()); })
        .Method("ReadLong", &BufferQueue::ReadLong)
        .Method("ReadUlong", &BufferQueue::ReadUlong)
        .Method("ReadDouble", &BufferQueue::ReadDouble)
        .Method("ReadChar", [](BufferQueue& b) { return static_cast<std::uint16_t>(b.ReadChar()); })
        .Method("ReadBoolean", &BufferQueue::ReadBoolean)
        .Method("ReadBytes", [](BufferQueue& b, std::int64_t len) { return b.ReadBytes(len); })
        .Method("ReadBytes", [](BufferQueue& b, std::int64_t index, std::int64_t len) { return b.ReadBytes(index, len); })
        .Method("ReadBytes", [](BufferQueue& b, const script::Bytes& dst, std::int64_t start, std::int64_t len) {
            // Returns nothing to Lua, since the result goes into the script's own array; the two
            // forms without an array return what they read.
            b.ReadBytes(dst, start, len);
        })
        // A Lua integer cannot tell a length from a DataType, so the argument is a byte count: a
        // prefixed string reads back with ReadUTF, or with a typed read of its prefix and then this.
        .Method("ReadUTF8String", [](BufferQueue& b, std::int64_t len) { return b.ReadUTF8String(len); })
        .Method("ReadUTF", [](BufferQueue& b) { return b.ReadUTF(); })
        // Peeks, at an index or at the reader.
        .Method("GetByte", [](BufferQueue& b) { return b.GetByte(); })
        .Method("GetByte", [](BufferQueue& b, std::int64_t i) { return b.GetByte(i); })
        .Method("GetShort", [](BufferQueue& b) { return b.GetShort(); })
        .Method("GetShort", [](BufferQueue& b, std::int64_t i) { return b.GetShort(i); })
        .Method("GetUshort", [](BufferQueue& b) { return b.GetUshort(); })
        .Method("GetUshort", [](BufferQueue& b, std::int64_t i) { return b.GetUshort(i); })
        .Method("GetInt", [](BufferQueue& b) { return b.GetInt(); })
        .Method("GetInt", [](BufferQueue& b, std::int64_t i) { return b.GetInt(i); })
        .Method("GetUint", [](BufferQueue& b) { return b.GetUint(); })
        .Method("GetUint", [](BufferQueue& b, std::int64_t i) { return b.GetUint(i); })
        .Method("GetFloat", [](BufferQueue& b) { return static_cast<double>(b.GetFloat()); })
        .Method("GetFloat", [](BufferQueue& b, std::int64_t i) { return static_cast<double>(b.GetFloat(i)); })
        .Method("GetLong", [](BufferQueue& b) { return b.GetLong(); })
        .Method("GetLong", [](BufferQueue& b, std::int64_t i) { return b.GetLong(i); })
        .Method("GetUlong", [](BufferQueue& b) { return b.GetUlong(); })
        .Method("GetUlong", [](BufferQueue& b, std::int64_t i) { return b.GetUlong(i); })
        .Method("GetDouble", [](BufferQueue& b) { return b.GetDouble(); })
        .Method("GetDouble", [](BufferQueue& b, std::int64_t i) { return b.GetDouble(i); })
        .Method("GetChar", [](BufferQueue& b) { return static_cast<std::uint16_t>(b.GetChar()); })
        .Method("GetChar", [](BufferQueue& b, std::int64_t i) { return static_cast<std::uint16_t>(b.GetChar(i)); })
        .Method("GetBoolean", [](BufferQueue& b) { return b.GetBoolean(); })
        .Method("GetBoolean", [](BufferQueue& b, std::int64_t i) { return b.GetBoolean(i); })
        // Indices and storage.
        .Method("MarkReaderIndex", &BufferQueue::MarkReaderIndex)
        .Method("ResetReaderIndex", &BufferQueue::ResetReaderIndex)
        .Method("MarkWriterIndex", &BufferQueue::MarkWriterIndex)
        .Method("ResetWriterIndex", &BufferQueue::ResetWriterIndex)
        .Method("Clear", &BufferQueue::Clear)
        .Method("TrimReadedBytes", &BufferQueue::TrimReadedBytes)
        .Method("DiscardReadBytes", &BufferQueue::DiscardReadBytes)
        .Method("EnsureWritableBytes", [](BufferQueue& b, std::int64_t n) { b.EnsureWritableBytes(n); })
        .Method("ToArray", &BufferQueue::ToArray)
        .Method("Copy", &BufferQueue::Copy)
        .Method("Clone", &BufferQueue::Clone)
        .Method("ForEach", [](BufferQueue& b, const std::function<void(std::int64_t)>& action) {
            // An empty function makes the call do nothing, whereas calling an empty std::function
            // would throw at the first byte. The byte is widened to a 64-bit integer, so the
            // script gets a number from 0 to 255. Since action is captured by reference, ForEach
            // must be done with the lambda when it returns.
            if (action) b.ForEach([&](std::uint8_t v) { action(v); });
        });
    // Scripts pass these as the second argument of WriteUTF8String. The numbers are taken from the
    // C++ enum, so the two sides cannot drift apart, but a member added there needs a line here
    // before scripts can name it.
    script::Enum<DataType>(env, "Talvern.Net.KCP.BufferQueue.DataType")
        .Value("BYTE", DataType::BYTE)
        .Value("SHORT", DataType::SHORT)
        .Value("INT", DataType::INT)
        .Value("LONG", DataType::LONG);
}

}  // namespace Talvern::Net::Lua

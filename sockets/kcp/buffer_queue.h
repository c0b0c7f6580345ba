#pragma once
// A growable byte buffer with a read index and a write index: typed little-endian writes append at
// the write index, typed reads consume from the read index, peeks read anywhere without moving, and
// UTF-8 strings carry a 1-, 2- or 4-byte length prefix. Scripts build and parse messages with it,
// and every KCP segment keeps its payload in one. Buffers can come from, and go back to, one pool
// shared by all threads.
//
// A buffer is not thread-safe: one owner at a time. Every index a caller hands in is checked against
// the array: a read or peek that would pass the array's end raises std::out_of_range and moves
// nothing. Typed reads do not look at the write index (reading past it returns what the array holds).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sockets/byte_array.h"
#include "sockets/disposable.h"
#include "sockets/object_pool.h"

namespace Talvern::Net::KCP {

class BufferQueue : public IDisposable, public std::enable_shared_from_this<BufferQueue> {
    struct Private {};

public:
    // Widths of length prefixes (and of values).
    enum class DataType { BYTE = 1, SHORT = 2, INT = 3, LONG = 4 };

    static constexpr const char* NoMoreReadableError = "no more readable bytes";
    static constexpr std::int32_t DefaultCopyCapacity = 16;

    // A new buffer of `capacity` bytes, or a copy of `bytes` (all of it readable). With fromPool a
    // pooled buffer is taken when there is one (it keeps its own capacity; `bytes` are appended to it),
    // and either way the buffer goes back to the pool on Dispose.
    static std::shared_ptr<BufferQueue> Allocate(std::int64_t capacity, bool fromPool = false);
    static std::shared_ptr<BufferQueue> Allocate(const std::uint8_t* bytes, std::size_t size, bool fromPool = false);
    static std::shared_ptr<BufferQueue> Allocate(const ByteArray& bytes, bool fromPool = false);
    // Buffers now waiting in the pool.
    static std::int32_t PoolCount();

    BufferQueue(Private, std::int32_t capacity);
    BufferQueue(Private, const std::uint8_t* bytes, std::size_t size);

    // A pooled buffer is reset (indices, marks 0) and goes back to the pool with its array; any other
    // drops its array.
    void Dispose() override;

    const ByteArray& buffer() const { return _buffer; }
    std::int32_t reader() const { return _read; }
    std::int32_t writer() const { return _write; }
    // Negative values are ignored; values beyond the array raise std::out_of_range.
    void setReader(std::int64_t value);
    void setWriter(std::int64_t value);
    std::int32_t capacity() const { return _capacity; }
    std::int32_t canRead() const { return _write - _read; }
    std::int32_t canWrite() const { return _capacity - _write; }
    std::int32_t markReadIndex() const { return _markRead; }
    std::int32_t markWirteIndex() const { return _markWrite; }
    bool pooled() const { return _pool; }

    // Writes (the buffer grows as needed).
    void WriteByte(std::uint8_t value);
    void WriteByte(std::int32_t value) { WriteByte(static_cast<std::uint8_t>(value)); }
    void WriteShort(std::int16_t value);
    void WriteUshort(std::uint16_t value);
    void WriteInt(std::int32_t value);
    void WriteUint(std::uint32_t value);
    void WriteFloat(float value);
    void WriteLong(std::int64_t value);
    void WriteUlong(std::uint64_t value);
    void WriteDouble(double value);
    void WriteChar(char16_t value);
    void WriteBoolean(bool value);
    // The whole array, its first `length` bytes, or `length` bytes from `startIndex`. Nothing when
    // startIndex is negative or length not positive; a range beyond the array raises.
    void WriteBytes(const ByteArray& bytes);
    void WriteBytes(const ByteArray& bytes, std::int64_t length);
    void WriteBytes(const ByteArray& bytes, std::int64_t startIndex, std::int64_t length);
    void WriteBytes(const std::uint8_t* bytes, std::size_t length);
    // The other buffer's readable bytes; nothing when it is absent or has none.
    void Write(const BufferQueue* other);
    // UTF-8 text with a length prefix: BYTE at most 255 bytes, SHORT at most 32,767 (a cut may end
    // inside a character), INT and LONG the full count as 32 bits.
    void WriteUTF8String(std::string_view content, DataType lenType);
    void WriteUTF(std::string_view content) { WriteUTF8String(content, DataType::SHORT); }

    // Reads: they take their bytes at `reader` and advance it.
    std::uint8_t ReadByte();
    std::int16_t ReadShort();
    std::uint16_t ReadUshort();
    std::int32_t ReadInt();
    std::uint32_t ReadUint();
    float ReadFloat();
    std::int64_t ReadLong();
    std::uint64_t ReadUlong();
    double ReadDouble();
    char16_t ReadChar();
    bool ReadBoolean();
    // Fewer than len readable bytes: "no more readable bytes", nothing moves.
    ByteArray ReadBytes(std::int64_t len);
    // The same check, but copies len bytes from index; reader still advances by len.
    ByteArray ReadBytes(std::int64_t index, std::int64_t len);
    // len bytes into disbytes from disstart.
    void ReadBytes(const ByteArray& disbytes, std::int64_t disstart, std::int64_t len);
    std::string ReadUTF8String(std::int64_t len);
    std::string ReadUTF8String(DataType lenType);
    std::string ReadUTF() { return ReadUTF8String(DataType::SHORT); }

    // Peeks at an index, or at `reader`.
    std::uint8_t GetByte(std::int64_t index) const;
    std::int16_t GetShort(std::int64_t index) const;
    std::uint16_t GetUshort(std::int64_t index) const;
    std::int32_t GetInt(std::int64_t index) const;
    std::uint32_t GetUint(std::int64_t index) const;
    float GetFloat(std::int64_t index) const;
    std::int64_t GetLong(std::int64_t index) const;
    std::uint64_t GetUlong(std::int64_t index) const;
    double GetDouble(std::int64_t index) const;
    char16_t GetChar(std::int64_t index) const;
    bool GetBoolean(std::int64_t index) const;
    std::uint8_t GetByte() const { return GetByte(_read); }
    std::int16_t GetShort() const { return GetShort(_read); }
    std::uint16_t GetUshort() const { return GetUshort(_read); }
    std::int32_t GetInt() const { return GetInt(_read); }
    std::uint32_t GetUint() const { return GetUint(_read); }
    float GetFloat() const { return GetFloat(_read); }
    std::int64_t GetLong() const { return GetLong(_read); }
    std::uint64_t GetUlong() const { return GetUlong(_read); }
    double GetDouble() const { return GetDouble(_read); }
    char16_t GetChar() const { return GetChar(_read); }
    bool GetBoolean() const { return GetBoolean(_read); }

    void MarkReaderIndex() { _markRead = _read; }
    void ResetReaderIndex() { _read = _markRead; }
    void MarkWriterIndex() { _markWrite = _write; }
    void ResetWriterIndex() { _write = _markWrite; }
    // Indices and marks 0; the bytes stay.
    void Clear();
    // Moves the readable bytes to the front of the same array.
    void TrimReadedBytes();
    // A new array without the bytes already read.
    void DiscardReadBytes();
    void EnsureWritableBytes(std::int64_t minBytes);
    // The readable bytes as a new array.
    ByteArray ToArray() const;
    // Exactly the readable bytes (or an empty 16-byte buffer), with this buffer's pooled flag.
    std::shared_ptr<BufferQueue> Copy() const;
    // The whole array, indices, marks and pooled flag (or a 16-byte buffer when there is no array).
    std::shared_ptr<BufferQueue> Clone() const;
    void ForEach(const std::function<void(std::uint8_t)>& action) const;

    // For the engine's segments: the readable bytes in place.
    const std::uint8_t* ReadPointer() const { return _buffer ? _buffer->data() + _read : nullptr; }

private:
    class Pool;
    static Pool& ThePool();

    void Grow(std::int64_t futureLength);
    // Checks that [index, index + n) lies inside the array.
    void CheckRange(std::int64_t index, std::int64_t n) const;
    std::uint8_t* Reserve(std::int32_t n);  // grows, advances writer, returns where to write
    template <typename T>
    void WriteValue(T value);
    template <typename T>
    T GetValue(std::int64_t index) const;
    template <typename T>
    T ReadValue();

    ByteArray _buffer;
    std::int32_t _read = 0;
    std::int32_t _write = 0;
    std::int32_t _markRead = 0;
    std::int32_t _markWrite = 0;
    std::int32_t _capacity = 0;
    bool _pool = false;
};

}  // namespace Talvern::Net::KCP

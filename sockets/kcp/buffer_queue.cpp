/*
 * Builds and parses binary messages in one growable array, appending at a write index and
 * consuming at a read index. Writes funnel into Reserve, which lets Grow replace the array when it
 * is too short and then moves the writer, so a failed growth leaves the indices alone. Typed reads
 * go through GetValue, whose range check comes before the copy and before the reader moves.
 * Because growth swaps the array, methods that may write while reading from it first take their
 * own handle. Allocate can draw on a process-wide pool, and Dispose returns flagged buffers to it.
 */
#include "sockets/kcp/buffer_queue.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "sockets/sizes.h"
#include "sockets/text.h"

namespace Talvern::Net::KCP {
namespace {

constexpr std::int64_t kMaxLength = std::numeric_limits<std::int32_t>::max();

// Doubles from 1 until n is reached: 5 gives 8, 8 stays 8, and 0 or 1 gives 1. The 64-bit type
// keeps rounding near the 32-bit limit from overflowing.
std::int64_t NextPowerOfTwo(std::int64_t n) {
    std::int64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

std::string RangeText(std::int64_t index, std::int64_t n, std::int64_t length) {
    return "byte range (" + std::to_string(index) + ", " + std::to_string(n) + ") outside an array of " +
           std::to_string(length) + " bytes";
}

}  // namespace

// Buffers enter the pool only through Dispose: an empty pool makes nothing.
class BufferQueue::Pool : public ObjectPool<BufferQueue> {
protected:
    Item CreateNew(const IEventArgs*) override { return nullptr; }
};

BufferQueue::Pool& BufferQueue::ThePool() {
    static Pool pool;
    return pool;
}

std::int32_t BufferQueue::PoolCount() { return ThePool().count(); }

// The constructors are public because make_shared must reach them; the tag argument, whose type is
// private, steers other code to Allocate. Dispose needs this, since shared_from_this works only on
// an object owned by a shared_ptr.
BufferQueue::BufferQueue(Private, std::int32_t capacity)
    : _buffer(MakeByteArray(static_cast<std::size_t>(capacity))), _capacity(capacity) {}

// The array is exactly as long as the input and the writer starts at its end, so the first further
// write has to grow. The size must already fit 32 bits; the casts do not check it.
BufferQueue::BufferQueue(Private, const std::uint8_t* bytes, std::size_t size)
    : _buffer(MakeByteArray(std::vector<std::uint8_t>(bytes, bytes + size))),
      _write(static_cast<std::int32_t>(size)),
      _capacity(static_cast<std::int32_t>(size)) {}

// A pooled buffer may have less capacity than was asked for. Writes grow it on demand, but
// setWriter rejects positions past the actual capacity.
std::shared_ptr<BufferQueue> BufferQueue::Allocate(std::int64_t capacity, bool fromPool) {
    const std::int32_t size = CheckSize(capacity, "buffer capacity");
    if (fromPool) {
        // Get hands an item out under the pool's lock, so no buffer is ever taken twice.
        if (auto pooled = ThePool().Get()) {
            pooled->_pool = true;
            return pooled;
        }
    }
    auto made = std::make_shared<BufferQueue>(Private{}, size);
    // The flag is set even on a freshly made buffer: this is how the pool fills, since Dispose
    // returns only flagged ones.
    made->_pool = fromPool;
    return made;
}

std::shared_ptr<BufferQueue> BufferQueue::Allocate(const std::uint8_t* bytes, std::size_t size, bool fromPool) {
    CheckSize(static_cast<std::int64_t>(size), "buffer size");
    if (fromPool) {
        if (auto pooled = ThePool().Get()) {
            pooled->_pool = true;
            // Dispose reset the indices before pooling, so this append starts at 0 and exactly the
            // given bytes are readable.
            pooled->WriteBytes(bytes, size);
            return pooled;
        }
    }
    auto made = std::make_shared<BufferQueue>(Private{}, bytes, size);
    made->_pool = fromPool;
    return made;
}

std::shared_ptr<BufferQueue> BufferQueue::Allocate(const ByteArray& bytes, bool fromPool) {
    if (!bytes) throw std::invalid_argument("Allocate needs a byte array");
    return Allocate(bytes->data(), bytes->size(), fromPool);
}

// Indices are reset before the buffer is handed over, because another thread may take it from the
// pool as soon as Set has it. The caller must treat its own pointer as given up from then on.
void BufferQueue::Dispose() {
    _read = _write = _markRead = _markWrite = 0;
    if (_pool) {
        _capacity = _buffer ? static_cast<std::int32_t>(_buffer->size()) : 0;
        ThePool().Set(shared_from_this());
    } else {
        _buffer.reset();
        _capacity = 0;
    }
}

// The bound is the capacity, not the writer, so a reader may stand past the writer and canRead
// then turns negative. A value equal to the capacity is allowed: it is the position just behind
// the last byte.
void BufferQueue::setReader(std::int64_t value) {
    if (value < 0) return;
    if (value > _capacity) throw std::out_of_range("reader " + std::to_string(value) + " beyond a capacity of " + std::to_string(_capacity));
    _read = static_cast<std::int32_t>(value);
}

void BufferQueue::setWriter(std::int64_t value) {
    if (value < 0) return;
    if (value > _capacity) throw std::out_of_range("writer " + std::to_string(value) + " beyond a capacity of " + std::to_string(_capacity));
    _write = static_cast<std::int32_t>(value);
}

// ---- growth

void BufferQueue::Grow(std::int64_t futureLength) {
    // An array grows to twice its length rounded up to a power of two: 16 becomes 32 when 17 bytes
    // are needed, and 5 becomes 16. If that is still short, the need sets the size: for 100 bytes,
    // 16 becomes 256. Without an array the first step is 2.
    const std::int64_t current = _buffer ? static_cast<std::int64_t>(_buffer->size()) : 0;
    if (current >= futureLength) return;
    if (futureLength > kMaxLength)
        throw std::length_error("a byte buffer cannot hold " + std::to_string(futureLength) + " bytes");
    std::int64_t length = current == 0 ? 2 : 2 * NextPowerOfTwo(current);
    if (length < futureLength) length = 2 * NextPowerOfTwo(futureLength);
    if (length > kMaxLength) length = kMaxLength;  // the doubling would pass 32 bits; the need does not
    auto grown = MakeByteArray(static_cast<std::size_t>(length));
    // The old array is copied whole, not just up to the writer, because peeks and setWriter can
    // reach bytes beyond it.
    if (_buffer && current > 0) std::memcpy(grown->data(), _buffer->data(), static_cast<std::size_t>(current));
    _buffer = std::move(grown);
    _capacity = static_cast<std::int32_t>(length);
}

// The sum is taken in 64 bits, so a writer near the 32-bit limit is rejected by Grow instead of
// wrapping. The returned pointer is valid only until the next growth, and the n bytes count as
// readable before the caller has filled them.
std::uint8_t* BufferQueue::Reserve(std::int32_t n) {
    Grow(static_cast<std::int64_t>(_write) + n);
    std::uint8_t* at = _buffer->data() + _write;
    _write += n;
    return at;
}

// A missing array counts as length 0, so there only an empty range at index 0 passes. The end is
// exclusive: with 16 bytes, (12, 4) passes and (13, 4) throws.
void BufferQueue::CheckRange(std::int64_t index, std::int64_t n) const {
    const std::int64_t length = _buffer ? static_cast<std::int64_t>(_buffer->size()) : 0;
    if (index < 0 || n < 0 || index + n > length) throw std::out_of_range(RangeText(index, n, length));
}

// ---- typed values (little-endian on every host)

template <typename T>
void BufferQueue::WriteValue(T value) {
    // Going through raw bytes lets the order be turned on a big-endian host and avoids an
    // unaligned store, as the writer can stand at any index. The 32-bit value 0x01020304 is stored
    // as 04 03 02 01.
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
    std::memcpy(Reserve(sizeof(T)), raw, sizeof(T));
}

template <typename T>
T BufferQueue::GetValue(std::int64_t index) const {
    CheckRange(index, sizeof(T));
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, _buffer->data() + index, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
}

template <typename T>
T BufferQueue::ReadValue() {
    const T value = GetValue<T>(_read);
    _read += static_cast<std::int32_t>(sizeof(T));
    return value;
}

void BufferQueue::WriteByte(std::uint8_t value) { WriteValue(value); }
void BufferQueue::WriteShort(std::int16_t value) { WriteValue(value); }
void BufferQueue::WriteUshort(std::uint16_t value) { WriteValue(value); }
void BufferQueue::WriteInt(std::int32_t value) { WriteValue(value); }
void BufferQueue::WriteUint(std::uint32_t value) { WriteValue(value); }
void BufferQueue::WriteFloat(float value) { WriteValue(value); }
void BufferQueue::WriteLong(std::int64_t value) { WriteValue(value); }
void BufferQueue::WriteUlong(std::uint64_t value) { WriteValue(value); }
void BufferQueue::WriteDouble(double value) { WriteValue(value); }
void BufferQueue::WriteChar(char16_t value) { WriteValue(static_cast<std::uint16_t>(value)); }
void BufferQueue::WriteBoolean(bool value) { WriteValue(static_cast<std::uint8_t>(value ? 1 : 0)); }

std::uint8_t BufferQueue::ReadByte() { return ReadValue<std::uint8_t>(); }
std::int16_t BufferQueue::ReadShort() { return ReadValue<std::int16_t>(); }
std::uint16_t BufferQueue::ReadUshort() { return ReadValue<std::uint16_t>(); }
std::int32_t BufferQueue::ReadInt() { return ReadValue<std::int32_t>(); }
std::uint32_t BufferQueue::ReadUint() { return ReadValue<std::uint32_t>(); }
float BufferQueue::ReadFloat() { return ReadValue<float>(); }
std::int64_t BufferQueue::ReadLong() { return ReadValue<std::int64_t>(); }
std::uint64_t BufferQueue::ReadUlong() { return ReadValue<std::uint64_t>(); }
double BufferQueue::ReadDouble() { return ReadValue<double>(); }
char16_t BufferQueue::ReadChar() { return static_cast<char16_t>(ReadValue<std::uint16_t>()); }
bool BufferQueue::ReadBoolean() { return ReadValue<std::uint8_t>() != 0; }

std::uint8_t BufferQueue::GetByte(std::int64_t index) const { return GetValue<std::uint8_t>(index); }
std::int16_t BufferQueue::GetShort(std::int64_t index) const { return GetValue<std::int16_t>(index); }
std::uint16_t BufferQueue::GetUshort(std::int64_t index) const { return GetValue<std::uint16_t>(index); }
std::int32_t BufferQueue::GetInt(std::int64_t index) const { return GetValue<std::int32_t>(index); }
std::uint32_t BufferQueue::GetUint(std::int64_t index) const { return GetValue<std::uint32_t>(index); }
float BufferQueue::GetFloat(std::int64_t index) const { return GetValue<float>(index); }
std::int64_t BufferQueue::GetLong(std::int64_t index) const { return GetValue<std::int64_t>(index); }
std::uint64_t BufferQueue::GetUlong(std::int64_t index) const { return GetValue<std::uint64_t>(index); }
double BufferQueue::GetDouble(std::int64_t index) const { return GetValue<double>(index); }
char16_t BufferQueue::GetChar(std::int64_t index) const { return static_cast<char16_t>(GetValue<std::uint16_t>(index)); }
bool BufferQueue::GetBoolean(std::int64_t index) const { return GetValue<std::uint8_t>(index) != 0; }

// ---- byte runs

void BufferQueue::WriteBytes(const std::uint8_t* bytes, std::size_t length) {
    // This guards more than wasted work: on a buffer without an array, reserving 0 bytes would
    // grow nothing and then use the missing array.
    if (length == 0) return;
    CheckSize(static_cast<std::int64_t>(length), "write length");
    std::memcpy(Reserve(static_cast<std::int32_t>(length)), bytes, length);
}

void BufferQueue::WriteBytes(const ByteArray& bytes) {
    if (!bytes) throw std::invalid_argument("WriteBytes needs a byte array");
    WriteBytes(bytes, 0, static_cast<std::int64_t>(bytes->size()));
}

void BufferQueue::WriteBytes(const ByteArray& bytes, std::int64_t length) { WriteBytes(bytes, 0, length); }

void BufferQueue::WriteBytes(const ByteArray& bytes, std::int64_t startIndex, std::int64_t length) {
    if (startIndex < 0 || length <= 0) return;
    if (!bytes) throw std::invalid_argument("WriteBytes needs a byte array");
    const auto size = static_cast<std::int64_t>(bytes->size());
    if (startIndex + length > size) throw std::out_of_range(RangeText(startIndex, length, size));
    // The source may be this buffer's own array, which the growth replaces: keep it alive.
    const ByteArray source = bytes;
    WriteBytes(source->data() + startIndex, static_cast<std::size_t>(length));
}

// Appending a buffer to itself works: the handle keeps the old array alive through growth, and
// start and count are fixed before the writer moves. The other buffer's reader is not advanced.
void BufferQueue::Write(const BufferQueue* other) {
    if (!other || other->canRead() <= 0) return;
    const ByteArray source = other->_buffer;
    WriteBytes(source->data() + other->_read, static_cast<std::size_t>(other->canRead()));
}

ByteArray BufferQueue::ReadBytes(std::int64_t len) { return ReadBytes(_read, len); }

// The readable count is measured from the reader although the copy starts at index: with reader 2
// and writer 10, ReadBytes(0, 4) returns bytes 0 to 3 and leaves the reader at 6.
ByteArray BufferQueue::ReadBytes(std::int64_t index, std::int64_t len) {
    if (len < 0 || canRead() < len) throw std::out_of_range(NoMoreReadableError);
    CheckRange(index, len);
    auto out = MakeByteArray(static_cast<std::size_t>(len));
    if (len > 0) std::memcpy(out->data(), _buffer->data() + index, static_cast<std::size_t>(len));
    _read += static_cast<std::int32_t>(len);
    return out;
}

// Both ranges are checked before the copy, so a failure changes neither the destination nor the
// reader. The source is limited by the array's end, not by the writer, so the reader can pass the
// writer here.
void BufferQueue::ReadBytes(const ByteArray& disbytes, std::int64_t disstart, std::int64_t len) {
    if (!disbytes) throw std::invalid_argument("ReadBytes needs a destination array");
    const auto size = static_cast<std::int64_t>(disbytes->size());
    if (disstart < 0 || len < 0 || disstart + len > size) throw std::out_of_range(RangeText(disstart, len, size));
    CheckRange(_read, len);
    if (len > 0) std::memcpy(disbytes->data() + disstart, _buffer->data() + _read, static_cast<std::size_t>(len));
    _read += static_cast<std::int32_t>(len);
}

// ---- strings

void BufferQueue::WriteUTF8String(std::string_view content, DataType lenType) {
    std::size_t count = content.size();
    switch (lenType) {
        case DataType::BYTE:
            // The prefix holds the count after the cut: 300 bytes of text with BYTE give a prefix
            // of 255 and the first 255 bytes.
            if (count > 255) count = 255;
            WriteByte(static_cast<std::uint8_t>(count));
            break;
        case DataType::SHORT:
            if (count > 32767) count = 32767;
            WriteShort(static_cast<std::int16_t>(count));
            break;
        default:
            WriteInt(CheckSize(static_cast<std::int64_t>(count), "string length"));
            break;
    }
    WriteBytes(reinterpret_cast<const std::uint8_t*>(content.data()), count);
}

std::string BufferQueue::ReadUTF8String(std::int64_t len) {
    if (len < 0) throw std::out_of_range("string length " + std::to_string(len) + " is negative");
    auto bytes = ReadBytes(len);
    return DecodeUtf8(bytes->data(), bytes->size());
}

std::string BufferQueue::ReadUTF8String(DataType lenType) {
    // The prefix is read first; a length that then fails leaves reader behind the prefix, as a
    // typed read would. Check everything first, so a failure moves nothing.
    const std::int32_t start = _read;
    try {
        // Stays -1 for a value outside the enum, which the call below then rejects as a negative
        // length.
        std::int64_t len = -1;
        switch (lenType) {
            case DataType::BYTE: len = ReadByte(); break;
            case DataType::SHORT: len = ReadShort(); break;
            case DataType::INT: len = ReadInt(); break;
            case DataType::LONG: len = static_cast<std::int32_t>(ReadLong()); break;
        }
        return ReadUTF8String(len);
    } catch (...) {
        // With a SHORT prefix of 10 and only 4 bytes behind it, the reader has moved by 2 when
        // ReadBytes throws. Putting it back lets the caller try again once more data is there.
        _read = start;
        throw;
    }
}

// ---- indices and storage

void BufferQueue::Clear() {
    _read = _write = _markRead = _markWrite = 0;
    _capacity = _buffer ? static_cast<std::int32_t>(_buffer->size()) : 0;
}

// Reader 6 and writer 14 become 0 and 8, with 8 bytes moved. memmove is required because source
// and target overlap whenever fewer bytes were read than remain.
void BufferQueue::TrimReadedBytes() {
    const std::int32_t n = canRead();
    if (n > 0 && _read > 0) std::memmove(_buffer->data(), _buffer->data() + _read, static_cast<std::size_t>(n));
    _write -= _read;
    if (_write < 0) _write = 0;
    _read = 0;
}

// With a 16-byte array, reader 6 and writer 14, the new array has 10 bytes and the writer is 8.
// Unlike TrimReadedBytes this shrinks the capacity, and handles taken from buffer() earlier keep
// seeing the old array.
void BufferQueue::DiscardReadBytes() {
    if (_read <= 0) return;
    const std::int32_t old = _read;
    const std::int32_t length = _buffer ? static_cast<std::int32_t>(_buffer->size()) : 0;
    auto kept = MakeByteArray(static_cast<std::size_t>(length - old));
    if (length > old) std::memcpy(kept->data(), _buffer->data() + old, static_cast<std::size_t>(length - old));
    _buffer = std::move(kept);
    _capacity = length - old;
    // A reader moved past the writer leaves nothing readable, not a writer before the array.
    _write = _write > old ? _write - old : 0;
    _read = 0;
    _markRead -= old;
    if (_markRead < 0) _markRead = 0;
    _markWrite -= old;
    if (_markWrite < _markRead || _markWrite < old || _markWrite < 0) _markWrite = _write;
}

// Trimming wins enough room only if at least minBytes were already read. With capacity 16 and
// writer 14, asking for 4 bytes trims when the reader is at 6, leaving 8 free, and grows the array
// to 32 when it is at 3.
void BufferQueue::EnsureWritableBytes(std::int64_t minBytes) {
    if (canWrite() >= minBytes) return;
    if (_read < minBytes) {
        const std::int64_t length = _buffer ? static_cast<std::int64_t>(_buffer->size()) : 0;
        Grow(length + minBytes);
    } else {
        TrimReadedBytes();
    }
}

// A reader past the writer gives an empty array, not an error.
ByteArray BufferQueue::ToArray() const {
    const std::int32_t n = canRead() > 0 ? canRead() : 0;
    if (n > 0) CheckRange(_read, n);
    auto out = MakeByteArray(static_cast<std::size_t>(n));
    if (n > 0) std::memcpy(out->data(), _buffer->data() + _read, static_cast<std::size_t>(n));
    return out;
}

// A copy with content has no spare room, so its first write grows it. With the pooled flag carried
// over, it joins the pool on its own Dispose.
std::shared_ptr<BufferQueue> BufferQueue::Copy() const {
    std::shared_ptr<BufferQueue> copy;
    if (canRead() <= 0) {
        copy = std::make_shared<BufferQueue>(Private{}, DefaultCopyCapacity);
    } else {
        CheckRange(_read, canRead());
        copy = std::make_shared<BufferQueue>(Private{}, _buffer->data() + _read, static_cast<std::size_t>(canRead()));
    }
    copy->_pool = _pool;
    return copy;
}

std::shared_ptr<BufferQueue> BufferQueue::Clone() const {
    if (!_buffer) return std::make_shared<BufferQueue>(Private{}, DefaultCopyCapacity);
    auto clone = std::make_shared<BufferQueue>(Private{}, _buffer->data(), _buffer->size());
    // The constructor put the writer at the end of the array; these lines restore the real split
    // into read, readable and free bytes.
    clone->_read = _read;
    clone->_write = _write;
    clone->_markRead = _markRead;
    clone->_markWrite = _markWrite;
    clone->_capacity = _capacity;
    clone->_pool = _pool;
    return clone;
}

void BufferQueue::ForEach(const std::function<void(std::uint8_t)>& action) const {
    if (!action || canRead() <= 0) return;
    CheckRange(_read, canRead());
    // A copy: the action may write to this buffer, which can replace its array.
    const ByteArray bytes = _buffer;
    // The end is read once, so bytes the action appends are not visited and the loop cannot chase
    // its own writes.
    for (std::int32_t i = _read, end = _write; i < end; ++i) action((*bytes)[static_cast<std::size_t>(i)]);
}

}  // namespace Talvern::Net::KCP

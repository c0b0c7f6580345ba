// The byte buffer under a random sequence of typed writes, reads, peeks, string and byte-run reads,
// index moves, marks and compactions over random bytes, checked against a model of its array and
// indices: every read gives the little-endian value of the bytes there, a read past the array raises
// std::out_of_range and moves nothing, and no operation changes a byte it should not.

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "sockets/kcp/buffer_queue.h"
#include "sockets/text.h"

namespace {

using Talvern::Net::KCP::BufferQueue;
using DataType = BufferQueue::DataType;

// A cursor over the fuzz input. Once the bytes run out it yields zeros, so an operation decoded
// from the last byte still completes, with zero operands.
struct Input {
    const uint8_t* p;
    size_t n;
    bool Empty() const { return n == 0; }
    uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // Builds the value low byte first, the same order as Model::At: bytes 34 12 with width 2 give
    // 0x1234.
    uint64_t Value(size_t width) {
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v |= uint64_t{Byte()} << (8 * i);
        return v;
    }
    // Mostly small numbers, sometimes anything (negative, far past the end).
    int64_t Index() {
        // The top bit picks the form: 05 is index 5 and takes one byte, while 80 FF FF FF FF takes
        // five and is -1.
        const uint8_t b = Byte();
        if (b & 0x80) return static_cast<int64_t>(static_cast<int32_t>(Value(4)));
        return b;
    }
};

// What the buffer must hold: its array and its indices.
struct Model {
    // Its size stands for the buffer's capacity, and Sync brings the two level after each
    // operation.
    std::vector<uint8_t> array;
    // The read index is bounded by the array and not by the write index, so write - read can be
    // negative; signed types keep that difference meaningful.
    int64_t read = 0, write = 0, markRead = 0, markWrite = 0;

    // Does no bounds check of its own; callers test Inside first.
    uint64_t At(int64_t index, size_t width) const {
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v |= uint64_t{array[static_cast<size_t>(index) + i]} << (8 * i);
        return v;
    }
    // Measures against the whole array, so bytes past the write index count as inside.
    bool Inside(int64_t index, int64_t n) const { return index >= 0 && n >= 0 && index + n <= static_cast<int64_t>(array.size()); }
    // A write of n bytes at the write index: the array grows (new bytes zero) when it must.
    void Write(uint64_t value, size_t width) {
        const auto end = static_cast<size_t>(write) + width;
        if (end > array.size()) array.resize(end, 0);  // the real array may grow more; Sync takes that
        for (size_t i = 0; i < width; ++i) array[static_cast<size_t>(write) + i] = static_cast<uint8_t>(value >> (8 * i));
        write += static_cast<int64_t>(width);
    }
};

// The buffer agrees with the model; an array grown beyond the model's need must be zero there.
void Sync(const BufferQueue& q, Model& m) {
    // The order matters: the old contents and the zero tail are checked before the model takes on
    // the real size. Without that resize, a later peek into the grown tail would be expected to
    // raise although the buffer can serve it.
    const auto& a = q.buffer();
    FUZZ_CHECK(a);
    FUZZ_CHECK(static_cast<size_t>(q.capacity()) == a->size());
    FUZZ_CHECK(a->size() >= m.array.size());
    FUZZ_CHECK(std::equal(m.array.begin(), m.array.end(), a->begin()));
    FUZZ_CHECK(std::all_of(a->begin() + static_cast<std::ptrdiff_t>(m.array.size()), a->end(), [](uint8_t b) { return b == 0; }));
    m.array.resize(a->size(), 0);
    FUZZ_CHECK(q.reader() == m.read);
    FUZZ_CHECK(q.writer() == m.write);
    FUZZ_CHECK(q.markReadIndex() == m.markRead);
    FUZZ_CHECK(q.markWirteIndex() == m.markWrite);
}

// Only std::out_of_range counts as the expected refusal; another exception type passes through and
// ends the run.
template <typename F>
bool Raises(F&& f) {
    try {
        f();
    } catch (const std::out_of_range&) {
        return true;
    }
    return false;
}

constexpr size_t kWidths[] = {1, 2, 4, 8};

// With move set the read index decides the position and index is ignored, so those callers pass 0.
uint64_t ReadTyped(BufferQueue& q, size_t width, bool move, int64_t index) {
    switch (width) {
        case 1: return move ? q.ReadByte() : q.GetByte(index);
        case 2: return move ? q.ReadUshort() : q.GetUshort(index);
        case 4: return move ? q.ReadUint() : q.GetUint(index);
        default: return move ? q.ReadUlong() : q.GetUlong(index);
    }
}

void WriteTyped(BufferQueue& q, size_t width, uint64_t v) {
    switch (width) {
        case 1: q.WriteByte(static_cast<uint8_t>(v)); break;
        case 2: q.WriteUshort(static_cast<uint16_t>(v)); break;
        case 4: q.WriteUint(static_cast<uint32_t>(v)); break;
        default: q.WriteUlong(v); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Input in{data, size};
    // min takes in.n by reference and reads it after Byte() has consumed its byte, whatever the
    // order of the arguments. With size 10 and a first byte of 200, 9 bytes remain and initial is
    // 9, leaving no operations.
    const size_t initial = std::min<size_t>(in.Byte(), in.n);
    auto q = BufferQueue::Allocate(in.p, initial, false);
    Model m;
    // The model copies the same bytes before the cursor moves past them. The write index starts at
    // their end and the read index at 0, so all of them are readable.
    m.array.assign(in.p, in.p + initial);
    m.write = static_cast<int64_t>(initial);
    in.p += initial;
    in.n -= initial;
    Sync(*q, m);

    // The low four bits of op choose the operation and the next two its width or variant: 0x21 is
    // a typed write of kWidths[2], four bytes. The top two bits have no effect.
    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        const size_t width = kWidths[(op >> 4) & 3];
        switch (op & 15) {
            case 0:
            case 1: {  // typed write
                const uint64_t v = in.Value(width);
                WriteTyped(*q, width, v);
                m.Write(v, width);
                break;
            }
            case 2:
            case 3: {  // typed read at the read index
                // The limit is the array's end, not the write index. On refusal the model stays as
                // it was, so the Sync after the switch proves that the buffer moved nothing.
                if (!m.Inside(m.read, static_cast<int64_t>(width))) {
                    FUZZ_CHECK(Raises([&] { ReadTyped(*q, width, true, 0); }));
                    break;
                }
                FUZZ_CHECK(ReadTyped(*q, width, true, 0) == m.At(m.read, width));
                m.read += static_cast<int64_t>(width);
                break;
            }
            case 4: {  // peek anywhere
                const int64_t index = in.Index();
                if (!m.Inside(index, static_cast<int64_t>(width))) {
                    FUZZ_CHECK(Raises([&] { ReadTyped(*q, width, false, index); }));
                    break;
                }
                FUZZ_CHECK(ReadTyped(*q, width, false, index) == m.At(index, width));
                break;
            }
            case 5: {  // a byte run
                const int64_t len = in.Index();
                // Stricter than a typed read: the run must also end by the write index. With read
                // 3 and write 2 even a length of 0 is refused, since -1 < 0.
                if (len < 0 || m.write - m.read < len || !m.Inside(m.read, len)) {
                    FUZZ_CHECK(Raises([&] { q->ReadBytes(len); }));
                    break;
                }
                const auto bytes = q->ReadBytes(len);
                FUZZ_CHECK(bytes && static_cast<int64_t>(bytes->size()) == len);
                FUZZ_CHECK(std::equal(bytes->begin(), bytes->end(), m.array.begin() + m.read));
                m.read += len;
                break;
            }
            case 6: {  // a string with a length prefix
                const DataType type = static_cast<DataType>(1 + ((op >> 4) & 3));
                const size_t prefix = type == DataType::BYTE ? 1 : type == DataType::SHORT ? 2 : type == DataType::INT ? 4 : 8;
                // Stays -1 when the prefix itself does not fit in the array, which leads to the
                // refusal below.
                int64_t len = -1;
                if (m.Inside(m.read, static_cast<int64_t>(prefix))) {
                    const uint64_t raw = m.At(m.read, prefix);
                    // A one-byte prefix is unsigned, so FF means 255, while FF FF in two bytes is
                    // -1 and refused. An eight-byte prefix counts only through its low four bytes:
                    // 05 00 00 00 01 00 00 00 gives 5.
                    len = prefix == 1 ? static_cast<int64_t>(raw)
                        : prefix == 2 ? static_cast<int16_t>(raw)
                                      : static_cast<int32_t>(static_cast<uint32_t>(raw));
                }
                const int64_t start = m.read + static_cast<int64_t>(prefix);
                // A refused string must leave the read index before its prefix, because m.read is
                // not advanced here.
                if (len < 0 || m.write - start < len || !m.Inside(start, len)) {
                    FUZZ_CHECK(Raises([&] { q->ReadUTF8String(type); }));
                    break;
                }
                const std::string text = q->ReadUTF8String(type);
                FUZZ_CHECK(text == Talvern::Net::DecodeUtf8(m.array.data() + start, static_cast<size_t>(len)));
                // Moves by the raw byte length, not by the size of the decoded text.
                m.read = start + len;
                break;
            }
            case 7: {  // a string written with a prefix, read back
                const DataType type = static_cast<DataType>(1 + ((op >> 4) & 3));
                // At most 255, so the length fits even the one-byte prefix.
                const size_t len = in.Byte();
                std::string text(len, 'a');
                for (auto& c : text) c = static_cast<char>(in.Byte());
                q->WriteUTF8String(text, type);
                if (type == DataType::BYTE) m.Write(len, 1);
                else if (type == DataType::SHORT) m.Write(len, 2);
                else m.Write(len, 4);
                // The bytes go in exactly as drawn, valid UTF-8 or not.
                for (char c : text) m.Write(static_cast<uint8_t>(c), 1);
                break;
            }
            case 8: {  // move the read index
                const int64_t to = in.Index();
                // In an array of 16, index 16 is accepted, 17 raises, and a negative index is
                // ignored without an error.
                if (to > static_cast<int64_t>(m.array.size())) {
                    FUZZ_CHECK(Raises([&] { q->setReader(to); }));
                    break;
                }
                q->setReader(to);
                if (to >= 0) m.read = to;
                break;
            }
            case 9: {  // move the write index
                const int64_t to = in.Index();
                if (to > static_cast<int64_t>(m.array.size())) {
                    FUZZ_CHECK(Raises([&] { q->setWriter(to); }));
                    break;
                }
                q->setWriter(to);
                // The write index may land below the read index; the compactions then clamp it to
                // 0.
                if (to >= 0) m.write = to;
                break;
            }
            case 10:  // marks
                switch ((op >> 4) & 3) {
                    case 0: q->MarkReaderIndex(); m.markRead = m.read; break;
                    case 1: q->ResetReaderIndex(); m.read = m.markRead; break;
                    case 2: q->MarkWriterIndex(); m.markWrite = m.write; break;
                    default: q->ResetWriterIndex(); m.write = m.markWrite; break;
                }
                break;
            case 11: {  // the readable bytes moved to the front of the same array
                q->TrimReadedBytes();
                const int64_t n = m.write - m.read;
                // Bytes behind the moved run keep their old values: 1 2 3 4 with read 2 and write
                // 4 becomes 3 4 3 4 with write 2. The marks stay where they were.
                if (n > 0 && m.read > 0) std::copy(m.array.begin() + m.read, m.array.begin() + m.write, m.array.begin());
                m.write = std::max<int64_t>(m.write - m.read, 0);
                m.read = 0;
                break;
            }
            case 12: {  // a new array without the bytes read
                if (m.read <= 0) {
                    q->DiscardReadBytes();
                    break;
                }
                q->DiscardReadBytes();
                const int64_t old = m.read;
                // Unlike the trim above, this drops the bytes from the array, so the indices and
                // marks shift down with it.
                m.array.erase(m.array.begin(), m.array.begin() + old);
                m.write = std::max<int64_t>(m.write - old, 0);
                m.read = 0;
                m.markRead = std::max<int64_t>(m.markRead - old, 0);
                m.markWrite -= old;
                // The comparison with old uses the mark already shifted: with old 4, write 5 after
                // its shift and a write mark of 6, the mark becomes 2, falls below 4 and is set to
                // 5.
                if (m.markWrite < m.markRead || m.markWrite < old || m.markWrite < 0) m.markWrite = m.write;
                break;
            }
            case 13: {  // copies
                const int64_t n = m.write - m.read;
                const auto bytes = q->ToArray();
                if (n <= 0) {
                    FUZZ_CHECK(bytes && bytes->empty());
                } else {
                    FUZZ_CHECK(bytes && static_cast<int64_t>(bytes->size()) == n);
                    FUZZ_CHECK(std::equal(bytes->begin(), bytes->end(), m.array.begin() + m.read));
                    // A copy holds only the readable bytes, rebased to index 0; the clone below
                    // keeps the whole array and both indices.
                    const auto copy = q->Copy();
                    FUZZ_CHECK(copy->reader() == 0 && copy->writer() == n);
                    FUZZ_CHECK(*copy->ToArray() == *bytes);
                }
                const auto clone = q->Clone();
                FUZZ_CHECK(*clone->buffer() == *q->buffer());
                FUZZ_CHECK(clone->reader() == q->reader() && clone->writer() == q->writer());
                break;
            }
            default: {  // room to write
                const int64_t need = in.Byte();
                const int64_t canWrite = static_cast<int64_t>(m.array.size()) - m.write;
                q->EnsureWritableBytes(need);
                // Bytes move only when the tail is too short and the read part covers the need.
                // With array 16, read 6, write 14 and need 5, the tail has 2, so 8 bytes move to
                // the front and 8 are free. With read 3 the model stays put and Sync accepts the
                // growth.
                if (canWrite < need && m.read >= need) {
                    const int64_t n = m.write - m.read;
                    if (n > 0 && m.read > 0) std::copy(m.array.begin() + m.read, m.array.begin() + m.write, m.array.begin());
                    m.write = std::max<int64_t>(m.write - m.read, 0);
                    m.read = 0;
                }
                FUZZ_CHECK(q->canWrite() >= need);
                break;
            }
        }
        Sync(*q, m);
    }
    return 0;
}

/*
 * Lends fixed-size blocks of one preallocated array to socket arguments and cuts payloads into
 * block-sized views. SetBuffer takes a returned offset first and otherwise moves a cursor forward
 * over the array. lentTo_ records which argument has which block, and WriteBuffer and FreeBuffer
 * consult it through HoldsBlock before they copy or take back. Pool, cursor and map are guarded by
 * mutex_; cutting touches none of them.
 */
#include "sockets/socket_buffer_manager.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "sockets/sizes.h"

namespace Talvern::Net {
namespace {

std::int32_t EffectiveBlockSize(std::int64_t blockSize) {
    const std::int32_t size = CheckSize(blockSize, "buffer block size");
    return size < SocketBufferManager::MinimumBlockSize ? SocketBufferManager::MinimumBlockSize : size;
}

}  // namespace

// Members initialize in declaration order, total first, so the total cannot read wBlockSize and
// works out the effective size itself: 10 blocks of 3 bytes give 40 bytes.
SocketBufferManager::SocketBufferManager(std::int64_t maxCounts, std::int64_t blockSize)
    : wTotalSize(CheckTotal(CheckSize(maxCounts, "buffer block count"), EffectiveBlockSize(blockSize), "buffer size")),
      wBlockSize(EffectiveBlockSize(blockSize)),
      wBuffer(MakeByteArray(static_cast<std::size_t>(wTotalSize))) {}

bool SocketBufferManager::HoldsBlock(const SocketArgument& args) const {
    if (args.Buffer() != wBuffer || args.Offset() < 0 || args.Offset() % wBlockSize != 0 || args.Offset() >= wCurIndex)
        return false;
    if (args.Count() < 0 || args.Count() > wBlockSize) return false;
    // Matching the argument's address rejects another argument that merely carries the same
    // window.
    const auto owner = lentTo_.find(args.Offset());
    return owner != lentTo_.end() && owner->second == &args;
}

bool SocketBufferManager::SetBuffer(SocketArgument& agrs) {
    std::lock_guard lock(mutex_);
    if (!freeBufferIndexPool.empty()) {
        const std::int32_t offset = freeBufferIndexPool.front();
        agrs.SetBuffer(wBuffer, offset, wBlockSize);
        freeBufferIndexPool.pop_front();
        lentTo_[offset] = &agrs;
        return true;
    }
    // Subtracting keeps the test from overflowing near the 32-bit limit. With 4096 bytes in
    // 2048-byte blocks, cursors 0 and 2048 lend and 4096 refuses.
    if (wCurIndex > wTotalSize - wBlockSize) return false;
    agrs.SetBuffer(wBuffer, wCurIndex, wBlockSize);
    lentTo_[wCurIndex] = &agrs;
    wCurIndex += wBlockSize;
    return true;
}

bool SocketBufferManager::WriteBuffer(SocketArgument& agrs, const ByteArray& buffer, std::int32_t offset,
                                      std::int32_t cnt) {
    const std::int64_t length = buffer ? static_cast<std::int64_t>(buffer->size()) : 0;
    // The sum is taken in 64 bits so it cannot wrap; a null array passes only with offset and
    // count 0.
    if (offset < 0 || cnt < 0 || static_cast<std::int64_t>(offset) + cnt > length)
        throw std::out_of_range("source range (" + std::to_string(offset) + ", " + std::to_string(cnt) +
                                ") outside an array of " + std::to_string(length) + " bytes");
    std::lock_guard lock(mutex_);
    if (!HoldsBlock(agrs)) throw std::invalid_argument("socket argument holds no block of this buffer manager");
    if (cnt > wBlockSize) return false;
    const std::int32_t start = agrs.Offset();
    if (static_cast<std::int64_t>(start) + cnt > wTotalSize) return false;
    if (cnt > 0) std::memcpy(wBuffer->data() + start, buffer->data() + offset, static_cast<std::size_t>(cnt));
    // The start stays on the block boundary, so HoldsBlock still accepts the argument, and a later
    // write may again fill the whole block.
    agrs.SetBuffer(start, cnt);
    return true;
}

void SocketBufferManager::FreeBuffer(SocketArgument& args) {
    std::lock_guard lock(mutex_);
    if (!HoldsBlock(args)) return;
    lentTo_.erase(args.Offset());
    // Queued at the back, so the block returned longest ago is lent first.
    freeBufferIndexPool.push_back(args.Offset());
    args.SetBuffer(nullptr, 0, 0);
}

void SocketBufferManager::Clear() {
    std::lock_guard lock(mutex_);
    // Blocks still lent stay in lentTo_, so they can be freed later and lent again.
    freeBufferIndexPool.clear();
}

std::int32_t SocketBufferManager::FreeBlocks() {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(freeBufferIndexPool.size()) + (wTotalSize - wCurIndex) / wBlockSize;
}

std::vector<SegmentOffset> SocketBufferManager::BufferToSegments(const ByteArray& buffer, std::int32_t offset,
                                                                 std::int32_t size) const {
    return Cut(buffer, offset, size, wBlockSize);
}

std::vector<SegmentOffset> SocketBufferManager::Cut(const ByteArray& buffer, std::int32_t offset, std::int32_t size,
                                                    std::int32_t wBlockSize) {
    SegmentOffset(buffer, offset, size).Validate();
    std::vector<SegmentOffset> pieces;
    // Size 0 also lands here and yields one empty view.
    if (size <= wBlockSize) {
        pieces.emplace_back(buffer, offset, size);
        return pieces;
    }
    // 5000 bytes at block size 2048 give two full views and a last one of 904.
    const std::int32_t full = size / wBlockSize;
    const std::int32_t rest = size % wBlockSize;
    pieces.reserve(static_cast<std::size_t>(full + (rest ? 1 : 0)));
    for (std::int32_t i = 0; i < full; ++i) pieces.emplace_back(buffer, offset + i * wBlockSize, wBlockSize);
    if (rest) pieces.emplace_back(buffer, offset + full * wBlockSize, rest);
    return pieces;
}

}  // namespace Talvern::Net

#pragma once
// One byte array cut into equal blocks that a provider lends, one block each, to its socket
// arguments. Library-internal. SetBuffer, WriteBuffer, FreeBuffer and Clear take the manager's mutex
// (a waiter blocks in the kernel, never in a sleep of its own); BlockSize and BufferToSegments need
// none. Any thread may call.

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "sockets/byte_array.h"
#include "sockets/io/socket_argument.h"
#include "sockets/socket_token.h"

namespace Talvern::Net {

class SocketBufferManager {
public:
    static constexpr std::int32_t DefaultBlockSize = 2048;
    static constexpr std::int32_t MinimumBlockSize = 4;

    // Blocks smaller than 4 bytes become 4. Negative counts or sizes, and totals beyond 32 bits, are
    // argument errors. The whole buffer is allocated here.
    explicit SocketBufferManager(std::int64_t maxCounts, std::int64_t blockSize = DefaultBlockSize);
    SocketBufferManager(const SocketBufferManager&) = delete;
    SocketBufferManager& operator=(const SocketBufferManager&) = delete;

    std::int32_t BlockSize() const { return wBlockSize; }

    // Lends a block: the argument's window becomes the whole block. False, argument unchanged, when
    // every block is lent.
    bool SetBuffer(SocketArgument& agrs);
    // Copies cnt bytes of buffer from offset into the argument's block and narrows its window to
    // (block start, cnt). False, nothing copied, when cnt exceeds the block size or the copy would pass
    // the end of the buffer. A source range outside its array, or an argument that holds no block of
    // this manager (its window not inside a block lent to it), is an argument error.
    bool WriteBuffer(SocketArgument& agrs, const ByteArray& buffer, std::int32_t offset, std::int32_t cnt);
    // Takes the argument's block back and clears its window. An argument that holds no block of this
    // manager (never lent, freed already, or a window onto a block lent to another argument) gives
    // nothing back, so no block is ever lent twice.
    void FreeBuffer(SocketArgument& args);
    // Forgets the blocks given back; the cursor stays, so only never-lent blocks remain to lend.
    void Clear();
    // The cut of a payload into views of at most one block each, sharing the caller's array.
    std::vector<SegmentOffset> BufferToSegments(const ByteArray& buffer, std::int32_t offset, std::int32_t size) const;
    // The same cut for any block size (at least 1).
    static std::vector<SegmentOffset> Cut(const ByteArray& buffer, std::int32_t offset, std::int32_t size,
                                          std::int32_t blockSize);

    // Blocks that can still be lent (never lent plus given back).
    std::int32_t FreeBlocks();

    const std::int32_t wTotalSize;
    std::int32_t wCurIndex = 0;
    const std::int32_t wBlockSize;
    const ByteArray wBuffer;
    std::deque<std::int32_t> freeBufferIndexPool;

private:
    // Under the lock: the argument's window lies inside a block lent to that very argument.
    bool HoldsBlock(const SocketArgument& args) const;
    std::mutex mutex_;
    std::unordered_map<std::int32_t, const SocketArgument*> lentTo_;  // block start -> its argument
};

}  // namespace Talvern::Net

#pragma once
// The send of one segment through a pool of send arguments, shared by the TCP client and server: piece
// by piece, each piece takes a free argument (waiting for one when asked), is copied into its block and
// sent; a send that completes at once is processed in place. Any thread.
// SendBlocks lends the server's send arguments their blocks only while a send is out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sockets/io/socket.h"
#include "sockets/io/socket_argument.h"
#include "sockets/socket_buffer_manager.h"
#include "sockets/socket_token_manager.h"

namespace Talvern::Net {

struct TcpSend {
    static constexpr const char* PoolExhaustedError = "发送缓冲池已用完,等待回收超时...";
    static constexpr const char* BlockOverflowError = "发送缓冲区溢出...buffer block max size:{0}";
    // The overflow error with the block size in it.
    static std::string BlockOverflow(std::int32_t blockSize);

    SocketTokenManager<SocketArgument>& pool;
    // Copies a piece into the argument's block, the argument's window becoming the piece; false when
    // the piece is larger than blockSize.
    std::function<bool(SocketArgument&, const SegmentOffset&)> write;
    std::int32_t blockSize;
    Socket& socket;
    // Whether the connection may still send; checked before each piece, during the wait for an
    // argument, and before the argument goes out.
    std::function<bool()> connected;
    // Called when the connection turned out gone (the send then returns false).
    std::function<void()> lost;
    // Puts back an argument that was not sent.
    std::function<void(const std::shared_ptr<SocketArgument>&)> giveBack;
    // Fills in what the argument carries besides its bytes (may be empty).
    std::function<void(SocketArgument&)> prepare;
    // Processes a send that completed at once.
    std::function<void(SocketArgument&)> sentAtOnce;
    // How long a sender pauses when fewer than a quarter of the arguments are free, so that one sender
    // does not take the whole pool.
    std::chrono::milliseconds pause;
    // The most sends one connection may have unfinished when sending from an I/O thread (its share of
    // the pool); 0 for no bound. A piece beyond it is not sent and the send returns false: a peer that
    // does not read holds no more. Elsewhere the wait for an argument paces the sender.
    std::int32_t share = 0;
    // When set, a piece goes out of the segment's own array and is copied (write) only when it has to
    // wait; a piece sent at once from there is processed by this instead of sentAtOnce, the argument's
    // window still on the segment's array.
    std::function<void(SocketArgument&)> sentDirect = nullptr;

    // Whether every piece went pending; false once the connection is gone or holds its share. Throws
    // PoolExhaustedError when no argument came free, and the overflow error when a piece does not fit
    // its block. On an I/O thread it never waits (only an I/O thread can see a peer go): without a free
    // argument there it returns false at once.
    bool Run(std::span<const SegmentOffset> pieces, bool waiting) const;
};

// Blocks lent to send arguments for one send each: taken when a piece is written, given back when its
// send is done, so connections that are not sending hold none. A few given-back blocks are kept for
// the next sends. Any thread.
class SendBlocks {
public:
    // Blocks smaller than SocketBufferManager's minimum take that minimum.
    SendBlocks(std::int32_t blockSize, std::size_t kept);
    SendBlocks(const SendBlocks&) = delete;
    SendBlocks& operator=(const SendBlocks&) = delete;

    std::int32_t BlockSize() const { return blockSize_; }
    // Lends args a block (the one it holds already if any), copies the piece into it and narrows the
    // window to the piece. False, nothing lent, when the piece is larger than a block.
    bool Write(SocketArgument& args, const SegmentOffset& piece);
    // Takes back the block args holds, if any; it is kept for reuse unless someone else still holds
    // the array (a sent callback's segment) or enough are kept already.
    void GiveBack(SocketArgument& args);
    // Blocks kept for reuse, and blocks lent to arguments now.
    std::size_t Kept();
    std::int32_t Lent() const { return lent_.load(); }

private:
    const std::int32_t blockSize_;
    const std::size_t kept_;
    std::atomic<std::int32_t> lent_{0};
    std::mutex mutex_;
    std::vector<ByteArray> free_;
};

}  // namespace Talvern::Net

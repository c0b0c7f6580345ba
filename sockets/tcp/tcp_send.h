#pragma once
// The send of one segment through a pool of send arguments, shared by the TCP client and server: piece
// by piece, each piece takes a free argument (waiting for one when asked), is copied into its block and
// sent; a send that completes at once is processed in place. Any thread.
// SendBlocks lends the server's send arguments their blocks only while a send is out.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sockets/io/socket.h"
#include "sockets/io/socket_argument.h"
#include "sockets/socket_buffer_manager.h"
#include "sockets/socket_token_manager.h"

namespace Talvern::Net {

// A call through a callable that outlives it: held by reference, so nothing is copied or allocated
// per call (a std::function costs its construction and destruction on every send).
template <typename Signature>
class CallRef;

template <typename R, typename... Args>
class CallRef<R(Args...)> {
public:
    CallRef() = default;
    CallRef(std::nullptr_t) {}  // NOLINT: implicit, as for a std::function
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, CallRef>>>
    CallRef(F&& f)  // NOLINT: implicit, as for a std::function
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }
    explicit operator bool() const { return call_ != nullptr; }

private:
    void* object_ = nullptr;
    R (*call_)(void*, Args...) = nullptr;
};

// Its callables are held by reference: build it and Run it in one expression (TcpSend{...}.Run(...)),
// so that lambdas written in place live until the send is done.
struct TcpSend {
    static constexpr const char* PoolExhaustedError = "发送缓冲池已用完,等待回收超时...";
    static constexpr const char* BlockOverflowError = "发送缓冲区溢出...buffer block max size:{0}";
    // The overflow error with the block size in it.
    static std::string BlockOverflow(std::int32_t blockSize);

    SocketTokenManager<SocketArgument>& pool;
    // Copies a piece into the argument's block, the argument's window becoming the piece; false when
    // the piece is larger than blockSize.
    CallRef<bool(SocketArgument&, const SegmentOffset&)> write;
    std::int32_t blockSize;
    Socket& socket;
    // Whether the connection may still send; checked before each piece, during the wait for an
    // argument, and before the argument goes out.
    CallRef<bool()> connected;
    // Called when the connection turned out gone (the send then returns false).
    CallRef<void()> lost;
    // Puts back an argument that was not sent.
    CallRef<void(const std::shared_ptr<SocketArgument>&)> giveBack;
    // Fills in what the argument carries besides its bytes (may be empty); with sentDirect, only for
    // a piece the socket keeps.
    CallRef<void(SocketArgument&)> prepare;
    // Processes a send that completed at once.
    CallRef<void(SocketArgument&)> sentAtOnce;
    // How long a sender pauses when fewer than a quarter of the arguments are free, so that one sender
    // does not take the whole pool.
    std::chrono::milliseconds pause;
    // The most sends one connection may have unfinished when sending from an I/O thread (its share of
    // the pool); 0 for no bound. A piece beyond it is not sent and the send returns false: a peer that
    // does not read holds no more. Elsewhere the wait for an argument paces the sender.
    std::int32_t share = 0;
    // When set, a piece goes out of the segment's own array and is copied (write) only when it has to
    // wait; a piece sent at once from there is processed by this instead of sentAtOnce, the argument's
    // window still on the segment's array, unprepared. It may take the argument (it is not used after).
    CallRef<void(std::shared_ptr<SocketArgument>&)> sentDirect = nullptr;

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

#include "sockets/tcp/tcp_send.h"

#include <cstring>
#include <stdexcept>
#include <thread>

namespace Talvern::Net {

std::string TcpSend::BlockOverflow(std::int32_t blockSize) {
    std::string text = BlockOverflowError;
    text.replace(text.find("{0}"), 3, std::to_string(blockSize));
    return text;
}

bool TcpSend::Run(std::span<const SegmentOffset> pieces, bool waiting) const {
    auto gone = [&](const std::shared_ptr<SocketArgument>& args) {
        if (args) giveBack(args);
        lost();
        return false;
    };
    const int loop = socket.Service().LoopIndex();
    const bool ioThread = loop >= 0;
    bool allPending = true;
    const bool direct = static_cast<bool>(sentDirect);
    for (const auto& piece : pieces) {
        if (!connected()) return gone(nullptr);
        if (ioThread && share > 0 && socket.PendingSends() >= share) return false;
        if (direct) {
            // Refused before an argument is taken, so that none is lost to the throw.
            piece.Validate();
            if (piece.size > blockSize) throw std::runtime_error(BlockOverflow(blockSize));
        }
        auto args = ioThread ? pool.Get(loop) : pool.GetEmptyWait([&](std::int32_t) { return connected(); }, waiting);
        // Only a wait for the argument can have let the connection go since the look above.
        if (!ioThread && !connected()) return gone(args);
        if (!args) {
            if (ioThread) return false;
            throw std::runtime_error(PoolExhaustedError);
        }
        // A direct piece is prepared only once the socket keeps it: one sent at once is processed
        // while the caller still holds what it carries.
        if (prepare && !direct) prepare(*args);
        // Copied up front, or (direct) only if the socket has to keep it.
        struct Keep {
            const TcpSend& send;
            const SegmentOffset& piece;
            bool copied = false;
        } keep{*this, piece};
        if (direct) {
            args->SetBuffer(piece.buffer, piece.offset, piece.size);
        } else if (!write(*args, piece)) {
            giveBack(args);
            throw std::runtime_error(BlockOverflow(blockSize));
        }
        // A window still on the segment's array is no block to give back.
        const auto unborrow = [&] {
            if (direct && !keep.copied) args->SetBuffer(nullptr, 0, 0);
        };
        if (!connected()) {
            unborrow();
            return gone(args);
        }
        bool pending;
        try {
            if (direct)
                pending = socket.SendAsync(args, [](void* context, SocketArgument& a) {
                    auto& k = *static_cast<Keep*>(context);
                    a.SetBuffer(nullptr, 0, 0);  // the segment's array is not a block to fill
                    if (!k.send.write(a, k.piece)) throw std::runtime_error(BlockOverflow(k.send.blockSize));
                    k.copied = true;
                    if (k.send.prepare) k.send.prepare(a);
                }, &keep);
            else
                pending = socket.SendAsync(args);
        } catch (const SocketDisposedException&) {
            unborrow();
            return gone(args);  // closed meanwhile: not connected
        }
        if (!pending) {
            allPending = false;
            if (direct && !keep.copied)
                sentDirect(args);
            else
                sentAtOnce(*args);
        }
        if (!ioThread && pool.Count() < pool.Capacity() / 4) std::this_thread::sleep_for(pause);
    }
    return allPending;
}

SendBlocks::SendBlocks(std::int32_t blockSize, std::size_t kept)
    : blockSize_(blockSize < SocketBufferManager::MinimumBlockSize ? SocketBufferManager::MinimumBlockSize : blockSize),
      kept_(kept) {}

bool SendBlocks::Write(SocketArgument& args, const SegmentOffset& piece) {
    piece.Validate();
    if (piece.size > blockSize_) return false;
    ByteArray block = args.Buffer();
    if (!block || block->size() != static_cast<std::size_t>(blockSize_)) {
        std::unique_lock lock(mutex_);
        if (!free_.empty()) {
            block = std::move(free_.back());
            free_.pop_back();
        } else {
            lock.unlock();
            block = MakeByteArray(static_cast<std::size_t>(blockSize_));
        }
        ++lent_;
    }
    if (piece.size > 0)
        std::memcpy(block->data(), piece.buffer->data() + piece.offset, static_cast<std::size_t>(piece.size));
    args.SetBuffer(std::move(block), 0, piece.size);
    return true;
}

void SendBlocks::GiveBack(SocketArgument& args) {
    ByteArray block = args.Buffer();
    if (!block || block->size() != static_cast<std::size_t>(blockSize_)) return;
    args.SetBuffer(nullptr, 0, 0);
    --lent_;
    // Ours alone now (the argument let go above): an array still held elsewhere is left to its holder.
    if (block.use_count() != 1) return;
    std::lock_guard lock(mutex_);
    if (free_.size() < kept_) free_.push_back(std::move(block));
}

std::size_t SendBlocks::Kept() {
    std::lock_guard lock(mutex_);
    return free_.size();
}

}  // namespace Talvern::Net

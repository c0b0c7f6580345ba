#include "sockets/tcp/tcp_send.h"

#include <stdexcept>
#include <thread>

namespace Talvern::Net {

std::string TcpSend::BlockOverflow(std::int32_t blockSize) {
    std::string text = BlockOverflowError;
    text.replace(text.find("{0}"), 3, std::to_string(blockSize));
    return text;
}

bool TcpSend::Run(const std::vector<SegmentOffset>& pieces, bool waiting) const {
    auto gone = [&](const std::shared_ptr<SocketArgument>& args) {
        if (args) giveBack(args);
        lost();
        return false;
    };
    const bool ioThread = socket.Service().OnRunnerThread();
    bool allPending = true;
    for (const auto& piece : pieces) {
        if (!connected()) return gone(nullptr);
        if (ioThread && share > 0 && socket.PendingSends() >= share) return false;
        auto args = ioThread ? pool.Get() : pool.GetEmptyWait([&](std::int32_t) { return connected(); }, waiting);
        if (!connected()) return gone(args);
        if (!args) {
            if (ioThread) return false;
            throw std::runtime_error(PoolExhaustedError);
        }
        if (prepare) prepare(*args);
        if (!blocks.WriteBuffer(*args, piece.buffer, piece.offset, piece.size)) {
            giveBack(args);
            throw std::runtime_error(BlockOverflow(blocks.BlockSize()));
        }
        if (!connected()) return gone(args);
        bool pending;
        try {
            pending = socket.SendAsync(args);
        } catch (const SocketDisposedException&) {
            return gone(args);  // closed meanwhile: not connected
        }
        if (!pending) {
            allPending = false;
            sentAtOnce(*args);
        }
        if (!ioThread && pool.Count() < pool.Capacity() / 4) std::this_thread::sleep_for(pause);
    }
    return allPending;
}

}  // namespace Talvern::Net

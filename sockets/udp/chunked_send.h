#pragma once
// The send path that the UDP client and the server's sender share: a payload cut into block-sized
// pieces, each one datagram through a pooled send argument with its own block. Library-internal.

#include <cstdint>
#include <functional>
#include <memory>

#include "sockets/io/ip_end_point.h"
#include "sockets/io/socket.h"
#include "sockets/socket_buffer_manager.h"
#include "sockets/socket_token.h"
#include "sockets/socket_token_manager.h"

namespace Talvern::Net::Udp {

inline constexpr const char* BlockOverflowError = "发送缓冲区溢出...buffer block max size:{0}";

// The overflow error with the block size in place of {0}.
std::string BlockOverflowText(std::int32_t blockSize);

struct ChunkedSendParts {
    SocketTokenManager<SocketArgument>& pool;
    SocketBufferManager& blocks;
    Socket& socket;
    const char* exhaustedError;
    std::function<void(SocketArgument&)> processAtOnce;  // a send that completed at once
    std::function<void()> afterPiece;                     // may be empty
};

// True when every piece's send went pending, false when any completed at once; an empty payload
// sends nothing and is true. A used-up pool or a piece that does not fit its block raises.
bool ChunkedSend(const ChunkedSendParts& parts, const SegmentOffset& segment, const IPEndPoint& to, bool waiting);

}  // namespace Talvern::Net::Udp

#pragma once
// WebsocketFrame: a DataFrame with builders that frame a text or bytes into a new array, and the
// handshake operations (parse a request, build the reply, parse a reply). A new object per frame.

#include <string>
#include <string_view>

#include "sockets/websocket/data_frame.h"
#include "sockets/websocket/handshake.h"

namespace Talvern::Net::WebSocket {

class WebsocketFrame : public DataFrame {
public:
    static constexpr const char* acceptMask = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    static constexpr const char* splitChars = ": ";

    // The UTF-8 bytes of `content` as one frame with the current OpCode (by default a final Text).
    SegmentOffset ToSegmentFrame(std::string_view content);
    // The bytes of `data` (or the whole array `buf`, which may be empty) as one frame of `code`.
    SegmentOffset ToSegmentFrame(const SegmentOffset& data, OpCodeType code);
    SegmentOffset ToSegmentFrame(const ByteArray& buf, OpCodeType code);

    // Parses the upgrade request in the segment; an error "access format error..." followed by the
    // text when it has fewer than 6 non-empty lines.
    AccessInfo GetHandshakePackage(const SegmentOffset& segOffset);
    // The "101" reply to a parsed request, in a new array.
    SegmentOffset RspAcceptedFrame(const AccessInfo& access);
    // Parses a reply head (no minimum number of lines).
    AcceptInfo ParseAcceptedFrame(std::string_view msg);

    // Base64 of the SHA-1 of the key followed by acceptMask: what the server answers for `key`.
    static std::string AcceptValue(std::string_view key);

private:
    SegmentOffset Frame(std::shared_ptr<SegmentOffset> payload);
};

}  // namespace Talvern::Net::WebSocket

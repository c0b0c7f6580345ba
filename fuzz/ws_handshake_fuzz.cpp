// The WebSocket opening handshake as a connection reads it: the head gathered from receives of any
// size up to its blank line, then parsed as the server parses an upgrade request or as the client
// parses the reply (the input's first byte picks the side and seeds the receive sizes). The head must
// be exactly the stream up to its first blank line, refused only when that lies beyond the head cap;
// a request the server accepts must give a reply that the client's parser reads back with the accept
// value of the request's key.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "sockets/websocket/frame_reader.h"
#include "sockets/websocket/websocket_frame.h"

namespace {

using namespace Talvern::Net;
using namespace Talvern::Net::WebSocket;

uint32_t Next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

void CheckReply(const AcceptInfo& reply, const AcceptInfo& reparsed) {
    FUZZ_CHECK(reparsed.SecWebSocketAccept == reply.SecWebSocketAccept);
    FUZZ_CHECK(reparsed.Upgrade == reply.Upgrade);
    FUZZ_CHECK(reparsed.Connection == reply.Connection);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool server = data[0] & 1;
    const std::string_view stream = fuzz::Text(data + 1, size - 1);

    // Small caps reach the refusal of an overlong head within the input sizes a run uses.
    const size_t cap = data[0] & 2 ? 64 + (data[0] >> 2) * 8 : HeadReader::DefaultMaxHead;
    HeadReader head(cap);
    uint32_t state = (data[0] >> 2) * 2654435761u + 1;
    auto result = HeadReader::Result::NeedMore;
    size_t pos = 0, rest = 0;
    while (pos < stream.size() && result == HeadReader::Result::NeedMore) {
        const uint32_t r = Next(state);
        const size_t piece = std::min<size_t>((r & 3) == 0 ? 1 + (r >> 8) % 2048 : 1 + (r >> 8) % 8, stream.size() - pos);
        size_t used = 0;
        result = head.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + pos, piece, used);
        FUZZ_CHECK(used <= piece);
        if (result == HeadReader::Result::Complete) rest = stream.size() - (pos + used);
        pos += piece;
    }

    const auto blank = stream.find("\r\n\r\n");
    if (blank != std::string_view::npos && blank + 4 <= cap) {
        FUZZ_CHECK(result == HeadReader::Result::Complete);
        FUZZ_CHECK(head.Head() == stream.substr(0, blank + 4));
        FUZZ_CHECK(rest == stream.size() - (blank + 4));
    } else if (stream.size() >= cap) {
        FUZZ_CHECK(result == HeadReader::Result::TooLarge);
        return 0;
    } else {
        FUZZ_CHECK(result == HeadReader::Result::NeedMore);
        return 0;
    }
    const std::string& text = head.Head();

    WebsocketFrame frame;
    if (!server) {
        AcceptInfo reply = frame.ParseAcceptedFrame(text);
        // Written back, the reply reads the same (its lines carry no line breaks, values are trimmed).
        CheckReply(reply, WebsocketFrame().ParseAcceptedFrame(reply.ToString()));
        return 0;
    }
    AccessInfo access;
    try {
        access = frame.GetHandshakePackage(SegmentOffset(MakeByteArray(std::vector<uint8_t>(text.begin(), text.end()))));
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(std::string_view(e.what()).starts_with("access format error..."));
        return 0;
    }
    if (!access.IsHandShaked()) return 0;
    const SegmentOffset answer = frame.RspAcceptedFrame(access);
    FUZZ_CHECK(answer.buffer && answer.offset == 0 && static_cast<size_t>(answer.size) == answer.buffer->size());
    const std::string answerText(answer.buffer->begin(), answer.buffer->end());
    FUZZ_CHECK(answerText.ends_with("\r\n\r\n"));
    FUZZ_CHECK(answerText.find("\r\n\r\n") == answerText.size() - 4);
    const AcceptInfo reply = WebsocketFrame().ParseAcceptedFrame(answerText);
    FUZZ_CHECK(reply.SecWebSocketAccept == WebsocketFrame::AcceptValue(access.SecWebSocketKey));
    FUZZ_CHECK(reply.Upgrade == access.Upgrade);
    FUZZ_CHECK(reply.Connection == access.Connection);
    return 0;
}

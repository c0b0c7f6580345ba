/*
 * Frames payloads and converts handshake heads between text and records. The ToSegmentFrame
 * overloads all end in Frame, which stores the payload in the inherited fields and encodes them
 * into a new array. Both parsers cut the head with Lines and let ParseHeaders copy the values they
 * name into the record. RspAcceptedFrame answers a parsed request using AcceptValue, the same
 * calculation the client uses to know which answer to expect.
 */
#include "sockets/websocket/websocket_frame.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "sockets/crypt.h"
#include "sockets/text.h"

namespace Talvern::Net::WebSocket {
namespace {

// Folds ASCII letters only, independent of the locale. The size test comes first because
// std::equal reads as many characters from b as a has.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

// Strips spaces only; a tab stays part of the value.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// CR and LF each end a line and empty pieces are dropped, so "A\r\n\r\nB" gives "A" and "B". The
// views point into the text, which must outlive them.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The extra step at i == size keeps a last line that has no line ending.
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            if (i > start) lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

struct Field {
    const char* name;
    std::string* target;
};

// Every line (the first included) is a header when it has a colon; a later line of a name wins.
void ParseHeaders(const std::vector<std::string_view>& lines, BaseInfo& info, std::initializer_list<Field> fields) {
    if (!lines.empty()) info.HttpProto = std::string(lines.front());
    for (auto line : lines) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = line.substr(0, colon);
        for (const auto& f : fields)
            if (SameName(name, f.name)) *f.target = std::string(Trim(line.substr(colon + 1)));
    }
}

SegmentOffset WholeArray(ByteArray bytes) { return SegmentOffset(std::move(bytes)); }

}  // namespace

SegmentOffset WebsocketFrame::Frame(std::shared_ptr<SegmentOffset> payload) {
    Payload = std::move(payload);
    PayloadLength = Payload->buffer ? static_cast<std::int64_t>(Payload->buffer->size()) : 0;
    return WholeArray(EncodingToBytes());
}

SegmentOffset WebsocketFrame::ToSegmentFrame(std::string_view content) {
    // OpCode is left as it stands, unlike in the overloads below, which overwrite it.
    return Frame(std::make_shared<SegmentOffset>(MakeByteArray(std::vector<std::uint8_t>(content.begin(), content.end()))));
}

SegmentOffset WebsocketFrame::ToSegmentFrame(const SegmentOffset& data, OpCodeType code) {
    OpCode = static_cast<std::uint8_t>(code);
    return Frame(std::make_shared<SegmentOffset>(data.buffer ? data.buffer : MakeByteArray(0), data.offset, data.size));
}

SegmentOffset WebsocketFrame::ToSegmentFrame(const ByteArray& buf, OpCodeType code) {
    OpCode = static_cast<std::uint8_t>(code);
    return Frame(std::make_shared<SegmentOffset>(buf ? buf : MakeByteArray(0)));
}

AccessInfo WebsocketFrame::GetHandshakePackage(const SegmentOffset& segOffset) {
    segOffset.Validate();
    const std::string text =
        segOffset.buffer ? DecodeUtf8(segOffset.buffer->data() + segOffset.offset, static_cast<std::size_t>(segOffset.size)) : "";
    const auto lines = Lines(text);
    // The request line counts too. The head printed by AccessInfo::ToString has 7 non-empty lines,
    // so it passes with one to spare.
    if (lines.size() < 6) throw std::runtime_error("access format error..." + text);
    AccessInfo info;
    // A header that is absent leaves its field alone, so Connection and Upgrade keep their
    // defaults.
    ParseHeaders(lines, info,
                 {{"Connection", &info.Connection},
                  {"Upgrade", &info.Upgrade},
                  {"Origin", &info.Origin},
                  {"Host", &info.Host},
                  {"Sec-WebSocket-Key", &info.SecWebSocketKey},
                  {"Sec-WebSocket-Extensions", &info.SecWebSocketExtensions},
                  {"Sec-WebSocket-Version", &info.SecWebSocketVersion}});
    return info;
}

std::string WebsocketFrame::AcceptValue(std::string_view key) {
    // The key is used as its Base64 text, not decoded. SHA-1 gives 20 bytes, which become 28
    // Base64 characters.
    std::string keyed(key);
    keyed += acceptMask;
    return Crypt::ToSha1Base64(keyed);
}

SegmentOffset WebsocketFrame::RspAcceptedFrame(const AccessInfo& access) {
    AcceptInfo reply;
    // The client's own values are echoed: a request with "keep-alive, Upgrade" gets that same text
    // back.
    reply.Connection = access.Connection;
    reply.Upgrade = access.Upgrade;
    reply.SecWebSocketLocation = access.Host;
    reply.SecWebSocketOrigin = access.Origin;
    reply.SecWebSocketAccept = AcceptValue(access.SecWebSocketKey);
    const std::string head = reply.ToString();
    return WholeArray(MakeByteArray(std::vector<std::uint8_t>(head.begin(), head.end())));
}

// Nothing is rejected here. Without an accept header SecWebSocketAccept stays empty, IsHandShaked
// is false, and the verdict is left to the caller.
AcceptInfo WebsocketFrame::ParseAcceptedFrame(std::string_view msg) {
    AcceptInfo info;
    ParseHeaders(Lines(msg), info,
                 {{"Upgrade", &info.Upgrade},
                  {"Connection", &info.Connection},
                  {"Sec-WebSocket-Accept", &info.SecWebSocketAccept},
                  {"Sec-WebSocket-Location", &info.SecWebSocketLocation},
                  {"Sec-WebSocket-Origin", &info.SecWebSocketOrigin}});
    return info;
}

}  // namespace Talvern::Net::WebSocket

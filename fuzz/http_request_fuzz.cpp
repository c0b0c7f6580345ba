// The HTTP server's request parsing over a stream of pipelined requests: where a head ends (asked of
// every receive boundary, as the server asks while a head arrives), how its body is framed (a
// transfer coding, chunked or other, is refused), the parsed head and its query, and the payload the
// callback gets. The input's first byte seeds the receive sizes.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "sockets/http/http_header.h"
#include "sockets/http/http_payload.h"
#include "sockets/http/http_server.h"
#include "sockets/http/http_uri.h"

namespace {

using namespace Talvern::Net;
using namespace Talvern::Net::Http;

uint32_t Next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Whether a header line after the request line is named Transfer-Encoding (in any case).
bool HasTransferCoding(const uint8_t* head, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(head), size);
    size_t start = text.find_first_of("\r\n");
    while (start != std::string_view::npos && start < text.size()) {
        start = text.find_first_not_of("\r\n", start);
        if (start == std::string_view::npos) break;
        const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        const std::string_view line = text.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            for (auto& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            if (name == "transfer-encoding") return true;
        }
        start = end;
    }
    return false;
}

// One request at the start of `p`: false when the stream cannot go on past it.
bool OneRequest(const ByteArray& bytes, size_t at, size_t n, uint32_t& state, size_t& used) {
    const uint8_t* p = bytes->data() + at;
    const size_t window = std::min(n, HttpServer::MaxHeadSize);
    const auto head = HeadLength(p, window);
    // The same answer at every boundary a receive may end at, once the head is whole.
    for (size_t cut = 0; cut < window;) {
        const uint32_t r = Next(state);
        cut = std::min(window, cut + 1 + (r >> 8) % ((r & 3) == 0 ? 512 : 8));
        const auto partial = HeadLength(p, cut);
        if (partial) {
            FUZZ_CHECK(head && *partial == *head);
            FUZZ_CHECK(*partial <= cut);
        } else {
            FUZZ_CHECK(!head || *head > cut || (*head == cut && p[cut - 1] == '\r'));
        }
    }
    if (!head) return false;
    FUZZ_CHECK(*head >= 2 && *head <= window);

    const BodyFraming framing = FramingOf(p, *head);
    if (framing.error.empty()) {
        FUZZ_CHECK(framing.length >= 0);
        FUZZ_CHECK(!HasTransferCoding(p, *head));
    }
    if (!framing.error.empty() || framing.tooLarge || framing.length > HttpServer::MaxBodySize()) return false;
    const size_t total = *head + static_cast<size_t>(framing.length);
    if (n < total) return false;

    const SegmentToken piece(std::make_shared<SocketToken>(1), bytes, static_cast<int32_t>(at), static_cast<int32_t>(total));
    std::shared_ptr<HttpHeader> header;
    std::shared_ptr<HttpPayload> payload;
    try {
        header = std::make_shared<HttpHeader>(*piece.Data);
        payload = header->Option == HttpOption::POST ? HttpPost(header).GetDo(piece) : HttpGet(header).GetDo(piece);
    } catch (const HttpParseError&) {
        used = total;
        return false;  // answered with 400, the connection closed
    }
    FUZZ_CHECK(header->StreamPosition() == static_cast<int64_t>(*head));
    FUZZ_CHECK(header->ContentLength == framing.length);
    FUZZ_CHECK(payload->Header == header && payload->HttpUri);
    // A query map exactly when the target has a query.
    FUZZ_CHECK(!payload->HttpUri->uriParams == (header->RelativeUri.find('?') == std::string::npos));
    if (header->Option == HttpOption::POST && framing.length > 0) {
        FUZZ_CHECK(payload->stream && payload->stream->Length() == framing.length);
        const auto body = payload->stream->ReadToEnd();
        FUZZ_CHECK(std::equal(body.begin(), body.end(), p + *head, p + total));
    } else {
        FUZZ_CHECK(!payload->stream);
    }
    // The query written back reads as the same entries.
    if (payload->HttpUri->uriParams && payload->HttpUri->uriParams->Count() > 0) {
        const auto& params = *payload->HttpUri->uriParams;
        const HttpUri again(payload->HttpUri->ToUriParamString());
        FUZZ_CHECK(again.uriParams && again.uriParams->Entries() == params.Entries());
    }
    // The response head ends at its first empty line, whatever the request's values hold.
    const std::string response = HttpGet(header).Response("body", 200);
    const auto blank = response.find("\n\n");
    FUZZ_CHECK(blank != std::string::npos && response.substr(blank + 2) == "body");
    used = total;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint32_t state = data[0] * 2654435761u + 1;
    const ByteArray bytes = MakeByteArray(std::vector<uint8_t>(data + 1, data + size));
    size_t at = 0;
    for (size_t used = 0; at < bytes->size(); at += used) {
        used = 0;
        if (!OneRequest(bytes, at, bytes->size() - at, state, used)) break;
        FUZZ_CHECK(used > 0);
    }
    return 0;
}

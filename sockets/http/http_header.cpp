#include "sockets/http/http_header.h"

#include <charconv>
#include <ctime>

#include "sockets/text.h"

namespace Talvern::Net::Http {
namespace {

// The end of the line starting at `from` and the length of its ending (0 at the end of the data).
struct LineEnd {
    std::size_t end;
    std::size_t ending;
};

LineEnd FindLineEnd(const std::uint8_t* data, std::size_t size, std::size_t from) {
    for (std::size_t i = from; i < size; ++i) {
        if (data[i] == '\n') return {i, 1};
        if (data[i] == '\r') return {i, i + 1 < size && data[i + 1] == '\n' ? 2u : 1u};
    }
    return {size, 0};
}

// The line as text: a view of the bytes when they are ASCII (the usual head), else decoded into
// scratch (invalid UTF-8 becomes replacement characters).
std::string_view LineText(const std::uint8_t* data, std::size_t from, std::size_t to, std::string& scratch) {
    const std::uint8_t* begin = data + from;
    const std::size_t size = to - from;
    for (std::size_t i = 0; i < size; ++i) {
        if (begin[i] >= 0x80) {
            scratch = DecodeUtf8(begin, size);
            return scratch;
        }
    }
    return {reinterpret_cast<const char*>(begin), size};
}

// The date a response head carries, formatted once per second and thread.
std::string_view DateText() {
    thread_local std::time_t second = -1;
    thread_local char text[32];
    thread_local std::size_t length = 0;
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        std::tm local{};
        localtime_r(&now, &local);
        length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
        second = now;
    }
    return {text, length};
}

}  // namespace

std::optional<std::size_t> HeadLength(const std::uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    bool first = true;
    for (;;) {
        const LineEnd line = FindLineEnd(data, size, pos);
        if (line.ending == 0) return std::nullopt;
        // A CR as the very last byte may be the first half of a CRLF.
        if (line.ending == 1 && data[line.end] == '\r' && line.end + 1 == size) return std::nullopt;
        if (!first && line.end == pos) return line.end + line.ending;
        first = false;
        pos = line.end + line.ending;
    }
}

namespace {

bool NameIs(std::string_view name, std::string_view lower) {
    if (name.size() != lower.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

std::string_view Trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

}  // namespace

BodyFraming FramingOf(const std::uint8_t* head, std::size_t headLength) {
    BodyFraming framing;
    bool seen = false;
    LineEnd line = FindLineEnd(head, headLength, 0);
    std::size_t pos = line.end + line.ending;
    while (line.ending != 0 && pos < headLength) {
        line = FindLineEnd(head, headLength, pos);
        if (line.end == pos) break;
        const std::string_view text(reinterpret_cast<const char*>(head) + pos, line.end - pos);
        pos = line.end + line.ending;
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = text.substr(0, colon);
        const std::string_view value = Trim(text.substr(colon + 1));
        if (NameIs(name, "transfer-encoding")) {
            framing.error = "request bodies with a transfer coding are not accepted";
            return framing;
        }
        if (!NameIs(name, "content-length")) continue;
        if (value.empty()) {
            framing.error = "empty Content-Length";
            return framing;
        }
        std::int64_t length = 0;
        bool large = false;
        for (char c : value) {
            if (c < '0' || c > '9') {
                framing.error = "invalid Content-Length \"" + std::string(value) + "\"";
                return framing;
            }
            if (length > (std::int64_t{1} << 62) / 10) large = true;
            else length = length * 10 + (c - '0');
        }
        if (seen && (large != framing.tooLarge || length != framing.length)) {
            framing.error = "conflicting Content-Length lines";
            return framing;
        }
        seen = true;
        framing.length = large ? 0 : length;
        framing.tooLarge = large;
    }
    return framing;
}

HttpHeader::HttpHeader(const SegmentOffset& segment) {
    segment.Validate();
    const std::uint8_t* data = segment.buffer ? segment.buffer->data() + segment.offset : nullptr;
    const auto size = static_cast<std::size_t>(segment.size);
    std::string scratch;
    LineEnd line = FindLineEnd(data, size, 0);
    ParseRequestLine(LineText(data, 0, line.end, scratch));
    std::size_t pos = line.end + line.ending;
    while (line.ending != 0 && pos < size) {
        line = FindLineEnd(data, size, pos);
        if (line.end == pos) {
            streamPosition_ = static_cast<std::int64_t>(pos + line.ending);
            ContentLength = static_cast<std::int64_t>(size) - streamPosition_;
            return;
        }
        ParseHeaderLine(LineText(data, pos, line.end, scratch));
        pos = line.end + line.ending;
    }
}

HttpHeader::HttpHeader(std::string_view httpContent) {
    std::size_t pos = 0;
    std::size_t lf = httpContent.find('\n');
    ParseRequestLine(httpContent.substr(0, lf));
    while (lf != std::string_view::npos) {
        pos = lf + 1;
        lf = httpContent.find('\n', pos);
        const std::string_view piece = httpContent.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        if (piece.empty()) return;
        ParseHeaderLine(piece);
    }
}

void HttpHeader::ParseRequestLine(std::string_view line) {
    // Fields split at every single space; only the first three are kept.
    std::string_view fields[3];
    std::size_t count = 0;
    for (std::size_t start = 0; count < 3;) {
        const std::size_t space = line.find(' ', start);
        fields[count++] = line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    if (count < 3) throw HttpParseError("HTTP request line has fewer than three fields: \"" + std::string(line) + "\"");
    const auto option = ParseHttpOption(fields[0]);
    if (!option) throw HttpParseError("unknown HTTP method \"" + std::string(fields[0]) + "\"");
    Option = *option;
    RelativeUri.assign(fields[1]);
    Protocol.assign(fields[2]);
}

void HttpHeader::ParseHeaderLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    std::optional<std::string>* field = nullptr;
    if (name == "Connection") field = &Connection;
    else if (name == "Sec-Fetch-Mode") field = &SecFetchMode;
    else if (name == "Referer") field = &Referer;
    else if (name == "Sec-Fetch-User") field = &SecFetchUser;
    else if (name == "Host") field = &Host;
    else if (name == "Cache-Control") field = &CacheControl;
    else if (name == "Accept") field = &Accept;
    else if (name == "DNT") field = &DNT;
    else if (name == "Accept-Language") field = &AcceptLanguage;
    else if (name == "Sec-Fetch-Site") field = &SecFetchSite;
    else if (name == "Sec-Fetch-Dest") field = &SecFetchDest;
    else if (name == "Accept-Encoding") field = &AcceptEncoding;
    else if (name == "Cookie") field = &Cookie;
    else if (name == "User-Agent") field = &UserAgent;
    if (field) {
        field->emplace(value);
    } else if (Extensions) {
        *Extensions += value;
    } else {
        Extensions.emplace(value);
    }
}

std::string HttpHeader::ToHeaderString(std::int32_t httpStatusCode) const {
    std::string out;
    AppendHeaderString(out, httpStatusCode, 0);
    return out;
}

void HttpHeader::AppendHeaderString(std::string& out, std::int32_t httpStatusCode, std::size_t reserveAfter) const {
    const std::string status = HttpStatusName(httpStatusCode);
    const std::string_view date = DateText();
    auto length = [](const std::optional<std::string>& v) { return v ? v->size() : 0; };
    const bool extensions = Extensions && !Extensions->empty();
    // The status line's code has at most 11 characters (a negative 32-bit number).
    out.reserve(out.size() + Protocol.size() + 13 + status.size() + sizeof "\nCache-Control:" + length(CacheControl) +
                sizeof "\nConnection:" + length(Connection) + sizeof "\nContent-Type:" + length(ContentType) + sizeof "\nDate:" +
                date.size() + (extensions ? Extensions->size() + 1 : 0) + 2 + reserveAfter);
    out += Protocol;
    out += ' ';
    char code[12];
    const auto written = std::to_chars(code, code + sizeof code, httpStatusCode);
    out.append(code, written.ptr);
    out += ' ';
    out += status;
    out += "\nCache-Control:";
    if (CacheControl) out += *CacheControl;
    out += "\nConnection:";
    if (Connection) out += *Connection;
    out += "\nContent-Type:";
    if (ContentType) out += *ContentType;
    out += "\nDate:";
    out += date;
    out += '\n';
    if (extensions) {
        out += *Extensions;
        out += '\n';
    }
    out += '\n';
}

}  // namespace Talvern::Net::Http

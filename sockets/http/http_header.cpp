#include "sockets/http/http_header.h"

#include <ctime>
#include <vector>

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

std::string LineText(const std::uint8_t* data, std::size_t from, std::size_t to) {
    return DecodeUtf8(data + from, to - from);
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
    LineEnd line = FindLineEnd(data, size, 0);
    ParseRequestLine(LineText(data, 0, line.end));
    std::size_t pos = line.end + line.ending;
    while (line.ending != 0 && pos < size) {
        line = FindLineEnd(data, size, pos);
        if (line.end == pos) {
            streamPosition_ = static_cast<std::int64_t>(pos + line.ending);
            ContentLength = static_cast<std::int64_t>(size) - streamPosition_;
            return;
        }
        ParseHeaderLine(LineText(data, pos, line.end));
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
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    if (fields.size() < 3) throw HttpParseError("HTTP request line has fewer than three fields: \"" + std::string(line) + "\"");
    const auto option = ParseHttpOption(fields[0]);
    if (!option) throw HttpParseError("unknown HTTP method \"" + std::string(fields[0]) + "\"");
    Option = *option;
    RelativeUri = std::string(fields[1]);
    Protocol = std::string(fields[2]);
}

void HttpHeader::ParseHeaderLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = line.substr(0, colon);
    std::string value(line.substr(colon + 1));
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
        *field = std::move(value);
    } else if (Extensions) {
        *Extensions += value;
    } else {
        Extensions = std::move(value);
    }
}

std::string HttpHeader::ToHeaderString(std::int32_t httpStatusCode) const {
    std::string out;
    out.reserve(160 + (Extensions ? Extensions->size() : 0));
    out += Protocol;
    out += ' ';
    out += std::to_string(httpStatusCode);
    out += ' ';
    out += HttpStatusName(httpStatusCode);
    out += "\nCache-Control:";
    out += CacheControl.value_or("");
    out += "\nConnection:";
    out += Connection.value_or("");
    out += "\nContent-Type:";
    out += ContentType.value_or("");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    out += "\nDate:";
    out += date;
    out += '\n';
    if (Extensions && !Extensions->empty()) {
        out += *Extensions;
        out += '\n';
    }
    out += '\n';
    return out;
}

}  // namespace Talvern::Net::Http

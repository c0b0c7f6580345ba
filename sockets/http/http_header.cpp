/*
 * Finds the end of a request head, derives the body's framing, parses the lines into an HttpHeader
 * and writes response heads. HeadLength can record framing and line positions in one pass; the
 * second Read parses from those positions, and falls back to the scanning Read when they are
 * unusable. Both parse the request line first, then collect a bit for each field set, and finish
 * with ClearUnseen so that a reused header drops what the new head lacks. AppendHeaderString
 * echoes several of the parsed fields, so a response depends on the request read before it.
 */
#include "sockets/http/http_header.h"

#include <charconv>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

#include "sockets/text.h"

namespace Talvern::Net::Http {
namespace {

// The end of the line starting at `from` and the length of its ending (0 at the end of the data).
struct LineEnd {
    std::size_t end;
    std::size_t ending;
};

// Looks for the LF first and then for a CR only in front of it, so whichever comes first ends the
// line. For "GET\r\n" the LF is at 4 and the CR at 3, giving {3, 2}; for "a\rb\n" the CR at 1
// stands alone, giving {1, 1}.
LineEnd FindLineEnd(const std::uint8_t* data, std::size_t size, std::size_t from) {
    // Also keeps memchr away from a null pointer when there is no data.
    if (from >= size) return {size, 0};
    // memchr for both endings: heads are scanned three times per request, byte loops cost more.
    const std::size_t rest = size - from;
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(data + from, '\n', rest));
    const std::size_t lfAt = lf ? static_cast<std::size_t>(lf - data) : size;
    if (const auto* cr = static_cast<const std::uint8_t*>(std::memchr(data + from, '\r', lfAt - from))) {
        const auto i = static_cast<std::size_t>(cr - data);
        return {i, i + 1 < size && data[i + 1] == '\n' ? 2u : 1u};
    }
    return lf ? LineEnd{lfAt, 1} : LineEnd{size, 0};
}

bool IsAscii(const std::uint8_t* begin, std::size_t size) {
    std::size_t i = 0;
    // Tests eight bytes at once: the mask picks the top bit of each byte, which ASCII never sets.
    // memcpy makes the load valid at any alignment.
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, begin + i, sizeof word);
        if (word & 0x8080808080808080ull) return false;
    }
    for (; i < size; ++i)
        if (begin[i] >= 0x80) return false;
    return true;
}

// The line as text: a view of the bytes when they are ASCII (the usual head), else decoded into
// scratch (invalid UTF-8 becomes replacement characters).
std::string_view LineText(const std::uint8_t* data, std::size_t from, std::size_t to, std::string& scratch) {
    const std::uint8_t* begin = data + from;
    const std::size_t size = to - from;
    if (IsAscii(begin, size)) return {reinterpret_cast<const char*>(begin), size};
    // The returned view points into scratch, so the next call with the same string invalidates it.
    // Each line must be parsed before the next one is fetched.
    scratch = DecodeUtf8(begin, size);
    return scratch;
}

// The date a response head carries, formatted once per second and thread.
std::string_view DateText() {
    // Being per thread, the cache needs no lock. The returned view holds until the same thread
    // asks again in a later second.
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

namespace {

// lower must already be in lower case, since only name is folded, and only its ASCII letters.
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

// Takes one header line into the framing; false once the framing has an error.
bool FrameLine(std::string_view text, BodyFraming& framing, bool& seen) {
    const std::size_t colon = text.find(':');
    // A line without a colon has no bearing on the framing and is passed over.
    if (colon == std::string_view::npos) return true;
    const std::string_view name = text.substr(0, colon);
    const std::string_view value = Trim(text.substr(colon + 1));
    if (NameIs(name, "transfer-encoding")) {
        framing.error = "request bodies with a transfer coding are not accepted";
        return false;
    }
    if (!NameIs(name, "content-length")) return true;
    if (value.empty()) {
        framing.error = "empty Content-Length";
        return false;
    }
    std::int64_t length = 0;
    bool large = false;
    for (char c : value) {
        if (c < '0' || c > '9') {
            framing.error = "invalid Content-Length \"" + std::string(value) + "\"";
            return false;
        }
        // Checked before multiplying: the largest length let through gives about 4.6e18, well
        // under the 64-bit limit of about 9.2e18. After an overflow the loop goes on, so a stray
        // letter further along is still reported as invalid.
        if (length > (std::int64_t{1} << 62) / 10) large = true;
        else length = length * 10 + (c - '0');
    }
    // Repeated lines are compared by number, not by text: "5" and "05" agree, while "5" and "6"
    // conflict.
    if (seen && (large != framing.tooLarge || length != framing.length)) {
        framing.error = "conflicting Content-Length lines";
        return false;
    }
    seen = true;
    // A length that is too large is stored as 0, so tooLarge has to be looked at before length is
    // used.
    framing.length = large ? 0 : length;
    framing.tooLarge = large;
    return true;
}

}  // namespace

// Walks the lines until an empty one. In "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the request line ends
// at 14, the header line spans 16 to 23, and the empty line at 25 gives a length of 27. The
// framing is gathered in a local and handed over only with a complete head, so an early return
// leaves the caller's framing untouched.
std::optional<std::size_t> HeadLength(const std::uint8_t* data, std::size_t size, BodyFraming* framing, HeadLines* lines) {
    BodyFraming found;
    bool seen = false, framed = true;
    std::size_t pos = 0;
    bool first = true;
    if (lines) {
        lines->count = 0;
        // Cleared up front so that each return for an incomplete head leaves the spans marked
        // unusable.
        lines->complete = false;
    }
    for (;;) {
        const LineEnd line = FindLineEnd(data, size, pos);
        if (line.ending == 0) return std::nullopt;
        // A CR as the very last byte may be the first half of a CRLF.
        if (line.ending == 1 && data[line.end] == '\r' && line.end + 1 == size) return std::nullopt;
        // The first line is exempt: an empty one there counts as the request line and does not end
        // the head.
        if (!first && line.end == pos) {
            if (framing) *framing = std::move(found);
            if (lines) lines->complete = lines->count <= HeadLines::Capacity;
            return line.end + line.ending;
        }
        // A framing error stops only the framing. The scan continues, because the caller still
        // needs the length of the head.
        if (!first && framing && framed)
            framed = FrameLine(std::string_view(reinterpret_cast<const char*>(data) + pos, line.end - pos), found, seen);
        if (lines) {
            // Counted past the capacity too, so an overflow is known at the end.
            if (lines->count < HeadLines::Capacity)
                lines->spans[lines->count] = {static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(line.end)};
            ++lines->count;
        }
        first = false;
        pos = line.end + line.ending;
    }
}

// Skips the request line, then stops at the empty line or the first framing error. A head without
// header lines gives the defaults: length 0 and no error.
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
        if (!FrameLine(text, framing, seen)) return framing;
    }
    return framing;
}

HttpHeader::HttpHeader(const SegmentOffset& segment) {
    segment.Validate();
    const std::uint8_t* data = segment.buffer ? segment.buffer->data() + segment.offset : nullptr;
    HeadLines lines;
    // When no complete head is found, the scanning Read below still parses the lines that are
    // there.
    const auto head = data ? HeadLength(data, static_cast<std::size_t>(segment.size), nullptr, &lines) : std::nullopt;
    if (head) Read(segment, lines, *head);
    else Read(segment);
}

void HttpHeader::Read(const SegmentOffset& segment) {
    segment.Validate();
    const std::uint8_t* data = segment.buffer ? segment.buffer->data() + segment.offset : nullptr;
    const auto size = static_cast<std::size_t>(segment.size);
    std::string scratch;
    std::uint32_t seen = 0;
    // Reset here because the loop may run out of data before an empty line, and then the header
    // must report no body.
    streamPosition_ = 0;
    ContentLength = 0;
    LineEnd line = FindLineEnd(data, size, 0);
    ParseRequestLine(LineText(data, 0, line.end, scratch));
    std::size_t pos = line.end + line.ending;
    while (line.ending != 0 && pos < size) {
        line = FindLineEnd(data, size, pos);
        if (line.end == pos) {
            streamPosition_ = static_cast<std::int64_t>(pos + line.ending);
            // This counts the bytes that follow the head in this segment; it is not the value of
            // the Content-Length line. With a 27-byte head in a 32-byte segment, the position is
            // 27 and the length 5.
            ContentLength = static_cast<std::int64_t>(size) - streamPosition_;
            break;
        }
        ParseHeaderLine(LineText(data, pos, line.end, scratch), seen);
        pos = line.end + line.ending;
    }
    ClearUnseen(seen);
}

void HttpHeader::Read(const SegmentOffset& segment, const HeadLines& lines, std::size_t headLength) {
    const auto size = static_cast<std::size_t>(segment.size);
    // Spans are unusable when the head was incomplete or had more than 48 lines. The size test
    // also keeps the unsigned subtraction for ContentLength from wrapping.
    if (!lines.complete || lines.count == 0 || headLength > size) {
        Read(segment);
        return;
    }
    const std::uint8_t* data = segment.buffer->data() + segment.offset;
    // One check for the whole head: the usual one is ASCII, so each line is a view of its bytes.
    const bool ascii = IsAscii(data, headLength);
    std::string scratch;
    // In a head that is not all ASCII, LineText checks each line again, so only the lines with
    // other bytes are decoded and copied.
    auto text = [&](const HeadLines::Span& span) {
        return ascii ? std::string_view(reinterpret_cast<const char*>(data) + span.begin, span.end - span.begin)
                     : LineText(data, span.begin, span.end, scratch);
    };
    std::uint32_t seen = 0;
    ParseRequestLine(text(lines.spans[0]));
    // Starts at 1 because span 0 is the request line.
    for (std::size_t i = 1; i < lines.count; ++i) ParseHeaderLine(text(lines.spans[i]), seen);
    streamPosition_ = static_cast<std::int64_t>(headLength);
    ContentLength = static_cast<std::int64_t>(size - headLength);
    ClearUnseen(seen);
}

// Without any LF the whole text is taken as the request line. No ClearUnseen is needed, since a
// new object has no fields left from an earlier head, and the position and length stay at 0.
HttpHeader::HttpHeader(std::string_view httpContent) {
    std::size_t pos = 0;
    std::size_t lf = httpContent.find('\n');
    std::uint32_t seen = 0;
    ParseRequestLine(httpContent.substr(0, lf));
    while (lf != std::string_view::npos) {
        pos = lf + 1;
        lf = httpContent.find('\n', pos);
        const std::string_view piece = httpContent.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        if (piece.empty()) return;
        ParseHeaderLine(piece, seen);
    }
}

void HttpHeader::ParseRequestLine(std::string_view line) {
    // Fields split at every single space; only the first three are kept.
    std::string_view fields[3];
    std::size_t count = 0;
    // "GET /a HTTP/1.1" is cut at starts 0, 4 and 7. A fourth field would be ignored.
    for (std::size_t start = 0; count < 3;) {
        const std::size_t space = line.find(' ', start);
        fields[count++] = line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    if (count < 3) throw HttpParseError("HTTP request line has fewer than three fields: \"" + std::string(line) + "\"");
    const auto option = ParseHttpOption(fields[0]);
    if (!option) throw HttpParseError("unknown HTTP method \"" + std::string(fields[0]) + "\"");
    // The members are assigned only after both checks, so a rejected request line leaves the
    // previous method, URI and protocol in place.
    Option = *option;
    RelativeUri.assign(fields[1]);
    Protocol.assign(fields[2]);
}

namespace {

// The header names with fields of their own, the most frequent first.
using Field = std::optional<std::string> HttpHeader::*;
// An entry's index is also its bit in seen, both when a line is parsed and when unset fields are
// cleared. Reordering is therefore harmless, and a new entry needs no other change here.
constexpr std::pair<std::string_view, Field> kFields[] = {
    {"Host", &HttpHeader::Host},
    {"Connection", &HttpHeader::Connection},
    {"User-Agent", &HttpHeader::UserAgent},
    {"Accept", &HttpHeader::Accept},
    {"Accept-Encoding", &HttpHeader::AcceptEncoding},
    {"Accept-Language", &HttpHeader::AcceptLanguage},
    {"Cache-Control", &HttpHeader::CacheControl},
    {"Referer", &HttpHeader::Referer},
    {"Cookie", &HttpHeader::Cookie},
    {"Sec-Fetch-Mode", &HttpHeader::SecFetchMode},
    {"Sec-Fetch-User", &HttpHeader::SecFetchUser},
    {"Sec-Fetch-Site", &HttpHeader::SecFetchSite},
    {"Sec-Fetch-Dest", &HttpHeader::SecFetchDest},
    {"DNT", &HttpHeader::DNT},
};
constexpr std::size_t kFieldCount = std::size(kFields);
// The bit just past the table's: with 14 entries, fields use bits 0 to 13 and Extensions bit 14. A
// 32-bit mask leaves room for at most 31 entries.
constexpr std::uint32_t kExtensionsSeen = std::uint32_t{1} << kFieldCount;

// Sets a field to the value, in the memory it has when it is set already.
void Store(std::optional<std::string>& field, std::string_view value) {
    if (field) field->assign(value);
    else field.emplace(value);
}

// Unrolled: each field's member is known at compile time, so a clear is a test and a store.
template <std::size_t... I>
void ClearFields(HttpHeader& header, std::uint32_t seen, std::index_sequence<I...>) {
    ((seen & (std::uint32_t{1} << I) ? void() : (header.*kFields[I].second).reset()), ...);
}

}  // namespace

// The value is everything after the first colon, so "Host: a" stores " a" and a value may contain
// more colons. When a listed name is repeated, the last line wins.
void HttpHeader::ParseHeaderLine(std::string_view line, std::uint32_t& seen) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        // An exact comparison, unlike NameIs in the framing: "host" matches no entry, so its value
        // goes to Extensions.
        if (name != kFields[i].first) continue;
        Store(this->*kFields[i].second, value);
        seen |= std::uint32_t{1} << i;
        return;
    }
    // The bit tells text gathered from this head from text left by an earlier one: the first value
    // replaces, later ones append. "X-A: 1" and then "X-B: 2" give " 1 2".
    if (seen & kExtensionsSeen) {
        *Extensions += value;
    } else {
        Store(Extensions, value);
        seen |= kExtensionsSeen;
    }
}

// Must come after the last header line, because a field whose bit is not set by then is emptied.
void HttpHeader::ClearUnseen(std::uint32_t seen) {
    ClearFields(*this, seen, std::make_index_sequence<kFieldCount>());
    if (!(seen & kExtensionsSeen)) Extensions.reset();
    ContentType.reset();  // a response field: no request line sets it
}

std::string HttpHeader::ToHeaderString(std::int32_t httpStatusCode) const {
    std::string out;
    AppendHeaderString(out, httpStatusCode, 0);
    return out;
}

void HttpHeader::AppendHeaderString(std::string& out, std::int32_t httpStatusCode, std::size_t reserveAfter) const {
    const std::string_view date = DateText();
    // An unset field becomes an empty view, so its line is still written, with nothing after the
    // colon.
    auto value = [](const std::optional<std::string>& v) { return v ? std::string_view(*v) : std::string_view(); };
    const std::string_view extensions = value(Extensions);
    // The status line's code has at most 11 characters (a negative 32-bit number).
    char code[12];
    // to_chars adds no terminating zero, so the length has to come from the pointer it returns.
    const auto codeEnd = std::to_chars(code, code + sizeof code, httpStatusCode).ptr;
    const std::string_view codeText(code, static_cast<std::size_t>(codeEnd - code));
    // A code without a name of its own is named by its digits.
    const std::string_view known = KnownHttpStatusName(httpStatusCode);
    // These are views into this header, the cached date and the local code buffer, so they must be
    // written out before any of those change.
    const std::string_view pieces[] = {Protocol,
                                       " ",
                                       codeText,
                                       " ",
                                       known.empty() ? codeText : known,
                                       "\nCache-Control:",
                                       value(CacheControl),
                                       "\nConnection:",
                                       value(Connection),
                                       "\nContent-Type:",
                                       value(ContentType),
                                       "\nDate:",
                                       date,
                                       "\n",
                                       extensions,
                                       extensions.empty() ? "" : "\n",
                                       "\n"};
    std::size_t size = 0;
    for (const auto& piece : pieces) size += piece.size();
    const std::size_t at = out.size();
    // Sizing everything first allows a single allocation, which also covers the body the caller
    // appends next.
    out.reserve(at + size + reserveAfter);
    auto write = [&pieces](char* to) {
        for (const auto& piece : pieces) {
            // An empty view may carry a null pointer, which memcpy must not be given even for zero
            // bytes.
            if (piece.empty()) continue;
            std::memcpy(to, piece.data(), piece.size());
            to += piece.size();
        }
    };
    // The usual head is put together on the stack and appended in one copy: a resize first would
    // zero-fill what the pieces overwrite, and this runs for every response.
    char local[512];
    if (size <= sizeof local) {
        write(local);
        out.append(local, size);
    } else {
        // Only heads over 512 bytes come here. Writing starts at the old end, so what out already
        // held is kept.
        out.resize(at + size);
        write(out.data() + at);
    }
}

}  // namespace Talvern::Net::Http

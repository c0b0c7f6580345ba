/*
 * Pins down how request bytes become header fields, a query map, a body stream and a response
 * head. HeadLength and FramingOf work on raw bytes and say where a head ends and how long its body
 * is; HttpHeader then parses the piece, and HttpGet and HttpPost turn header and piece into a
 * payload. The tests run these stages separately on literal requests, mostly from tables, and a
 * last one feeds them random input. Expected positions are byte counts of the literals, so editing
 * a request means recounting them.
 */
#include "sockets/http/http_header.h"

#include <random>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "sockets/http/http_payload.h"
#include "sockets/http/http_uri.h"

using namespace Talvern::Net;
using namespace Talvern::Net::Http;

namespace {

SegmentOffset Piece(const std::string& text) { return SegmentOffset(MakeByteArray(std::vector<std::uint8_t>(text.begin(), text.end()))); }

// Reads a copy to its end, so the caller's stream stays where it was; the POST test relies on this
// when its next ReadByte still gives 'h'.
std::string Bytes(const HttpBodyStream& s) {
    auto copy = s;
    auto bytes = copy.ReadToEnd();
    return {bytes.begin(), bytes.end()};
}

// Turns "not complete yet" into 0, so a caller that must tell that from a length passes the flag.
std::size_t Head(const std::string& text, bool* complete = nullptr) {
    auto n = HeadLength(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (complete) *complete = n.has_value();
    return n.value_or(0);
}

// One digit per value keeps each X line at six bytes, so the head is 16 + 6n + 12 + 2 bytes long:
// the request line, the X lines, the Host line and the empty line.
std::string ManyLines(int n) {
    std::string r = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < n; ++i) r += "X: " + std::to_string(i % 10) + "\r\n";
    return r + "Host: last\r\n\r\n";
}

// What Extensions must hold after parsing ManyLines(n): the values in order, each with the space
// that followed its colon. For n = 3 that is " 0 1 2".
std::string ManyValues(int n) {
    std::string e;
    for (int i = 0; i < n; ++i) e += " " + std::to_string(i % 10);
    return e;
}

}  // namespace

TEST(HttpHeader, GetWithQueryFillsTheFieldsAndKeepsTheValuesAsSent) {
    auto header = std::make_shared<HttpHeader>(Piece("GET /a?x=1&y=2 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"));
    EXPECT_EQ(header->Option, HttpOption::GET);
    EXPECT_EQ(header->RelativeUri, "/a?x=1&y=2");
    EXPECT_EQ(header->Protocol, "HTTP/1.1");
    // The space after the colon is part of the stored value, here and in the other fields, so
    // comparisons elsewhere have to include it.
    EXPECT_EQ(header->Host, " 127.0.0.1:8080");
    EXPECT_EQ(header->ContentLength, 0);
    // 25 bytes of request line, 22 of Host line and 2 for the empty line.
    EXPECT_EQ(header->StreamPosition(), 49);

    // The piece holds only "x", so the parameters checked below can come only from the parsed
    // header.
    const SegmentToken piece(std::make_shared<SocketToken>(7), std::make_shared<SegmentOffset>(Piece("x")));
    auto payload = HttpGet(header).GetDo(piece);
    ASSERT_TRUE(payload->HttpUri->uriParams);
    EXPECT_EQ(payload->HttpUri->uriParams->Entries(), (std::vector<std::pair<std::string, std::string>>{{"x", "1"}, {"y", "2"}}));
    // Once a query has been split off into the map, the text member is left empty.
    EXPECT_EQ(payload->HttpUri->uri, "");
    EXPECT_EQ(payload->Token->TokenId, 7);
    EXPECT_FALSE(payload->stream);
}

TEST(HttpHeader, PostStreamViewsExactlyTheBodyOfThePiece) {
    // The piece sits inside a larger block, as a receive does.
    const std::string request = "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
    const std::string block = "junk" + request + "tail";
    auto array = MakeByteArray(std::vector<std::uint8_t>(block.begin(), block.end()));
    // Offset 4 skips "junk" and the count stops before "tail". Ignoring the offset would spoil the
    // method, and ignoring the count would give a body of 9 bytes instead of 5.
    const SegmentToken piece(std::make_shared<SocketToken>(1), std::make_shared<SegmentOffset>(array, 4, static_cast<std::int32_t>(request.size())));
    auto header = std::make_shared<HttpHeader>(*piece.Data);
    EXPECT_EQ(header->ContentLength, 5);
    auto payload = HttpPost(header).GetDo(piece);
    ASSERT_TRUE(payload->stream);
    EXPECT_EQ(payload->stream->Length(), 5);
    EXPECT_EQ(Bytes(*payload->stream), "hello");
    EXPECT_EQ(payload->stream->ReadByte(), 'h');

    // With nothing after the empty line there is no stream at all, rather than a stream of length
    // 0.
    auto bodiless = std::make_shared<HttpHeader>(Piece("POST /p HTTP/1.1\r\n\r\n"));
    const SegmentToken empty(std::make_shared<SocketToken>(1), std::make_shared<SegmentOffset>(Piece("POST /p HTTP/1.1\r\n\r\n")));
    EXPECT_FALSE(HttpPost(bodiless).GetDo(empty)->stream);
}

TEST(HttpHeader, LineEndingsAndHeaderLines) {
    struct Case {
        const char* name;
        std::string request;
        std::int64_t streamPosition;
        std::optional<std::string> host, extensions, userAgent;
    };
    // A position of 0 means that no empty line was found. Positions count the bytes as received,
    // not the decoded text: in the last case the one byte FF becomes three in Host, yet the body
    // still starts at 44. A name that matches no field exactly, such as "host", adds its value to
    // Extensions.
    const Case cases[] = {
        {"LF only", "GET / HTTP/1.1\nHost: h\n\nbody", 24, " h", std::nullopt, std::nullopt},
        {"CR only", "GET / HTTP/1.1\rHost: h\r\rbody", 24, " h", std::nullopt, std::nullopt},
        {"no empty line: no body", "GET / HTTP/1.1\r\nHost: h", 0, " h", std::nullopt, std::nullopt},
        {"other names collect their values only", "GET / HTTP/1.1\r\nX-A: 1\r\nX-B: 2\r\n\r\n", 34, std::nullopt, " 1 2", std::nullopt},
        {"names are case-sensitive", "GET / HTTP/1.1\r\nhost: h\r\n\r\n", 27, std::nullopt, " h", std::nullopt},
        {"later line replaces, colons stay", "GET / HTTP/1.1\r\nHost: a\r\nHost: b:1:2\r\n\r\n", 40, " b:1:2", std::nullopt, std::nullopt},
        {"line without colon ignored", "GET / HTTP/1.1\r\nnonsense\r\nUser-Agent:u\r\n\r\n", 42, std::nullopt, std::nullopt, "u"},
        // Heads of n lines "X: d" then Host: at the size of the server's line table and past it.
        {"46 other lines", ManyLines(46), 16 + 46 * 6 + 12 + 2, " last", ManyValues(46), std::nullopt},
        {"47 other lines", ManyLines(47), 16 + 47 * 6 + 12 + 2, " last", ManyValues(47), std::nullopt},
        {"60 other lines", ManyLines(60), 16 + 60 * 6 + 12 + 2, " last", ManyValues(60), std::nullopt},
        {"invalid UTF-8 becomes U+FFFD, valid UTF-8 stays", "GET / HTTP/1.1\r\nHost: h\xFF\r\nUser-Agent: \xC3\xA9\r\n\r\n", 44,
         " h\xEF\xBF\xBD", std::nullopt, " \xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpHeader h(Piece(c.request));
        EXPECT_EQ(h.StreamPosition(), c.streamPosition);
        // ContentLength is counted from the bytes after the head, not read from a header line: the
        // first case has no Content-Length line and still gives 4. Without an empty line it is 0,
        // whatever was received.
        EXPECT_EQ(h.ContentLength, c.streamPosition ? static_cast<std::int64_t>(c.request.size()) - c.streamPosition : 0);
        EXPECT_EQ(h.Host, c.host);
        EXPECT_EQ(h.Extensions, c.extensions);
        EXPECT_EQ(h.UserAgent, c.userAgent);
    }
}

TEST(HttpHeader, UnparseableRequestLinesRaise) {
    // A request line needs three fields and a known method in upper case; these break one or both
    // conditions, down to no bytes at all.
    for (const char* request : {"get / HTTP/1.1\r\n\r\n", "GET /\r\n\r\n", "\r\n\r\n", "FETCH / HTTP/1.1\r\n\r\n", ""}) {
        SCOPED_TRACE(request);
        EXPECT_THROW(HttpHeader{Piece(request)}, HttpParseError);
    }
    // Every known method parses, a fourth field is ignored.
    HttpHeader put(Piece("OPTIONS * HTTP/1.0 extra\r\n\r\n"));
    EXPECT_EQ(put.Option, HttpOption::OPTIONS);
    EXPECT_EQ(put.Protocol, "HTTP/1.0");
}

TEST(HttpHeader, TextFormSplitsAtLineFeedsAndKeepsCarriageReturns) {
    // The empty piece between the two line feeds ends the header lines, so X-After is not
    // collected. This form takes no body, which leaves length and position at 0.
    HttpHeader lf("POST /t HTTP/1.1\nCookie: c=1\n\nX-After: no");
    EXPECT_EQ(lf.Option, HttpOption::POST);
    EXPECT_EQ(lf.Cookie, " c=1");
    EXPECT_FALSE(lf.Extensions);
    EXPECT_EQ(lf.ContentLength, 0);
    EXPECT_EQ(lf.StreamPosition(), 0);

    // With CRLF the separating line is a lone carriage return and not empty, so reading goes on
    // past it.
    HttpHeader crlf("GET / HTTP/1.1\r\nHost: h\r\n\r\nX-After: yes");
    EXPECT_EQ(crlf.Protocol, "HTTP/1.1\r");
    EXPECT_EQ(crlf.Host, " h\r");
    EXPECT_EQ(crlf.Extensions, " yes");  // no piece is empty, so every one is a header line
}

TEST(HttpHeader, ResponseHeads) {
    HttpHeader h(Piece("GET / HTTP/1.1\r\nX-A: 1\r\nX-B: 2\r\nConnection: close\r\n\r\n"));
    const std::string head = h.ToHeaderString(404);
    // A pattern is needed because the date changes from run to run. Fields without a value still
    // print their name, Connection brings its own leading space, and the collected Extensions
    // stand as a bare line before the empty one. Lines end in a plain line feed.
    const std::regex shape(
        "HTTP/1\\.1 404 NotFound\nCache-Control:\nConnection: close\nContent-Type:\n"
        "Date:\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n 1 2\n\n");
    EXPECT_TRUE(std::regex_match(head, shape)) << head;

    // Heads longer than the usual come out whole too, appended after what the text holds already.
    HttpHeader large;
    large.Extensions = std::string(700, 'e');
    std::string appended = "kept";
    large.AppendHeaderString(appended, 200, 0);
    EXPECT_EQ(appended.substr(0, 20), "keptHTTP/1.1 200 OK\n");
    // 703 is the line feed before the value, its 700 characters and the two line feeds that end
    // the head.
    EXPECT_EQ(appended.substr(appended.size() - 703), "\n" + std::string(700, 'e') + "\n\n");

    // A status without a name of its own prints its number in the name's place.
    EXPECT_EQ(HttpHeader().ToHeaderString(418).substr(0, 17), "HTTP/1.1 418 418\n");
    EXPECT_EQ(HttpHeader().ToHeaderString(HttpStatusCode::Bad).substr(0, 17), "HTTP/1.1 400 Bad\n");

    HttpGet get(std::make_shared<HttpHeader>());
    const std::string response = get.Response("hi");
    EXPECT_EQ(response.substr(0, 16), "HTTP/1.1 200 OK\n");
    EXPECT_NE(response.find("\nContent-Type:text/plain;charset=utf-8\n"), std::string::npos);
    EXPECT_EQ(response.substr(response.size() - 4), "\n\nhi");
    // Response writes the content type into the shared header object, so the caller sees it there
    // afterwards and the next Response replaces it.
    EXPECT_EQ(get.header->ContentType, "text/plain;charset=utf-8");
    EXPECT_EQ(get.Request(), "");
    const std::string created = get.Response("", 500, "text/html");
    EXPECT_EQ(created.substr(0, 27), "HTTP/1.1 500 InternalError\n");
    EXPECT_NE(created.find("\nContent-Type:text/html\n"), std::string::npos);
}

TEST(HttpUri, Queries) {
    struct Case {
        std::string target;
        bool hasMap;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    // A question mark alone is enough to create the map, even if no entry follows. A part without
    // '=' is dropped, a value stops at a second '=', and nothing is percent-decoded. In
    // "/a?q=1?r=2" only the first '?' splits, so q gets "1?r" and "=2" is lost.
    const Case cases[] = {
        {"/plain", false, {}},
        {"/a?key", true, {}},
        {"/a?", true, {}},
        {"/a?x=1&flag&y=", true, {{"x", "1"}, {"y", ""}}},
        {"/a?k=v=w&p=%20+q", true, {{"k", "v"}, {"p", "%20+q"}}},
        {"/a?q=1?r=2", true, {{"q", "1?r"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        HttpUri uri(c.target);
        EXPECT_EQ(static_cast<bool>(uri.uriParams), c.hasMap);
        if (uri.uriParams) {
            EXPECT_EQ(uri.uriParams->Entries(), c.entries);
        }
    }
    // A repeated key is an error; neither value wins.
    EXPECT_THROW(HttpUri("/a?k=1&k=2"), HttpParseError);

    auto map = std::make_shared<UriParamMap>();
    map->Add("b", "2");
    map->Add("a", "1");
    HttpUri built("http://h/p", map);
    EXPECT_EQ(built.uriParams, map);
    map->Add("c", "x y");  // shared, not copied
    // Entries come out in the order they were added, not sorted, and the space is not encoded.
    EXPECT_EQ(built.ToUriParamString(), "http://h/p?b=2&a=1&c=x y");
}

TEST(HttpHeader, HeadLengthWaitsForTheWholeHead) {
    struct Case {
        std::string bytes;
        bool complete;
        std::size_t length;
    };
    // The three line endings may be mixed within one head. A final lone CR is undecided, since a
    // LF may follow in the next receive; in "\r\rX" the X settles it, so the head ends at 16.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\nbody", true, 27},
        {"GET / HTTP/1.1\r\nHost: h\r\n\r", false, 0},  // the last CR may still get its LF
        {"GET / HTTP/1.1\r\nHost: h\r\n", false, 0},
        {"GET / HTTP/1.1\n\n", true, 16},
        {"GET / HTTP/1.1\r\rX", true, 16},
        {"GET / HTTP/1.1\n\r\nX", true, 17},
        {"\r\n\r\n", true, 4},  // an empty request line still ends a head (and is refused later)
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        bool complete = false;
        EXPECT_EQ(Head(c.bytes, &complete), c.length);
        EXPECT_EQ(complete, c.complete);
    }
}

TEST(HttpHeader, BodyFramingFromContentLength) {
    struct Case {
        std::string head;
        std::int64_t length;
        bool tooLarge, error;
    };
    // Unlike the fields of HttpHeader, the names here match in any letter case, and blanks around
    // the number are allowed. Repeated lengths must agree. A number too big to hold is reported as
    // too large and not as malformed, which lets a caller answer the two differently.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", 0, false, false},
        {"POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n", 12, false, false},
        {"POST / HTTP/1.1\r\ncontent-LENGTH:\t7 \r\n\r\n", 7, false, false},
        {"POST / HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 7\r\n\r\n", 7, false, false},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 0, true, false},
        {"POST / HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 8\r\n\r\n", 0, false, true},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 0, false, true},
        {"POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", 0, false, true},
        {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", 0, false, true},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.head.data());
        // On its own and from the head's length, which finds it in the same pass.
        BodyFraming scanned;
        EXPECT_EQ(HeadLength(bytes, c.head.size(), &scanned), c.head.size());
        for (const auto& f : {FramingOf(bytes, c.head.size()), scanned}) {
            EXPECT_EQ(!f.error.empty(), c.error) << f.error;
            // Length and tooLarge are compared only where no error is expected; after an error
            // they carry no promise.
            if (!c.error) {
                EXPECT_EQ(f.length, c.length);
                EXPECT_EQ(f.tooLarge, c.tooLarge);
            }
        }
    }
}

// Arbitrary bytes (mostly request-like pieces, some noise) are parsed or refused, never more.
TEST(HttpHeader, ArbitraryBytesAreParsedOrRefused) {
    const char* parts[] = {"GET", "POST", " ", "/", "?", "&", "=", ":", "\r", "\n", "HTTP/1.1", "Host", "Content-Length", "7", "x", "\xFF"};
    // The fixed seed makes each run try the same 3000 inputs, so a failing round comes back.
    std::mt19937 gen(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        // Zero to 39 pieces, so the empty input occurs too.
        const int n = static_cast<int>(gen() % 40);
        for (int i = 0; i < n; ++i) bytes += parts[gen() % std::size(parts)];
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        const auto head = HeadLength(data, bytes.size());
        if (head) {
            ASSERT_LE(*head, bytes.size());
            // The framing found with the length is the head's own.
            BodyFraming scanned;
            ASSERT_EQ(HeadLength(data, bytes.size(), &scanned), head);
            const BodyFraming alone = FramingOf(data, *head);
            EXPECT_EQ(scanned.error, alone.error);
            EXPECT_EQ(scanned.length, alone.length);
            EXPECT_EQ(scanned.tooLarge, alone.tooLarge);
        }
        try {
            HttpHeader h(Piece(bytes));
            // The body must end inside the given bytes, even when a "Content-Length" among the
            // pieces names something else.
            ASSERT_LE(h.StreamPosition() + h.ContentLength, static_cast<std::int64_t>(bytes.size()));
            HttpUri uri(h.RelativeUri);
        } catch (const HttpParseError&) {
        }
        // The text form gets its own try block, because a refusal in the first one would otherwise
        // skip it.
        try {
            HttpHeader text(bytes);
        } catch (const HttpParseError&) {
        }
    }
}

// The frame codec, the handshake records and parsers, and the stream reader that the providers use.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "sockets/websocket/frame_reader.h"
#include "sockets/websocket/websocket_frame.h"

using namespace Talvern::Net;
using namespace Talvern::Net::WebSocket;

namespace {

// The list holds ints so that character literals and values above 127 can stand side by side, as
// in {0x81, 'o'}, without a narrowing error; the cast brings each down to one byte.
std::vector<std::uint8_t> V(std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> v;
    for (int b : bytes) v.push_back(static_cast<std::uint8_t>(b));
    return v;
}

// Copies just the viewed range, from offset to offset + size, so a comparison also fails when the
// view starts or ends in the wrong place.
std::vector<std::uint8_t> Of(const SegmentOffset& s) {
    return {s.buffer->begin() + s.offset, s.buffer->begin() + s.offset + s.size};
}

// Byte i is (7i + 3) mod 256, giving 3, 10, 17 and so on. As 7 is odd, the run repeats only after
// 256 bytes, so a payload shifted by a few bytes no longer compares equal.
ByteArray Pattern(std::size_t n) {
    auto a = MakeByteArray(n);
    for (std::size_t i = 0; i < n; ++i) (*a)[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return a;
}

// The lengths sit on both sides of each change in header size. Up to 125 the length fits in the
// second byte, up to 65535 it takes two more bytes, and beyond that eight more; a mask adds its
// four key bytes. For 126 masked that is 2 + 2 + 4 = 8.
TEST(DataFrame, HeaderSizesFollowThePayloadLengthAndDecodeBack) {
    const struct {
        std::size_t length;
        std::size_t header, maskedHeader;
    } cases[] = {{0, 2, 6}, {1, 2, 6}, {125, 2, 6}, {126, 4, 8}, {65535, 4, 8}, {65536, 10, 14}};
    for (const auto& c : cases) {
        for (bool mask : {false, true}) {
            SCOPED_TRACE(std::to_string(c.length) + (mask ? " masked" : ""));
            auto payload = Pattern(c.length);
            WebsocketFrame f;
            f.Mask = mask;
            f.MaskKey = MakeByteArray(V({0x37, 0xfa, 0x21, 0x3d}));
            auto seg = f.ToSegmentFrame(payload, OpCodeType::Bin);
            ASSERT_EQ(seg.offset, 0);
            ASSERT_EQ(static_cast<std::size_t>(seg.size), (mask ? c.maskedHeader : c.header) + c.length);
            // 0x82 is the final-frame bit 0x80 plus opcode 2 for binary.
            EXPECT_EQ((*seg.buffer)[0], 0x82);
            EXPECT_EQ(((*seg.buffer)[1] & 0x80) != 0, mask);

            DataFrame d;
            ASSERT_TRUE(d.DecodingFromBytes(seg, true));
            EXPECT_TRUE(d.IsEof);
            EXPECT_EQ(d.OpCode, 2);
            EXPECT_EQ(d.Mask, mask);
            EXPECT_EQ(d.PayloadLength, static_cast<std::int64_t>(c.length));
            // With a mask this proves two things: decoding undid the masking, and encoding left
            // the caller's payload alone. Had encoding masked the payload in place, the clear
            // bytes decoded here would differ from it.
            EXPECT_EQ(Of(*d.Payload), *payload);
            EXPECT_EQ(d.Payload->buffer, seg.buffer) << "a view, not a copy";
        }
    }
}

TEST(DataFrame, KnownWireBytes) {
    // Unmasked and masked "Hello" as the protocol's own examples write them, a two-letter text from a
    // fresh frame, and an empty ping.
    WebsocketFrame hello;
    EXPECT_EQ(Of(hello.ToSegmentFrame("Hello")), V({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}));
    WebsocketFrame masked;
    masked.Mask = true;
    masked.MaskKey = MakeByteArray(V({0x37, 0xfa, 0x21, 0x3d}));
    // The key repeats every four bytes. 'H' gives 0x48 ^ 0x37 = 0x7f, and the fifth letter is back
    // at the first key byte: 0x6f ^ 0x37 = 0x58. The second byte, 0x85, is the mask bit plus
    // length 5.
    EXPECT_EQ(Of(masked.ToSegmentFrame("Hello")), V({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
    WebsocketFrame two;
    EXPECT_EQ(Of(two.ToSegmentFrame("ok")), V({0x81, 0x02, 'o', 'k'}));
    WebsocketFrame ping;
    EXPECT_EQ(Of(ping.ToSegmentFrame(MakeByteArray(0), OpCodeType::Bing)), V({0x89, 0x00}));
    WebsocketFrame big;
    auto seg = big.ToSegmentFrame(MakeByteArray(256), OpCodeType::Bin);
    // 0x7E is 126, the marker for a two-byte length, which follows with its high byte first: 0x01
    // 0x00 is 256.
    EXPECT_EQ(std::vector<std::uint8_t>(seg.buffer->begin(), seg.buffer->begin() + 4), V({0x82, 0x7E, 0x01, 0x00}));
    // The same frame object encodes again with another length, so nothing of the earlier header
    // may carry over. 65536 is one more than two bytes can hold, hence marker 0x7F and eight
    // length bytes.
    auto seg64 = big.ToSegmentFrame(MakeByteArray(65536), OpCodeType::Bin);
    EXPECT_EQ(std::vector<std::uint8_t>(seg64.buffer->begin(), seg64.buffer->begin() + 10),
              V({0x82, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
}

TEST(DataFrame, AnEmptyViewFramesNoBytes) {
    // A pong built from an empty ping's view over a whole receive block carries nothing of the block.
    auto block = Pattern(4096);
    WebsocketFrame f;
    auto seg = f.ToSegmentFrame(SegmentOffset(block, 100, 0), OpCodeType::Bong);
    EXPECT_EQ(Of(seg), V({0x8A, 0x00}));
    // A view that starts inside the block must be framed from its own offset. Bytes 10 to 12 of
    // the pattern are 73, 80 and 87, whereas framing from the block's start would give 3, 10 and
    // 17.
    auto part = f.ToSegmentFrame(SegmentOffset(block, 10, 3), OpCodeType::Bin);
    EXPECT_EQ(Of(part), V({0x82, 0x03, (*block)[10], (*block)[11], (*block)[12]}));
}

TEST(DataFrame, EncodingRefusesAMissingOrMismatchedPayload) {
    DataFrame none;
    // EXPECT_THROW checks only the type, so the inner handler compares the message and then
    // rethrows for the outer check to see.
    EXPECT_THROW(
        try { none.EncodingToBytes(); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "payload buffer error");
            throw;
        },
        std::runtime_error);
    DataFrame wrong;
    wrong.Payload = std::make_shared<SegmentOffset>(MakeByteArray(8));
    // The declared length has to equal the size of the payload view; here 7 stands against 8
    // bytes, and encoding throws rather than cutting the payload short.
    wrong.PayloadLength = 7;
    EXPECT_THROW(wrong.EncodingToBytes(), std::runtime_error);
}

TEST(DataFrame, DecodingReadsTheFirstFrameOnlyAndRefusesShortSegments) {
    DataFrame ping;
    // Two bytes are a whole frame when the length is zero and no mask is set, so the shortest
    // valid segment must not be taken for a cut one.
    ASSERT_TRUE(ping.DecodingFromBytes(SegmentOffset(MakeByteArray(V({0x89, 0x00}))), true));
    EXPECT_TRUE(ping.IsEof);
    EXPECT_EQ(ping.OpCode, 9);
    EXPECT_FALSE(ping.Mask);
    EXPECT_EQ(ping.PayloadLength, 0);

    // Each entry fails at a different stage of decoding. The 16-bit case announces 0x0100 = 256
    // bytes and brings three; in the mask case 0x81 means mask bit plus length 1, but only two of
    // the four key bytes are there.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } refused[] = {
        {"one byte", V({0x81})},
        {"payload short", V({0x81, 0x05, 'a', 'b'})},
        {"16-bit length short", V({0x82, 0x7E, 0x01, 0x00, 1, 2, 3})},
        {"mask key cut", V({0x81, 0x81, 1, 2})},
        {"top bit of 64-bit length", [] {
             std::vector<std::uint8_t> v{0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1};
             // Padding to 200 bytes makes sure the segment is not refused merely for being short.
             // A decoder that dropped the top bit would read a length of 1 and find enough data,
             // so the refusal has to come from the length itself.
             v.resize(200);
             return v;
         }()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        DataFrame d;
        EXPECT_FALSE(d.DecodingFromBytes(SegmentOffset(MakeByteArray(c.bytes)), true));
    }

    // The bytes after the first frame are no error, and they stay out of the payload view, which
    // covers just the 'a'.
    auto two = MakeByteArray(V({0x81, 0x01, 'a', 0x82, 0x01, 'b'}));
    DataFrame first;
    ASSERT_TRUE(first.DecodingFromBytes(SegmentOffset(two), true));
    EXPECT_EQ(first.OpCode, 1);
    EXPECT_EQ(Of(*first.Payload), V({'a'}));
}

TEST(DataFrame, UnmaskingInPlaceOnlyWhenAsked) {
    const std::vector<std::uint8_t> wire = V({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
    auto resolved = MakeByteArray(wire);
    DataFrame a;
    ASSERT_TRUE(a.DecodingFromBytes(SegmentOffset(resolved), true));
    // The payload starts at byte 6, after two header bytes and four key bytes. Anyone who decodes
    // with true must expect the segment to be changed and must not decode the same bytes again as
    // a masked frame.
    EXPECT_EQ(std::string(resolved->begin() + 6, resolved->end()), "Hello") << "the caller's buffer holds the clear text";
    auto kept = MakeByteArray(wire);
    DataFrame b;
    ASSERT_TRUE(b.DecodingFromBytes(SegmentOffset(kept), false));
    EXPECT_EQ(Of(*b.Payload), V({0x7f, 0x9f, 0x4d, 0x51, 0x58}));
    // With false the payload stays masked, so the key has to be kept on the frame for whoever
    // unmasks it later.
    EXPECT_EQ(*b.MaskKey, V({0x37, 0xfa, 0x21, 0x3d}));
}

// ---- handshake

TEST(Handshake, AcceptValueOfTheProtocolsSampleKey) {
    // The key's text is hashed as it stands, not decoded from Base64 first, which is why a later
    // test can use a plain "k" as its key.
    EXPECT_EQ(WebsocketFrame::AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

SegmentOffset Text(const std::string& s) { return SegmentOffset(MakeByteArray(std::vector<std::uint8_t>(s.begin(), s.end()))); }

TEST(Handshake, RequestParsesWithAnyCaseAndTheReplyRepeatsConnection) {
    const struct {
        const char* name;
        std::string head;
    } cases[] = {
        {"as written", "GET /chat HTTP/1.1\r\nHost: server.example.com:8080\r\nUpgrade: websocket\r\n"
                       "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Origin: http://example.com\r\nSec-WebSocket-Version: 13\r\n\r\n"},
        {"lower case", "GET /chat HTTP/1.1\r\nhost: server.example.com:8080\r\nupgrade: websocket\r\n"
                       "connection: keep-alive, Upgrade\r\nsec-websocket-key:   dGhlIHNhbXBsZSBub25jZQ==  \r\n"
                       "origin: http://example.com\r\nsec-websocket-version: 13\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebsocketFrame f;
        AccessInfo a = f.GetHandshakePackage(Text(c.head));
        EXPECT_EQ(a.HttpProto, "GET /chat HTTP/1.1");
        EXPECT_EQ(a.Host, "server.example.com:8080");
        EXPECT_EQ(a.Connection, "keep-alive, Upgrade");
        // The second request has blanks on both sides of the key. They must be trimmed, because
        // even one left over would change the accept value and the client would reject the reply.
        EXPECT_EQ(a.SecWebSocketKey, "dGhlIHNhbXBsZSBub25jZQ==");
        EXPECT_EQ(a.SecWebSocketVersion, "13");
        EXPECT_TRUE(a.IsHandShaked());
        auto reply = f.RspAcceptedFrame(a);
        // The whole reply is compared, so the order of its lines counts, and Connection comes back
        // as the full list the client sent, not just Upgrade.
        EXPECT_EQ(std::string(reply.buffer->begin(), reply.buffer->end()),
                  "HTTP/1.1 101 Switching Protocols\r\nConnection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n"
                  "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    }
}

TEST(Handshake, RequestsThatAreRefused) {
    WebsocketFrame f;
    // The message ends with the complete request, so it is caught and compared by hand.
    // ADD_FAILURE covers the case where nothing is thrown, which would otherwise pass unnoticed.
    try {
        f.GetHandshakePackage(Text("GET / HTTP/1.1\r\nHost: a\r\n\r\nUpgrade: websocket\r\n\r\n"));
        ADD_FAILURE() << "five lines parsed";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "access format error...GET / HTTP/1.1\r\nHost: a\r\n\r\nUpgrade: websocket\r\n\r\n");
    }
    AccessInfo noKey = f.GetHandshakePackage(Text("GET / HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                  "Origin: o\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    // A missing key does not make the parser throw. The caller has to ask IsHandShaked before it
    // builds a reply.
    EXPECT_FALSE(noKey.IsHandShaked());
    // Without Connection and Upgrade lines the reply falls back on the defaults.
    AccessInfo bare = f.GetHandshakePackage(Text("GET / HTTP/1.1\r\nHost: a\r\nOrigin: o\r\nX: 1\r\nY: 2\r\nSec-WebSocket-Key: k\r\n"));
    // The reply is read back through the parser for accepted heads, so this covers both
    // directions. The request above also lacks the closing blank line and still yields its key.
    const auto head = f.RspAcceptedFrame(bare);
    auto reply = f.ParseAcceptedFrame(std::string(head.buffer->begin(), head.buffer->end()));
    EXPECT_EQ(reply.Connection, "Upgrade");
    EXPECT_EQ(reply.Upgrade, "websocket");
    EXPECT_EQ(reply.SecWebSocketAccept, WebsocketFrame::AcceptValue("k"));
}

TEST(Handshake, RecordsPrintTheirHeads) {
    AccessInfo a;
    // Only three fields are set here. The request line, Connection, Upgrade and the version in the
    // expected text must come from the record's own defaults.
    a.Host = "127.0.0.1:8080";
    a.Origin = "http://127.0.0.1:8080";
    a.SecWebSocketKey = "dGhlIHNhbXBsZSBub25jZQ==";
    EXPECT_EQ(a.ToString(),
              "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
              "Origin: http://127.0.0.1:8080\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    EXPECT_EQ(a.HttpProto, "GET / HTTP/1.1");
    EXPECT_EQ(a.SecWebSocketVersion, "13");
    AcceptInfo r;
    // rfind with position 0 tests for a prefix without searching the rest of the text.
    EXPECT_EQ(r.ToString().rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    EXPECT_FALSE(r.IsHandShaked());
    WebsocketFrame f;
    auto parsed = f.ParseAcceptedFrame("HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nsec-websocket-accept: xyz\r\n\r\n");
    EXPECT_EQ(parsed.HttpProto, "HTTP/1.1 101 Switching Protocols");
    EXPECT_EQ(parsed.SecWebSocketAccept, "xyz");
    // The parsed head has no Connection line, so Upgrade and the accept value are enough for this
    // check, while the unfilled record above fails it.
    EXPECT_TRUE(parsed.IsHandShaked());
}

// ---- stream reader

TEST(HeadReader, GathersAHeadSplitAnywhereAndLeavesWhatFollows) {
    const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    // The two extra bytes play the start of a frame that arrives in the same read as the head;
    // they must be left to the caller.
    const std::string all = head + "\x81\x80";
    // The head is 27 bytes long and ends in a four-byte terminator, so cuts at 24, 25 and 26 fall
    // inside that terminator. At cut 10 the first call takes 10 bytes and the second 17; from cut
    // 27 on, a single call is enough.
    for (std::size_t cut = 1; cut < all.size(); ++cut) {
        SCOPED_TRACE(cut);
        HeadReader r;
        std::size_t used = 0;
        auto first = r.Feed(reinterpret_cast<const std::uint8_t*>(all.data()), cut, used);
        if (cut >= head.size()) {
            ASSERT_EQ(first, HeadReader::Result::Complete);
            EXPECT_EQ(used, head.size());
        } else {
            ASSERT_EQ(first, HeadReader::Result::NeedMore);
            // NeedMore means that all the bytes given were taken, so the caller goes on with new
            // bytes and does not send the old ones again.
            EXPECT_EQ(used, cut);
            ASSERT_EQ(r.Feed(reinterpret_cast<const std::uint8_t*>(all.data()) + cut, all.size() - cut, used),
                      HeadReader::Result::Complete);
            EXPECT_EQ(used, head.size() - cut);
        }
        EXPECT_EQ(r.Head(), head);
    }
    HeadReader small(32);
    std::size_t used = 0;
    // Forty bytes with no terminator exceed the limit of 32, so the reader gives up instead of
    // gathering without end.
    const std::string endless(40, 'x');
    EXPECT_EQ(small.Feed(reinterpret_cast<const std::uint8_t*>(endless.data()), endless.size(), used), HeadReader::Result::TooLarge);
}

struct Collected {
    std::vector<std::pair<int, std::vector<std::uint8_t>>> frames;
    // The sink holds a pointer to this object, which must therefore stay in place while the reader
    // uses it. It copies the payload out of the view and folds the final bit back into the opcode,
    // so 0x81 means a final text frame; returning true asks for more.
    FrameReader::Sink Sink() {
        return [this](const FrameView& f) {
            frames.push_back({f.opCode | (f.fin ? 0x80 : 0), {f.buffer->begin() + f.offset, f.buffer->begin() + f.offset + f.size}});
            return true;
        };
    }
};

std::vector<std::uint8_t> Masked(std::uint8_t first, const std::vector<std::uint8_t>& payload) {
    // No key byte is zero, so a payload left masked differs from the clear one in every byte.
    const std::uint8_t key[4] = {1, 2, 3, 4};
    auto f = Wire::Encode(first & 0x80, first & 0x0F, payload.data(), payload.size(), key);
    return *f;
}

TEST(FrameReader, DeliversEveryFrameInOrderHoweverTheStreamIsCut) {
    // A text message in two fragments with a ping between them, a large binary frame and an empty
    // ping, back to back.
    std::vector<std::uint8_t> big(70000);
    // The values wrap after 255. At 70000 bytes the payload needs the eight-byte length, so this
    // frame has a 14-byte header that small chunks cut at many points.
    std::iota(big.begin(), big.end(), 0);
    std::vector<std::uint8_t> stream;
    for (auto& part : {Masked(0x01, V({'a', 'b'})), Masked(0x89, V({'p'})), Masked(0x80, V({'c'})), Masked(0x82, big), Masked(0x89, {})})
        stream.insert(stream.end(), part.begin(), part.end());
    // One-byte chunks cut inside every header, key and payload longer than a byte, while the last
    // size hands over all 70042 bytes in a single call.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{13}, std::size_t{4096}, stream.size()}) {
        SCOPED_TRACE(chunk);
        FrameReader reader(true);
        Collected got;
        // Each round gets its own copy, so the source stream stays as built even if a reader
        // unmasks in the buffer it is given.
        auto copy = MakeByteArray(stream);
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            // The last chunk may be shorter: with 4096 it is 70042 - 17 * 4096 = 410 bytes.
            const auto n = static_cast<std::int32_t>(std::min(chunk, stream.size() - at));
            ASSERT_EQ(reader.Feed(copy, static_cast<std::int32_t>(at), n, got.Sink()), FrameReader::Result::None);
        }
        // Five frames go in and four come out, because the two text fragments arrive as one
        // message. The ping sent between them comes first, since the message is complete only with
        // its second fragment.
        ASSERT_EQ(got.frames.size(), 4u);
        EXPECT_EQ(got.frames[0], (std::pair<int, std::vector<std::uint8_t>>{0x89, V({'p'})})) << "control frames come at once";
        EXPECT_EQ(got.frames[1], (std::pair<int, std::vector<std::uint8_t>>{0x81, V({'a', 'b', 'c'})})) << "fragments joined";
        EXPECT_EQ(got.frames[2].first, 0x82);
        EXPECT_EQ(got.frames[2].second, big);
        EXPECT_EQ(got.frames[3], (std::pair<int, std::vector<std::uint8_t>>{0x89, {}}));
        EXPECT_EQ(reader.Pending(), 0u);
    }
}

std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(FrameReader, RefusesUnmaskedOversizedAndMalformedFrames) {
    const struct {
        const char* name;
        bool requireMask;
        // The cap is inclusive and applies to a joined message as well as to a single frame. Three
        // bytes pass a cap of 3, but fragments of two and two make 4 and are refused, although
        // each would fit alone.
        std::int64_t cap;
        std::vector<std::uint8_t> bytes;
        FrameReader::Result expected;
    } cases[] = {
        {"unmasked at a server", true, 1 << 20, V({0x81, 0x01, 'a'}), FrameReader::Result::Protocol},
        {"unmasked at a client", false, 1 << 20, V({0x81, 0x01, 'a'}), FrameReader::Result::None},
        {"over the cap, known from the header alone", true, 1000, V({0x82, 0xFE, 0x03, 0xE9}), FrameReader::Result::TooLarge},
        {"at the cap", false, 3, V({0x82, 0x03, 1, 2, 3}), FrameReader::Result::None},
        {"top bit of a 64-bit length", false, 1 << 20, V({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1}), FrameReader::Result::Protocol},
        {"continuation with no message begun", true, 1 << 20, Masked(0x80, V({'x'})), FrameReader::Result::Protocol},
        {"new message before the last ended", true, 1 << 20, Cat(Masked(0x01, V({'a'})), Masked(0x81, V({'b'}))),
         FrameReader::Result::Protocol},
        {"joined message over the cap", true, 3, Cat(Masked(0x02, V({'a', 'b'})), Masked(0x80, V({'c', 'd'}))),
         FrameReader::Result::TooLarge},
    };
    // In the header-only case 0xFE is the mask bit plus 126, and 0x03E9 is 1001, one over the cap
    // of 1000. The refusal must come before any key or payload byte has arrived.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader reader(c.requireMask, c.cap);
        Collected got;
        EXPECT_EQ(reader.Feed(MakeByteArray(c.bytes), 0, static_cast<std::int32_t>(c.bytes.size()), got.Sink()), c.expected);
    }
}

TEST(FrameReader, AStoppingSinkDropsTheRest) {
    auto bytes = MakeByteArray(V({0x88, 0x00, 0x81, 0x01, 'a'}));
    FrameReader reader(false);
    int calls = 0;
    // The comma expression counts the call and then returns false. The text frame behind the close
    // frame is complete in the same buffer, yet it must not reach the sink.
    EXPECT_EQ(reader.Feed(bytes, 0, 5, [&](const FrameView&) { return ++calls, false; }), FrameReader::Result::Stopped);
    EXPECT_EQ(calls, 1);
}

}  // namespace

/*
 * Exercises socket tokens, segment views, handler lists, big-endian conversion and text digests
 * against fixed expectations. The socket tests work on a connected pair: a token is given one end
 * or both, and the effect is read from the sockets themselves. The handler tests count how often
 * an argument is made and record which handlers ran, first on one thread and then with two threads
 * raising while a third changes the list. The conversion and digest tests are plain input and
 * output checks.
 */
#include "sockets/socket_token.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sockets/byte_extension.h"
#include "sockets/crypt.h"
#include "tests/sockets/loopback.h"

using namespace Talvern::Net;

// Tokens a and b share id 5 but hold different sockets, and still compare as equal; only the id 9
// of c changes the order. Disposing drops the socket reference and disposes the attached argument,
// so ownership differs between the two: the socket stays usable by whoever else holds it.
TEST(SocketToken, ComparesByIdAloneAndDisposesWithoutClosing) {
    auto [client, server] = sockettest::ConnectedPair();
    SocketToken a(5), b(5), c(9);
    a.TokenSocket = client;
    b.TokenSocket = server;
    EXPECT_EQ(a.CompareTo(b), 0);
    EXPECT_LT(a.CompareTo(c), 0);
    EXPECT_GT(c.CompareTo(a), 0);
    EXPECT_EQ(SocketToken().TokenId, 0);

    auto args = std::make_shared<SocketArgument>();
    a.TokenAgrs = args;
    a.Dispose();
    EXPECT_TRUE(a.IsDisposed());
    EXPECT_EQ(a.TokenSocket, nullptr);
    EXPECT_TRUE(args->IsDisposed());
    a.Dispose();  // once only

    // The socket the token dropped still works.
    auto data = MakeByteArray({'h', 'i'});
    // The local pointers still hold both ends, so a round trip of two bytes shows that disposing
    // the token neither closed nor shut down its socket.
    EXPECT_EQ(client->Send(data, 0, 2), 2);
    auto in = MakeByteArray(2);
    EXPECT_EQ(server->Receive(in, 0, 2), 2);
    EXPECT_EQ(*in, *data);
}

TEST(SocketToken, CloseShutsDownSendsThenClosesAndNeverReportsErrors) {
    auto [client, server] = sockettest::ConnectedPair();
    SocketToken t(1);
    t.TokenSocket = server;
    t.Close();
    // The socket may be disposed some time after Close returns, so the test polls instead of
    // checking once. The init-capture is there because C++17 does not let a lambda capture a
    // structured binding by its name.
    EXPECT_TRUE(sockettest::WaitUntil([&server = server] { return server->IsDisposed(); }));  // once the end is acknowledged
    auto in = MakeByteArray(4);
    EXPECT_EQ(client->Receive(in, 0, 4), 0);  // the peer sees the end of the stream
    t.Close();                                // already closed: nothing

    SocketToken none;
    none.Close();
    // With no socket there is no operation to start, and the call reports that by returning false
    // rather than by throwing.
    EXPECT_FALSE(none.DisconnectAsync(std::make_shared<SocketArgument>()));

    // Shutting down a socket that never connected fails inside Close; the socket is still closed.
    SocketToken unconnected(2);
    unconnected.TokenSocket = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream);
    EXPECT_NO_THROW(unconnected.Close());
    // Close leaves TokenSocket set, unlike Dispose, which is why the pointer can still be followed
    // here.
    EXPECT_TRUE(sockettest::WaitUntil([&] { return unconnected.TokenSocket->IsDisposed(); }));
}

TEST(SocketToken, SendValidatesTheSegmentAndReportsSocketErrors) {
    auto [client, server] = sockettest::ConnectedPair();
    SocketToken t(1);
    t.TokenSocket = client;
    auto bytes = MakeByteArray({1, 2, 3, 4});
    EXPECT_EQ(t.Send(SegmentOffset(bytes, 1, 3)), 3);
    // Offset 2 plus size 3 ends at 5, past the 4 bytes of the array; the next line covers a
    // negative offset.
    EXPECT_THROW(t.Send(SegmentOffset(bytes, 2, 3)), std::out_of_range);
    EXPECT_THROW(t.Send(SegmentOffset(bytes, -1, 1)), std::out_of_range);
    client->Close();
    // A closed socket and a token that has no socket are both errors the caller sees: Send throws,
    // whereas Close stays silent.
    EXPECT_THROW(t.Send(SegmentOffset(bytes)), SocketDisposedException);
    EXPECT_THROW(SocketToken(3).Send(SegmentOffset(bytes)), SocketException);
}

TEST(Segments, AreViewsOfTheCallersArray) {
    auto bytes = MakeByteArray({1, 2, 3});
    SegmentOffset whole(bytes);
    EXPECT_EQ(whole.offset, 0);
    EXPECT_EQ(whole.size, 3);
    (*bytes)[0] = 9;
    // The write went through the caller's pointer, so seeing 9 here shows both share one array. A
    // caller must therefore not reuse the bytes while a segment of them is still needed.
    EXPECT_EQ((*whole.buffer)[0], 9);  // no copy
    EXPECT_EQ(SegmentOffset().buffer, nullptr);

    auto token = std::make_shared<SocketToken>(4);
    SegmentToken a(token, bytes, 1, 2);
    EXPECT_EQ(a.sToken, token);
    EXPECT_EQ(a.Data->buffer, bytes);
    EXPECT_EQ(a.Data->offset, 1);
    EXPECT_EQ(a.Data->size, 2);
    SegmentToken b(token, bytes);
    EXPECT_EQ(b.Data->size, 3);
    // A token given without bytes leaves Data null, so code that receives a SegmentToken has to
    // check Data before reading it.
    EXPECT_EQ(SegmentToken(token).Data, nullptr);
    EXPECT_EQ(SegmentToken().sToken, nullptr);
}

TEST(Callbacks, CallHandlersInOrderAndAssigningReplacesThem) {
    std::vector<std::string> calls;
    OnReceivedHandler h;
    EXPECT_FALSE(h);
    h.Add([&](const std::shared_ptr<SocketToken>&, const std::string& s) { calls.push_back("a" + s); });
    const auto key = h.Add([&](const std::shared_ptr<SocketToken>&, const std::string& s) { calls.push_back("b" + s); });
    h(nullptr, "1");
    h.Remove(key);
    h(nullptr, "2");
    // Assignment drops the whole list, including the first handler that survived Remove, so the
    // third raise records only c3.
    h = [&](const std::shared_ptr<SocketToken>&, const std::string& s) { calls.push_back("c" + s); };
    h(nullptr, "3");
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "a2", "c3"}));
    h = nullptr;
    EXPECT_FALSE(h);
}

TEST(Callbacks, ArgumentsAreMadeOnceAndOnlyWhenAHandlerIsThere) {
    OnSentHandler h;
    int made = 0;
    std::vector<const SegmentToken*> seen;
    const auto raise = [&] {
        // The argument is passed as a factory, not as a value, so made counts how often a raise
        // really needed one.
        h.InvokeWith([&] {
            ++made;
            return std::make_shared<SegmentToken>();
        });
    };
    raise();
    EXPECT_EQ(made, 0);
    const auto record = [&](const std::shared_ptr<SegmentToken>& s) { seen.push_back(s.get()); };
    h.Add(record);
    const auto second = h.Add(record);
    raise();
    EXPECT_EQ(made, 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], seen[1]);  // one argument for every handler

    // Whether it is set follows every way the list changes.
    const OnSentHandler copy = h;
    // The copy has its own list: removing and clearing on h below leaves it with both handlers,
    // which is what lets it restore h at the end.
    EXPECT_TRUE(copy);
    h.Remove(second);
    EXPECT_TRUE(h);
    h.Clear();
    EXPECT_FALSE(h);
    EXPECT_TRUE(copy);
    raise();
    EXPECT_EQ(made, 1);
    h = copy;
    EXPECT_EQ(h.Count(), 2u);
}

// A raiser's cache follows every change made between its raises, and lets go of handlers that were
// cleared or replaced.
TEST(Callbacks, ACachedRaiseSeesEveryChangeMadeSinceTheLastOne) {
    OnSentHandler h;
    // The cache outlives the single raise, so each raise has to notice whether the list changed
    // since the cache was last filled.
    OnSentHandler::Cache cache;
    std::string calls;
    const auto handler = [&](char c) { return [&calls, c](const std::shared_ptr<SegmentToken>&) { calls += c; }; };
    int made = 0;
    const auto raise = [&] {
        // Emptied first so that the returned text holds the handlers of this raise alone.
        calls.clear();
        h.InvokeWith(cache, [&] {
            ++made;
            return std::make_shared<SegmentToken>();
        });
        return calls;
    };
    const OnSentHandler ab = [&] {
        OnSentHandler d;
        d.Add(handler('a'));
        d.Add(handler('b'));
        return d;
    }();
    // Written by the add case and read by the remove case, so those two must stay in this order.
    std::size_t key = 0;
    struct Case {
        const char* change;
        std::function<void()> apply;
        std::string expected;
    };
    // The cases run in sequence on the same h and the same cache; each expected text depends on
    // the state left by the cases before it.
    const std::vector<Case> cases = {
        {"none yet", [] {}, ""},
        {"assign", [&] { h = handler('x'); }, "x"},
        {"add", [&] { key = h.Add(handler('y')); }, "xy"},
        {"nothing", [] {}, "xy"},
        {"remove", [&] { h.Remove(key); }, "x"},
        {"copy-assign", [&] { h = ab; }, "ab"},
        {"clear", [&] { h.Clear(); }, ""},
        {"assign again", [&] { h = handler('z'); }, "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        c.apply();
        EXPECT_EQ(raise(), c.expected);
    }
    // Eight raises, less the two with an empty list (none yet and clear), make 6.
    EXPECT_EQ(made, 6);  // made only for the raises that had handlers

    // A handler cleared or replaced is let go by the cache's next raise.
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "cleared");
        auto held = std::make_shared<int>(0);
        const std::weak_ptr<int> watch = held;
        h = [held](const std::shared_ptr<SegmentToken>&) {};
        // From here only the handler's own capture keeps the integer alive, so watch expires
        // exactly when the last copy of the handler is gone.
        held.reset();
        raise();
        EXPECT_FALSE(watch.expired());  // the cache holds the handler it called
        if (replace)
            h = handler('n');
        else
            h.Clear();
        // Changing h does not reach into the cache, which still holds the old handler until it is
        // used again.
        EXPECT_FALSE(watch.expired());
        EXPECT_EQ(raise(), replace ? "n" : "");
        EXPECT_TRUE(watch.expired());
    }
}

// Two threads raise without pause while this one changes the list; the counters then show whether
// a raise ever made an argument and found no handler to call.
TEST(Callbacks, ARaiseSeesWholeListsWhileAnotherThreadChangesThem) {
    OnSentHandler h;
    std::atomic<int> made{0}, calls{0};
    std::atomic<bool> done{false};
    std::thread raiser([&] {
        while (!done.load()) {
            h.InvokeWith([&] {
                ++made;
                // The null argument is deliberate: the shared handler tells the uncached raises
                // from the cached ones by it.
                return std::shared_ptr<SegmentToken>();
            });
        }
    });
    // The same through a raiser's cache, its handlers counted apart.
    std::atomic<int> cachedMade{0}, cachedCalls{0};
    std::thread cachedRaiser([&] {
        // The cache belongs to this thread alone; only h is shared.
        OnSentHandler::Cache cache;
        while (!done.load()) {
            h.InvokeWith(cache, [&] {
                ++cachedMade;
                return std::make_shared<SegmentToken>();
            });
        }
    });
    const auto count = [&](const std::shared_ptr<SegmentToken>& s) { ++(s ? cachedCalls : calls); };
    for (int i = 0; i < 2000; ++i) {
        // Each round takes the list through one handler, two handlers and none, so raises can meet
        // all three lengths.
        h = count;
        h.Add(count);
        h.Clear();
    }
    // Both threads are joined before the counters are compared, since a raise still running could
    // have counted its argument but not yet its calls.
    done = true;
    raiser.join();
    cachedRaiser.join();
    // Every raise that made its argument found two handlers or one (never none: it looked first).
    EXPECT_GE(calls.load(), made.load());
    // With 10 arguments made, for example, the calls must lie between 10 and 20.
    EXPECT_LE(calls.load(), 2 * made.load());
    EXPECT_GE(cachedCalls.load(), cachedMade.load());
    EXPECT_LE(cachedCalls.load(), 2 * cachedMade.load());
}

TEST(ByteExtension, ReadsAndWritesBigEndianAndChecksBounds) {
    const std::vector<std::uint8_t> two{0x01, 0x02};
    // The first byte is the high one: 1 * 256 + 2 = 258.
    EXPECT_EQ(ByteExtension::ToUInt16(two, 0), 258);
    EXPECT_EQ(*ByteExtension::ToBytes(std::uint16_t{258}), two);
    const std::vector<std::uint8_t> four{0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(ByteExtension::ToUInt32(four, 0), 256u);
    const std::uint64_t big = 0x0102030405060708ull;
    auto eight = ByteExtension::ToBytes(big);
    EXPECT_EQ((*eight)[0], 0x01);
    EXPECT_EQ((*eight)[7], 0x08);
    EXPECT_EQ(ByteExtension::ToUInt64(*eight, 0), big);
    // Reading two bytes from index 1 would need index 2, which a two-byte array lacks; the bound
    // covers the whole value, not just its first byte.
    EXPECT_THROW(ByteExtension::ToUInt16(two, 1), std::out_of_range);
    EXPECT_THROW(ByteExtension::ToUInt32(four, -1), std::out_of_range);
    EXPECT_THROW(ByteExtension::ToUInt64(*eight, 1), std::out_of_range);
}

TEST(Crypt, Base64OfDigests) {
    // The text is the Base64 form of the raw digest bytes, not of a hexadecimal string: 20 bytes
    // give 28 characters for SHA-1, and 16 give 24 for MD5.
    EXPECT_EQ(Crypt::ToSha1Base64(""), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
    EXPECT_EQ(Crypt::ToMd5(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
    // The WebSocket accept key of the handshake example key.
    EXPECT_EQ(Crypt::ToSha1Base64("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// The digest is of the text's bytes in the encoding asked for (references from Python's codecs).
TEST(Crypt, DigestsOfTheTextInEachEncoding) {
    struct Case {
        Encoding encoding;
        const char* sha1;
        const char* md5;
    };
    // The four characters take 1, 2, 3 and 4 bytes in UTF-8. The last lies beyond U+FFFF, so
    // UTF-16 needs a surrogate pair for it, which a conversion limited to single units would get
    // wrong.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";  // a, e-acute, euro sign, G clef
    for (const Case& c : {Case{Encoding::UTF8, "L4SMPWI4PjSBW1XrQHkVULcdLP0=", "EompL+5BugdRZmnGtErfRQ=="},
                          Case{Encoding::ASCII, "5bcIimku4IyuODWz9IBt6HKbr1g=", "D86ANwvHljWBNKr0woNp5Q=="},
                          Case{Encoding::Unicode, "qCApZiDVIsjUG2C5ImXkU3cs9hg=", "hvvPtipb9vIjV60tmH7ZYA=="},
                          Case{Encoding::BigEndianUnicode, "b5Q0du+TRQNVrZiCZrid6UrTR98=", "WD61swzNHyoDh5c1Vk2GYw=="},
                          Case{Encoding::UTF32, "9MjeWS+/ChsB20kDx8Yaeb5Y3Qc=", "40jz9Jfw9OCVRWDu+pj8hg=="}}) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        EXPECT_EQ(Crypt::ToSha1Base64(text, c.encoding), c.sha1);
        EXPECT_EQ(Crypt::ToMd5(text, c.encoding), c.md5);
    }
    // Bytes that are not UTF-8 count as U+FFFD: FD FF in UTF-16 little-endian.
    EXPECT_EQ(Encode("\xFF", Encoding::Unicode), std::string("\xFD\xFF", 2));
}

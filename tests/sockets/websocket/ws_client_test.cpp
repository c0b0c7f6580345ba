// The WebSocket client against the library's own server and against servers scripted by hand.
#include "sockets/websocket/ws_client_provider.h"

#include <future>
#include <thread>

#include <openssl/evp.h>

#include "sockets/net_tool.h"
#include "sockets/websocket/ws_server_provider.h"
#include "tests/sockets/websocket/ws_fixture.h"

using namespace wstest;

namespace {

std::string Url(int port) { return "ws://127.0.0.1:" + std::to_string(port); }

// Matches the name in exactly this case and returns the text up to the line's end. For "Host:
// a:1\r\n" the value starts 6 characters after the match, past "Host: ", and "a:1" comes back; a
// header that is absent gives an empty string.
std::string HeaderValue(const std::string& head, const std::string& name) {
    const auto at = head.find(name + ": ");
    if (at == std::string::npos) return "";
    const auto start = at + name.size() + 2;
    return head.substr(start, head.find("\r\n", start) - start);
}

std::string Reply(const std::string& accept) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
           "\r\n\r\n";
}

// A server scripted by hand: accepts one connection on its own thread and runs `script` on it with
// the request head it read.
class ScriptedServer {
public:
    using Script = std::function<void(Peer&, const std::string& request)>;
    // The listener exists before the thread starts, so port() can be used at once and a client may
    // connect before Accept is reached.
    explicit ScriptedServer(Script script) : listener_(sockettest::Listener()) {
        thread_ = std::thread([this, script = std::move(script)] {
            Peer p(listener_->Accept());
            const std::string request = p.ReadHead();
            script(p, request);
            done_.get_future().wait_for(20s);  // keeps the connection until the test has seen enough
        });
    }
    // The order matters: Finish releases the thread's final wait, join then lets the script end,
    // and only after that is the listener closed, since the thread uses it. A script's captured
    // variables must be declared before the server so that they outlive this join.
    ~ScriptedServer() {
        Finish();
        thread_.join();
        listener_->Close();
    }
    // The exchange lets just the first call set the promise; a second set_value would throw, and
    // the destructor calls this again after a test has done so.
    void Finish() {
        if (!finished_.exchange(true)) done_.set_value();
    }
    int port() { return sockettest::PortOf(listener_); }

private:
    std::shared_ptr<Socket> listener_;
    std::promise<void> done_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// A provider with its recorder already attached, so nothing raised during Connect is missed.
// `provider` must stay declared before `events`, whose initialiser uses it.
struct Client {
    std::shared_ptr<WSClientProvider> provider = WSClientProvider::CreateProvider(4096, 8);
    std::shared_ptr<Events> events = Record(*provider);
    Client() {
        // Record leaves OnConnected alone, so it is added here. Both outcomes start with
        // "connected", which lets a test count either of them by that one prefix.
        provider->OnConnected() = [e = events](const std::shared_ptr<SocketToken>& t, bool ok) {
            e->Add(ok ? "connected" : "connected false", t);
        };
    }
    ~Client() { provider->Dispose(); }
};

TEST(WSConnectionItem, ParsesSchemeHostAndPort) {
    WSConnectionItem item("ws://10.0.0.7:8080");
    EXPECT_EQ(item.Proto, "ws");
    EXPECT_EQ(item.Domain, "10.0.0.7");
    EXPECT_EQ(item.Port, 8080);
    EXPECT_EQ(item.Host(), "10.0.0.7:8080");
    // Changing Port afterwards must leave Host() as it was.
    item.Port = 9;
    EXPECT_EQ(item.Host(), "10.0.0.7:8080") << "Host is fixed when parsed";
    WSConnectionItem defaults;
    EXPECT_EQ(defaults.Proto, "ws");
    EXPECT_EQ(defaults.Port, 65531);

    // Two kinds of refusal: an address with no port part gets FormatError, while one with a port
    // that isn't plain digits gets a message quoting it. A path counts as part of the port text,
    // hence "80/chat", and an empty port is quoted as "".
    const struct {
        const char* url;
        const char* error;
    } bad[] = {
        {"ws://127.0.0.1", WSConnectionItem::FormatError},
        {"127.0.0.1", WSConnectionItem::FormatError},
        {"ws://127.0.0.1:80/chat", "port is not a decimal number: \"80/chat\""},
        {"ws://127.0.0.1:", "port is not a decimal number: \"\""},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.url);
        try {
            WSConnectionItem parsed(c.url);
            ADD_FAILURE() << "parsed";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// A round trip in both directions: the server echoes texts with a prefix and wraps received bytes
// in a new binary frame. The handlers are set after Start but before the client connects, so no
// message can come ahead of them.
TEST(WSClient, TalksToTheLibrarysServer) {
    auto server = WSServerProvider::CreateProvider(4, 65536);
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    server->OnReceived() = [&](const std::shared_ptr<SocketToken>& t, const std::string& s) { server->Send(t, "echo " + s, true); };
    server->OnReceivedBytes() = [&](const std::shared_ptr<SegmentToken>& s) {
        WebsocketFrame f;
        server->Send(std::make_shared<SegmentToken>(s->sToken, std::make_shared<SegmentOffset>(f.ToSegmentFrame(*s->Data, OpCodeType::Bin))),
                     true);
    };
    Client c;
    // Sending before Connect is reported by the return value, not by an exception.
    EXPECT_FALSE(c.provider->Send("too early", true));
    ASSERT_TRUE(c.provider->Connect(Url(server->ListeningEndPoint()->Port())));
    EXPECT_TRUE(c.provider->IsConnected());
    // Read without waiting on purpose: the entry has to be there already.
    EXPECT_EQ(c.events->Log().front(), "connected") << "raised before Connect returned";
    EXPECT_TRUE(c.provider->Send("hello", true));
    EXPECT_TRUE(c.events->WaitFor("text 0 echo hello"));
    const std::string big(300000, 'z');  // many receive blocks on both sides
    // This Send overload is given a complete frame, so the test builds and masks it itself, as a
    // client's frames must be masked. The echo must come back unmasked and byte for byte equal,
    // which also shows that the server removed the mask.
    WebsocketFrame frame;
    frame.Mask = true;
    frame.MaskKey = MakeByteArray(std::vector<std::uint8_t>{9, 8, 7, 6});
    EXPECT_TRUE(c.provider->Send(std::make_shared<SegmentOffset>(frame.ToSegmentFrame(BytesOf(big), OpCodeType::Bin)), true));
    EXPECT_TRUE(c.events->WaitFor("bytes 0 300000 " + big));
    server->Dispose();
    // The disconnect is noticed on another thread, so the state is checked only after the event
    // has been seen.
    EXPECT_TRUE(c.events->WaitFor("disconnected 0"));
    EXPECT_FALSE(c.provider->IsConnected());
}

TEST(WSClient, SendsARandomKeyAndReadsFramesRightBehindTheReply) {
    // Written on the server's thread and read by the test only after three events have arrived;
    // the two frames among them are sent after the key is stored.
    std::string key;
    ScriptedServer server([&](Peer& p, const std::string& request) {
        key = HeaderValue(request, "Sec-WebSocket-Key");
        EXPECT_EQ(request.rfind("GET / HTTP/1.1\r\n", 0), 0u);
        EXPECT_EQ(HeaderValue(request, "Origin"), "http://" + HeaderValue(request, "Host"));
        // Reply and frames go out in a single write, so they can reach the client in one receive.
        // A client that dropped what follows the reply's blank line would lose both messages.
        p.Write(Reply(WebsocketFrame::AcceptValue(key)) + Peer::Encode(1, "first", false) + Peer::Encode(2, "second", false));
    });
    Client c;
    ASSERT_TRUE(c.provider->Connect(Url(server.port())));
    ASSERT_TRUE(c.events->WaitCount(3));
    EXPECT_EQ(c.events->Log(), (std::vector<std::string>{"connected", "text 0 first", "bytes 0 6 second"}));
    unsigned char nonce[32];
    ASSERT_EQ(key.size(), 24u);
    // EVP_DecodeBlock counts padding as data: 24 characters are 6 groups of 4, giving 6 * 3 = 18
    // bytes, of which the last 2 are padding.
    EXPECT_EQ(EVP_DecodeBlock(nonce, reinterpret_cast<const unsigned char*>(key.data()), 24), 18) << "16 bytes and padding";
    EXPECT_EQ(c.provider->acceptInfo().SecWebSocketAccept, WebsocketFrame::AcceptValue(key));
}

// Runs the same refusal twice, once with an accept value that doesn't match the key and once with
// a reply lacking the header. Connect must return false, raise the disconnect and never raise
// "connected".
TEST(WSClient, AWrongOrMissingAcceptRefusesTheConnection) {
    for (const std::string& accept : {std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAA="), std::string()}) {
        SCOPED_TRACE("accept \"" + accept + "\"");
        // Declared outside the inner block because the server's destructor joins the thread that
        // writes it; after the block the value is final.
        std::atomic<bool> closed{false};
        {
            ScriptedServer server([&](Peer& p, const std::string&) {
                p.Write(accept.empty() ? "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" : Reply(accept));
                closed = p.Ended();
            });
            Client c;
            EXPECT_FALSE(c.provider->Connect(Url(server.port())));
            EXPECT_FALSE(c.provider->IsConnected());
            EXPECT_TRUE(c.events->WaitFor("disconnected 0"));
            EXPECT_EQ(c.events->Count("connected"), 0u);
        }
        EXPECT_TRUE(closed) << "the client closed the TCP connection";
    }
}

// The script sends an empty ping, a pong nobody asked for and a ping with "hi". Since the client's
// frames are read in order, an answer to the stray pong would turn up as the second frame in place
// of the "hi" pong.
TEST(WSClient, PingsAreAnsweredMaskedAndPongsAreNot) {
    std::promise<std::vector<Frame>> seen;
    ScriptedServer server([&](Peer& p, const std::string& request) {
        p.Write(Reply(WebsocketFrame::AcceptValue(HeaderValue(request, "Sec-WebSocket-Key"))));
        // The length is given explicitly because the frame contains a zero byte, at which a plain
        // C string would end.
        p.Write(std::string("\x89\x00", 2));
        std::vector<Frame> frames{p.ReadFrame()};
        p.Write(std::string("\x8A\x01p", 3));  // an unasked pong: not answered
        p.Write(std::string("\x89\x02hi", 4));
        frames.push_back(p.ReadFrame());
        frames.push_back(p.ReadFrame());  // the text the test sends next, not a pong
        seen.set_value(frames);
    });
    Client c;
    ASSERT_TRUE(c.provider->Connect(Url(server.port())));
    ASSERT_TRUE(c.events->WaitFor("bytes 0 2 hi"));
    EXPECT_TRUE(c.provider->Send("after", true));
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    auto frames = future.get();
    EXPECT_EQ(frames[0].opCode, 10);
    EXPECT_TRUE(frames[0].masked);
    EXPECT_EQ(frames[0].payload, "");
    EXPECT_EQ(frames[1].opCode, 10);
    EXPECT_TRUE(frames[1].masked);
    EXPECT_EQ(frames[1].payload, "hi");
    EXPECT_EQ(frames[2].opCode, 1);
    EXPECT_EQ(frames[2].payload, "after");
    // Control payloads are raised as bytes, the stray pong's "p" included, while the empty ping
    // leaves no entry.
    EXPECT_EQ(c.events->Log(), (std::vector<std::string>{"connected", "bytes 0 1 p", "bytes 0 2 hi"}));
}

// The close frame carries the two bytes 0x0F 0xA1, that is 0x0FA1 = 4001, and a text frame follows
// it in the same write. The exact log comparison shows that the status is handed over before the
// disconnect and that the text behind the close is dropped.
TEST(WSClient, ACloseFrameDisconnectsAndHandsOverItsStatus) {
    ScriptedServer server([&](Peer& p, const std::string& request) {
        p.Write(Reply(WebsocketFrame::AcceptValue(HeaderValue(request, "Sec-WebSocket-Key"))) + std::string("\x88\x02\x0F\xA1", 4) +
                Peer::Encode(1, "never", false));
    });
    Client c;
    ASSERT_TRUE(c.provider->Connect(Url(server.port())));
    ASSERT_TRUE(c.events->WaitFor("disconnected 0"));
    EXPECT_FALSE(c.provider->IsConnected());
    EXPECT_EQ(c.events->Log(), (std::vector<std::string>{"connected", "bytes 0 2 \x0F\xA1", "disconnected 0"}));
    EXPECT_FALSE(c.provider->Send("closed", true));
}

TEST(WSClient, AFrameOverTheCapClosesWith1009) {
    std::promise<Frame> close;
    ScriptedServer server([&](Peer& p, const std::string& request) {
        p.Write(Reply(WebsocketFrame::AcceptValue(HeaderValue(request, "Sec-WebSocket-Key"))) + Peer::Encode(2, std::string(2000, 'x'), false));
        close.set_value(p.ReadFrame());
    });
    Client c;
    // Set before Connect because the 2000-byte frame comes right behind the reply and must already
    // meet the limit of 1000.
    c.provider->SetMaxFrameSize(1000);
    ASSERT_TRUE(c.provider->Connect(Url(server.port())));
    auto f = close.get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    const Frame got = f.get();
    EXPECT_EQ(got.opCode, 8);
    EXPECT_TRUE(got.masked);
    // A close status is sent high byte first: 0x03F1 is 1009.
    EXPECT_EQ(got.payload, "\x03\xF1");
    EXPECT_TRUE(c.events->WaitFor("disconnected 0"));
    // The oversized payload must not be handed on, not even in part.
    EXPECT_EQ(c.events->Count("bytes"), 0u);
}

// Failures come out in different ways: a refused address string throws, with one type for a bad
// format and another for a failed connection, whereas the WSConnectionItem overload and an
// unanswered upgrade return false.
TEST(WSClient, ConnectFailures) {
    Client c;
    // Opening a listener and closing it again yields a port number on which nothing is listening.
    auto closed = sockettest::Listener();
    const int port = sockettest::PortOf(closed);
    closed->Close();
    try {
        c.provider->Connect(Url(port));
        ADD_FAILURE() << "connected to a closed port";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), WSClientProvider::ConnectFailedError);
    }
    EXPECT_THROW(c.provider->Connect("ws://127.0.0.1"), std::invalid_argument);
    EXPECT_FALSE(c.provider->Connect(WSConnectionItem("ws://127.0.0.1:1")));

    // A server that never answers: Connect gives up after its wait and closes the connection.
    ScriptedServer silent([&](Peer& p, const std::string&) { EXPECT_TRUE(p.Ended()); });
    // Shortened so the test needn't sit through the default wait.
    c.provider->waitingTimeout = 300;
    EXPECT_FALSE(c.provider->Connect(Url(silent.port())));
    EXPECT_TRUE(c.events->WaitFor("disconnected 0"));
}

TEST(WSClient, NetToolMakesBothProviders) {
    auto server = NetTool::CreateWSSever();
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    // The factory's return type doesn't offer the end point, so the cast reaches the concrete
    // provider for the port chosen by the system.
    const int port = std::dynamic_pointer_cast<WSServerProvider>(server)->ListeningEndPoint()->Port();
    std::promise<std::string> got;
    server->OnReceived() = [&](const std::shared_ptr<SocketToken>&, const std::string& s) { got.set_value(s); };
    auto client = NetTool::CreateWSClient();
    ASSERT_TRUE(client->Connect(Url(port)));
    client->Send("via NetTool", true);
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(f.get(), "via NetTool");
    client->Dispose();
    // Disposed while `got` still exists, because the server's handler refers to it; a promise can
    // be set once, so the test sends a single text.
    server->Dispose();
}

}  // namespace

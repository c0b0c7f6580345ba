// The WebSocket providers against outside peers on loopback: node's ws package as a client of our
// server and as a server for our client, and headless Chromium loading a page that talks to our
// server. Each test is skipped when its peer is not installed.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "sockets/websocket/ws_client_provider.h"
#include "sockets/websocket/ws_server_provider.h"
#include "tests/sockets/websocket/peer_process.h"
#include "tests/sockets/websocket/ws_fixture.h"

using namespace wstest;

namespace {

const std::string kNode = "/usr/bin/node";
const std::string kNodeModules = "/usr/share/nodejs";
const std::string kChromium = "/usr/bin/chromium";
// The macro has to expand to a string literal, since it is joined to the next one at compile time.
const std::string kHere = REELHOST_SOURCE_DIR "/tests/sockets/websocket/";

bool NodeWithWs() { return Runnable(kNode) && std::filesystem::exists(kNodeModules + "/ws/package.json"); }

std::string Describe(const std::vector<std::string>& lines) {
    std::string all;
    // Each line is cut to 200 characters so that a long payload doesn't flood the failure message.
    for (auto& l : lines) all += l.substr(0, 200) + "\n";
    return all;
}

// Our server, echoing: texts as texts, bytes as binary frames; "close-me" is answered with a close
// frame of status 4001 and reason "bye". Small payloads and the pages' results are recorded.
struct EchoServer {
    std::shared_ptr<WSServerProvider> provider = WSServerProvider::CreateProvider(16, 65536);
    std::shared_ptr<Events> events = std::make_shared<Events>();
    int port = 0;

    explicit EchoServer(std::int64_t cap) {
        // The cap is set before Start so that it holds from the first connection on.
        provider->SetMaxFrameSize(cap);
        // The provider owns these handlers, so a shared_ptr to itself inside them would form a
        // cycle and keep it alive for good. Each handler locks the weak pointer and does nothing
        // once the provider is gone.
        std::weak_ptr<WSServerProvider> weak = provider;
        auto e = events;
        provider->OnAccepted() = [e](const std::shared_ptr<SocketToken>& t) { e->Add("accepted " + Id(t), t); };
        provider->OnDisconnected() = [e](const std::shared_ptr<SocketToken>& t) { e->Add("disconnected " + Id(t)); };
        provider->OnReceived() = [weak, e](const std::shared_ptr<SocketToken>& t, const std::string& s) {
            auto server = weak.lock();
            if (!server) return;
            // "RESULT PASS 14" has 14 characters, so it is logged twice: here as "text RESULT PASS
            // 14" and below as it stands, which is the form the Chromium test waits for.
            if (s.size() <= 16) e->Add("text " + s);
            // A result is the page's report and gets no echo.
            if (s.rfind("RESULT ", 0) == 0) {
                e->Add(s);
                return;
            }
            if (s == "close-me") {
                // The status is sent high byte first: 0x0FA1 is 4001. "bye" is a separate literal
                // because its 'b' is a hex digit and would otherwise be read as part of the \xA1
                // escape.
                const std::string status = std::string("\x0F\xA1", 2) + "bye";
                // Encoded without a mask, as a server's frames must be, and passed on as a
                // ready-made frame.
                server->Send(std::make_shared<SegmentToken>(t, std::make_shared<SegmentOffset>(BytesOf(Peer::Encode(8, status, false)))),
                             true);
                return;
            }
            server->Send(t, s, true);
        };
        provider->OnReceivedBytes() = [weak, e](const std::shared_ptr<SegmentToken>& s) {
            auto server = weak.lock();
            if (!server) return;
            if (s->Data->size <= 16) e->Add("bytes " + Payload(*s));
            WebsocketFrame f;
            server->Send(std::make_shared<SegmentToken>(s->sToken, std::make_shared<SegmentOffset>(f.ToSegmentFrame(*s->Data, OpCodeType::Bin))),
                         true);
        };
        // Port 0 lets the system pick a free one, so the number can be read only after Start.
        EXPECT_TRUE(provider->Start(0, "127.0.0.1"));
        port = provider->ListeningEndPoint()->Port();
    }
    ~EchoServer() { provider->Dispose(); }
};

// The script runs the client side and prints its findings; the test judges it by exit status, by
// its last line "DONE" and by the absence of "FAIL" lines, then checks what our server recorded.
TEST(WSInterop, NodeClientAgainstOurServer) {
    if (!NodeWithWs()) GTEST_SKIP() << "node with the ws package (Debian nodejs, node-ws) is not installed";
    // 2 << 20 is 2097152 bytes. The same number goes to the server and to the script, so both
    // sides agree on where the limit lies.
    constexpr std::int64_t kCap = 2 << 20;
    EchoServer server(kCap);
    PeerProcess node({kNode, kHere + "ws_peer.js", "client", std::to_string(server.port), std::to_string(kCap)},
                     {"NODE_PATH=" + kNodeModules});
    // Waits for the script to finish before its lines are read; a script that outlasts the
    // deadline is ended and gives -1, which fails the check below.
    const int status = node.Wait(90s);
    const auto lines = node.Lines();
    EXPECT_EQ(status, 0) << Describe(lines);
    EXPECT_FALSE(lines.empty() || lines.back() != "DONE") << Describe(lines);
    for (auto& l : lines) EXPECT_NE(l.rfind("FAIL", 0), 0u) << l;
    EXPECT_GE(lines.size(), 20u) << Describe(lines);
    // The deadline is zero because the script has already ended, so the message must be in the log
    // by now.
    EXPECT_TRUE(server.events->WaitFor("text abcdef", 0s)) << "the fragments arrived as one message";
    // The server may notice the last close a little after the script has exited, hence the
    // polling.
    EXPECT_TRUE(sockettest::WaitUntil([&] { return server.events->Count("disconnected") == server.events->Count("accepted"); }));
    EXPECT_EQ(server.events->Count("accepted"), 4u);
}

// Messages of our client, in order: (binary, payload).
struct Inbox {
    // Guards `messages`; `disconnected` is atomic because tests poll it without the lock.
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::pair<bool, std::string>> messages;
    std::atomic<int> disconnected{0};
    // The handlers keep a plain pointer to this inbox, so the client must be disposed before the
    // inbox goes away.
    void Attach(WSClientProvider& c) {
        c.OnReceived() = [this](const std::shared_ptr<SocketToken>&, const std::string& s) { Push(false, s); };
        c.OnReceivedBytes() = [this](const std::shared_ptr<SegmentToken>& s) { Push(true, Payload(*s)); };
        c.OnDisconnected() = [this](const std::shared_ptr<SocketToken>&) {
            ++disconnected;
            cv.notify_all();
        };
    }
    void Push(bool binary, std::string s) {
        std::lock_guard lock(mutex);
        messages.emplace_back(binary, std::move(s));
        cv.notify_all();
    }
    std::pair<bool, std::string> Next() {
        std::unique_lock lock(mutex);
        // On a timeout the placeholder is returned, which matches no expected message, so the
        // caller's comparison fails instead of the test hanging.
        if (!cv.wait_for(lock, 20s, [&] { return !messages.empty(); })) return {false, "<nothing>"};
        auto m = std::move(messages.front());
        messages.pop_front();
        return m;
    }
};

// Builds a complete masked frame for the Send overload that takes raw bytes; the tests use it for
// binary (2) and close (8) frames.
SegmentOffset ClientFrame(int opCode, const std::string& payload) {
    WebsocketFrame f;
    f.Mask = true;
    f.MaskKey = MakeByteArray(std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3, 0xD4});
    return f.ToSegmentFrame(BytesOf(payload), static_cast<OpCodeType>(opCode));
}

// Letters in steps of 7, repeating every 26 characters: seed 1 gives "bipwd...". Bytes lost or
// shifted therefore show up in a comparison, a different seed gives different content, and plain
// letters are valid in a text frame.
std::string Sample(std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(seed)) % 26);
    return s;
}

TEST(WSInterop, OurClientAgainstNodeServer) {
    if (!NodeWithWs()) GTEST_SKIP() << "node with the ws package (Debian nodejs, node-ws) is not installed";
    PeerProcess node({kNode, kHere + "ws_peer.js", "server"}, {"NODE_PATH=" + kNodeModules});
    const std::string portLine = node.WaitLine("PORT ", 20s);
    ASSERT_FALSE(portLine.empty()) << Describe(node.Lines());
    // Skips the 5 characters of "PORT " to leave the number.
    const std::string url = "ws://127.0.0.1:" + portLine.substr(5);

    auto client = WSClientProvider::CreateProvider(65536, 8);
    Inbox inbox;
    inbox.Attach(*client);
    ASSERT_TRUE(client->Connect(url)) << Describe(node.Lines());
    // The 4 characters of "KEY " and the 24 that 16 random bytes take in base64.
    EXPECT_EQ(node.WaitLine("KEY ", 20s).size(), 4u + 24u);
    EXPECT_EQ(inbox.Next(), std::make_pair(false, std::string("hello"))) << "sent right behind the reply";

    // The sizes sit on both sides of the points where the frame header changes: 125 is the last
    // length in 7 bits, 126 the first needing 2 extra bytes, 65535 the last of those and 65536 the
    // first needing 8. 1 << 20 adds a payload of 1048576 bytes.
    for (std::size_t n : {0u, 1u, 125u, 126u, 65535u, 65536u, 1u << 20}) {
        SCOPED_TRACE(n);
        const std::string t = Sample(n, 1);
        ASSERT_TRUE(client->Send(t, true));
        EXPECT_EQ(inbox.Next(), std::make_pair(false, t));
        const std::string b = Sample(n, 2);
        client->Send(std::make_shared<SegmentOffset>(ClientFrame(2, b)), true);
        if (n == 0) {
            // The marker stands in for an event that must not come: had the empty echo been
            // raised, Next would return it ahead of "marker".
            client->Send("marker", true);  // an empty binary echo raises nothing here
            EXPECT_EQ(inbox.Next(), std::make_pair(false, std::string("marker")));
        } else {
            EXPECT_EQ(inbox.Next(), std::make_pair(true, b));
        }
    }
    client->Send("fragment-me", true);
    EXPECT_EQ(inbox.Next(), std::make_pair(false, std::string("abcdef"))) << "the fragments arrive as one message";
    client->Send("ping-me", true);
    // The ping's payload reaches OnReceivedBytes too, so it has to be taken out of the inbox here
    // or it would upset the next comparison.
    EXPECT_EQ(inbox.Next(), std::make_pair(true, std::string("p")));
    EXPECT_FALSE(node.WaitLine("PONG p", 20s).empty()) << "our client answered the ping";
    client->SendPing();
    EXPECT_FALSE(node.WaitLine("PING 0", 20s).empty());

    // Our close frame: node sees its status and answers with its own.
    client->Send(std::make_shared<SegmentOffset>(ClientFrame(8, std::string("\x03\xE8", 2) + "done")), true);
    EXPECT_FALSE(node.WaitLine("CLOSED 1000 done", 20s).empty()) << Describe(node.Lines());
    // 0x03E8 is 1000. The echoed close payload is delivered as a binary message before the
    // disconnect is counted.
    EXPECT_EQ(inbox.Next(), std::make_pair(true, std::string("\x03\xE8", 2) + "done")) << "node repeats our status";
    // The count runs on across connections, so the second connection further down waits for 2.
    EXPECT_TRUE(sockettest::WaitUntil([&] { return inbox.disconnected == 1; }));
    EXPECT_FALSE(client->IsConnected());

    // node's close frame: its status and reason reach OnReceivedBytes, then the connection ends.
    ASSERT_TRUE(client->Connect(url));
    // The same provider has connected again after a close, and its new connection gets the
    // greeting too.
    EXPECT_EQ(inbox.Next(), std::make_pair(false, std::string("hello")));
    client->Send("close-me", true);
    EXPECT_EQ(inbox.Next(), std::make_pair(true, std::string("\x0F\xA1", 2) + "bye"));
    EXPECT_TRUE(sockettest::WaitUntil([&] { return inbox.disconnected == 2; }));
    EXPECT_FALSE(client->IsConnected());
    for (auto& l : node.Lines()) EXPECT_NE(l.rfind("ERROR", 0), 0u) << l;
    // Done explicitly because `inbox` is destroyed before `client`, whose handlers point to it.
    client->Dispose();
}

// The page runs its own checks and reports them as a text to the server, so the browser's output
// isn't needed.
TEST(WSInterop, ChromiumPageAgainstOurServer) {
    if (!Runnable(kChromium)) GTEST_SKIP() << "chromium (Debian chromium) is not installed";
    EchoServer server(16 << 20);
    // mkdtemp writes the name it chose over the six X's, so this has to be a writable array and
    // not a string literal.
    char dirTemplate[] = "/tmp/ws-interop-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::string profile = dirTemplate;
    std::vector<std::string> argv = {kChromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile};
    // Chromium refuses to start as root with its sandbox on, as happens in many containers.
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    // The page learns the server's port from the query, because the system chose it at run time.
    argv.push_back("file://" + kHere + "ws_page.html?port=" + std::to_string(server.port));
    {
        // The block ends the browser before its profile is deleted; while running, it could still
        // write files there.
        PeerProcess chromium(argv);
        EXPECT_TRUE(server.events->WaitFor("RESULT PASS 14", 60s)) << Describe(server.events->Log());
        // The page closes its connection once it has reported; our server ends it on the close frame.
        EXPECT_TRUE(sockettest::WaitUntil([&] { return server.events->Count("disconnected") == 2; })) << Describe(server.events->Log());
        chromium.End();
    }
    std::filesystem::remove_all(profile);
}

}  // namespace

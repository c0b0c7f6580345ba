// The HTTP server on loopback: raw sockets for the framing rules, then curl, python3's http.client
// and headless Chromium as clients.
#include "sockets/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sockets/http/http_gzip.h"
#include "sockets/net_log.h"
#include "sockets/net_tool.h"
#include "sockets/tcp/tcp_server_provider.h"
#include "tests/sockets/loopback.h"

using namespace Talvern::Net;
using namespace Talvern::Net::Http;
namespace fs = std::filesystem;

namespace {

// The Python and Chromium tests spell this number out in their expected output, so change them
// together.
constexpr std::size_t kBigSize = 2000000;
const std::string kZippedText = "zipped by the server, zipped by the server, zipped by the server";

// The period 251 does not divide the usual block sizes, so a lost or repeated block shifts the
// pattern: 4096 % 251 is 80, and the byte after a missing 4096-byte block would be off by 80.
std::string BigBody() {
    std::string out(kBigSize, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

// Gives "-" both when the target has no query and when the key is missing from it.
std::string Query(const HttpPayload& p, const char* key) {
    if (!p.HttpUri->uriParams) return "-";
    return p.HttpUri->uriParams->Find(key).value_or("-");
}

// The server under test with one handler for every client: it records each request's method and
// target and answers by its path.
class HttpServerTest : public ::testing::Test {
protected:
    explicit HttpServerTest(std::int64_t blockSize = 4096) : server(std::make_shared<HttpServer>(16, blockSize)) {}
    // The server goes first, so nothing it calls outlives the fixture.
    ~HttpServerTest() override { server.reset(); }

    void SetUp() override {
        // The handler holds what it records: it may still be returning on an I/O thread when the
        // test ends.
        std::weak_ptr<HttpServer> weak = server;
        // The server owns this callback, so a strong pointer back to the server would form a cycle
        // and the destructor's reset would not free it. Once the server is gone, lock fails and a
        // late call does nothing. The callback is set before Start, so no request can arrive ahead
        // of it.
        server->hOnReceived() = [record = record, weak](const std::shared_ptr<HttpPayload>& p) {
            if (auto s = weak.lock()) Route(*s, p, *record);
        };
        ASSERT_TRUE(server->Start(0, "127.0.0.1"));
        // Port 0 lets the system pick a free port, so the number to connect to is known only after
        // Start.
        port = server->ListeningEndPoint()->Port();
    }

    // Answers through the request's own header, for POST as well as GET, replacing the Extensions
    // that were parsed. The given lines must end in a line feed, because Content-Length is
    // appended directly behind them. With close set no length is stated, and the end of the
    // connection marks the end of the body.
    static void Reply(HttpServer& s, const HttpPayload& p, std::int32_t status, const std::string& body, const std::string& lines = "",
               bool close = false) {
        // Every answer but the big one says its length, so clients can keep the connection.
        p.Header->Extensions = close ? lines : lines + "Content-Length: " + std::to_string(body.size());
        const std::string bytes = HttpGet(p.Header).Response(body, status);
        s.Send(p.Token, MakeByteArray(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
        // Parsed values keep their leading space, hence " close". Disconnect follows Send, and the
        // client must still receive the whole answer.
        if (close || p.Header->Connection == " close") s.Disconnect(p.Token);
    }

    // Written on the server's I/O threads and read on the test's thread, so each access to the
    // list takes the mutex.
    struct Record {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::string> requests;  // "GET /echo?x=1 -1", "POST /upload 10000"
    };

    static void Route(HttpServer& s, const std::shared_ptr<HttpPayload>& p, Record& record) {
        const std::string target = p->Header->RelativeUri;
        // Without a '?' find gives npos, and substr then takes the whole target.
        const std::string path = target.substr(0, target.find('?'));
        {
            // Recording comes before the answer, so a client that has its response will find the
            // request in the list. It also comes before /boom throws, which is how the test can
            // wait for that request. A length of -1 means no body stream.
            std::lock_guard lock(record.mutex);
            record.requests.push_back(std::string(HttpOptionName(p->Header->Option)) + " " + target + " " +
                                      std::to_string(p->stream ? p->stream->Length() : -1));
            record.cv.notify_all();
        }
        if (path == "/echo") {
            Reply(s, *p, 200, "x=" + Query(*p, "x") + " y=" + Query(*p, "y"));
        } else if (path == "/upload") {
            auto bytes = p->stream ? p->stream->ReadToEnd() : std::vector<std::uint8_t>{};
            Reply(s, *p, 200, std::string(bytes.begin(), bytes.end()));
        } else if (path == "/big") {
            // The answer without a stated length: the client has to read until the connection
            // closes.
            Reply(s, *p, 200, BigBody(), "", true);
        } else if (path == "/gzip") {
            const auto zipped = HttpGzip::ZipToBytes(kZippedText);
            Reply(s, *p, 200, std::string(zipped.begin(), zipped.end()), "Content-Encoding: gzip\n");
        } else if (path == "/gunzip") {
            const auto bytes = p->stream ? p->stream->ReadToEnd() : std::vector<std::uint8_t>{};
            Reply(s, *p, 200, HttpGzip::UnzipToString(bytes));
        } else if (path == "/page") {
            std::ifstream in(REELHOST_SOURCE_DIR "/tests/sockets/http_page.html");
            const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Built by hand because Reply leaves the content type at its text/plain default, and
            // the browser needs HTML to run the page.
            p->Header->Extensions = "Content-Length: " + std::to_string(html.size());
            const std::string bytes = HttpGet(p->Header).Response(html, 200, "text/html;charset=utf-8");
            s.Send(p->Token, MakeByteArray(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
        } else if (path == "/boom") {
            throw std::runtime_error("handler failed on purpose");
        } else {
            Reply(s, *p, 404, "no such page");
        }
    }

    std::vector<std::string> Requests() {
        std::lock_guard lock(record->mutex);
        return record->requests;
    }
    // True once at least n requests were recorded, false after 20 seconds, so a lost request fails
    // the test instead of hanging it.
    bool WaitForRequests(std::size_t n) {
        std::unique_lock lock(record->mutex);
        return record->cv.wait_for(lock, std::chrono::seconds(20), [&] { return record->requests.size() >= n; });
    }

    std::shared_ptr<Record> record = std::make_shared<Record>();
    std::shared_ptr<HttpServer> server;
    int port = 0;
};

// A plain blocking client socket, for requests written byte by byte.
class RawClient {
public:
    // receiveBuffer > 0: a small receive window, so that a long answer stays mostly on the server.
    explicit RawClient(int port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // Set before connect, because the window scaling is agreed during the handshake.
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        // Bounds each receive, so a server that stays silent makes the test fail after 20 seconds
        // rather than block.
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Without this the kernel may merge small sends into larger segments, and requests meant
        // to arrive in pieces would arrive in one.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A fatal assertion cannot be used in a constructor, so a failed connect is only recorded
        // and the test runs on.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect failed";
    }
    ~RawClient() { ::close(fd_); }

    // Piece size 0 sends everything in one call; otherwise the last piece may be shorter. The flag
    // on send turns a connection closed by the server into an error return, where a SIGPIPE would
    // end the whole test program. A fatal failure here leaves only this function, not the test
    // that called it.
    void Send(const std::string& bytes, std::size_t pieceSize = 0) {
        if (pieceSize == 0) pieceSize = bytes.size();
        for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
            const std::size_t n = std::min(pieceSize, bytes.size() - at);
            ASSERT_EQ(::send(fd_, bytes.data() + at, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
        }
    }
    // Everything until the server closes (or the 20 s receive time-out passes: closed is then false).
    std::string ReadToClose(bool* closed = nullptr) {
        std::string out;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                // Zero is an orderly close by the server; a negative result is a time-out or a
                // reset, which the caller can thereby tell apart.
                if (closed) *closed = n == 0;
                return out;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    // One response whose head names its Content-Length.
    std::string ReadResponse() {
        // Tries the buffered bytes before receiving, since one receive can bring several pipelined
        // answers. Whatever lies behind the first complete response stays in pending_ for the next
        // call.
        while (true) {
            const auto headEnd = pending_.find("\n\n");
            if (headEnd != std::string::npos) {
                const auto at = pending_.find("Content-Length: ");
                // The name with its colon and space is 16 characters long. A missing line gives
                // npos, which is not below headEnd, so the length is taken as 0; so is one found
                // only in the body.
                const std::size_t length = at < headEnd ? std::stoul(pending_.substr(at + 16)) : 0;
                if (pending_.size() >= headEnd + 2 + length) {
                    std::string one = pending_.substr(0, headEnd + 2 + length);
                    pending_.erase(0, one.size());
                    return one;
                }
            }
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // On close, time-out or error the incomplete rest is handed out and the buffer
            // emptied, so the caller's comparison shows how far the answer got.
            if (n <= 0) return std::exchange(pending_, "");
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Ends only the sending side: the server sees the end of input while this client can still
    // read.
    void Close() { ::shutdown(fd_, SHUT_WR); }

private:
    int fd_;
    // Bytes received by ReadResponse but not yet returned; ReadToClose does not look at them.
    std::string pending_;
};

std::string Body(const std::string& response) {
    const auto at = response.find("\n\n");
    return at == std::string::npos ? "" : response.substr(at + 2);
}

// Answers a request with the body "ok".
void AnswerOk(HttpServer& server, const HttpPayload& p) {
    p.Header->Extensions = "Content-Length: 2";
    const std::string bytes = HttpGet(p.Header).Response("ok", 200);
    server.Send(p.Token, MakeByteArray(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
}

// Blocks of 64 bytes: every head and body below spans several receives.
class HttpServerSmallBlocks : public HttpServerTest {
protected:
    HttpServerSmallBlocks() : HttpServerTest(64) {}
};

// The body limit is static and applies to each server in the process, so a test that lowers it has
// to put it back even when it ends early.
struct BodyLimitGuard {
    std::int64_t saved = HttpServer::MaxBodySize();
    ~BodyLimitGuard() { HttpServer::SetMaxBodySize(saved); }
};

// Replaces the log sink with one that drops each message. Setting a sink returns the one before
// it, which the destructor puts back.
struct QuietLog {
    NetLogSink saved = SetNetLogSink([](NetLogLevel, std::string_view) {});
    ~QuietLog() { SetNetLogSink(saved); }
};

// Runs a shell command under a time bound; its standard output.
std::string RunCommand(const std::string& command, int* status = nullptr) {
    // The time bound covers the first program of the command; when it runs out, timeout exits with
    // a status other than 0, and the caller's status check fails.
    FILE* pipe = ::popen(("timeout 90 " + command).c_str(), "r");
    std::string out;
    if (!pipe) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int raw = ::pclose(pipe);
    // A shell ended by a signal has no exit code and is reported as -1. If the pipe cannot be
    // opened, status is left untouched, which is why callers start it at -1.
    if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

bool Installed(const std::string& program) { return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0; }

struct TempFolder {
    fs::path path;
    TempFolder() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/reelhost-http-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempFolder() { fs::remove_all(path); }
};

}  // namespace

TEST_F(HttpServerSmallBlocks, RequestsSplitAcrossReceivesAreServedWhole) {
    std::string body(10000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    RawClient client(port);
    // The head is 60 bytes, so with sends of 7 the ninth piece carries its last 4 bytes and the
    // first 3 of the body. The server has to join them across its 64-byte blocks and still split
    // them at the right byte.
    client.Send("POST /upload HTTP/1.1\r\nHost: test\r\nContent-Length: 10000\r\n\r\n" + body, 7);
    const std::string response = client.ReadResponse();
    EXPECT_EQ(response.substr(0, 16), "HTTP/1.1 200 OK\n");
    EXPECT_EQ(Body(response), body);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"POST /upload 10000"}));
}

TEST_F(HttpServerSmallBlocks, PipelinedRequestsAreAnsweredInOrder) {
    RawClient client(port);
    // All four requests leave in one send, so the server must find each boundary itself. The third
    // is a POST without a length: its body counts as empty, and the GET behind it must not be
    // swallowed as one.
    client.Send(
        "GET /echo?x=1 HTTP/1.1\r\n\r\n"
        "POST /upload HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
        "POST /upload HTTP/1.1\r\n\r\n"
        "GET /echo?y=2&x=3 HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Body(client.ReadResponse()), "x=1 y=-");
    EXPECT_EQ(Body(client.ReadResponse()), "abc");
    EXPECT_EQ(Body(client.ReadResponse()), "");
    EXPECT_EQ(Body(client.ReadResponse()), "x=3 y=2");
    bool closed = false;
    // The last request asked for the close, so nothing but the end of the connection may follow
    // its answer.
    EXPECT_EQ(client.ReadToClose(&closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"GET /echo?x=1 -1", "POST /upload 3", "POST /upload -1", "GET /echo?y=2&x=3 -1"}));
}

TEST_F(HttpServerSmallBlocks, RequestsThatCannotBeServedAreRefusedAndClosed) {
    BodyLimitGuard guard;
    HttpServer::SetMaxBodySize(100);
    struct Case {
        const char* name;
        std::string request;
        std::string status;
    };
    // The refusals come from different stages: the request line, the query, the body framing, and
    // the size of body or head. The oversized body is refused from its stated length, as no body
    // byte is sent. The long head has no end, so the server must give up on size instead of
    // waiting for more. 431 has no name, so its number stands twice.
    const Case cases[] = {
        {"lower-case method", "get /echo HTTP/1.1\r\n\r\n", "400 Bad"},
        {"unknown method", "FETCH /echo HTTP/1.1\r\n\r\n", "400 Bad"},
        {"two fields", "GET /echo\r\n\r\n", "400 Bad"},
        {"key twice", "GET /echo?x=1&x=2 HTTP/1.1\r\n\r\n", "400 Bad"},
        {"chunked body", "POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "400 Bad"},
        {"bad length", "POST /upload HTTP/1.1\r\nContent-Length: ten\r\n\r\n", "400 Bad"},
        {"body over the limit", "POST /upload HTTP/1.1\r\nContent-Length: 101\r\n\r\n", "413 TooLarge"},
        {"head over 16 KiB", "GET /echo HTTP/1.1\r\nX-Long: " + std::string(17000, 'x'), "431 431"},
        {"served, then refused", "GET /echo?x=ok HTTP/1.1\r\n\r\nget / HTTP/1.1\r\n\r\n", "400 Bad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh connection, because a refusal closes it.
        RawClient client(port);
        client.Send(c.request);
        bool closed = false;
        std::string answer = client.ReadToClose(&closed);
        EXPECT_TRUE(closed);
        // Only the "served, then refused" case begins with a 200. Its good answer is checked and
        // cut off after the 8 characters of "x=ok y=-", which leaves the refusal at the front for
        // the checks that the other cases share.
        if (answer.rfind("HTTP/1.1 200 OK\n", 0) == 0) {
            EXPECT_EQ(Body(answer.substr(0, answer.find("x=ok y=-") + 8)).substr(0, 8), "x=ok y=-");
            answer.erase(0, answer.find("x=ok y=-") + 8);
        }
        // Nine characters of "HTTP/1.1 ", then the status text and its line feed.
        EXPECT_EQ(answer.substr(0, 9 + c.status.size() + 1), "HTTP/1.1 " + c.status + "\n") << answer;
        // A refusal consists of a head only, so the empty line is the last thing sent.
        EXPECT_EQ(answer.substr(answer.size() - 2), "\n\n");
    }
    // The callback saw just the one valid request; refused ones do not reach it.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"GET /echo?x=ok -1"}));

    // A body of exactly the limit is served, and the server still answers after all of the above.
    RawClient client(port);
    client.Send("POST /upload HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'z'));
    EXPECT_EQ(Body(client.ReadResponse()), std::string(100, 'z'));
}

TEST_F(HttpServerSmallBlocks, OtherMethodsGetNoAnswerAndTheConnectionGoesOn) {
    RawClient client(port);
    // PUT and OPTIONS do not reach the callback, but the 4 bytes "data" still have to be consumed
    // as the PUT's body. Otherwise the next request line would read "dataOPTIONS" and be refused.
    client.Send("PUT /echo HTTP/1.1\r\nContent-Length: 4\r\n\r\ndataOPTIONS * HTTP/1.1\r\n\r\nGET /echo?x=after HTTP/1.1\r\n\r\n");
    const std::string response = client.ReadResponse();
    EXPECT_EQ(response.substr(0, 16), "HTTP/1.1 200 OK\n");
    EXPECT_EQ(Body(response), "x=after y=-");
    EXPECT_EQ(Requests(), (std::vector<std::string>{"GET /echo?x=after -1"}));
}

// Each request's header shows that request only, whatever the ones before it carried or what their
// callbacks wrote into their headers; a payload the callback keeps keeps its own request.
TEST_F(HttpServerTest, EachRequestSeesOnlyItsOwnHead) {
    std::mutex mutex;
    std::vector<std::string> seen;
    std::shared_ptr<HttpPayload> kept;
    std::weak_ptr<HttpServer> weak = server;
    server->hOnReceived() = [&, weak](const std::shared_ptr<HttpPayload>& p) {
        auto s = weak.lock();
        if (!s) return;
        const HttpHeader& h = *p->Header;
        auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
        {
            // The fields are copied out before AnswerOk runs, because that call changes the same
            // header object.
            std::lock_guard lock(mutex);
            seen.push_back(std::string(HttpOptionName(h.Option)) + " " + h.RelativeUri + " host=" + text(h.Host) +
                           " cookie=" + text(h.Cookie) + " ext=" + text(h.Extensions) + " type=" + text(h.ContentType) +
                           " length=" + std::to_string(h.ContentLength) + " body=" + std::to_string(p->stream ? p->stream->Length() : -1) +
                           " x=" + Query(*p, "x"));
            // Keeps the first payload alive past its callback and the three requests after it, to
            // check at the end that they did not overwrite it.
            if (h.RelativeUri.rfind("/keep", 0) == 0) kept = p;
        }
        AnswerOk(*s, *p);  // writes Extensions and ContentType into the request's header
        if (h.Connection == " close") s->Disconnect(p->Token);
    };
    RawClient client(port);
    client.Send(
        "POST /keep?x=1 HTTP/1.1\r\nHost: one\r\nCookie: c=1\r\nX-A: a\r\nX-B: b\r\nContent-Length: 3\r\n\r\nabc"
        "GET /plain HTTP/1.1\r\n\r\n"
        "GET /again?x=3 HTTP/1.1\r\nHost: three\r\nX-C: c\r\n\r\n"
        "GET /plain HTTP/1.1\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Body(client.ReadResponse()), "ok") << i;
    bool closed = false;
    client.ReadToClose(&closed);
    EXPECT_TRUE(closed);
    std::lock_guard lock(mutex);
    // The 3 at the end of the first ext is the Content-Length value, which has no text field of
    // its own and is collected like X-A and X-B. A type of "-" throughout shows that the content
    // type AnswerOk wrote into one header did not reach the next.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "POST /keep?x=1 host= one cookie= c=1 ext= a b 3 type=- length=3 body=3 x=1",
                        "GET /plain host=- cookie=- ext=- type=- length=0 body=-1 x=-",
                        "GET /again?x=3 host= three cookie=- ext= c type=- length=0 body=-1 x=3",
                        "GET /plain host=- cookie=- ext=- type=- length=0 body=-1 x=-",
                    }));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Header->RelativeUri, "/keep?x=1");
    EXPECT_EQ(kept->Header->Host, " one");
    EXPECT_EQ(Query(*kept, "x"), "1");
    EXPECT_TRUE(kept->Token);
}

TEST_F(HttpServerSmallBlocks, PartialRequestsAreDroppedWithTheirConnection) {
    {
        RawClient a(port), b(port);
        // One client stops inside the body, with 9 of 50 bytes sent, the other inside the head;
        // leaving the block closes both sockets.
        a.Send("POST /upload HTTP/1.1\r\nContent-Length: 50\r\n\r\nonly part");
        b.Send("GET /echo HTTP/1.1\r\nHost: still com");
        // Waiting for 2 first gives the later wait for 0 its meaning: without it, 0 could be seen
        // before the server had noticed either client.
        ASSERT_TRUE(sockettest::WaitUntil([&] { return server->HeldConnections() == 2; }));
    }
    EXPECT_TRUE(sockettest::WaitUntil([&] { return server->HeldConnections() == 0; }));
    EXPECT_TRUE(Requests().empty());
}

// A close with the client's later bytes unread would reset the connection, and with it the part of
// the answer the client has not taken yet.
TEST_F(HttpServerTest, AnAnswerClosedOnWithInputUnreadStillArrivesWhole) {
    // Lets the test thread and the callback take turns: the callback hands over its token and
    // waits, and the test sets go once the second request has arrived. It is held by shared_ptr,
    // so a callback still running at the end of the test has it to use.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        std::shared_ptr<SocketToken> token;
        bool go = false;
    };
    auto gate = std::make_shared<Gate>();
    std::weak_ptr<HttpServer> weak = server;
    server->hOnReceived() = [gate, weak](const std::shared_ptr<HttpPayload>& p) {
        auto s = weak.lock();
        if (!s) return;
        {
            std::unique_lock lock(gate->mutex);
            gate->token = p->Token;
            gate->cv.notify_all();
            // Held until the client's next bytes wait in the server's kernel, unread.
            gate->cv.wait_for(lock, std::chrono::seconds(20), [&] { return gate->go; });
        }
        // No Content-Length is written here, so the client knows the end of the body only by the
        // close.
        const std::string bytes = HttpGet(p->Header).Response(BigBody(), 200);
        s->Send(p->Token, MakeByteArray(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
        s->Disconnect(p->Token);
    };
    // The small receive buffer keeps most of the 2000000 bytes on the server's side while it is
    // closing.
    RawClient client(port, 16384);
    client.Send("GET /big HTTP/1.1\r\n\r\n");
    int fd = -1;
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(20), [&] { return gate->token != nullptr; }));
        // The server's own end of the connection, whose receive queue is examined below.
        fd = gate->token->TokenSocket->Handle();
    }
    client.Send("GET /echo HTTP/1.1\r\n\r\n");
    int unread = 0;
    // FIONREAD gives the number of bytes waiting in the socket. The gate opens only after some
    // have arrived, so that Disconnect runs while input is still unread.
    EXPECT_TRUE(sockettest::WaitUntil([&] { return ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0; }));
    {
        std::lock_guard lock(gate->mutex);
        gate->go = true;
        gate->cv.notify_all();
    }
    const std::string answer = client.ReadToClose();
    EXPECT_EQ(answer.substr(0, 16), "HTTP/1.1 200 OK\n");
    EXPECT_EQ(Body(answer).size(), kBigSize);
    // Compared inside EXPECT_TRUE, so that a failure does not print two bodies of 2 MB each.
    EXPECT_TRUE(Body(answer) == BigBody());
}

TEST_F(HttpServerTest, WithoutACallbackRequestsAreIgnored) {
    // Removed after SetUp has started the server but before a client connects, so no callback can
    // be running at this moment.
    server->hOnReceived() = nullptr;
    RawClient client(port);
    client.Send("GET /echo?x=1 HTTP/1.1\r\n\r\n");
    // Ending the client's output is what lets the server close: it sends no answer that could end
    // the exchange.
    client.Close();
    bool closed = false;
    EXPECT_EQ(client.ReadToClose(&closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(server->HeldConnections(), 0u);
}

TEST_F(HttpServerTest, AFailingCallbackStopsNeitherTheServerNorTheConnection) {
    QuietLog quiet;
    RawClient client(port);
    client.Send("GET /boom HTTP/1.1\r\n\r\n");
    // Makes sure the failing callback was entered before more bytes are sent, so the second
    // request tests a connection that has been through the failure.
    ASSERT_TRUE(WaitForRequests(1));
    client.Send("GET /echo?x=next HTTP/1.1\r\n\r\n");
    // The first answer on this connection belongs to the second request, so the failed one got
    // none.
    EXPECT_EQ(Body(client.ReadResponse()), "x=next y=-");
    RawClient other(port);
    other.Send("GET /echo?x=other HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Body(other.ReadResponse()), "x=other y=-");
}

TEST_F(HttpServerTest, ServesCurl) {
    if (!Installed("curl")) GTEST_SKIP() << "curl is not installed";
    TempFolder dir;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    int status = -1;
    // The quotes keep the shell from taking the '&' as the end of the command.
    EXPECT_EQ(RunCommand("curl -sS '" + base + "/echo?x=1&y=two'", &status), "x=1 y=two");
    EXPECT_EQ(status, 0);

    std::string upload(100000, '\0');
    for (std::size_t i = 0; i < upload.size(); ++i) upload[i] = static_cast<char>(i % 251);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // curl opens it.
    std::ofstream(dir.path / "upload.bin", std::ios::binary) << upload;
    // --data-binary sends the file unchanged; plain --data would strip the line breaks, and the
    // pattern contains bytes 10 and 13.
    EXPECT_EQ(RunCommand("curl -sS --data-binary @" + (dir.path / "upload.bin").string() + " " + base + "/upload", &status), upload);
    EXPECT_EQ(status, 0);

    EXPECT_EQ(RunCommand("curl -sS " + base + "/big", &status), BigBody());
    EXPECT_EQ(status, 0);

    // --compressed makes curl undo the encoding named in the Content-Encoding line, so both that
    // line and the zipped bytes are put to the test.
    EXPECT_EQ(RunCommand("curl -sS --compressed " + base + "/gzip", &status), kZippedText);
    EXPECT_EQ(status, 0);

    const auto zipped = HttpGzip::ZipToBytes(std::string_view("sent zipped by curl"));
    std::ofstream(dir.path / "up.gz", std::ios::binary).write(reinterpret_cast<const char*>(zipped.data()), static_cast<std::streamsize>(zipped.size()));
    // The handler unzips because of the path /gunzip; it does not look at the encoding header that
    // curl sends along.
    EXPECT_EQ(RunCommand("curl -sS -H 'Content-Encoding: gzip' --data-binary @" + (dir.path / "up.gz").string() + " " + base + "/gunzip", &status),
              "sent zipped by curl");
    EXPECT_EQ(status, 0);
}

TEST_F(HttpServerTest, ServesPythonHttpClient) {
    int status = -1;
    // There is no check for python3 beforehand, so unlike the curl and Chromium tests this one
    // fails where the program is missing.
    const std::string out = RunCommand("python3 " REELHOST_SOURCE_DIR "/tests/sockets/http_client_peer.py " + std::to_string(port), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out,
              "get: 200 x=1 y=two\n"
              "post: 200 True\n"
              "gzip: gzip " + kZippedText + "\n"
              "gunzip: sent zipped ✓\n"
              "big: 2000000 True\n");
}

TEST_F(HttpServerTest, ServesHeadlessChromium) {
    if (!Installed("chromium")) GTEST_SKIP() << "chromium is not installed";
    // A profile of its own keeps the browser away from the user's settings and from other running
    // instances.
    TempFolder profile;
    std::string flags =
        " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking --disable-component-update"
        " --disable-sync --virtual-time-budget=20000 --user-data-dir=" + profile.path.string();
    // Chromium refuses to start as root with its sandbox on.
    if (::geteuid() == 0) flags += " --no-sandbox";
    int status = -1;
    const std::string dom = RunCommand("chromium" + flags + " --dump-dom http://127.0.0.1:" + std::to_string(port) + "/page 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    // The dump holds the whole page, so the result lines are searched for. The closing tag in the
    // pattern shows that nothing follows the last result.
    EXPECT_NE(dom.find("get: x=1 y=two\n"
                       "post: 100000 true\n"
                       "big: 2000000 true\n"
                       "gzip: " + kZippedText + "\n"
                       "gunzip: sent zipped</pre>"),
              std::string::npos)
        << dom;
}

// The connection limit given to the factory is the server's: that many clients hold partial requests,
// the next connection is closed unanswered, and a held one is still served.
TEST(HttpServerFactory, NetToolMakesAServerWithTheGivenConnectionLimit) {
    // Two different limits show that the argument is used and not a built-in number.
    for (const int limit : {2, 3}) {
        SCOPED_TRACE(limit);
        auto provider = NetTool::CreateHttpSever(limit, 4096);
        auto server = std::dynamic_pointer_cast<HttpServer>(provider);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(provider->Port(), 0);
        EXPECT_FALSE(provider->hOnReceived());
        std::weak_ptr<HttpServer> weak = server;
        provider->hOnReceived() = [weak](const std::shared_ptr<HttpPayload>& p) {
            if (auto s = weak.lock()) AnswerOk(*s, *p);
        };
        ASSERT_TRUE(server->Start(0, "127.0.0.1"));
        EXPECT_EQ(provider->Port(), 0);  // the port given to Start
        const int port = server->ListeningEndPoint()->Port();
        ASSERT_GT(port, 0);

        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < limit; ++i) {
            held.push_back(std::make_unique<RawClient>(port));
            // The unfinished Host line keeps each connection open and occupied, waiting for the
            // rest of its head.
            held.back()->Send("GET /held HTTP/1.1\r\nHost: par");
        }
        // The extra client may connect only after these are counted, or it could take one of their
        // places.
        ASSERT_TRUE(sockettest::WaitUntil([&] { return server->HeldConnections() == static_cast<std::size_t>(limit); }));
        RawClient over(port);
        bool closed = false;
        EXPECT_EQ(over.ReadToClose(&closed), "");
        EXPECT_TRUE(closed) << "the connection over the limit is closed";
        // Completes "Host: part" and the head, so the held connection gets its answer although the
        // limit was reached.
        held.front()->Send("t\r\n\r\n");
        EXPECT_EQ(Body(held.front()->ReadResponse()), "ok");
    }
}

// A server made on an I/O service of its own runs its connections there, and a TCP server from the
// factory does the same: the callbacks run on that service's thread, not on the process-wide one's.
TEST(HttpServerFactory, ServersRunOnTheIoServiceTheyAreGiven) {
    // Declared before the servers, so it is destroyed after them and outlives the work they run on
    // it.
    IoService io(1);
    std::atomic<int> onGiven{0}, elsewhere{0};
    auto server = std::make_shared<HttpServer>(4, 4096, io);
    std::weak_ptr<HttpServer> weak = server;
    // Counts a call as right only if it runs on the given service's thread and not on the default
    // one's. Counting comes before the answer, so once the client has its third response the
    // totals are complete.
    server->hOnReceived() = [&, weak](const std::shared_ptr<HttpPayload>& p) {
        (io.OnRunnerThread() && !IoService::Default().OnRunnerThread() ? onGiven : elsewhere)++;
        if (auto s = weak.lock()) AnswerOk(*s, *p);
    };
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    {
        RawClient client(server->ListeningEndPoint()->Port());
        for (int i = 0; i < 3; ++i) {
            client.Send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
            EXPECT_EQ(Body(client.ReadResponse()), "ok");
        }
    }
    EXPECT_EQ(onGiven.load(), 3);
    EXPECT_EQ(elsewhere.load(), 0);
    server.reset();

    auto tcp = std::dynamic_pointer_cast<Tcp::TcpServerProvider>(NetTool::CreateTcpSever(4096, 4, io));
    ASSERT_NE(tcp, nullptr);
    std::atomic<int> received{0};
    tcp->ReceivedOffsetCallback() = [&](const std::shared_ptr<SegmentToken>&) {
        (io.OnRunnerThread() && !IoService::Default().OnRunnerThread() ? received : elsewhere)++;
    };
    ASSERT_TRUE(tcp->Start(0, "127.0.0.1"));
    RawClient client(tcp->ListeningEndPoint()->Port());
    client.Send("bytes");
    // Waits for either counter, so a callback on the wrong thread ends the wait at once and shows
    // in the checks below.
    EXPECT_TRUE(sockettest::WaitUntil([&] { return received.load() + elsewhere.load() >= 1; }));
    // At least one and not exactly one, because TCP may deliver the five bytes in several
    // receives.
    EXPECT_GE(received.load(), 1);
    EXPECT_EQ(elsewhere.load(), 0);
    // The callback refers to the local counters, and received is destroyed before tcp, so the
    // server is shut down first.
    tcp->Dispose();
}

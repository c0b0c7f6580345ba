/*
 * Runs Lua scripts against the HTTP bindings and checks from C++ the globals they leave behind.
 * Gzip, headers, URIs and responses need no server, while one test sends a POST over a real
 * loopback socket. There the request travels from a client thread to the server, waits in the
 * engine's main-thread queue, and reaches the Lua handler when Step runs a frame; the answer goes
 * back through the server. Reference counts then show when Lua functions held by native handlers
 * are released.
 */
#include "sockets/lua/http_bind.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "script/bind.h"
#include "script/env.h"
#include "script/error.h"
#include "script/lua.h"
#include "sockets/http/http_server.h"
#include "tests/support/engine_fixture.h"

using namespace Talvern::Net;

namespace {

class HttpBindTest : public testsupport::EngineFixture {
protected:
    HttpBindTest() {
        // Tokens are bound with the rest of the socket library; here only as the type Lua hands back.
        script::Class<SocketToken>(env, "Talvern.Net.SocketToken");
        Lua::BindHttp(env);
    }

    // Copies the text before the pop, because the stack slot is what guarantees that the Lua
    // string stays alive. The explicit length keeps zero bytes, and a number is converted to its
    // text.
    std::string String(const char* name) {
        lua_State* L = env.state();
        lua_getglobal(L, name);
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        std::string out = s ? std::string(s, n) : "<not a string>";
        lua_pop(L, 1);
        return out;
    }
    // Returns a placeholder when nothing is raised, so a check that searches for part of a message
    // fails instead of passing.
    std::string ErrorOf(const std::string& code) {
        try {
            env.Execute(code);
        } catch (const script::Error& e) {
            return e.message();
        }
        return "<no error>";
    }

    // A member of the derived class, so it is destroyed before the base fixture is.
    script::Env env;
};

// Sends one request on a fresh loopback connection and reads the answer until the server closes.
std::string Exchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // A server that never closes makes recv fail after 20 s, which ends the loop below instead of
    // hanging the test.
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace

TEST_F(HttpBindTest, GzipFromLua) {
    env.Execute(R"(
        local G = Native.Talvern.Net.Http.HttpGzip
        local zipped = G.ZipToBytes("héllo from Lua")
        magic = string.format("%02x %02x %d", zipped[0], zipped[1], zipped[2])
        back = G.UnzipToString(zipped)
        wide = G.UnzipToString(G.ZipToBytes("wide", "utf-16"), "utf-16")
        local raw = G.UnzipToBytes(G.ZipToBytes(G.UnzipToBytes(zipped)))
        rawLength = tostring(raw.Length)
    )");
    // The gzip magic bytes, then 8 for deflate. Byte arrays are indexed from 0 in Lua, unlike
    // ordinary Lua sequences.
    EXPECT_EQ(String("magic"), "1f 8b 8");
    EXPECT_EQ(String("back"), "héllo from Lua");
    EXPECT_EQ(String("wide"), "wide");
    // The é takes two bytes in UTF-8, so the 14 characters become 15 bytes.
    EXPECT_EQ(String("rawLength"), "15");
    EXPECT_NE(ErrorOf("Native.Talvern.Net.Http.HttpGzip.UnzipToBytes('not gzip')").find("gzip magic"), std::string::npos);
    EXPECT_NE(ErrorOf("Native.Talvern.Net.Http.HttpGzip.ZipToBytes('x', 'klingon')").find("unknown text encoding"), std::string::npos);
}

TEST_F(HttpBindTest, HeadersQueriesAndResponsesFromLua) {
    env.Execute(R"(
        local H = Native.Talvern.Net.Http
        local h = H.HttpHeader("GET /a?x=1&y=2 HTTP/1.1\nHost: 127.0.0.1:8080\nX-A: 1\n\n")
        parsed = table.concat({h.RelativeUri, h.Host, tostring(h.Option == H.HttpOption.GET), h.Extensions, tostring(h.Cookie)}, "|")
        local uri = H.HttpUri(h.RelativeUri)
        query = uri.uriParams["x"] .. uri.uriParams["y"] .. tostring(H.HttpUri("/plain").uriParams)
        built = H.HttpUri("/p", {b = "2", a = "1"}):ToUriParamString()
        local get = H.HttpGet(h)
        local text = get:Response("hi", H.HttpStatusCode.NotFound)
        status = text:sub(1, text:find("\n") - 1)
        contentType = get.header.ContentType
        tail = text:sub(-4)
        odd = h:ToHeaderString(418):sub(1, 16)
        bad = select(2, pcall(H.HttpHeader, "get / HTTP/1.1"))
    )");
    // Header values keep the space after the colon, and the cookie header that was not sent reads
    // as nil.
    EXPECT_EQ(String("parsed"), "/a?x=1&y=2| 127.0.0.1:8080|true| 1|nil");
    EXPECT_EQ(String("query"), "12nil");
    // Parameters come out ordered by name, since a Lua table has no order of its own to keep.
    EXPECT_EQ(String("built"), "/p?a=1&b=2");
    EXPECT_EQ(String("status"), "HTTP/1.1 404 NotFound");
    EXPECT_EQ(String("contentType"), "text/plain;charset=utf-8");
    EXPECT_EQ(String("tail"), "\n\nhi");
    // A status without a name is written with its number as the reason text.
    EXPECT_EQ(String("odd"), "HTTP/1.1 418 418");
    EXPECT_NE(String("bad").find("unknown HTTP method"), std::string::npos);
}

// A Lua handler answers a POST: the request reaches Lua only when the frame drains the main-thread
// queue, with its body copied out of the receive buffer.
TEST_F(HttpBindTest, LuaHandlesRequestsOnTheMainThread) {
    auto server = std::make_shared<Http::HttpServer>(8, 64);
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    const int port = server->ListeningEndPoint()->Port();
    env.SetGlobal("server", std::static_pointer_cast<Http::IHttpServerProvider>(server));
    // Send has to come before Disconnect, which closes the connection and so ends the client's
    // read loop.
    env.Execute(R"(
        calls = 0
        server.hOnReceived = function(p)
            calls = calls + 1
            local body = p.stream:ReadToEnd()
            local text = ""
            for i = 0, body.Length - 1 do text = text .. string.char(body[i]) end
            seen = p.Header.RelativeUri .. " " .. p.HttpUri.uriParams["k"] .. " " .. text
            local get = Native.Talvern.Net.Http.HttpPost(p.Header)
            server:Send(p.Token, get:Response("got " .. #text .. " bytes"))
            server:Disconnect(p.Token)
        end
        same = server.hOnReceived ~= nil
    )");
    const std::string body(300, 'q');  // several 64-byte receives
    // The client blocks until the server closes, so it runs on its own thread while this one runs
    // the frames that produce the answer.
    auto answer = std::async(std::launch::async, [&] {
        return Exchange(port, "POST /up?k=v HTTP/1.1\r\nContent-Length: 300\r\n\r\n" + body);
    });
    // Waits up to about 2000 * 5 ms = 10 s for queued work without running a frame, so calls still
    // being 0 shows that the handler did not run on a server thread.
    for (int i = 0; i < 2000 && engine->mainThread().Pending() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    env.Execute("before = tostring(calls)");
    EXPECT_EQ(String("before"), "0");
    for (int i = 0; i < 2000 && answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i) Step();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const std::string response = answer.get();
    EXPECT_EQ(response.substr(0, 16), "HTTP/1.1 200 OK\n");
    EXPECT_EQ(response.substr(response.size() - 15), "\n\ngot 300 bytes");
    EXPECT_EQ(String("seen"), "/up?k=v v " + body);

    env.Execute("server.hOnReceived = nil; cleared = tostring(server.hOnReceived)");
    EXPECT_EQ(String("cleared"), "nil");
    EXPECT_FALSE(server->hOnReceived());
    // Clearing the handler from Lua on this thread releases its function at once, without a Step.
    EXPECT_EQ(env.LiveRefCount(), 0);
}

TEST_F(HttpBindTest, NetToolMakesServersForLua) {
    // The server is dropped while its handler is still set. Two collections are run because Lua
    // finalizes an object in one cycle and frees its memory in a later one.
    env.Execute(R"(
        local srv = Native.Talvern.Net.NetTool.CreateHttpSever()
        fresh = tostring(srv.Port) .. " " .. tostring(srv.hOnReceived)
        srv.hOnReceived = function() end
        set = type(srv.hOnReceived)
        srv = nil
        collectgarbage()
        collectgarbage()
    )");
    EXPECT_EQ(String("fresh"), "0 nil");
    EXPECT_EQ(String("set"), "function");
    // The server went with Lua's last reference; its function is released in the next frame.
    EXPECT_EQ(env.LiveRefCount(), 1);
    Step();
    EXPECT_EQ(env.LiveRefCount(), 0);
}

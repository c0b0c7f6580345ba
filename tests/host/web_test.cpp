// Main's web requests for Lua against a loopback host: plain GETs, form POSTs and pictures, the URL-keyed
// registry they share, the picture cache in the persistent data folder, and screen captures.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/media/texture.h"
#include "host/url_hash.h"
#include "script/chunk_cache.h"
#include "script/env.h"
#include "tests/host/host_fixture.h"

namespace fs = std::filesystem;

namespace hosttest {
namespace {

// Builds a picture through the engine's own encoder. Pixels are four bytes, RGBA, so offset 0 is
// red and offset 3 is alpha, set to 255 for opaque.
std::string Png(int width, int height, uint8_t red) {
    engine::Texture t(width, height);
    for (size_t i = 0; i < t.pixels().size(); i += 4) {
        t.pixels()[i] = red;
        t.pixels()[i + 3] = 255;
    }
    auto bytes = t.EncodeToPNG();
    return std::string(bytes.begin(), bytes.end());
}

TEST(UrlHash, WalksUtf16CodeUnitsUpToAZero) {
    struct Case {
        std::string text;
        int32_t hash;
    } cases[] = {{"", 371857150},
                 {"a", 372029373},
                 {"http://127.0.0.1/pic.png", 501631847},
                 {"ab\xC3\xA9\xF0\x9F\x98\x80z", -2058893715},  // a two-unit code point, and a negative key
                 {std::string("ab\0cd", 5), 1093630535}};        // "ab" and "cd" alike: the walk stops at the zero
    // The hashes are fixed values because they name cache files and preferences: a change in the
    // walk would cut pictures already saved off from their URLs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(host::UrlHash(c.text), c.hash);
    }
    EXPECT_EQ(host::UrlHash(std::string("ab\0cd", 5)), host::UrlHash("ab"));
}

class WebTest : public HostFixture {
protected:
    WebTest() : webRoot(folders / "web") {
        fs::create_directories(webRoot);
        testsupport::WriteFile(webRoot / "hello.txt", "hello web");
        testsupport::WriteFile(webRoot / "pic.png", Png(4, 2, 200));
        testsupport::WriteFile(webRoot / "junk.png", "not a picture");
        web = std::make_unique<testsupport::ContentHost>(webRoot);
    }
    // The Lua helpers count their arguments with select('#', ...), so a lone code (n = 1) differs
    // from a code with a nil body (n = 2). Reader copies text and length during the call because
    // the body is disposed after it; Saved keeps the body so that tests can check this. Picture
    // keeps its sprite in a global, which holds it alive.
    void Start() {
        Launch();
        ASSERT_TRUE(StepUntil([&] { return Started(); }));
        DefineRecorder();
        Lua("Main.CutDownTime['demo.restart'] = 0");  // the demo's own restart stays off
        // Reader(name): records the code and what the body held during the call, and keeps the body.
        Lua(R"(
            function Reader(name)
                return function(...)
                    local code, body = ...
                    table.insert(Calls, {name = name, n = select('#', ...), code = code,
                                         text = body and body.text, length = body and body.data.Length})
                    Saved = body
                end
            end
            function Picture(name)
                return function(...)
                    local s = ...
                    table.insert(Calls, {name = name, n = select('#', ...), w = s.texture.width,
                                         h = s.texture.height, rw = s.rect.width, px = s.pivot.x,
                                         ppu = s.pixelsPerUnit})
                    Sprite = s
                end
            end
        )");
    }
    int64_t CallCount() { return LuaInteger("#Calls"); }
    int64_t Refs() { return main->LuaState()->LiveRefCount(); }
    bool WaitForCalls(int64_t n) { return StepUntil([&] { return CallCount() >= n; }); }
    // Steps until no request of the client is running, and then a frame for the routines that wait on them.
    bool Settle() {
        if (!StepUntil([&] { return http->ActiveCount() == 0; })) return false;
        Step();
        return true;
    }
    fs::path Data() const { return engine->application().persistentDataPath(); }
    std::string Url(const std::string& path) const { return web->Url(path); }
    // Adds the quotes and escapes nothing, so s must hold no quote, backslash or line break.
    static std::string Quote(const std::string& s) { return "'" + s + "'"; }

    fs::path webRoot;
    std::unique_ptr<testsupport::ContentHost> web;
};

TEST_F(WebTest, RequestsReportSuccessStatusAndRefusal) {
    Start();
    const std::string refused = "http://127.0.0.1:9/hello.txt";
    // In summary, "2:0:hello web:9" means two arguments, code 0, the body's text and its nine
    // bytes; "1:1:nil:nil" means code 1 alone. A POST passes its code alone on success too, giving
    // "1:0:nil:nil". The refused cases do not reach the web host, so its mode is irrelevant there.
    struct Case {
        const char* name;
        std::string call;
        const char* mode;   // of the web host for the request's path
        std::string summary;  // n:code:text:length of the first call
    } cases[] = {
        {"GET", "Main:GetWebRequest(" + Quote(Url("hello.txt")) + ", Reader('r'))", "normal", "2:0:hello web:9"},
        {"GET 500", "Main:GetWebRequest(" + Quote(Url("hello.txt")) + ", Reader('r'))", "500", "1:1:nil:nil"},
        {"GET refused", "Main:GetWebRequest(" + Quote(refused) + ", Reader('r'))", "normal", "1:1:nil:nil"},
        {"GET2", "Main:GetWebRequest2(" + Quote(Url("hello.txt")) + ", Reader('r'))", "normal", "2:0:hello web:9"},
        {"GET2 500", "Main:GetWebRequest2(" + Quote(Url("hello.txt")) + ", Reader('r'))", "500", "1:1:nil:nil"},
        {"GET2 refused", "Main:GetWebRequest2(" + Quote(refused) + ", Reader('r'))", "normal", "1:1:nil:nil"},
        {"POST", "Main:PostWebRequest(" + Quote(Url("echo")) + ", Form, Reader('r'))", "normal", "1:0:nil:nil"},
        {"POST 500", "Main:PostWebRequest(" + Quote(Url("echo")) + ", Form, Reader('r'))", "500", "1:1:nil:nil"},
        {"POST refused", "Main:PostWebRequest(" + Quote(refused) + ", Form, Reader('r'))", "normal", "1:1:nil:nil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        web->Reset();
        web->SetMode(c.mode);
        log->Clear();
        // Form is built anew for each case and before the references are counted, so the count
        // that follows grows by the waiting function alone.
        Lua("Calls = {} Saved = nil Form = Native.WebForm() Form:AddField('a', 1) Form:AddField('b', 'x y')");
        const int64_t refs = Refs();
        Lua(c.call);
        EXPECT_EQ(CallCount(), 0);  // never inside the call
        ASSERT_TRUE(WaitForCalls(1));
        ASSERT_TRUE(Settle());
        EXPECT_EQ(CallCount(), 1);
        EXPECT_EQ(LuaText("Calls[1].n .. ':' .. Calls[1].code .. ':' .. tostring(Calls[1].text) .. ':' .. "
                          "tostring(Calls[1].length)"),
                  c.summary);
        EXPECT_EQ(Refs(), refs);  // the function, released after its call
        // The third character of the summary is the code: "1:1:nil:nil" gives '1', "2:0:hello
        // web:9" gives '0'. A failure must log exactly one error.
        const bool failed = c.summary[2] == '1';
        EXPECT_EQ(log->Texts(engine::LogType::Error).size(), failed ? 1u : 0u);
        // The body lives as long as the call only.
        if (!failed && std::string(c.name).starts_with("GET")) {
            // GET2 matches the prefix as well; posts are left out because they hand over no body.
            // pcall returns false and the message, and select(2, ...) picks the message to look
            // for the word disposed.
            EXPECT_EQ(LuaText("select(2, pcall(function() return Saved.text end)):match('disposed') ~= nil"), "true");
            EXPECT_EQ(LuaText("pcall(function() return Saved.data end)"), "false");
        }
    }
    // The form went out in the client's form encoding.
    web->Reset();
    Lua("Calls = {} Main:PostWebRequest(" + Quote(Url("echo")) + ", Form, Record('p'))");
    ASSERT_TRUE(WaitForCalls(1));
    auto posts = web->Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, "a=1&b=x+y");
}

TEST_F(WebTest, AStalledHostCallsNothingUntilItLetsGo) {
    Start();
    web->SetMode("hang");
    Lua("Calls = {} Main:GetWebRequest(" + Quote(Url("hello.txt")) + ", Reader('get'))"
        "Main:GetWebRequest2(" + Quote(Url("hello.txt")) + ", Reader('get2'))"
        "Main:PostWebRequest(" + Quote(Url("echo")) + ", Native.WebForm(), Reader('post'))"
        "Main:GetWebTexture(" + Quote(Url("pic.png")) + ", Picture('tex'), false)");
    for (int i = 0; i < 60; ++i) {
        http->WaitForActivity(2);
        Step();
    }
    EXPECT_EQ(CallCount(), 0);
    EXPECT_EQ(http->ActiveCount(), 4u);
    // No answer at all: the connection closes, and that is a failure.
    web->ReleaseHanging();
    ASSERT_TRUE(Settle());
    // Three calls, not four: a failed GET or POST passes code 1, while a failed texture request
    // releases its function uncalled. That is why the wait above is Settle and not a wait for four
    // calls.
    ASSERT_EQ(CallCount(), 3);
    EXPECT_EQ(LuaText("Calls[1].code .. Calls[2].code .. Calls[3].code"), "111");
    EXPECT_TRUE(main->MainLuaCallBack.empty());
}

TEST_F(WebTest, TwoWaitersOfOneUrlAreServedByTheFirstCompletion) {
    Start();
    const std::string url = Quote(Url("hello.txt"));
    Lua("Calls = {} Main:GetWebRequest(" + url + ", Reader('a')) Main:GetWebRequest(" + url + ", Reader('b'))");
    EXPECT_EQ(main->MainLuaCallBack.size(), 1u);
    ASSERT_TRUE(WaitForCalls(2));
    ASSERT_TRUE(Settle());
    Step(3);
    EXPECT_EQ(web->CountRequests("/hello.txt"), 2);  // each call sends its own request
    EXPECT_EQ(CallCount(), 2);                      // the second completion finds no entry
    EXPECT_EQ(LuaText("Calls[1].name .. Calls[1].text .. Calls[2].name .. Calls[2].text"), "ahello webbhello web");

    // A get and a post of one URL share the entry: the post, answering first, passes 0 alone to both, and
    // the get, answered later, finds no entry.
    web->Reset();
    // The 1 limits the hanging to the first request for the path, so the post to the same path is
    // answered while the get waits.
    web->SetMode("hang", "/hello.txt", 1);
    Lua("Calls = {} Main:GetWebRequest(" + url + ", Reader('get'))");
    // The get has to reach the host before the post is sent; otherwise the post could arrive first
    // and be the one that hangs.
    ASSERT_TRUE(StepUntil([&] { return web->CountRequests("/hello.txt") == 1; }));
    Lua("Main:PostWebRequest(" + url + ", Native.WebForm(), Reader('post'))");
    ASSERT_TRUE(WaitForCalls(2));
    EXPECT_EQ(LuaText("Calls[1].name .. Calls[1].n .. Calls[1].code .. Calls[2].name .. Calls[2].n .. Calls[2].code"),
              "get10post10");
    web->ReleaseHanging();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(CallCount(), 2);
    EXPECT_TRUE(main->MainLuaCallBack.empty());
}

TEST_F(WebTest, ARaisingFunctionEndsTheListButItsRestTheBodyAndTheRequestAreReleased) {
    Start();
    const std::string url = Quote(Url("hello.txt"));
    const int64_t refs = Refs();
    // The first function keeps the body in Kept and then raises. Nothing gets recorded in Calls,
    // which is why the test waits with Settle.
    Lua("Calls = {} Main:GetWebRequest(" + url + ", function(code, body) Kept = body error('boom') end)"
        "Main:GetWebRequest(" + url + ", Reader('after'))");
    ASSERT_TRUE(Settle());
    Step(2);
    EXPECT_TRUE(log->Contains("boom"));
    EXPECT_EQ(CallCount(), 0);
    EXPECT_EQ(Refs(), refs);
    EXPECT_TRUE(main->MainLuaCallBack.empty());
    EXPECT_EQ(http->ActiveCount(), 0u);
    EXPECT_EQ(LuaText("select(2, pcall(function() return Kept.text end)):match('disposed') ~= nil"), "true");
}

// A cache entry has two halves under one key, the URL's hash in decimal: a .png file named by the
// key in the data folder, and a preference named by the key plus "Size" that holds width*height,
// such as "4*2". The hash is signed, so a key may start with a minus sign.
class WebTextureTest : public WebTest {
protected:
    std::string Key(const std::string& url) const { return std::to_string(host::UrlHash(url)); }
    fs::path CacheFile(const std::string& url) const { return Data() / (Key(url) + ".png"); }
    std::string CacheSize(const std::string& url) const {
        return engine->preferences().GetString(Key(url) + "Size", "(none)");
    }
    // The cache file's picture size as "W*H", or "(unreadable)".
    static std::string PictureSize(const fs::path& file) {
        std::string bytes = testsupport::ReadFile(file);
        engine::Texture t;
        if (!t.LoadImage(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) return "(unreadable)";
        return std::to_string(t.width()) + "*" + std::to_string(t.height());
    }
    // For pictures that arrive: a failed one calls nothing, so the wait would run out. Calls is
    // emptied first, which makes Calls[1] the answer to this request.
    void Fetch(const std::string& url, bool save) {
        Lua("Calls = {} Main:GetWebTexture(" + Quote(url) + ", Picture('t'), " + (save ? "true" : "false") + ")");
        ASSERT_TRUE(WaitForCalls(1));
        ASSERT_TRUE(Settle());
    }
};

TEST_F(WebTextureTest, APictureComesAsAWholeCentredSpriteThatLuaOwns) {
    Start();
    const std::string url = Url("pic.png");
    Fetch(url, false);
    // One argument; a texture of 4 by 2; a rect as wide as the texture, so nothing is cut off; the
    // pivot halfway across; 100 pixels per unit. Lua prints the rect, pivot and scale as floats,
    // hence 4.0 and 100.0.
    EXPECT_EQ(LuaText("Calls[1].n .. ':' .. Calls[1].w .. 'x' .. Calls[1].h .. ':' .. Calls[1].rw .. ':' .. "
                      "Calls[1].px .. ':' .. Calls[1].ppu"),
              "1:4x2:4.0:0.5:100.0");
    EXPECT_FALSE(fs::exists(CacheFile(url)));
    EXPECT_EQ(CacheSize(url), "(none)");
    // The request is gone; the sprite and its picture live on with Lua's reference.
    Lua("collectgarbage()");
    Step(5);
    EXPECT_EQ(LuaText("Sprite.texture.width"), "4");
}

TEST_F(WebTextureTest, FailuresCallNothingAndReleaseEveryWaiter) {
    Start();
    // The three failures come at different stages: an error status, no connection, and a normal
    // answer whose body does not decode as a picture.
    struct Case {
        const char* name;
        std::string url;
        const char* mode;
    } cases[] = {{"500", Url("pic.png"), "500"},
                 {"refused", "http://127.0.0.1:9/pic.png", "normal"},
                 {"no picture", Url("junk.png"), "normal"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        web->Reset();
        web->SetMode(c.mode);
        log->Clear();
        const int64_t refs = Refs();
        Lua("Calls = {} Main:GetWebTexture(" + Quote(c.url) + ", Picture('a'), true)"
            "Main:GetWebTexture(" + Quote(c.url) + ", Picture('b'), true)");
        ASSERT_TRUE(Settle());
        Step(2);
        EXPECT_EQ(CallCount(), 0);
        EXPECT_EQ(Refs(), refs);
        EXPECT_TRUE(main->MainLuaCallBack.empty());
        // Each of the two requests logs its own failure, even though they share one registry
        // entry.
        EXPECT_EQ(log->Texts(engine::LogType::Error).size(), 2u);
        EXPECT_FALSE(fs::exists(CacheFile(c.url)));
    }
}

TEST_F(WebTextureTest, ASavedPictureIsHandedOutFromTheCacheThoughItIsDownloadedAgain) {
    Start();
    const std::string url = Url("pic.png");
    Fetch(url, true);
    EXPECT_EQ(CacheSize(url), "4*2");
    EXPECT_EQ(PictureSize(CacheFile(url)), "4*2");
    const std::string cached = testsupport::ReadFile(CacheFile(url));

    // The picture at the address changes; the cache entry stays what it was.
    testsupport::WriteFile(webRoot / "pic.png", Png(2, 2, 10));
    // The new picture is 2x2 and the saved one 4x2, so the size tells which was handed out. The
    // host counts a second request, yet Lua gets the saved picture and the entry is not updated.
    Fetch(url, true);
    EXPECT_EQ(LuaText("Calls[1].w .. 'x' .. Calls[1].h"), "4x2");
    EXPECT_EQ(web->CountRequests("/pic.png"), 2);
    EXPECT_EQ(testsupport::ReadFile(CacheFile(url)), cached);
    EXPECT_EQ(CacheSize(url), "4*2");
    // Without Save the download is used.
    Fetch(url, false);
    EXPECT_EQ(LuaText("Calls[1].w .. 'x' .. Calls[1].h"), "2x2");
}

TEST_F(WebTextureTest, AnIncompleteOrCorruptEntryIsReplacedByTheDownload) {
    Start();
    const std::string url = Url("pic.png");
    // An entry counts when both halves exist, the size parses and is in range, and the file
    // decodes. The planted pictures are 3x3 while the host serves 4x2, so a 4x2 result must come
    // from the download.
    struct Case {
        const char* name;
        const char* size;  // nullptr: no size preference
        std::string file;  // empty: no file
    } cases[] = {{"size only", "4*2", ""},
                 {"file only", nullptr, Png(3, 3, 1)},
                 {"size of another form", "four*two", Png(3, 3, 1)},
                 {"size out of range", "0*-2", Png(3, 3, 1)},
                 {"file no picture", "3*3", "garbage"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fetch of the case before left a valid entry, so both halves are cleared before this
        // case plants its own.
        engine->preferences().DeleteKey(Key(url) + "Size");
        fs::remove(CacheFile(url));
        if (c.size) engine->preferences().SetString(Key(url) + "Size", c.size);
        if (!c.file.empty()) testsupport::WriteFile(CacheFile(url), c.file);
        Fetch(url, true);
        EXPECT_EQ(LuaText("Calls[1].w .. 'x' .. Calls[1].h"), "4x2");
        EXPECT_EQ(CacheSize(url), "4*2");
        EXPECT_EQ(PictureSize(CacheFile(url)), "4*2");
    }
}

TEST_F(WebTextureTest, ANegativeKeyNamesFileAndPreferenceWithAMinusSign) {
    Start();
    std::string url;
    // The sign depends on the whole URL, host part included, so a suitable one is searched for.
    // The query changes the hash while the host still serves the same picture.
    for (int i = 0; i < 100 && url.empty(); ++i) {
        std::string candidate = Url("pic.png?v=" + std::to_string(i));
        if (host::UrlHash(candidate) < 0) url = candidate;
    }
    ASSERT_FALSE(url.empty());
    Fetch(url, true);
    EXPECT_EQ(Key(url)[0], '-');
    EXPECT_TRUE(fs::exists(Data() / (Key(url) + ".png")));
    EXPECT_EQ(CacheSize(url), "4*2");
}

TEST_F(WebTest, ACaptureOfTheDemoUiIsAPngOfTheScreen) {
    Start();
    // Fixes the geometry for the checks: on 320 x 180 the centre is (160, 90), so the 100 x 100
    // square covers x from 110 to 210 and y from 40 to 140.
    engine->application().SetScreenSize(320, 180);
    const std::string path = LuaText("Main:CapruerScreen('shot')");
    EXPECT_EQ(path, Data().string() + "/shot.png");
    std::string bytes = testsupport::ReadFile(path);
    engine::Texture shot;
    ASSERT_TRUE(shot.LoadImage(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
    EXPECT_EQ(shot.width(), 320);
    EXPECT_EQ(shot.height(), 180);
    // The update screen's background is a flat (0.05, 0.1, 0.2) square filling its 100 x 100 parent at the
    // centre of the screen; around it the screen stays cleared to black.
    auto pixel = [&](int x, int y) {
        // Rows lie one after the other, 320 pixels of four bytes each: (5, 5) starts at (5 * 320 +
        // 5) * 4 = 6420.
        const uint8_t* p = shot.pixels().data() + (static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // Points inside the square, four of them two or three pixels from its left or right edge. The
    // colour is scaled by 255: 0.05 gives 12.75, 0.1 gives 25.5 and 0.2 gives 51, so a difference
    // of 1 allows for rounding.
    for (auto [x, y] : {std::pair{112, 42}, {207, 42}, {112, 120}, {207, 120}, {160, 60}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        auto p = pixel(x, y);
        EXPECT_NEAR(p[0], 13, 1);
        EXPECT_NEAR(p[1], 26, 1);
        EXPECT_NEAR(p[2], 51, 1);
        EXPECT_EQ(p[3], 255);
    }
    // Two points near the screen's corners and two just outside the square, at 105 and 215 beside
    // its edges at 110 and 210. A square that was too wide or shifted sideways would colour one of
    // them.
    for (auto [x, y] : {std::pair{5, 5}, {314, 174}, {105, 90}, {215, 90}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_EQ(pixel(x, y), (std::array<int, 4>{0, 0, 0, 255}));
    }
    // Again under the same name: the same path, the file replaced.
    engine->application().SetScreenSize(64, 32);
    EXPECT_EQ(LuaText("Main:CapruerScreen('shot')"), path);
    bytes = testsupport::ReadFile(path);
    ASSERT_TRUE(shot.LoadImage(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
    EXPECT_EQ(shot.width(), 64);
}

TEST_F(WebTest, ACaptureNameThatLeavesTheDataFolderIsRefused) {
    Start();
    // The compiled scripts' file is written beside start-up: it must not land between the two listings.
    if (script::ChunkCache* cache = main->chunkCache()) cache->WaitForWrite();
    // Lists the whole test folder, not just the data folder, so a file that escaped into a
    // neighbouring folder is noticed.
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folders.path())) names.push_back(e.path().string());
        return names;
    };
    const auto before = entries();
    // As Lua source: a slash, "..", backslashes and a NUL byte.
    for (const char* name : {"a/b", "..", "..\\\\x", "a\\\\b", "a\\0b", "/abs"}) {
        SCOPED_TRACE(name);
        // Names pass through C++ and then Lua: "a\\\\b" here is a\\b in Lua source and a\b as the
        // name. Main is passed by hand because pcall takes the plain function; select(2, ...)
        // picks the error message.
        EXPECT_EQ(LuaText("select(2, pcall(Main.CapruerScreen, Main, '" + std::string(name) +
                          "')):match('not a plain file name') ~= nil"),
                  "true");
    }
    EXPECT_EQ(entries(), before);
    // A dot inside a name is allowed, and .png is still appended.
    EXPECT_EQ(LuaText("Main:CapruerScreen('ok.name')"), Data().string() + "/ok.name.png");
}

}  // namespace
}  // namespace hosttest

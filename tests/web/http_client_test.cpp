/*
 * Runs HttpClient against a ContentHost that serves a temporary folder, and checks results,
 * bodies, error texts, progress and the moment callbacks run. The fixture fills the folder and
 * starts the host; a test then sends requests and steps engine frames until they are done. A
 * request's result can be read as soon as it is done, but its callbacks run from a later frame, so
 * one more Step comes before a test reads its counters. SetMode makes the host fail, stall or slow
 * down a path, and has to come before the request it should affect.
 */
#include "engine/web/http_client.h"

#include <gtest/gtest.h>

#include "engine/media/texture.h"
#include "tests/support/content_host.h"
#include "tests/support/engine_fixture.h"

using namespace engine;
using namespace engine::web;
namespace fs = std::filesystem;

namespace {

class HttpClientTest : public testsupport::EngineFixture {
protected:
    // The files are in place before the host starts. Byte i of big.bin is 'a' + i % 26, so byte 27
    // is 'b', and a block that went missing or moved shows when the downloaded copy is compared.
    HttpClientTest() {
        testsupport::WriteFile(folders / "www/hello.txt", "hello, world");
        std::string big(200000, 'x');
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
        testsupport::WriteFile(folders / "www/big.bin", big);
        // Width and height differ, so the texture test notices if they are swapped.
        Texture t(3, 2);
        auto png = t.EncodeToPNG();
        testsupport::WriteFile(folders / "www/pic.png", std::string(png.begin(), png.end()));
        host = std::make_unique<testsupport::ContentHost>(folders / "www");
    }

    // Steps frames until the request is done (bounded, so a fault fails instead of hanging).
    void Finish(HttpClient& http, const HttpRequest& r, int maxFrames = 3000) {
        for (int i = 0; i < maxFrames && !r.IsDone(); ++i) {
            http.WaitForActivity(20);
            Step();
        }
        // ASSERT_TRUE leaves only this helper when it fails; the calling test goes on with its own
        // checks.
        ASSERT_TRUE(r.IsDone()) << r.url();
        Step();  // the frame that runs the callbacks
    }

    // A member of the derived class, so it is destroyed before the fixture's folder that it serves
    // from.
    std::unique_ptr<testsupport::ContentHost> host;
};

TEST_F(HttpClientTest, GetCompletesOnALaterPollWithBodyAndStatus) {
    HttpClient http(*engine);
    int calls = 0;
    HttpRequest seen;
    auto r = http.Get(host->Url("hello.txt"));
    r.OnCompleted([&](const HttpRequest& done) {
        ++calls;
        seen = done;
    });
    // Get itself neither completes the request nor calls back; that takes at least one frame,
    // which leaves the caller time to attach OnCompleted.
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(r.IsDone());
    Finish(http, r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.result(), HttpResult::Success);
    EXPECT_EQ(r.responseCode(), 200);
    EXPECT_EQ(r.text(), "hello, world");
    EXPECT_EQ(r.bytes().size(), 12u);
    EXPECT_TRUE(r.error().empty());

    // Attaching to a finished request calls back from the next poll, not inside the call.
    int late = 0;
    r.OnCompleted([&](const HttpRequest&) { ++late; });
    EXPECT_EQ(late, 0);
    Step();
    EXPECT_EQ(late, 1);
}

// An answer with an error status is a ProtocolError that keeps its code, while a request that got
// no answer is a ConnectionError with code 0. Status 204 has no body and still counts as success.
TEST_F(HttpClientTest, FailuresAreConnectionOrProtocolErrorsWithText) {
    HttpClient http(*engine);
    host->SetMode("500", "/hello.txt", 1);
    struct Case {
        std::string url;
        HttpResult result;
        long code;
    } cases[] = {
        {host->Url("missing.txt"), HttpResult::ProtocolError, 404},
        {host->Url("hello.txt"), HttpResult::ProtocolError, 500},
        {host->Url("status/403"), HttpResult::ProtocolError, 403},
        {host->Url("status/204"), HttpResult::Success, 204},
        {"http://127.0.0.1:1/nothing-listens", HttpResult::ConnectionError, 0},
    };
    for (auto& c : cases) {
        auto r = http.Get(c.url);
        Finish(http, r);
        EXPECT_EQ(r.result(), c.result) << c.url << ": " << r.error();
        EXPECT_EQ(r.responseCode(), c.code) << c.url;
        // Compares two truth values, so it fails both for a failure without a text and for a
        // success that carries one.
        EXPECT_EQ(r.error().empty(), c.result == HttpResult::Success) << c.url;
    }
}

// Fields come out in the order they were added. Only the separators stay bare: the "&" and "="
// inside a value become %26 and %3D, a space becomes "+", a newline becomes a single %0A, and each
// byte of the UTF-8 letters is escaped by itself. The integer 7 is sent as the text "7".
TEST_F(HttpClientTest, FormPostKeepsOrderAndEscapes) {
    HttpClient http(*engine);
    WebForm form;
    form.AddField("type", "62000");
    form.AddField("desc", "a&b=c+d#e");
    form.AddField("multi", "line1\nline2");
    form.AddField("name", "\xC3\xA9t\xC3\xA9 ok");
    form.AddField("n", 7);
    auto r = http.Post(host->Url("echo"), form);
    Finish(http, r);
    ASSERT_TRUE(r.succeeded()) << r.error();
    EXPECT_EQ(r.text(), "type=62000&desc=a%26b%3Dc%2Bd%23e&multi=line1%0Aline2&name=%C3%A9t%C3%A9+ok&n=7");
}

TEST_F(HttpClientTest, DownloadIntoFileReportsProgressAndLeavesNoPartOnFailure) {
    HttpClient http(*engine);
    // 200000 bytes in pieces of 20000 make ten pieces with pauses between them, which gives the
    // loop below frames in which the download is partly done.
    host->SetMode("slow", "/big.bin", 1, 0.01, 20000);
    fs::path file = folders / "dl/big.bin";
    auto r = http.Download(host->Url("big.bin"), file);
    std::vector<int64_t> seen;
    for (int i = 0; i < 3000 && !r.IsDone(); ++i) {
        http.WaitForActivity(20);
        Step();
        // Sampled only while the request runs, so the final 200000 cannot stand in for real
        // progress.
        if (!r.IsDone()) seen.push_back(r.downloadedBytes());
    }
    ASSERT_TRUE(r.succeeded()) << r.error();
    EXPECT_EQ(r.totalBytes(), 200000);
    EXPECT_EQ(r.downloadedBytes(), 200000);
    bool partial = false;
    for (auto b : seen) partial = partial || (b > 0 && b < 200000);
    EXPECT_TRUE(partial) << "progress was never seen between 0 and the total";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(testsupport::ReadFile(file), testsupport::ReadFile(folders / "www/big.bin"));
    // The body went to the file, so the request holds no text.
    EXPECT_TRUE(r.text().empty());

    // Closed before the announced length: a connection error, no file, no leftover part.
    host->SetMode("close", "/big.bin", 1);
    fs::path second = folders / "dl/second.bin";
    auto cut = http.Download(host->Url("big.bin"), second);
    Finish(http, cut);
    EXPECT_EQ(cut.result(), HttpResult::ConnectionError);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(fs::exists(second.string() + ".part"));
}

// Four limits on a host that does not answer: each block has its own client, which is gone before
// the next block starts. The total timeout ends the first request after 0.3 seconds, the low-speed
// rule ends the second once too few bytes arrive for a second, and Cancel ends the third.
TEST_F(HttpClientTest, TimeOutLowSpeedAbortAndCancelEndHangingRequests) {
    host->SetMode("hang", "/hello.txt");
    {
        HttpClientOptions o;
        o.timeoutSeconds = 0.3;
        HttpClient http(*engine, o);
        auto r = http.Get(host->Url("hello.txt"));
        Finish(http, r);
        EXPECT_EQ(r.result(), HttpResult::ConnectionError);
        EXPECT_FALSE(r.error().empty());
    }
    {
        HttpClientOptions o;
        o.lowSpeedLimit = 1;
        o.lowSpeedSeconds = 1;
        HttpClient http(*engine, o);
        auto r = http.Get(host->Url("hello.txt"));
        Finish(http, r);
        EXPECT_EQ(r.result(), HttpResult::ConnectionError);
    }
    {
        HttpClient http(*engine);
        auto r = http.Get(host->Url("hello.txt"));
        int calls = 0;
        r.OnCompleted([&](const HttpRequest&) { ++calls; });
        // Gives the request a chance to get under way, so that Cancel meets a running transfer.
        http.WaitForActivity(50);
        Step();
        r.Cancel();
        EXPECT_EQ(calls, 0) << "cancel must not call back inside the call";
        // Cancel sets the result and the error at once; only the callback waits for the next
        // frame.
        EXPECT_EQ(r.result(), HttpResult::ConnectionError);
        EXPECT_EQ(r.error(), "Request cancelled");
        Step();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(http.ActiveCount(), 0u);
    }
    // Lets go of responses that are still held back before the fixture destroys the host.
    host->ReleaseHanging();
}

// With a limit of 3, a chain of exactly 3 redirects still arrives and one of 5 does not. Too many
// redirects end as a ConnectionError, not as a ProtocolError.
TEST_F(HttpClientTest, RedirectsAreFollowedUpToTheLimit) {
    HttpClientOptions o;
    o.maxRedirects = 3;
    HttpClient http(*engine, o);
    auto ok = http.Get(host->Url("redirect/3/hello.txt"));
    auto tooMany = http.Get(host->Url("redirect/5/hello.txt"));
    Finish(http, ok);
    Finish(http, tooMany);
    EXPECT_TRUE(ok.succeeded()) << ok.error();
    EXPECT_EQ(ok.text(), "hello, world");
    EXPECT_EQ(tooMany.result(), HttpResult::ConnectionError);
}

// Both transfers succeed; the second body is plain text, so the decoding fails and gives
// DataProcessingError with no texture.
TEST_F(HttpClientTest, TextureDownloadDecodesOrReportsTheBadPicture) {
    HttpClient http(*engine);
    auto good = http.GetTexture(host->Url("pic.png"));
    auto bad = http.GetTexture(host->Url("hello.txt"));
    Finish(http, good);
    Finish(http, bad);
    ASSERT_TRUE(good.succeeded()) << good.error();
    ASSERT_NE(good.texture(), nullptr);
    EXPECT_EQ(good.texture()->width(), 3);
    EXPECT_EQ(good.texture()->height(), 2);
    EXPECT_EQ(bad.result(), HttpResult::DataProcessingError);
    EXPECT_EQ(bad.texture(), nullptr);
}

// Uses no fixture, because the host needs a certificate. The locals are destroyed in reverse
// order: the clients before the engine, and the folder last.
TEST(HttpsTest, PeerVerificationStaysOnAndTheCaBundleTrustsTheTestCertificate) {
    testsupport::TempDir folders;
    testsupport::WriteFile(folders / "www/hello.txt", "secret-free");
    auto tls = testsupport::MakeTestCertificate(folders / "tls");
    testsupport::ContentHost host(folders / "www", &tls);
    Engine engine(testsupport::TestEngineOptions(folders));
    auto run = [&](HttpClient& http) {
        auto r = http.Get(host.Url("hello.txt"));
        for (int i = 0; i < 3000 && !r.IsDone(); ++i) {
            http.WaitForActivity(20);
            engine.Step(1.0f / 60);
        }
        return r;
    };
    HttpClient plain(engine);
    auto refused = run(plain);
    EXPECT_EQ(refused.result(), HttpResult::ConnectionError) << "an unknown certificate must not be accepted";

    // Same host and same file as before; only the CA bundle differs, so the success comes from it.
    HttpClientOptions o;
    o.caBundle = tls.cert;
    HttpClient trusting(engine, o);
    auto ok = run(trusting);
    EXPECT_TRUE(ok.succeeded()) << ok.error();
    EXPECT_EQ(ok.text(), "secret-free");
}

// "*-._" stay as they are, but "~" is escaped, as in form encoding. Bytes above 0x7F are escaped
// one by one: the three bytes of one Chinese character give three escapes.
TEST(FormEscapeTest, EscapesEverythingButUnreservedBytes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""}, {"abcXYZ019", "abcXYZ019"}, {"*-._", "*-._"}, {" ", "+"}, {"&=+#", "%26%3D%2B%23"},
        {"\r\n", "%0D%0A"}, {"~/?", "%7E%2F%3F"}, {"\xE4\xB8\xAD", "%E4%B8%AD"},
    };
    for (auto& c : cases) EXPECT_EQ(FormEscape(c.in), c.out) << c.in;
}

}  // namespace

// Paced, a simulated frame waits for the network up to its frame time, so game time keeps up with it.
TEST_F(HttpClientTest, PacedFramesGiveTheNetworkTheirFrameTime) {
    testsupport::WriteFile(folders / "www/slow.bin", std::string(4096, 's'));
    host->SetMode("slow", "/slow.bin", -1, 0.1, 1024);  // about 0.3 s of real time or more
    HttpClient http(*engine);
    http.SetPaceFrames(true);
    HttpRequest r = http.Get(host->Url("slow.bin"));
    const float start = engine->time().time();
    // No WaitForActivity here: the paced frames have to do the waiting themselves. 600 frames of
    // 1/60 s cover ten seconds.
    for (int i = 0; i < 600 && !r.IsDone(); ++i) Step(1, 1.0f / 60.0f);
    ASSERT_TRUE(r.IsDone()) << "600 paced frames are ten seconds of real time at most";
    EXPECT_TRUE(r.succeeded()) << r.error();
    const float gameTime = engine->time().time() - start;
    // Four pieces of 1024 bytes have three pauses of 0.1 s between them, so 0.25 leaves a little
    // room below 0.3.
    EXPECT_GE(gameTime, 0.25f) << "the frames waited for the slow response";
    EXPECT_LE(gameTime, 3.0f) << "a frame waits no longer than its frame time, and not after the end";
    // Nothing in flight: a frame does not wait.
    auto before = std::chrono::steady_clock::now();
    // These 60 frames are one second of game time; if they were still paced they would take about
    // a second and miss the 500 ms bound.
    Step(60, 1.0f / 60.0f);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
}

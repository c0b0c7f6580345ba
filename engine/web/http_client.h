#pragma once
// The HTTP client: libcurl's multi interface, polled once per frame in the engine's Completions phase.
// Requests are started from the main thread; their completion callbacks run on the main thread during a
// later poll, never inside the call that starts the request. No worker threads.
//
//   engine::web::HttpClient http(engine);
//   auto request = http.Get("https://example.invalid/MinimumVersion.txt");
//   request.OnCompleted([](const engine::web::HttpRequest& r) { if (r.succeeded()) Use(r.text()); });
//
// TLS peer and host verification are always on; a CA bundle setting lets tests trust a test certificate.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/web/web_form.h"

namespace engine {
class Engine;
class Settings;
class Texture;
}

namespace engine::web {

enum class HttpResult {
    InProgress,
    Success,
    ConnectionError,      // no usable answer: refused, reset, time-out, TLS failure, too many redirects, cancelled
    ProtocolError,        // the server answered with a status of 400 or above
    DataProcessingError,  // the answer arrived but could not be decoded (a texture download that is no picture)
};

const char* HttpResultName(HttpResult result);

struct HttpClientOptions {
    std::filesystem::path caBundle;        // PEM file of trusted certificates; empty: the system's
    std::optional<double> timeoutSeconds;  // whole-request limit; none by default
    // Abort when fewer than lowSpeedLimit bytes per second arrive for lowSpeedSeconds (0: never).
    int64_t lowSpeedLimit = 0;
    int64_t lowSpeedSeconds = 0;
    int maxRedirects = 10;

    // Reads http.caBundle, http.timeoutSeconds, http.lowSpeedLimit, http.lowSpeedSeconds and
    // http.maxRedirects (and their REELHOST_HTTP_* overrides).
    static HttpClientOptions FromSettings(const Settings& settings);
};

struct HttpRequestOptions {
    enum class Method { Get, Post };
    Method method = Method::Get;
    std::string url;
    WebForm form;                            // the POST body
    std::filesystem::path downloadFile;      // empty: keep the body in memory
    std::optional<double> timeoutSeconds;    // overrides the client's
    // Fails the request ("stalled") when no byte arrives for this many seconds (0: never).
    int64_t stallSeconds = 0;
    bool decodeTexture = false;              // decode the body (PNG or JPEG) into texture()
};

struct HttpRequestState;
class HttpClient;

// A handle to one request; copies share it. Safe to keep after the request and the client are gone.
class HttpRequest {
public:
    HttpRequest() = default;

    bool IsDone() const;
    HttpResult result() const;
    bool succeeded() const { return result() == HttpResult::Success; }
    long responseCode() const;
    // Empty on success; curl's message for connection errors, the status line for protocol errors.
    const std::string& error() const;
    const std::string& url() const;

    // The body, when not downloaded into a file.
    const std::string& text() const;
    std::span<const uint8_t> bytes() const;

    // Progress: bytes received so far, and the total announced by the server (0 when unknown).
    int64_t downloadedBytes() const;
    int64_t totalBytes() const;
    float downloadProgress() const;  // 0..1; 1 once done

    // The decoded picture of a texture download, or nullptr.
    Texture* texture() const;
    std::unique_ptr<Texture> TakeTexture();

    // Ends the request as a connection error "Request cancelled"; callbacks still run in a later poll.
    void Cancel();
    // Cancels when still running and drops the body.
    void Dispose();

    // Called once, on the main thread, during a poll after completion; attaching to a finished request
    // calls back from the next poll.
    void OnCompleted(std::function<void(const HttpRequest&)> callback);

    explicit operator bool() const { return static_cast<bool>(state_); }

private:
    friend class HttpClient;
    explicit HttpRequest(std::shared_ptr<HttpRequestState> s) : state_(std::move(s)) {}
    std::shared_ptr<HttpRequestState> state_;
};

// Owns a request for a scope and disposes of it when the scope ends, however it ends (a routine waiting
// on it may be stopped midway).
struct RequestScope {
    HttpRequest request;
    ~RequestScope() {
        if (request) request.Dispose();
    }
};

class HttpClient {
public:
    // Registers the poll with the engine's Completions phase; destroy the client before the engine.
    explicit HttpClient(Engine& engine, HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpRequest Send(HttpRequestOptions options);
    HttpRequest Get(const std::string& url);
    HttpRequest Post(const std::string& url, WebForm form);
    HttpRequest Download(const std::string& url, const std::filesystem::path& file);
    HttpRequest GetTexture(const std::string& url);

    const HttpClientOptions& options() const { return options_; }
    size_t ActiveCount() const { return active_.size() + waiting_.size(); }

    // One poll: moves transfers on and runs the callbacks of finished requests. The frame calls it.
    void Poll();
    // Simulated frames take no real time, so network work would seem to take no game time either. When
    // pacing, a frame with requests in flight waits (up to its own frame time of real time) until one
    // of them finishes, so a simulated run sees the network as a real-time run of the same game time
    // would. For runs of simulated frames (the executable's --frames); off by default.
    void SetPaceFrames(bool pace) { paceFrames_ = pace; }
    // Blocks up to maxMilliseconds for socket activity (tests and benchmarks, between frames).
    void WaitForActivity(int maxMilliseconds);

private:
    friend class HttpRequest;
    void Finish(const std::shared_ptr<HttpRequestState>& state, int curlCode);
    void Cancel(const std::shared_ptr<HttpRequestState>& state);
    void QueueCallbacks(const std::shared_ptr<HttpRequestState>& state);
    // Moves transfers on; true when one finished.
    bool Perform();
    void Start(const std::shared_ptr<HttpRequestState>& state, HttpRequestOptions& options);
    // Starts the requests sent while libcurl was still loading, once it has loaded (waiting up to
    // maxMilliseconds for it).
    void StartWaiting(int maxMilliseconds);

    Engine& engine_;
    HttpClientOptions options_;
    void* multi_ = nullptr;  // CURLM
    int phaseToken_ = 0;
    bool paceFrames_ = false;
    std::vector<std::shared_ptr<HttpRequestState>> active_;
    std::vector<std::shared_ptr<HttpRequestState>> toNotify_;
    struct Waiting {
        std::shared_ptr<HttpRequestState> state;
        HttpRequestOptions options;
    };
    std::vector<Waiting> waiting_;  // sent while libcurl was loading, in order
};

}  // namespace engine::web

/*
 * Runs HTTP transfers on one shared libcurl multi handle that the engine's frame loop drives
 * through Poll. Send makes a shared state for each request and either starts it or parks it in
 * waiting_ while libcurl loads; started requests sit in active_, and ended ones in toNotify_ until
 * a poll runs their callbacks. The curl callbacks fill the state as data arrives, and Finish turns
 * curl's outcome, the HTTP status and any file or decoding error into one result. The lists have
 * no lock, so requests, polls and cancellations belong on the same thread.
 */
#include "engine/web/http_client.h"

#include <algorithm>
#include <chrono>

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/media/texture.h"
#include "engine/settings.h"
#include "engine/web/curl_library.h"

namespace engine::web {

namespace {
// Resolved once; a failed load is tried again by the next caller (and fails the same way).
const CurlApi& Api() {
    static const CurlApi& api = Curl();
    return api;
}
}  // namespace

// Shared by the HttpRequest handles and the client's lists. curl holds raw pointers to it and into
// its buffers, so it must outlive its easy handle; its destructor calls Close for that reason.
struct HttpRequestState {
    // Set to null when the client is destroyed, which is how a surviving handle knows not to call
    // back into it.
    HttpClient* client = nullptr;
    CURL* easy = nullptr;
    curl_mime* mime = nullptr;
    std::string url;
    std::string postBody;
    HttpResult result = HttpResult::InProgress;
    long code = 0;
    std::string error;
    std::string statusLine;
    std::string body;
    std::filesystem::path file;
    std::filesystem::path partFile;
    FILE* out = nullptr;
    bool writeFailed = false;
    int64_t downloaded = 0;
    int64_t total = 0;
    bool decodeTexture = false;
    int64_t stallSeconds = 0;
    std::unique_ptr<Texture> texture;
    std::vector<std::function<void(const HttpRequest&)>> callbacks;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Close reaches for Api only when a curl handle exists, so dropping a request that never
    // started neither loads libcurl nor waits for it. Each pointer is nulled once freed, which
    // makes repeated calls harmless.
    ~HttpRequestState() { Close(); }

    // Frees the transfer; the results stay readable.
    void Close() {
        if (out) {
            std::fclose(out);
            out = nullptr;
        }
        if (easy) {
            Api().easy_cleanup(easy);
            easy = nullptr;
        }
        // Freed after the easy handle, which still refers to this form through CURLOPT_MIMEPOST.
        if (mime) {
            Api().mime_free(mime);
            mime = nullptr;
        }
    }

    // Closes the file before removing it. The error_code form of remove keeps a missing or locked
    // file from throwing, so a failed removal goes unreported.
    void DropPartFile() {
        if (out) {
            std::fclose(out);
            out = nullptr;
        }
        if (!partFile.empty()) {
            std::error_code ec;
            std::filesystem::remove(partFile, ec);
        }
    }
};

const char* HttpResultName(HttpResult result) {
    switch (result) {
        case HttpResult::InProgress: return "InProgress";
        case HttpResult::Success: return "Success";
        case HttpResult::ConnectionError: return "ConnectionError";
        case HttpResult::ProtocolError: return "ProtocolError";
        case HttpResult::DataProcessingError: return "DataProcessingError";
    }
    return "?";
}

HttpClientOptions HttpClientOptions::FromSettings(const Settings& settings) {
    HttpClientOptions o;
    o.caBundle = settings.GetString("http.caBundle");
    // Left unset when the key is absent, which means no whole-request limit.
    if (settings.Has("http.timeoutSeconds")) o.timeoutSeconds = settings.GetDouble("http.timeoutSeconds");
    o.lowSpeedLimit = settings.GetInt("http.lowSpeedLimit", 0);
    o.lowSpeedSeconds = settings.GetInt("http.lowSpeedSeconds", 0);
    o.maxRedirects = static_cast<int>(settings.GetInt("http.maxRedirects", 10));
    return o;
}

// HttpRequest -------------------------------------------------------------------------------------------

namespace {
// The string accessors return references, so a handle without a state needs a string that outlives
// the call.
const std::string kEmpty;
}

// A default-constructed handle counts as done and failed, so code that waits for IsDone does not
// wait forever on it.
bool HttpRequest::IsDone() const { return !state_ || state_->result != HttpResult::InProgress; }
HttpResult HttpRequest::result() const { return state_ ? state_->result : HttpResult::ConnectionError; }
long HttpRequest::responseCode() const { return state_ ? state_->code : 0; }
const std::string& HttpRequest::error() const { return state_ ? state_->error : kEmpty; }
const std::string& HttpRequest::url() const { return state_ ? state_->url : kEmpty; }
const std::string& HttpRequest::text() const { return state_ ? state_->body : kEmpty; }

// The span points into the shared body and becomes invalid once the body is cleared, for instance
// by Dispose on another copy of the handle.
std::span<const uint8_t> HttpRequest::bytes() const {
    if (!state_) return {};
    return {reinterpret_cast<const uint8_t*>(state_->body.data()), state_->body.size()};
}

int64_t HttpRequest::downloadedBytes() const { return state_ ? state_->downloaded : 0; }
int64_t HttpRequest::totalBytes() const { return state_ ? state_->total : 0; }

float HttpRequest::downloadProgress() const {
    if (IsDone()) return 1.0f;
    // Without an announced length progress stays at 0 until the request is done, then jumps to 1.
    // With 50 of 200 bytes received it is 0.25.
    if (state_->total <= 0) return 0.0f;
    return static_cast<float>(static_cast<double>(state_->downloaded) / static_cast<double>(state_->total));
}

Texture* HttpRequest::texture() const { return state_ ? state_->texture.get() : nullptr; }
// Moves the picture out of the shared state, so texture() on every copy of the handle returns null
// afterwards.
std::unique_ptr<Texture> HttpRequest::TakeTexture() { return state_ ? std::move(state_->texture) : nullptr; }

void HttpRequest::Cancel() {
    if (state_ && state_->client && !IsDone()) state_->client->Cancel(state_);
}

// Affects all copies of the handle, as they share the state. Result, code and error stay readable,
// but callbacks queued by the cancellation will find an empty body.
void HttpRequest::Dispose() {
    if (!state_) return;
    Cancel();
    state_->body.clear();
    state_->body.shrink_to_fit();
    state_->texture.reset();
}

void HttpRequest::OnCompleted(std::function<void(const HttpRequest&)> callback) {
    if (!state_ || !callback) return;
    // While the request runs, storing the callback is enough, because Finish or Cancel queues the
    // state later. A finished request has to be queued again here, or the new callback would never
    // run.
    state_->callbacks.push_back(std::move(callback));
    if (IsDone() && state_->client) state_->client->QueueCallbacks(state_);
}

// curl callbacks ----------------------------------------------------------------------------------------

namespace {

// curl calls this once for each header line. Returning anything other than n would make it abort
// the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<HttpRequestState*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or a 100 Continue): what came before is not the body.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        s->statusLine = std::string(line);
        s->body.clear();
        s->downloaded = 0;
        if (s->out) {
            // Flushing first matters: bytes still in the stdio buffer would otherwise be written
            // after the reset. Rewinding then moves the write position to the start, and
            // truncating drops the old content. If 120 bytes were kept and the next response wrote
            // 50, 70 stale bytes would remain at the end.
            std::fflush(s->out);
            std::rewind(s->out);
            if (ftruncate(fileno(s->out), 0) != 0) s->writeFailed = true;
        }
    }
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<HttpRequestState*>(user);
    size_t n = size * count;
    // The status is asked for on every chunk, since one request can receive several responses and
    // each decides where its own body goes.
    long code = 0;
    Api().easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &code);
    // Error pages stay in memory, so a download file only ever receives the content asked for.
    if (s->out && code < 400) {
        if (std::fwrite(data, 1, n, s->out) != n) {
            // Returning 0 for a non-empty chunk makes curl stop with a write error. The flag lets
            // Finish name the file instead of passing on curl's general message.
            s->writeFailed = true;
            return 0;
        }
    } else {
        s->body.append(data, n);
    }
    s->downloaded += static_cast<int64_t>(n);
    return n;
}

int OnProgress(void* user, curl_off_t dltotal, curl_off_t, curl_off_t, curl_off_t) {
    auto* s = static_cast<HttpRequestState*>(user);
    // curl reports 0 while the length is unknown, so a total learned earlier is not overwritten
    // with it. Returning 0 lets the transfer go on.
    if (dltotal > 0) s->total = dltotal;
    return 0;
}

}  // namespace

// HttpClient --------------------------------------------------------------------------------------------

HttpClient::HttpClient(Engine& engine, HttpClientOptions options) : engine_(engine), options_(std::move(options)) {
    // No curl call here: the library may still be loading, and the first request is time enough.
    phaseToken_ = engine_.AddPhaseHandler(Phase::Completions, [this] { Poll(); });
}

// The poll handler goes first so that no poll can reach a half-destroyed client. Outstanding
// requests end as connection errors, but their callbacks are dropped, not run; handles kept
// elsewhere can still read the result.
HttpClient::~HttpClient() {
    engine_.RemovePhaseHandler(phaseToken_);
    for (auto& s : active_) {
        // An easy handle must leave the multi handle before Close cleans it up.
        Api().multi_remove_handle(static_cast<CURLM*>(multi_), s->easy);
        s->result = HttpResult::ConnectionError;
        s->error = "HTTP client closed";
        s->DropPartFile();
        s->Close();
    }
    for (auto& w : waiting_) {
        w.state->result = HttpResult::ConnectionError;
        w.state->error = "HTTP client closed";
        w.state->client = nullptr;
    }
    waiting_.clear();
    for (auto& s : active_) s->client = nullptr;
    for (auto& s : toNotify_) s->client = nullptr;
    active_.clear();
    toNotify_.clear();
    // Comes last, when no easy handle is attached any more. The multi handle is created by the
    // first request to start, so a client that started none makes no curl call here.
    if (multi_) Api().multi_cleanup(static_cast<CURLM*>(multi_));
}

HttpRequest HttpClient::Get(const std::string& url) {
    HttpRequestOptions o;
    o.url = url;
    return Send(std::move(o));
}

HttpRequest HttpClient::Post(const std::string& url, WebForm form) {
    HttpRequestOptions o;
    o.method = HttpRequestOptions::Method::Post;
    o.url = url;
    o.form = std::move(form);
    return Send(std::move(o));
}

HttpRequest HttpClient::Download(const std::string& url, const std::filesystem::path& file) {
    HttpRequestOptions o;
    o.url = url;
    // The body goes to disk as it arrives, so text() stays empty unless the server answers with an
    // error page.
    o.downloadFile = file;
    return Send(std::move(o));
}

HttpRequest HttpClient::GetTexture(const std::string& url) {
    HttpRequestOptions o;
    o.url = url;
    o.decodeTexture = true;
    return Send(std::move(o));
}

HttpRequest HttpClient::Send(HttpRequestOptions o) {
    auto s = std::make_shared<HttpRequestState>();
    s->client = this;
    s->url = o.url;
    s->decodeTexture = o.decodeTexture;
    // A request never completes inside this call, so one sent while libcurl loads can wait for a poll.
    if (!waiting_.empty() || CurlLoading()) {
        // A non-empty queue also holds back new requests after the load has ended, so they start
        // in the order they were sent. The URL was copied into the state before the options are
        // moved away, which keeps url() readable while waiting.
        waiting_.push_back({s, std::move(o)});
        return HttpRequest(s);
    }
    Start(s, o);
    return HttpRequest(s);
}

// A load that ended in failure also gets past the wait: Start then catches the exception for each
// request and queues it as failed, so none stays stuck in the queue.
void HttpClient::StartWaiting(int maxMilliseconds) {
    if (waiting_.empty() || !WaitForCurl(maxMilliseconds)) return;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& w : waiting) Start(w.state, w.options);
}

// Sets up the easy handle and hands the request to active_, or to toNotify_ when it cannot start.
// Nothing is sent yet; the transfer moves when Perform next runs.
void HttpClient::Start(const std::shared_ptr<HttpRequestState>& s, HttpRequestOptions& o) {
    const CurlApi* api = nullptr;
    try {
        api = &Api();
        // Created once, by the first request to start, and shared by all later ones.
        if (!multi_) multi_ = api->multi_init();
    } catch (const std::runtime_error& e) {
        // Reported from the next poll, like any other failure.
        s->result = HttpResult::ConnectionError;
        s->error = e.what();
        toNotify_.push_back(s);
        return;
    }
    const CurlApi& curl = *api;
    CURL* e = curl.easy_init();
    s->easy = e;
    curl.easy_setopt(e, CURLOPT_URL, s->url.c_str());
    // Lets Perform get from a finished easy handle back to its state. The pointer owns nothing;
    // the entry in active_ keeps the state alive.
    curl.easy_setopt(e, CURLOPT_PRIVATE, s.get());
    curl.easy_setopt(e, CURLOPT_ERRORBUFFER, s->errorBuffer);
    // Keeps libcurl from using signals for its time-outs, as signal handlers are shared by the
    // whole process.
    curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Plain web protocols only, also after redirects: a redirect must never reach a local file.
    curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(options_.maxRedirects));
    curl.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caBundle.empty()) curl.easy_setopt(e, CURLOPT_CAINFO, options_.caBundle.c_str());
    // An explicit 0 in the request wins over the client's value and turns the limit off, because
    // only positive values are passed on. A value of 2.5 becomes 2500 ms.
    std::optional<double> timeout = o.timeoutSeconds ? o.timeoutSeconds : options_.timeoutSeconds;
    if (timeout && *timeout > 0) curl.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(*timeout * 1000.0));
    // Kept so that Finish can tell a stall from other time-outs and name its length.
    s->stallSeconds = o.stallSeconds;
    if (o.stallSeconds > 0) {
        // Less than a byte a second over the whole window means no byte came in it.
        curl.easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl.easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.stallSeconds));
    } else if (options_.lowSpeedLimit > 0 && options_.lowSpeedSeconds > 0) {
        // The client-wide limit applies only when the request sets no stall window of its own, and
        // only when both numbers are positive.
        curl.easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options_.lowSpeedLimit));
        curl.easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.lowSpeedSeconds));
    }
    curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl.easy_setopt(e, CURLOPT_HEADERDATA, s.get());
    curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl.easy_setopt(e, CURLOPT_WRITEDATA, s.get());
    curl.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl.easy_setopt(e, CURLOPT_XFERINFODATA, s.get());

    if (o.method == HttpRequestOptions::Method::Post) {
        if (o.form.IsMultipart()) {
            s->mime = curl.mime_init(e);
            for (const auto& f : o.form.fields()) {
                curl_mimepart* part = curl.mime_addpart(s->mime);
                curl.mime_name(part, f.name.c_str());
                // The length is passed along with the data, so binary fields may contain zero
                // bytes.
                curl.mime_data(part, f.data.data(), f.data.size());
                if (f.binary) {
                    curl.mime_filename(part, f.fileName.c_str());
                    curl.mime_type(part, f.mimeType.c_str());
                } else {
                    curl.mime_type(part, "text/plain; charset=utf-8");
                }
            }
            curl.easy_setopt(e, CURLOPT_MIMEPOST, s->mime);
        } else {
            // curl does not copy the data given to CURLOPT_POSTFIELDS, so the encoded form has to
            // live in the state until the transfer is closed.
            s->postBody = o.form.UrlEncoded();
            curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s->postBody.size()));
            curl.easy_setopt(e, CURLOPT_POSTFIELDS, s->postBody.c_str());
        }
    }

    std::string openError;
    // The download is written to a neighbouring file, "a.bin.part" for "a.bin", and takes its real
    // name only in Finish. A broken transfer therefore leaves an existing "a.bin" as it was.
    if (!o.downloadFile.empty()) {
        s->file = o.downloadFile;
        s->partFile = o.downloadFile;
        s->partFile += ".part";
        std::error_code ec;
        // The error is not looked at here: if the directory is missing, opening the file fails
        // next and is reported.
        if (s->file.has_parent_path()) std::filesystem::create_directories(s->file.parent_path(), ec);
        s->out = std::fopen(s->partFile.c_str(), "wb");
        if (!s->out) openError = "cannot write " + s->partFile.string();
    }

    if (!openError.empty()) {
        // Reported from the next poll, like any other failure.
        s->result = HttpResult::ConnectionError;
        s->error = openError;
        // This handle was never added to the multi handle, so it can be freed without removing it
        // first.
        s->Close();
        toNotify_.push_back(s);
    } else {
        curl.multi_add_handle(static_cast<CURLM*>(multi_), e);
        active_.push_back(s);
    }
}

bool HttpClient::Perform() {
    auto* multi = static_cast<CURLM*>(multi_);
    // Besides saving work, this guards against a null multi_, which is what it is until a first
    // request starts.
    if (active_.empty()) return false;
    bool finished = false;
    int running = 0;
    Api().multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = Api().multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        HttpRequestState* raw = nullptr;
        Api().easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
        // Read before multi_remove_handle, which invalidates the message.
        CURLcode code = msg->data.result;
        for (auto it = active_.begin(); it != active_.end(); ++it) {
            if (it->get() != raw) continue;
            // This copy keeps the state alive after its entry is erased. The erase also
            // invalidates the iterator, hence the break below.
            auto s = *it;
            active_.erase(it);
            Api().multi_remove_handle(multi, s->easy);
            Finish(s, code);
            finished = true;
            break;
        }
    }
    return finished;
}

// Starts waiting requests, moves transfers on, then runs the callbacks of those that ended.
// Exceptions from callbacks are reported one by one, so one failing callback does not keep the
// others from running.
void HttpClient::Poll() {
    using Clock = std::chrono::steady_clock;
    // The frame's own unscaled time is the budget for waiting; a negative delta counts as zero.
    const auto deadline =
        Clock::now() + std::chrono::duration<double>(std::max(0.0f, engine_.time().unscaledDeltaTime()));
    const auto msLeft = [&deadline] {
        return static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    // Paced, requests held by libcurl's load wait for it within the frame's time too, or simulated frames,
    // which take no time, could all pass before the load ends. Start-up without requests goes on beside
    // the load; a deferred load is not waited for.
    StartWaiting(paceFrames_ ? msLeft() : 0);
    bool finished = Perform();
    // There is no waiting when something already needs its callbacks, whether it finished just now
    // or failed to start or was cancelled earlier.
    if (paceFrames_ && !finished && !active_.empty() && toNotify_.empty()) {
        for (auto now = Clock::now(); !finished && !active_.empty() && now < deadline; now = Clock::now()) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            // With 0.4 ms left the cast gives 0, which would make this loop spin without sleeping;
            // the minimum of 1 ms prevents that at the cost of slightly overrunning the deadline.
            Api().multi_poll(static_cast<CURLM*>(multi_), nullptr, 0, static_cast<int>(std::max<int64_t>(wait, 1)), nullptr);
            finished = Perform();
        }
    }
    if (toNotify_.empty()) return;
    // Callbacks attached while these run wait for the next poll.
    auto batch = std::move(toNotify_);
    toNotify_.clear();
    for (auto& s : batch) {
        // Taken out of the state before running, so each callback runs once. One that attaches
        // another callback to the same request adds to the emptied list and queues the state for
        // the next poll.
        auto callbacks = std::move(s->callbacks);
        s->callbacks.clear();
        HttpRequest request(s);
        for (auto& cb : callbacks) {
            try {
                cb(request);
            } catch (...) {
                ReportUnhandledException(std::current_exception());
            }
        }
    }
}

// Only waits and, at most, starts held requests; a Poll must follow to move transfers on and run
// callbacks. Returns at once when callbacks are already due.
void HttpClient::WaitForActivity(int maxMilliseconds) {
    if (!toNotify_.empty()) return;
    if (!waiting_.empty()) return StartWaiting(maxMilliseconds);
    if (active_.empty()) return;
    Api().multi_poll(static_cast<CURLM*>(multi_), nullptr, 0, maxMilliseconds, nullptr);
}

// Settles a request that curl has finished with; Perform has already taken it out of active_ and
// the multi handle.
void HttpClient::Finish(const std::shared_ptr<HttpRequestState>& s, int curlCode) {
    Api().easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &s->code);
    if (s->out) {
        // Closing writes out what stdio still buffers, so a full disk may show only here, even
        // though curl reported success.
        if (std::fclose(s->out) != 0) s->writeFailed = true;
        s->out = nullptr;
    }
    // curl uses the same code for the whole-request limit and for low speed, so its message text
    // decides whether this was a stall.
    if (curlCode == CURLE_OPERATION_TIMEDOUT && s->stallSeconds > 0 && !s->writeFailed &&
        std::string_view(s->errorBuffer).starts_with("Operation too slow")) {
        s->result = HttpResult::ConnectionError;
        s->error = "stalled: no byte received for " + std::to_string(s->stallSeconds) + " s";
    } else if (curlCode != CURLE_OK) {
        s->result = HttpResult::ConnectionError;
        s->error = s->writeFailed ? "cannot write " + s->partFile.string()
                   : s->errorBuffer[0] ? std::string(s->errorBuffer)
                                       : std::string(Api().easy_strerror(static_cast<CURLcode>(curlCode)));
    } else if (s->code >= 400) {
        // curl counts a 404 as a successful transfer, so the status is checked separately. The
        // status line, such as "HTTP/1.1 404 Not Found", serves as the error.
        s->result = HttpResult::ProtocolError;
        s->error = s->statusLine.empty() ? "HTTP " + std::to_string(s->code) : s->statusLine;
    } else if (s->writeFailed) {
        s->result = HttpResult::ConnectionError;
        s->error = "cannot write " + s->partFile.string();
    } else {
        s->result = HttpResult::Success;
    }
    if (!s->file.empty()) {
        std::error_code ec;
        if (s->result == HttpResult::Success) {
            // Done after the file is closed, so the final name never shows a partly written
            // download. A failed rename turns the success into an error and removes the part file.
            std::filesystem::rename(s->partFile, s->file, ec);
            if (ec) {
                s->result = HttpResult::ConnectionError;
                s->error = "cannot write " + s->file.string() + ": " + ec.message();
                s->DropPartFile();
            }
        } else {
            s->DropPartFile();
        }
    }
    if (s->result == HttpResult::Success && s->decodeTexture) {
        auto texture = std::make_unique<Texture>();
        std::string why;
        if (texture->LoadImage({reinterpret_cast<const uint8_t*>(s->body.data()), s->body.size()}, &why)) {
            s->texture = std::move(texture);
        } else {
            s->result = HttpResult::DataProcessingError;
            s->error = "cannot decode picture: " + why;
        }
    }
    // Covers answers without an announced length: with total 0 and 1500 bytes received, the total
    // becomes 1500.
    if (s->total < s->downloaded) s->total = s->downloaded;
    s->Close();
    QueueCallbacks(s);
}

// A request is in at most one of the two lists. A waiting one has no curl handle or file yet, so
// dropping its entry is enough; an active one must be detached from the multi handle before it is
// closed. A request in neither list is left alone.
void HttpClient::Cancel(const std::shared_ptr<HttpRequestState>& s) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->state != s) continue;
        waiting_.erase(it);
        s->result = HttpResult::ConnectionError;
        s->error = "Request cancelled";
        QueueCallbacks(s);
        return;
    }
    for (auto it = active_.begin(); it != active_.end(); ++it) {
        if (*it != s) continue;
        active_.erase(it);
        Api().multi_remove_handle(static_cast<CURLM*>(multi_), s->easy);
        s->result = HttpResult::ConnectionError;
        s->error = "Request cancelled";
        s->DropPartFile();
        s->Close();
        QueueCallbacks(s);
        return;
    }
}

// A state is queued only once, however many callbacks were attached before the next poll: two
// OnCompleted calls on a finished request give one entry, and both callbacks run from the state's
// own list.
void HttpClient::QueueCallbacks(const std::shared_ptr<HttpRequestState>& s) {
    for (auto& queued : toNotify_)
        if (queued == s) return;
    toNotify_.push_back(s);
}

}  // namespace engine::web

/*
 * Runs a Python HTTP server as a child process and steers it over HTTP. The constructor starts the
 * child through Spawn and learns its port from the first line it prints; the child's standard
 * input stays open as a lifeline until the destructor closes it. The control methods go through
 * Control, a blocking libcurl request that returns the answer's text, and the log and post readers
 * parse that text. Spawn also runs the openssl command that makes the test certificate.
 */
#include "tests/support/content_host.h"

#include <curl/curl.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

// libcurl may deliver one answer in several pieces, so each is appended. Returning any other count
// than size * n would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// Starts args[0], looked up on PATH, with pipes as its standard input and output, and returns its
// pid. The caller must reap the child and owns each descriptor it asked for; a null pointer means
// that end is closed here.
int Spawn(std::vector<std::string> args, int* stdinFd, int* stdoutFd) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The pointers lead into args, which is a by-value copy that lives until the spawn returns.
    // The list must end with a null.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. If it kept out[1], reading the child's output would never
    // reach an end after the child exits.
    close(in[0]);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    if (stdinFd) *stdinFd = in[1]; else close(in[1]);
    if (stdoutFd) *stdoutFd = out[0]; else close(out[0]);
    return pid;
}

}  // namespace

ContentHost::ContentHost(std::filesystem::path root, const Tls* tls) : scheme_(tls ? "https" : "http") {
    std::vector<std::string> args{"python3", REELHOST_CONTENT_HOST_SCRIPT, "--root", root.string()};
    if (tls) {
        args.insert(args.end(), {"--tls", tls->cert.string(), tls->key.string()});
        cert_ = tls->cert;
    }
    int outFd = -1;
    pid_ = Spawn(args, &stdinFd_, &outFd);
    FILE* out = fdopen(outFd, "r");
    char line[128] = {};
    // Blocks until the child prints a line or exits. "PORT 40213" sets port_ to 40213; any other
    // line, or none, counts as a failed start.
    bool ok = out && std::fgets(line, sizeof line, out) && std::sscanf(line, "PORT %d", &port_) == 1;
    // Closes outFd as well, since fdopen took it over.
    if (out) std::fclose(out);
    if (!ok) {
        // The destructor does not run when a constructor throws, so the child is told to end and
        // reaped here.
        close(stdinFd_);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the content host did not start");
    }
}

ContentHost::~ContentHost() {
    if (stdinFd_ >= 0) close(stdinFd_);  // the host shuts down when its standard input ends
    if (pid_ > 0) {
        // Polls 100 times, 20 ms apart, so the child gets about two seconds to end by itself
        // before it is killed. The last waitpid reaps it so that no zombie stays behind.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            usleep(20000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string ContentHost::Url(std::string_view path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

// Throws on a transport failure only; an answer with an HTTP error status is returned like any
// other.
std::string ContentHost::Control(const std::string& path, const std::string& body) const {
    CURL* c = curl_easy_init();
    std::string url = Url(path), answer;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The certificate is self-signed, so it has to serve as its own authority.
    if (!cert_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, cert_.c_str());
    // The two read-only paths are fetched with GET when the body is empty; everything else is a
    // POST, even without a body.
    if (!body.empty() || (path != "_control/log" && path != "_control/posts")) {
        // libcurl does not copy this buffer, so body has to outlive the perform call.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK) throw std::runtime_error("content host control failed: " + std::string(curl_easy_strerror(rc)));
    return answer;
}

// mode and path go into the JSON unescaped, so they must hold no quotes or backslashes.
// SetMode("slow", "", 2) sends {"mode": "slow", "times": 2, "delay": 0.050000, "chunk": 1024},
// with no path entry.
void ContentHost::SetMode(const std::string& mode, const std::string& path, int times, double delaySeconds,
                          int chunkBytes) {
    std::string body = "{\"mode\": \"" + mode + "\", \"times\": " + std::to_string(times) +
                       ", \"delay\": " + std::to_string(delaySeconds) + ", \"chunk\": " + std::to_string(chunkBytes);
    if (!path.empty()) body += ", \"path\": \"" + path + "\"";
    body += "}";
    Control("_control/mode", body);
}

void ContentHost::Reset() { Control("_control/reset", "{}"); }
void ContentHost::ReleaseHanging() { Control("_control/release", "{}"); }

std::vector<std::string> ContentHost::RequestLog() const {
    std::string json = Control("_control/log", "");
    // A JSON list of plain texts: ["GET /a", "GET /b"].
    std::vector<std::string> out;
    // Takes the text between each pair of quotes and goes on after the closing one. Escapes are
    // not decoded, so this suits plain entries only.
    size_t pos = 0;
    while ((pos = json.find('"', pos)) != std::string::npos) {
        size_t end = json.find('"', pos + 1);
        if (end == std::string::npos) break;
        out.push_back(json.substr(pos + 1, end - pos - 1));
        pos = end + 1;
    }
    return out;
}

// Fetches the log anew on each call. The suffix is matched against the whole entry, such as "GET
// /a".
int ContentHost::CountRequests(std::string_view suffix) const {
    int n = 0;
    for (auto& r : RequestLog())
        if (r.ends_with(suffix)) ++n;
    return n;
}

std::vector<ContentHost::Post> ContentHost::Posts() const {
    std::string json = Control("_control/posts", "");
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsArray()) throw std::runtime_error("content host: bad posts answer " + json);
    std::vector<Post> out;
    for (auto& p : doc.GetArray())
        out.push_back({p["path"].GetString(), p["body"].GetString(), p.HasMember("type") ? p["type"].GetString() : ""});
    return out;
}

// Waits for openssl to exit, so both files are complete on return. The key is written without a
// passphrase, and the address is listed as an alternative name because clients match an IP address
// against that.
ContentHost::Tls MakeTestCertificate(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    ContentHost::Tls tls{folder / "cert.pem", folder / "key.pem"};
    int pid = Spawn({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                     "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", tls.key.string(), "-out", tls.cert.string()},
                    nullptr, nullptr);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("openssl could not make a certificate");
    return tls;
}

}  // namespace testsupport

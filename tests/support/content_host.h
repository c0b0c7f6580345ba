#pragma once
// A loopback content host for tests: content_host.py serving a folder on 127.0.0.1 over real HTTP (or
// HTTPS with a test certificate), with a control API for failures: a status 500, a hang, a connection
// closed early, a slow answer. One host process per object; it ends with the object.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class ContentHost {
public:
    struct Tls {
        std::filesystem::path cert;  // PEM; also what a client must trust
        std::filesystem::path key;
    };
    explicit ContentHost(std::filesystem::path root, const Tls* tls = nullptr);
    ~ContentHost();
    ContentHost(const ContentHost&) = delete;
    ContentHost& operator=(const ContentHost&) = delete;

    int port() const { return port_; }
    // The base address ("http://127.0.0.1:port/") followed by path.
    std::string Url(std::string_view path = "") const;

    // mode: "normal", "500", "hang", "close" or "slow"; path "" applies to every path; times -1: always.
    void SetMode(const std::string& mode, const std::string& path = "", int times = -1, double delaySeconds = 0.05,
                 int chunkBytes = 1024);
    void Reset();
    void ReleaseHanging();
    // "GET /catalog.hash", ... in the order the host received them.
    std::vector<std::string> RequestLog() const;
    // Requests whose path ends with suffix.
    int CountRequests(std::string_view suffix) const;
    struct Post {
        std::string path;
        std::string body;
        std::string contentType;
    };
    // Every POST the host received, in order, with its body.
    std::vector<Post> Posts() const;

private:
    std::string Control(const std::string& path, const std::string& body) const;
    std::string scheme_;
    int port_ = 0;
    int pid_ = -1;
    int stdinFd_ = -1;
    std::filesystem::path cert_;
};

// A self-signed certificate for 127.0.0.1, made with the openssl command.
ContentHost::Tls MakeTestCertificate(const std::filesystem::path& folder);

}  // namespace testsupport

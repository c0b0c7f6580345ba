#pragma once
// What the host component needs of the process: the engine, the settings, the HTTP client, the content
// system with its bundle-package loader, and the addresses the settings give. The app (or a test)
// makes one before the start scene loads; Main finds it through Current(). Main thread only.

#include <string>

#include "engine/settings.h"

namespace engine {
class Engine;
namespace web {
class HttpClient;
}
namespace content {
class ContentSystem;
class PackageLoader;
}  // namespace content
}  // namespace engine

namespace host {

struct Addresses {
    std::string contentHost;      // base address of the content host, ending in a slash
    std::string testContentHost;  // the same for the test content host
    std::string reportHost;       // host name of the funnel-report endpoint (HTTPS, path /user/action)

    // From the settings "content.host", "content.testHost" and "reports.host".
    static Addresses FromSettings(const engine::Settings& settings);
};

// The host name of an address ("https://a.example:8080/x/" gives "a.example:8080"); empty when none.
std::string HostNameOf(const std::string& address);

class Context {
public:
    Context(engine::Engine& engine, engine::Settings settings, engine::web::HttpClient& http,
            engine::content::ContentSystem& content, engine::content::PackageLoader& packages);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The context of this process (the most recent one alive), or nullptr.
    static Context* Current();

    engine::Engine& engine() const { return engine_; }
    const engine::Settings& settings() const { return settings_; }
    engine::web::HttpClient& http() const { return http_; }
    engine::content::ContentSystem& content() const { return content_; }
    engine::content::PackageLoader& packages() const { return packages_; }
    const Addresses& addresses() const { return addresses_; }
    void SetAddresses(Addresses a) { addresses_ = std::move(a); }

private:
    engine::Engine& engine_;
    engine::Settings settings_;
    engine::web::HttpClient& http_;
    engine::content::ContentSystem& content_;
    engine::content::PackageLoader& packages_;
    Addresses addresses_;
    Context* previous_;
};

}  // namespace host

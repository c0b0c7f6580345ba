/*
 * Keeps the pointer to the current Context and derives the addresses from its settings. Contexts
 * nest like a stack: each constructor remembers the one before it and takes its place, and the
 * destructor puts that one back, so they must be destroyed in reverse order of creation.
 */
#include "host/context.h"

namespace host {

namespace {
Context* current = nullptr;

std::string WithSlash(std::string address) {
    // An empty address stays empty, so an unset host never turns into "/".
    if (!address.empty() && address.back() != '/') address += '/';
    return address;
}
}  // namespace

Addresses Addresses::FromSettings(const engine::Settings& settings) {
    Addresses a;
    a.contentHost = WithSlash(settings.GetString("content.host"));
    a.testContentHost = WithSlash(settings.GetString("content.testHost"));
    a.reportHost = settings.GetString("reports.host");
    return a;
}

std::string HostNameOf(const std::string& address) {
    auto scheme = address.find("://");
    if (scheme == std::string::npos) return {};
    auto start = scheme + 3;
    auto end = address.find_first_of("/?#", start);
    return address.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The parameter settings is moved from here, so addresses_ reads the member and must stay declared
// after settings_.
Context::Context(engine::Engine& engine, engine::Settings settings, engine::web::HttpClient& http,
                 engine::content::ContentSystem& content, engine::content::PackageLoader& packages)
    : engine_(engine),
      settings_(std::move(settings)),
      http_(http),
      content_(content),
      packages_(packages),
      addresses_(Addresses::FromSettings(settings_)),
      previous_(current) {
    current = this;
}

Context::~Context() { current = previous_; }

Context* Context::Current() { return current; }

}  // namespace host

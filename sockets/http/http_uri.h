#pragma once
// The query of a request target as a map (nothing percent-decoded, "+" kept), and the target text
// built back from a base and such a map.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Talvern::Net::Http {

// Keys in the order they were added; a key can be added once only.
class UriParamMap {
public:
    // Raises HttpParseError when the key is there already.
    void Add(std::string key, std::string value);
    std::optional<std::string> Find(std::string_view key) const;
    std::size_t Count() const { return entries_.size(); }
    const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

class HttpUri {
public:
    // The query of a request target: none without a "?"; otherwise every "&"-separated part with at
    // least one "=" adds its first two "="-separated pieces as key and value. `uri` stays empty.
    explicit HttpUri(std::string_view uri);
    // Shares the map, copies nothing.
    HttpUri(std::string baseUri, std::shared_ptr<UriParamMap> keyValues);

    // uri + "?" + key=value entries in the map's order, joined with "&"; nothing is encoded.
    std::string ToUriParamString() const;

    std::shared_ptr<UriParamMap> uriParams;
    std::string uri;
};

}  // namespace Talvern::Net::Http

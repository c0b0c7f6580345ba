/*
 * Splits the query of a request target into key and value pairs and joins such pairs back into
 * text. The parsing constructor cuts at the first question mark, then at "&", then at "=", and
 * stores through UriParamMap::Add, whose exception on a repeated key leaves the constructor.
 */
#include "sockets/http/http_uri.h"

#include "sockets/http/http_header.h"

namespace Talvern::Net::Http {
namespace {

// The pieces are views into text, so they must not outlive it. Empty pieces are kept: "a=" gives
// "a" and "", and empty text gives one empty piece.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

void UriParamMap::Add(std::string key, std::string value) {
    if (Find(key)) throw HttpParseError("the query names the key \"" + key + "\" twice");
    entries_.emplace_back(std::move(key), std::move(value));
}

std::optional<std::string> UriParamMap::Find(std::string_view key) const {
    for (const auto& [k, v] : entries_)
        if (k == key) return v;
    return std::nullopt;
}

HttpUri::HttpUri(std::string_view target) {
    const std::size_t question = target.find('?');
    // Without a query uriParams stays null, whereas "/x?" gets an empty map.
    if (question == std::string_view::npos) return;
    uriParams = std::make_shared<UriParamMap>();
    for (std::string_view part : Split(target.substr(question + 1), '&')) {
        const auto pieces = Split(part, '=');
        // "a=b=c" stores a with b, and "flag" is skipped.
        if (pieces.size() >= 2) uriParams->Add(std::string(pieces[0]), std::string(pieces[1]));
    }
}

HttpUri::HttpUri(std::string baseUri, std::shared_ptr<UriParamMap> keyValues)
    : uriParams(std::move(keyValues)), uri(std::move(baseUri)) {}

std::string HttpUri::ToUriParamString() const {
    std::string out = uri + "?";
    if (!uriParams) return out;
    bool first = true;
    for (const auto& [key, value] : uriParams->Entries()) {
        if (!first) out += '&';
        first = false;
        out += key;
        out += '=';
        out += value;
    }
    return out;
}

}  // namespace Talvern::Net::Http

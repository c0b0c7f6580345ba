#pragma once
// The body of a finished web request as Lua sees it (DownloadHandler): its text and raw bytes. It is
// usable only while the request's functions are being called; afterwards every use raises an error.
// Main thread only.

#include <memory>
#include <stdexcept>
#include <string>

#include "script/bytes.h"

namespace host {

class DownloadHandler {
public:
    explicit DownloadHandler(std::string body) : body_(std::move(body)) {}

    const std::string& text() const {
        Check();
        return body_;
    }
    script::Bytes data() const {
        Check();
        return script::MakeBytes(std::string_view(body_));
    }
    bool disposed() const { return disposed_; }
    void Dispose() {
        disposed_ = true;
        body_.clear();
        body_.shrink_to_fit();
    }

private:
    void Check() const {
        if (disposed_)
            throw std::logic_error("the response body was disposed with its request: read it inside the callback");
    }
    std::string body_;
    bool disposed_ = false;
};

}  // namespace host

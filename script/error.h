#pragma once
// The error a Lua call raises into native code: the Lua message and the Lua stack traceback.

#include <stdexcept>
#include <string>

namespace script {

class Error : public std::runtime_error {
public:
    explicit Error(std::string message, std::string traceback = {});

    // The Lua error message alone ("file:line: text").
    const std::string& message() const { return message_; }
    // "stack traceback:\n..." of the failed call, or empty.
    const std::string& traceback() const { return traceback_; }

private:
    std::string message_;
    std::string traceback_;
};

}  // namespace script

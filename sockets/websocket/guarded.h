#pragma once
// Callbacks raised on a connection's receive path: an error of the handler is logged and the stream
// goes on, so that the frames behind it are still read and the reader stays in step.

#include <exception>
#include <string>

#include "sockets/net_log.h"

namespace Talvern::Net::WebSocket {

template <typename F>
void Guarded(const char* what, F&& raise) {
    try {
        raise();
    } catch (const std::exception& e) {
        NetLogError(std::string("WebSocket ") + what + " handler failed: " + e.what());
    } catch (...) {
        NetLogError(std::string("WebSocket ") + what + " handler failed");
    }
}

}  // namespace Talvern::Net::WebSocket

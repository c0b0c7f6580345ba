/*
 * Routes each log line to one process-wide sink. The mutex guards only the swap and copying of the
 * sink's shared pointer, and the sink itself runs after the lock is released.
 */
#include "sockets/net_log.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace Talvern::Net {
namespace {

void StderrSink(NetLogLevel level, std::string_view text) {
    const char* tag = level == NetLogLevel::Error ? "error" : level == NetLogLevel::Warning ? "warning" : "info";
    // A string_view need not end in a null character, so the precision passes its length.
    std::fprintf(stderr, "[net %s] %.*s\n", tag, static_cast<int>(text.size()), text.data());
}

struct SinkHolder {
    std::mutex mutex;
    std::shared_ptr<const NetLogSink> sink = std::make_shared<const NetLogSink>(StderrSink);
};

SinkHolder& Holder() {
    // Never destroyed: I/O runners may still log while the process exits.
    static SinkHolder* holder = new SinkHolder;
    return *holder;
}

}  // namespace

NetLogSink SetNetLogSink(NetLogSink sink) {
    if (!sink) sink = StderrSink;
    auto next = std::make_shared<const NetLogSink>(std::move(sink));
    auto& h = Holder();
    std::lock_guard lock(h.mutex);
    NetLogSink previous = *h.sink;
    h.sink = std::move(next);
    return previous;
}

void SilenceNetLog() {
    SetNetLogSink([](NetLogLevel, std::string_view) {});
}

void NetLog(NetLogLevel level, std::string_view text) {
    // This copy keeps the sink alive if another thread replaces it during the call, and lets a
    // sink log or swap sinks without deadlock.
    std::shared_ptr<const NetLogSink> sink;
    {
        auto& h = Holder();
        std::lock_guard lock(h.mutex);
        sink = h.sink;
    }
    (*sink)(level, text);
}

}  // namespace Talvern::Net

/*
 * Queues messages from any thread under one mutex and delivers them, one at a time, on the main
 * thread. Write and ReportUnhandledException both go through Enqueue, which dispatches at once on
 * the main thread; from another thread the message waits for the next Dispatch there. Subscribers
 * get every message, while exception handlers get just the text of those marked unhandled. All
 * state sits in a single LogState, and callbacks run with its mutex released.
 */
#include "engine/log.h"

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace engine {

namespace {

struct Queued {
    LogMessage message;
    bool unhandled = false;  // also goes to the unhandled-exception handlers
};

struct LogState {
    std::mutex mutex;
    std::deque<Queued> queue;
    std::map<int, Log::Subscriber> subscribers;
    std::map<int, std::function<void(const std::string&)>> exceptionHandlers;
    // Shared by both maps, so a subscriber and an exception handler get different tokens.
    int nextToken = 1;
    // Until SetMainThread is called, this is whichever thread first used State().
    std::thread::id mainThread = std::this_thread::get_id();
    bool dispatching = false;
    bool echo = false;
    LogType echoMinimum = LogType::Log;
};

LogState& State() {
    static LogState* state = new LogState();  // outlives static destructors of other units
    return *state;
}

// Orders types for the echo threshold. Error, Assert and Exception share the top rank, so a
// minimum of Exception still echoes errors.
int Rank(LogType t) {
    switch (t) {
        case LogType::Log: return 0;
        case LogType::Warning: return 1;
        default: return 2;
    }
}

void Enqueue(Queued q) {
    auto& s = State();
    bool main;
    {
        std::lock_guard lock(s.mutex);
        s.queue.push_back(std::move(q));
        main = std::this_thread::get_id() == s.mainThread;
    }
    // Called after the lock is released, since Dispatch takes the same non-recursive mutex and
    // would deadlock.
    if (main) Log::Dispatch();
}

}  // namespace

const char* LogTypeName(LogType type) {
    switch (type) {
        case LogType::Log: return "Log";
        case LogType::Warning: return "Warning";
        case LogType::Error: return "Error";
        case LogType::Assert: return "Assert";
        case LogType::Exception: return "Exception";
    }
    // Reached just for a value outside the enum.
    return "?";
}

void Log::Write(LogType type, std::string text, std::string stackTrace) {
    Enqueue({{type, std::move(text), std::move(stackTrace)}, false});
}

int Log::Subscribe(Subscriber subscriber) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    int token = s.nextToken++;
    s.subscribers[token] = std::move(subscriber);
    return token;
}

void Log::Unsubscribe(int token) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.subscribers.erase(token);
}

void Log::SetMainThread() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    // Messages already queued are then delivered by this thread's next Dispatch.
    s.mainThread = std::this_thread::get_id();
}

bool Log::OnMainThread() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return std::this_thread::get_id() == s.mainThread;
}

void Log::SetEchoToStderr(bool on, LogType minimum) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.echo = on;
    s.echoMinimum = minimum;
}

// Drains the queue until it is empty. A subscriber that logs from its callback re-enters here,
// finds dispatching set and returns; its message stays queued and the outer loop delivers it after
// the current one. That keeps the order and avoids recursion.
void Log::Dispatch() {
    auto& s = State();
    {
        std::lock_guard lock(s.mutex);
        if (std::this_thread::get_id() != s.mainThread || s.dispatching) return;
        s.dispatching = true;
    }
    for (;;) {
        Queued q;
        std::vector<Subscriber> subscribers;
        std::vector<std::function<void(const std::string&)>> handlers;
        bool echo;
        {
            std::lock_guard lock(s.mutex);
            if (s.queue.empty()) {
                // Cleared under the same lock that saw the queue empty; left set, it would block
                // every later dispatch.
                s.dispatching = false;
                return;
            }
            q = std::move(s.queue.front());
            s.queue.pop_front();
            // Copied so the callbacks can run unlocked and may log, subscribe or unsubscribe
            // themselves. A subscriber removed during this delivery can still receive the current
            // message from the copy. Map order makes it the order of subscription.
            for (auto& [token, sub] : s.subscribers) subscribers.push_back(sub);
            if (q.unhandled)
                for (auto& [token, h] : s.exceptionHandlers) handlers.push_back(h);
            echo = s.echo && Rank(q.message.type) >= Rank(s.echoMinimum);
        }
        if (echo) std::fprintf(stderr, "[%s] %s\n", LogTypeName(q.message.type), q.message.text.c_str());
        for (auto& sub : subscribers) {
            try {
                sub(q.message);
            } catch (...) {
                // A failing subscriber must not take the others or the logger down.
            }
        }
        for (auto& h : handlers) {
            try {
                h(q.message.text);
            } catch (...) {
            }
        }
    }
}

std::string DescribeException(std::exception_ptr ex) {
    // Rethrowing a null pointer is undefined, so it is answered first.
    if (!ex) return "unknown exception";
    try {
        std::rethrow_exception(ex);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void ReportUnhandledException(std::exception_ptr ex) { ReportUnhandledException(DescribeException(ex)); }

void ReportUnhandledException(const std::string& text) { Enqueue({{LogType::Exception, text, {}}, true}); }

int AddUnhandledExceptionHandler(std::function<void(const std::string&)> handler) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    int token = s.nextToken++;
    s.exceptionHandlers[token] = std::move(handler);
    return token;
}

void RemoveUnhandledExceptionHandler(int token) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.exceptionHandlers.erase(token);
}

LogCapture::LogCapture() {
    // The callback holds this object's address, so the object must stay in place and unsubscribe
    // before its messages go away.
    token_ = Log::Subscribe([this](const LogMessage& m) { messages_.push_back(m); });
}

LogCapture::~LogCapture() { Log::Unsubscribe(token_); }

std::vector<std::string> LogCapture::Texts() const {
    std::vector<std::string> out;
    for (auto& m : messages_) out.push_back(m.text);
    return out;
}

std::vector<std::string> LogCapture::Texts(LogType type) const {
    std::vector<std::string> out;
    for (auto& m : messages_)
        if (m.type == type) out.push_back(m.text);
    return out;
}

bool LogCapture::Contains(std::string_view text) const { return Count(text) > 0; }

// Counts messages, not occurrences: a message holding the text twice adds one.
size_t LogCapture::Count(std::string_view text) const {
    size_t n = 0;
    for (auto& m : messages_)
        if (m.text.find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace engine

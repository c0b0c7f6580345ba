#pragma once
// The engine log. Callable from any thread; subscribers receive every message on the main thread, in the
// order the messages were logged.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace engine {

enum class LogType { Log, Warning, Error, Assert, Exception };

const char* LogTypeName(LogType type);

struct LogMessage {
    LogType type = LogType::Log;
    std::string text;
    std::string stackTrace;
};

class Log {
public:
    using Subscriber = std::function<void(const LogMessage&)>;

    static void Write(LogType type, std::string text, std::string stackTrace = {});

    // Returns a token for Unsubscribe. Main thread only.
    static int Subscribe(Subscriber subscriber);
    static void Unsubscribe(int token);

    // Delivers queued messages; the frame calls it, and so does every log call made on the main thread.
    static void Dispatch();

    // The thread that receives messages; the engine sets it when it is created.
    static void SetMainThread();
    static bool OnMainThread();

    // Mirrors messages to standard error as they are dispatched (the app and test programs turn it on).
    static void SetEchoToStderr(bool on, LogType minimum = LogType::Log);
};

template <typename... Args>
void LogInfo(fmt::format_string<Args...> f, Args&&... args) {
    Log::Write(LogType::Log, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void LogWarning(fmt::format_string<Args...> f, Args&&... args) {
    Log::Write(LogType::Warning, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void LogError(fmt::format_string<Args...> f, Args&&... args) {
    Log::Write(LogType::Error, fmt::format(f, std::forward<Args>(args)...));
}

// Exceptions that nothing caught: logged as LogType::Exception, then handed to every handler
// (on the main thread; reports from other threads are posted to it).
void ReportUnhandledException(std::exception_ptr ex);
void ReportUnhandledException(const std::string& text);
int AddUnhandledExceptionHandler(std::function<void(const std::string&)> handler);
void RemoveUnhandledExceptionHandler(int token);
std::string DescribeException(std::exception_ptr ex);

// Collects messages for tests.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogMessage>& messages() const { return messages_; }
    std::vector<std::string> Texts() const;
    std::vector<std::string> Texts(LogType type) const;
    bool Contains(std::string_view text) const;  // a message containing text
    size_t Count(std::string_view text) const;
    void Clear() { messages_.clear(); }

private:
    int token_;
    std::vector<LogMessage> messages_;
};

}  // namespace engine

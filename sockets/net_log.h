#pragma once
// The socket library's log hook. The library depends on no engine code, so it reports through one
// sink that the application connects to its own log; until then lines go to standard error.
// Any thread may log; the sink is called on the logging thread.

#include <functional>
#include <string>
#include <string_view>

namespace Talvern::Net {

enum class NetLogLevel { Info, Warning, Error };

using NetLogSink = std::function<void(NetLogLevel level, std::string_view text)>;

// Replaces the sink; an empty sink restores the standard-error default. Returns the previous sink.
NetLogSink SetNetLogSink(NetLogSink sink);

// Drops every line (tests that provoke errors on purpose use a capturing sink instead).
void SilenceNetLog();

void NetLog(NetLogLevel level, std::string_view text);
inline void NetLogError(std::string_view text) { NetLog(NetLogLevel::Error, text); }
inline void NetLogWarning(std::string_view text) { NetLog(NetLogLevel::Warning, text); }

}  // namespace Talvern::Net

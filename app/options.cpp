/*
 * Turns the command line into an Options value, or throws UsageError with a message that names the
 * bad argument. ParseOptions walks the arguments once, and the two helpers check the values that
 * need more than copying. CheckFrameTime stands apart because its limit comes from the settings,
 * which are loaded only after parsing.
 */
#include "app/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace app {

namespace {

// from_chars skips no spaces and accepts no leading plus, and the end check refuses leftovers:
// "1/60" for --dt stops at the slash and throws. Empty or out-of-range text sets ec and gives the
// same message.
template <typename T>
T Number(const std::string& flag, const std::string& text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw UsageError(flag + " needs a number, not \"" + text + "\"");
    return value;
}

// A root that cannot serve content would only make the run idle: refuse it here.
void CheckContentRoot(const std::string& root) {
    // Text without "://" is treated as a folder, so "example.org/root" must exist on disk to pass.
    auto scheme = root.find("://");
    if (scheme != std::string::npos) {
        std::string name = root.substr(0, scheme);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name != "http" && name != "https")
            throw UsageError("--content takes a folder or an http(s) address, not \"" + root + "\"");
        return;
    }
    // With an error code these calls don't throw, so a path that can't be examined also ends as a
    // UsageError.
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) throw UsageError("--content: no folder \"" + root + "\"");
    if (!std::filesystem::is_directory(root, ec))
        throw UsageError("--content: \"" + root + "\" is not a folder");
}

}  // namespace

void CheckFrameTime(const Options& options, float maximumFrameTime) {
    if (options.dt > maximumFrameTime)
        throw UsageError("--dt can be at most the maximum frame time, " + std::to_string(maximumFrameTime) + " s");
}

const char* Usage() {
    return "usage: reelhost [--settings FILE] [--content DIR|URL] [--data DIR] [--frames N] [--dt SECONDS]\n"
           "  --settings FILE   settings file (default: reelhost.json beside the executable)\n"
           "  --content DIR|URL content root: a packed folder or an http(s) base address\n"
           "  --data DIR        persistent data folder (preferences, caches)\n"
           "  --frames N        run N simulated frames, then exit (default: real time until quit)\n"
           "  --dt SECONDS      frame time of simulated frames (default 1/60; at most the maximum\n"
           "                    frame time, engine.maximumFrameTime, 1/3 s unless set)\n";
}

Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            o.help = true;
            continue;
        }
        // Refusing unknown names here, before a value is read, means the last else below can only
        // be --dt.
        if (a != "--settings" && a != "--content" && a != "--data" && a != "--frames" && a != "--dt")
            throw UsageError("unknown argument \"" + a + "\"");
        if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
        const std::string& v = args[++i];
        if (a == "--settings") {
            o.settings = v;
        } else if (a == "--content") {
            CheckContentRoot(v);
            o.content = v;
        } else if (a == "--data") {
            o.data = v;
        } else if (a == "--frames") {
            o.frames = Number<int64_t>(a, v);
            if (*o.frames < 0) throw UsageError("--frames cannot be negative");
            // The count is parsed as 64 bits so that 3000000000 reaches this message; main.cpp
            // later casts it to int.
            if (*o.frames > std::numeric_limits<int32_t>::max())
                throw UsageError("--frames can be at most " + std::to_string(std::numeric_limits<int32_t>::max()));
        } else {
            o.dt = Number<float>(a, v);
            // from_chars also reads "inf" and "nan", and nan would pass a plain <= 0 test.
            if (!std::isfinite(o.dt) || o.dt <= 0) throw UsageError("--dt must be a positive number of seconds");
        }
    }
    return o;
}

}  // namespace app

#include "app/options.h"

#include <charconv>
#include <cmath>

namespace app {

namespace {

template <typename T>
T Number(const std::string& flag, const std::string& text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw UsageError(flag + " needs a number, not \"" + text + "\"");
    return value;
}

}  // namespace

const char* Usage() {
    return "usage: reelhost [--settings FILE] [--content DIR|URL] [--data DIR] [--frames N] [--dt SECONDS]\n"
           "  --settings FILE   settings file (default: reelhost.json beside the executable)\n"
           "  --content DIR|URL content root: a packed folder or an http(s) base address\n"
           "  --data DIR        persistent data folder (preferences, caches)\n"
           "  --frames N        run N simulated frames, then exit (default: real time until quit)\n"
           "  --dt SECONDS      frame time of simulated frames (default 1/60)\n";
}

Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            o.help = true;
            continue;
        }
        if (a != "--settings" && a != "--content" && a != "--data" && a != "--frames" && a != "--dt")
            throw UsageError("unknown argument \"" + a + "\"");
        if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
        const std::string& v = args[++i];
        if (a == "--settings") {
            o.settings = v;
        } else if (a == "--content") {
            o.content = v;
        } else if (a == "--data") {
            o.data = v;
        } else if (a == "--frames") {
            o.frames = Number<int64_t>(a, v);
            if (*o.frames < 0) throw UsageError("--frames cannot be negative");
        } else {
            o.dt = Number<float>(a, v);
            if (!std::isfinite(o.dt) || o.dt <= 0) throw UsageError("--dt must be a positive number of seconds");
        }
    }
    return o;
}

}  // namespace app

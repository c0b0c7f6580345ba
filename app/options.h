#pragma once
// The reelhost command line:
//   reelhost [--settings FILE] [--content DIR|URL] [--data DIR] [--frames N] [--dt SECONDS]

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace app {

struct Options {
    std::optional<std::filesystem::path> settings;  // default: reelhost.json beside the executable
    std::optional<std::string> content;             // content root: a folder or an http(s) base address
    std::optional<std::filesystem::path> data;      // persistent data folder
    std::optional<int64_t> frames;                  // simulated frames; absent: real time until quit
    float dt = 1.0f / 60.0f;                        // frame time of simulated frames
    bool help = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError naming the bad argument. A content root must be an existing folder or an http(s)
// address.
Options ParseOptions(const std::vector<std::string>& args);
// Throws UsageError when --dt is longer than the longest frame the engine runs (a settings value).
void CheckFrameTime(const Options& options, float maximumFrameTime);
const char* Usage();

}  // namespace app

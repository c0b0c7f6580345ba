// The command line: the input's NUL-separated pieces are the arguments. A command line that parses,
// written back from the options it gave, parses to the same options.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/options.h"
#include "fuzz/check.h"

namespace {

std::vector<std::string> Arguments(const app::Options& o) {
    std::vector<std::string> args;
    if (o.help) args.push_back("--help");
    if (o.settings) args.insert(args.end(), {"--settings", o.settings->string()});
    if (o.content) args.insert(args.end(), {"--content", *o.content});
    if (o.data) args.insert(args.end(), {"--data", o.data->string()});
    if (o.frames) args.insert(args.end(), {"--frames", std::to_string(*o.frames)});
    args.insert(args.end(), {"--dt", fmt::format("{}", o.dt)});  // shortest text that reads back exactly
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string_view text = fuzz::Text(data, size);
    while (!text.empty()) {
        size_t cut = text.find('\0');
        args.emplace_back(text.substr(0, cut));
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    }
    app::Options o;
    try {
        o = app::ParseOptions(args);
    } catch (const app::UsageError& e) {
        FUZZ_CHECK(*e.what() != '\0');
        return 0;
    }
    app::Options again = app::ParseOptions(Arguments(o));
    FUZZ_CHECK(again.help == o.help);
    FUZZ_CHECK(again.settings == o.settings);
    FUZZ_CHECK(again.content == o.content);
    FUZZ_CHECK(again.data == o.data);
    FUZZ_CHECK(again.frames == o.frames);
    FUZZ_CHECK(again.dt == o.dt);
    return 0;
}

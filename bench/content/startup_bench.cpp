// Start-up to the entry script with 200, 2,000 and 20,000 small start-up scripts: the reelhost executable
// (content from a packed folder, the Lua world, the entry script that requires every script) beside a
// small program that loads and runs the same files from disk. Both are processes started by the
// benchmark; a run ends when its "bench: entry ran" line arrives. Each size keeps its data folder, so
// every run after the first is a second start of the app, as a player's is.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "tests/support/temp_dir.h"
#include "tools/pack/packer.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kBulk = "Assets/Games/PreDownLoad/SuperRes/Lua/Bulk/";
constexpr const char* kEntry = "Assets/Games/PreDownLoad/SuperRes/Lua/EntryPoint.lua";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct Scripts {
    testsupport::TempDir dir{"reelhost-startup-bench"};
    std::vector<std::string> reelhost, reference;

    explicit Scripts(int count) {
        fs::copy(DEMO_CONTENT_SOURCE, dir / "src", fs::copy_options::recursive);
        std::string entry = "local n = 0\n";
        std::string list;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "s%05d.lua", i);
            std::string key = std::string(kBulk) + name;
            testsupport::WriteFile(dir / "src" / key, "local t = { id = " + std::to_string(i) + ", name = \"" + name +
                                                          "\", weight = " + std::to_string(i % 97) +
                                                          " }\nfunction t.score(x) return x * t.weight end\nreturn t\n");
            list += (dir / "src" / key).string() + "\n";
            entry += "require('" + key + "'); n = n + 1\n";
        }
        entry += "io.stderr:write('bench: entry ran ', n, '\\n')\n";
        testsupport::WriteFile(dir / "src" / kEntry, entry);
        testsupport::WriteFile(dir / "list.txt", list);
        tools::pack::Pack(dir / "src", dir / "root");

        // The app folder of the build, with reports sent to a closed loopback port instead of a name lookup.
        fs::create_directories(dir / "app");
        fs::copy(fs::path(REELHOST_APP_FOLDER) / "start.scene.json", dir / "app/start.scene.json");
        fs::copy(fs::path(REELHOST_APP_FOLDER) / "resources", dir / "app/resources", fs::copy_options::recursive);
        std::string settings = testsupport::ReadFile(fs::path(REELHOST_APP_FOLDER) / "reelhost.json");
        testsupport::WriteFile(dir / "app/reelhost.json", Replace(settings, "reports.reelhost.example", "127.0.0.1:9"));

        reelhost = {REELHOST_EXE, "--settings", (dir / "app/reelhost.json").string(), "--content",
                    (dir / "root").string(), "--data", (dir / "data").string(), "--frames", "100000"};
        reference = {STARTUP_REFERENCE_EXE, (dir / "list.txt").string()};
    }
};

Scripts& For(int count) {
    static std::map<int, std::unique_ptr<Scripts>> made;
    auto& s = made[count];
    if (!s) s = std::make_unique<Scripts>(count);
    return *s;
}

// Seconds from the start of the process to its "bench: entry ran" line on stderr; negative when the line
// never came. The process is ended there: what it would do afterwards is not start-up.
// Starts args with no input and no standard output; its errors go to errorFd (the pipe's write end,
// whose read end readFd the child closes), or nowhere when errorFd is -1. The pid, or -1.
pid_t Spawn(std::vector<std::string>& args, int errorFd, int readFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (errorFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
        posix_spawn_file_actions_addclose(&actions, readFd);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

double SecondsToEntry(std::vector<std::string> args, std::string& why) {
    int err[2];
    if (pipe(err) != 0) return -1;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = Spawn(args, err[1], err[0]);
    close(err[1]);
    if (pid < 0) {
        close(err[0]);
        why = "cannot start " + args[0];
        return -1;
    }
    std::string output;
    double seconds = -1;
    auto deadline = start + std::chrono::seconds(120);
    while (seconds < 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{err[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
        if (output.find("bench: entry ran") != std::string::npos)
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    kill(pid, SIGKILL);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (seconds < 0) why = args[0] + " did not reach its entry script: " + output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
    return seconds;
}

// A first start left to run its frames and end by itself, as a player's first start goes on past its
// entry script: what the app keeps for its next start (the parsed catalog, compiled scripts) is written
// after start-up, which a start ended at its entry line never gets to.
void FirstStart(std::vector<std::string> args) {
    args.back() = "600";  // --frames: a few seconds of frames after start-up
    if (pid_t pid = Spawn(args, -1, -1); pid >= 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

void Run(benchmark::State& state, bool ours) {
    Scripts& s = For(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string why;
        double seconds = SecondsToEntry(ours ? s.reelhost : s.reference, why);
        if (seconds < 0) {
            state.SkipWithError(why.c_str());
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StartupReelhost(benchmark::State& state) { Run(state, true); }
void BM_StartupLoadFilesReference(benchmark::State& state) { Run(state, false); }

constexpr int kSizes[] = {200, 2000, 20000};

void Register() {
    for (int n : kSizes) {
        // Every size made (and its data folder filled by a first start) before anything is measured.
        FirstStart(For(n).reelhost);
    }
    for (int n : kSizes) {
        benchmark::RegisterBenchmark("BM_StartupReelhost", BM_StartupReelhost)->Arg(n)->UseManualTime()
            ->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark("BM_StartupLoadFilesReference", BM_StartupLoadFilesReference)->Arg(n)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv);
    Register();
    bench::RatioReporter reporter;
    for (int n : kSizes)
        reporter.Cost("start-up to the entry script, " + std::to_string(n) + " scripts",
                      "BM_StartupReelhost/" + std::to_string(n), "BM_StartupLoadFilesReference/" + std::to_string(n), 2.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

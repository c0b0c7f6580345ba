// The reelhost executable's command line and exit status, run as a user runs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/content_host.h"
#include "tests/support/temp_dir.h"

// Starts the built program as a child process and judges it only by its exit status and by what it
// prints. RunReelhost gathers both into a Finished, and the tests compare these with what each
// command line should lead to. Status 2 goes with a refused command line and the usage text, 1
// with a run that ended before the entry script ran, and 0 with one that reached it. The runs that
// start up each get a data folder of their own inside a temporary folder, so none finds what
// another stored.
extern char** environ;

namespace hosttest {
namespace {

namespace fs = std::filesystem;

struct Finished {
    int status = -1;  // the exit status, or -1 when it had to be killed
    std::string output;
    std::string LastLine() const {
        // Trailing newlines are skipped first, so "a\nb\n" gives "b" and not an empty line. Output
        // that is empty or only newlines gives an empty string.
        auto end = output.find_last_not_of('\n');
        if (end == std::string::npos) return {};
        auto start = output.rfind('\n', end);
        return output.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
    }
};

// Runs the executable to its end (killed after 60 s), with its standard output and error read together.
Finished RunReelhost(std::vector<std::string> args) {
    // The path goes in front because it serves both as the file to start and as the child's
    // argv[0]; posix_spawn does not search PATH.
    args.insert(args.begin(), REELHOST_EXE);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // These pointers lead into the strings of args, so args must not change until the spawn is
    // done.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end open, read never reports the end of the output, and each
    // run would last until the deadline.
    close(out[1]);
    Finished f;
    // posix_spawn returns the error number itself, and on failure there is no child to wait for.
    if (rc != 0) {
        close(out[0]);
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(rc);
        return f;
    }
    // One deadline covers the whole run: each poll gets only the time left, so a child that keeps
    // printing cannot extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        f.output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    // A killed child is waited for too, so no zombie stays behind; it did not exit by itself,
    // which makes its status -1.
    waitpid(pid, &status, 0);
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

TEST(Executable, RefusesACommandLineThatCannotRun) {
    testsupport::TempDir folders;
    testsupport::WriteFile(folders / "file.txt", "not a folder");
    // Each case pairs the arguments with a part of the expected message. 4294967296 is 2^32, which
    // would turn into 0 if it were cut to 32 bits instead of refused.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--frames", "4294967296"}, "--frames can be at most 2147483647"},
        {{"--frames", "60", "--dt", "1e9"}, "--dt can be at most the maximum frame time"},
        {{"--content", (folders / "missing").string()}, "--content: no folder"},
        {{"--content", (folders / "file.txt").string()}, "is not a folder"},
        {{"--content", "ftp://127.0.0.1/root/"}, "takes a folder or an http(s) address"},
    };
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(args.back());
        Finished f = RunReelhost(args);
        EXPECT_EQ(f.status, 2);
        EXPECT_NE(f.output.find(error), std::string::npos) << f.output;
        EXPECT_NE(f.output.find("usage: reelhost"), std::string::npos);
    }
}

TEST(Executable, ExitStatusSaysWhetherTheEntryScriptRan) {
    testsupport::TempDir folders;
    const std::string demo = REELHOST_DEMO_ROOT;
    // Start-up takes more than three frames: the entry script cannot have run.
    Finished early = RunReelhost({"--content", demo, "--data", (folders / "a").string(), "--frames", "3"});
    EXPECT_EQ(early.status, 1);
    EXPECT_NE(early.LastLine().find("3 frames were used up before the entry script ran"), std::string::npos)
        << early.LastLine();

    Finished whole = RunReelhost({"--content", demo, "--data", (folders / "b").string(), "--frames", "200"});
    EXPECT_EQ(whole.status, 0) << whole.LastLine();
    EXPECT_NE(whole.output.find("demo: entry script running"), std::string::npos);

    // Over http, simulated frames wait for the network, so the same frames reach the entry script.
    testsupport::ContentHost host(demo);
    Finished served = RunReelhost({"--content", host.Url(), "--data", (folders / "d").string(), "--frames", "300"});
    EXPECT_EQ(served.status, 0) << served.LastLine();
    EXPECT_NE(served.output.find("demo: entry script running"), std::string::npos);

    // A version file that asks for a newer app stops start-up at the forced-update panel.
    fs::copy(demo, folders / "old", fs::copy_options::recursive);
    // Only the copy gets the new version file; the demo folder is shared with the other runs and
    // stays as it is.
    testsupport::WriteFile(folders / "old" / "MinimumVersion.txt",
                           R"({"Package0": {"ANDROIDMinimumVersion": "9.0.0", "ANDROIDAppDownLoadAddress": "x",
                               "AmazonAppDownLoadAddress": "y", "ANDROIDAppNotificationsAddress": "z",
                               "UseCShadrpANDROIDNotifications": false, "DownGameText": "update"}})");
    Finished forced = RunReelhost({"--content", (folders / "old").string(), "--data", (folders / "c").string(),
                                   "--frames", "200"});
    EXPECT_EQ(forced.status, 1);
    // Running out of frames also gives status 1, so the last line has to tell the two endings
    // apart.
    EXPECT_NE(forced.LastLine().find("asks for a store update"), std::string::npos) << forced.LastLine();
}

}  // namespace
}  // namespace hosttest

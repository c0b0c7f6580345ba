// The reelhost executable against the demo content served on loopback, in real time, from the version
// check to the entry script.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/content_host.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace hosttest {
namespace {

namespace fs = std::filesystem;

// A child process whose standard error the test reads line by line; ended by SIGTERM when the test is done.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        int err[2];
        if (pipe(err) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(err[1]);
        if (rc != 0) {
            close(err[0]);
            throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
        }
        fd_ = err[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }

    // Reads lines until one contains needle, the output ends or the deadline passes; true when found.
    bool ReadUntil(const std::string& needle, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
                lines.push_back(pending_.substr(0, nl));
                pending_.erase(0, nl + 1);
                if (lines.back().find(needle) != std::string::npos) return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }
    // The index of the first line containing text after from, or -1.
    long Find(const std::string& text, long from = -1) const {
        for (size_t i = static_cast<size_t>(from + 1); i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
        return -1;
    }

    std::vector<std::string> lines;

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
};

TEST(Road, ReelhostGoesFromTheVersionCheckToTheEntryScriptOfTheServedDemo) {
    testsupport::TempDir folders;
    testsupport::ContentHost host(REELHOST_DEMO_ROOT);
    // An app folder of the test's own, so that reports go to a closed loopback port.
    fs::path app = folders / "app";
    fs::create_directories(app / "resources");
    fs::copy_file(fs::path(REELHOST_APP_BUILD) / "start.scene.json", app / "start.scene.json");
    fs::copy_file(fs::path(REELHOST_APP_BUILD) / "resources/AllAssetsBundle.json", app / "resources/AllAssetsBundle.json");
    testsupport::WriteFile(app / "reelhost.json", R"({"content": {"host": "https://content.reelhost.example/game/",
                                                                  "testHost": "https://content-test.reelhost.example/game/"},
                                                      "reports": {"host": "127.0.0.1:9"}})");

    Child reelhost({REELHOST_EXE, "--settings", (app / "reelhost.json").string(), "--content", host.Url(), "--data",
                    (folders / "data").string()});
    ASSERT_TRUE(reelhost.ReadUntil("InitEnd---------------------------------------", std::chrono::seconds(60)))
        << (reelhost.lines.empty() ? "(no output)" : reelhost.lines.back());

    long step = -1;
    for (const std::string& expected : {
             "GetMinimumVersion----------------------" + host.Url("MinimumVersion.txt"),
             std::string("GetMinimumVersion----------------------1.0.0 1.0.0"),
             std::string("CHECK UPDATE RES----------------------"),
             std::string("StartDownLoad----------------------------"),
             std::string("UpdateEnd----------------------------"),
             std::string("demo: entry script running"),
             std::string("InitEnd---------------------------------------"),
         }) {
        long at = reelhost.Find(expected, step);
        EXPECT_GT(at, step) << expected;
        if (at > step) step = at;
    }
    EXPECT_EQ(reelhost.Find("is not usable"), -1);
    // The size step found something to download, and the download succeeded at the first try.
    const std::string sized = "[Log] StartDownLoad----------------------------";
    std::vector<long long> sizes;
    for (const auto& line : reelhost.lines)
        if (line.starts_with(sized) && line.size() > sized.size()) sizes.push_back(std::stoll(line.substr(sized.size())));
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_GT(sizes[0], 0);
    EXPECT_EQ(reelhost.Find("StartDownLoad: the download of PreDownLoad failed"), -1);
    // The pre-load content came over the loopback host, after the version file and the catalog check.
    auto requests = host.RequestLog();
    auto at = [&](const std::string& r) { return std::find(requests.begin(), requests.end(), r) - requests.begin(); };
    // The first catalog fetch also reads the hash; the check is the last request for it.
    auto last = [&](const std::string& r) {
        auto found = std::find(requests.rbegin(), requests.rend(), r);
        return found == requests.rend() ? static_cast<long>(requests.size()) : static_cast<long>(requests.rend() - found - 1);
    };
    EXPECT_LT(at("GET /MinimumVersion.txt"), last("GET /catalog.hash"));
    EXPECT_LT(last("GET /catalog.hash"), at("GET /superres.zip"));
    EXPECT_LT(last("GET /catalog.hash"), at("GET /commonres.zip"));
    EXPECT_LT(at("GET /superres.zip"), static_cast<long>(requests.size()));
}

}  // namespace
}  // namespace hosttest

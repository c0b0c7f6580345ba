/*
 * Runs a child process for a test, collects its standard output line by line and waits for or
 * forces its end. A reader thread fills lines_ under mutex_ and signals cv_, while WaitLine and
 * Lines read the same list. The child leads its own process group, so a signal to the negated id
 * also reaches descendants that stayed in it. The destructor ends the child before it joins the
 * thread, because the reader blocks for as long as a writer holds the pipe open.
 */
#include "tests/sockets/websocket/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace wstest {

bool Runnable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

PeerProcess::PeerProcess(std::vector<std::string> argv, std::vector<std::string> env) {
    int pipeFds[2];
    // Both ends close themselves at exec; the copy that dup2 puts on descriptor 1 does not inherit
    // the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (auto& e : env) envStore.push_back(e);
    // These arrays point into argv and envStore, so neither may change before execve.
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(pipeFds[1], 1);
        // The peer's diagnostics stay out of the test's output unless asked for.
        if (!::getenv("REELHOST_PEER_STDERR")) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) ::dup2(devnull, 2);
        }
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(pipeFds[1]);
    // The parent's write end is closed by now; left open, it would keep the reader from ever
    // seeing the end of output.
    out_ = pipeFds[0];
    reader_ = std::thread([this] {
        std::string partial;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) break;
            partial.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = partial.find('\n')) != std::string::npos) {
                std::lock_guard lock(mutex_);
                lines_.push_back(partial.substr(0, nl));
                partial.erase(0, nl + 1);
                cv_.notify_all();
            }
        }
        std::lock_guard lock(mutex_);
        // Output that ends without a newline still counts as a line.
        if (!partial.empty()) lines_.push_back(partial);
        eof_ = true;
        cv_.notify_all();
    });
}

PeerProcess::~PeerProcess() {
    End();
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) ::close(out_);
}

std::string PeerProcess::WaitLine(const std::string& prefix, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    std::string found;
    // Every wake-up scans from the first line, so a line printed before the call is found too. A
    // timeout or the end of output without a match gives an empty string.
    cv_.wait_for(lock, deadline, [&] {
        for (auto& l : lines_)
            if (l.rfind(prefix, 0) == 0) {
                found = l;
                return true;
            }
        return eof_;
    });
    return found;
}

std::vector<std::string> PeerProcess::Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

namespace {
// True once the process has ended; it stays unreaped, so its group id cannot be taken by another.
bool Exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}
}  // namespace

int PeerProcess::Wait(std::chrono::milliseconds deadline) {
    if (reaped_) return status_;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!Exited(pid_)) {
        if (std::chrono::steady_clock::now() >= end) {
            End();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid_, SIGKILL);  // whatever it left behind in its group
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    reaped_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
}

void PeerProcess::End() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(-pid_, SIGTERM);
    // Allows up to 300 * 10 ms, about three seconds, between SIGTERM and SIGKILL.
    for (int i = 0; i < 300 && !Exited(pid_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
}

}  // namespace wstest

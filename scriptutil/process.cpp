/*
 * Starts a program with posix_spawnp, feeds and drains its redirected streams in one poll loop,
 * then collects its exit status. RunProcess opens a pipe per redirected stream, closes the child's
 * ends once the child has them, and hands its own ends to Serve, which closes each when that
 * stream is over. A descriptor of -1 means closed or not redirected throughout, so closing again
 * does nothing.
 */
#include "scriptutil/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace scriptutil {

namespace {

struct Pipe {
    int read = -1, write = -1;
    void Open() {
        int fds[2];
        // Close-on-exec keeps the pipe ends out of the child except for the copies dup2 makes,
        // which lose the flag. Otherwise the child would hold the write end of its own input and
        // never see it end.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        read = fds[0];
        write = fds[1];
    }
};

void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// SIGPIPE stays blocked while the program's input is written (it may end without reading it all);
// one raised meanwhile is taken before the old mask returns.
class PipeSignalBlock {
public:
    PipeSignalBlock() {
        sigemptyset(&pipeOnly_);
        sigaddset(&pipeOnly_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly_, &old_);
    }
    ~PipeSignalBlock() {
        sigset_t pending;
        sigpending(&pending);
        // If the caller had SIGPIPE blocked already, a pending one may be the caller's and is left
        // alone.
        if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
            // A zero timeout takes the pending signal without waiting.
            timespec zero{};
            sigtimedwait(&pipeOnly_, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

private:
    sigset_t pipeOnly_, old_;
};

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    // Only records the step; it is carried out in the child during the spawn.
    void Dup(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Writes the rest of the input and reads both outputs until each has ended.
void Serve(int& input, const std::string& text, int& output, std::string& out, int& error, std::string& err) {
    size_t written = 0;
    // Closing at once is how the program learns that its input is empty.
    if (input >= 0 && text.empty()) Close(input);
    // A blocking write larger than the free room would stall here while the program, itself
    // stalled on a full output pipe, waits to be read.
    if (input >= 0) fcntl(input, F_SETFL, fcntl(input, F_GETFL) | O_NONBLOCK);
    char buffer[16384];
    while (input >= 0 || output >= 0 || error >= 0) {
        pollfd fds[3];
        int n = 0;
        int* owners[3];
        auto watch = [&](int& fd, short events) {
            if (fd < 0) return;
            // Closed streams are left out, so slots shift; owners maps each slot back to its
            // descriptor variable, which Close sets to -1 to end the loop.
            fds[n] = {fd, events, 0};
            owners[n++] = &fd;
        };
        watch(input, POLLOUT);
        watch(output, POLLIN);
        watch(error, POLLIN);
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        for (int i = 0; i < n; ++i) {
            // Hang-ups and errors count as well as readiness: the read or write that follows tells
            // which it was.
            if (!fds[i].revents) continue;
            int& fd = *owners[i];
            if (&fd == &input) {
                // A write may take only part: if 65536 of 100000 bytes go through, the next one
                // starts at 65536 with 34464 left.
                ssize_t w = ::write(fd, text.data() + written, text.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A program that ends without reading its input just does not get the rest.
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == text.size()) Close(input);
                continue;
            }
            ssize_t r = ::read(fd, buffer, sizeof buffer);
            if (r > 0) (&fd == &output ? out : err).append(buffer, static_cast<size_t>(r));
            else if (r == 0 || (errno != EAGAIN && errno != EINTR)) Close(fd);
        }
    }
}

}  // namespace

ProcessResult RunProcess(const ProcessStart& start) {
    Pipe in, out, err;
    // Pipe has no destructor, so each failing path has to call this.
    auto closeAll = [&] {
        for (int* fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) Close(*fd);
    };
    FileActions actions;
    try {
        if (start.redirectInput) {
            in.Open();
            actions.Dup(in.read, STDIN_FILENO);
        }
        if (start.redirectOutput) {
            out.Open();
            actions.Dup(out.write, STDOUT_FILENO);
        }
        if (start.redirectError) {
            err.Open();
            actions.Dup(err.write, STDERR_FILENO);
        }
    } catch (...) {
        closeAll();
        throw;
    }

    std::vector<char*> argv;
    // By convention the first argument is the program's own name. The pointers borrow from start,
    // which outlives the spawn.
    argv.push_back(const_cast<char*>(start.program.c_str()));
    for (const std::string& a : start.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    PipeSignalBlock pipeSignal;
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, start.program.c_str(), actions.get(), nullptr, argv.data(), environ);
    // While this process held the write ends too, reading the outputs would never reach their end.
    Close(in.read);
    Close(out.write);
    Close(err.write);
    if (rc != 0) {
        closeAll();
        // posix_spawnp returns the error number instead of setting errno.
        throw std::system_error(rc, std::generic_category(), "cannot start \"" + start.program + "\"");
    }

    ProcessResult result;
    try {
        Serve(in.write, start.input, out.read, result.output, err.read, result.error);
    } catch (...) {
        // Closed before the wait, so that a program stuck on one of these pipes is not waited for
        // forever.
        closeAll();
        waitpid(pid, nullptr, 0);
        throw;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that calls exit(3) gives 3.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace scriptutil

/*
 * Counts this process's open descriptors and runs a Python script as a child, reading its output
 * by line through a pipe before collecting its exit status.
 */
#include "tests/sockets/loopback.h"

#include <stdexcept>

#include <cstdio>
#include <filesystem>

#include <sys/wait.h>

namespace sockettest {

int OpenDescriptors() {
    int n = 0;
    std::error_code ec;
    // The walk's own descriptor is counted too, so only differences between two counts are exact.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

PythonPeer::PythonPeer(const std::string& arguments) {
    const std::string command = std::string("python3 ") + REELHOST_SOURCE_DIR "/tests/sockets/tcp_peer.py " + arguments;
    pipe_ = ::popen(command.c_str(), "r");
    if (!pipe_) throw std::runtime_error("cannot start " + command);
}

PythonPeer::~PythonPeer() { Wait(); }

std::string PythonPeer::ReadLine() {
    std::string line;
    if (!pipe_) return line;
    // An int keeps EOF distinct from byte 0xFF.
    int c;
    while ((c = std::fgetc(pipe_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    return line;
}

int PythonPeer::Wait() {
    if (pipe_) {
        const int raw = ::pclose(pipe_);
        // Later calls, including the destructor's, skip pclose and return the stored status.
        pipe_ = nullptr;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return status_;
}

}  // namespace sockettest

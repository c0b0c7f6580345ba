#pragma once
// An outside peer program run for a test: started in a process group of its own, its standard output
// gathered line by line on a thread, and the whole group ended when the test is done with it.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wstest {

class PeerProcess {
public:
    // argv[0] is the program's path; `env` entries ("NAME=value") are added to this process's own.
    PeerProcess(std::vector<std::string> argv, std::vector<std::string> env = {});
    ~PeerProcess();  // ends the group when still running
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The first line (from the start) that begins with `prefix`, waiting up to the deadline; empty
    // when none came.
    std::string WaitLine(const std::string& prefix, std::chrono::milliseconds deadline);
    std::vector<std::string> Lines();
    // Waits for the program to end by itself (at most the deadline, then ends it); its exit status,
    // or -1 when it had to be ended.
    int Wait(std::chrono::milliseconds deadline);
    // Ends the whole group: a polite signal, then a forced one.
    void End();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool eof_ = false;
    int status_ = -1;
    bool reaped_ = false;
};

// True when the file exists and may be run.
bool Runnable(const std::string& path);

}  // namespace wstest

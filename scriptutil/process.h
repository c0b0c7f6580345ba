#pragma once
// Starting a program with redirected streams, without a shell, and waiting for it. Every redirected
// stream is served until it ends (input written, outputs read), so a program that writes a lot to a
// stream nobody wants never blocks on a full pipe. Main thread (it blocks until the program is done).

#include <string>
#include <vector>

namespace scriptutil {

struct ProcessStart {
    std::string program;              // looked up on PATH like any program name
    std::vector<std::string> arguments;
    bool redirectInput = false;       // input gets `input`, then ends
    bool redirectOutput = false;      // output is collected
    bool redirectError = false;       // errors are collected
    std::string input;
};

struct ProcessResult {
    std::string output;
    std::string error;
    int exitCode = -1;  // -1 when ended by a signal
};

// Throws std::system_error (with the platform's reason) when the program cannot be started.
ProcessResult RunProcess(const ProcessStart& start);

}  // namespace scriptutil

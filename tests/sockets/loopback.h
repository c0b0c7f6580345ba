#pragma once
// Loopback helpers for the socket tests: connected socket pairs on 127.0.0.1, a completion recorder
// for socket arguments, waits with a generous deadline (a hang fails instead of blocking ctest), and
// the count of this process's open descriptors.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sockets/io/socket.h"

namespace sockettest {

using namespace Talvern::Net;

// Waits until pred holds, polling; false after the deadline.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A listening socket on 127.0.0.1 with an ephemeral port.
inline std::shared_ptr<Socket> Listener(int backlog = 128) {
    auto s = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream);
    s->SetReuseAddress(true);
    s->Bind(IPEndPoint(IPAddress::Loopback(), 0));
    s->Listen(backlog);
    return s;
}

inline int PortOf(const std::shared_ptr<Socket>& s) { return s->LocalEndPoint()->Port(); }

// Two connected stream sockets: first the client end, then the accepted end.
inline std::pair<std::shared_ptr<Socket>, std::shared_ptr<Socket>> ConnectedPair() {
    auto listener = Listener();
    auto client = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream);
    client->Connect(IPEndPoint(IPAddress::Loopback(), PortOf(listener)), 5000);
    auto server = listener->Accept();
    listener->Close();
    return {client, server};
}

// Records the completions of one argument: thread, error and byte count.
struct Completions {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::thread::id> threads;
    std::vector<SocketError> errors;
    std::vector<int> bytes;

    void Attach(SocketArgument& args) {
        args.Completed = [this](SocketArgument& a) {
            std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
            errors.push_back(a.SocketError());
            bytes.push_back(a.BytesTransferred());
            cv.notify_all();
        };
    }
    bool WaitFor(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, deadline, [&] { return errors.size() >= n; });
    }
    std::size_t Size() {
        std::lock_guard lock(mutex);
        return errors.size();
    }
};

// Open descriptors of this process.
int OpenDescriptors();

// The outside peer (tests/sockets/tcp_peer.py) run by python3: its standard output line by line.
class PythonPeer {
public:
    explicit PythonPeer(const std::string& arguments);
    ~PythonPeer();
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;
    std::string ReadLine();  // empty at the end of the output
    int Wait();              // the exit status
private:
    FILE* pipe_ = nullptr;
    int status_ = -1;
};

}  // namespace sockettest

#pragma once
// The I/O service: one asio context run by a pool of runner threads, the "platform's I/O threads" on
// which pending socket operations complete. A runner that catches an exception escaping a completion
// logs it and goes on running.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace Talvern::Net {

class Socket;

class IoService {
public:
    // threads <= 0: max(4, hardware threads). Completions may block their runner (waits inside
    // callbacks), so the pool is never smaller than four.
    explicit IoService(int threads = 0);
    ~IoService();  // stops and joins the runners; queued socket operations are dropped
    IoService(const IoService&) = delete;
    IoService& operator=(const IoService&) = delete;

    // The process-wide service, made on first use.
    static IoService& Default();

    asio::io_context& Context() { return context_; }
    void Post(std::function<void()> work);
    int ThreadCount() const { return static_cast<int>(runners_.size()); }
    // True on one of this service's runner threads.
    bool OnRunnerThread() const;
    // Exceptions caught on the runners (escaping a posted task or a completion handler) so far.
    long CaughtExceptions() const { return caught_.load(); }
    // Logs an exception caught on a runner and counts it.
    void ReportCaught(std::exception_ptr error);

private:
    friend class Socket;
    // Sockets made on this service. Its end drops the operations they still have queued: those would
    // otherwise keep their sockets (and arguments) alive in a cycle once no runner is left.
    void Track(const std::shared_ptr<Socket>& socket);
    void Untrack(const Socket* socket);
    void Run();

    std::mutex socketsMutex_;
    std::unordered_map<const Socket*, std::weak_ptr<Socket>> sockets_;
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> runners_;
    std::atomic<long> caught_{0};
};

}  // namespace Talvern::Net

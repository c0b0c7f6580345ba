#pragma once
// The I/O service: the "platform's I/O threads" on which pending socket operations complete. Each
// thread runs a loop of its own (an asio context with its own reactor), so a socket's readiness and its
// completion stay on one thread, with no hand-off between threads per operation. Sockets are spread
// over the loops as they are made.
//
// Completions may block their runner (waits inside callbacks). A watcher thread looks at the loops
// every few milliseconds: a loop whose every runner has stayed inside the same handlers since its last
// look gets one more runner, which leaves again once one of the others is free. So a blocked handler
// delays the other sockets of its loop by a few milliseconds, never for good. Once a look finds no
// handler entered since the one before and none inside, the watcher sleeps until one is entered. A
// runner that catches an exception escaping a completion logs it and goes on running.

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
    struct Loop;

public:
    // threads <= 0: DefaultThreadCount(), one loop each.
    explicit IoService(int threads = 0);
    // max(4, hardware threads): what a service made with no count runs, Default() among them.
    static int DefaultThreadCount();
    ~IoService();  // stops and joins the runners; queued socket operations are dropped
    IoService(const IoService&) = delete;
    IoService& operator=(const IoService&) = delete;

    // The process-wide service, made on first use.
    static IoService& Default();

    // The first loop's context.
    asio::io_context& Context();
    // The loops' contexts in turn, for spreading sockets and timers over them.
    asio::io_context& NextContext();
    void Post(std::function<void()> work);
    // On the given loop's context (one of this service's).
    static void Post(asio::io_context& context, std::function<void()> work);
    int ThreadCount() const { return static_cast<int>(loops_.size()); }
    // Loop i's context, 0 <= i < ThreadCount().
    asio::io_context& LoopContext(int i);
    // While one lives on a thread, NextContext() on that thread gives loop i of this service, so what
    // is made meanwhile (sockets, accepted ones too, and timers) goes on that loop. Nests.
    class PlaceOnLoop {
    public:
        PlaceOnLoop(IoService& io, int i);
        ~PlaceOnLoop();
        PlaceOnLoop(const PlaceOnLoop&) = delete;
        PlaceOnLoop& operator=(const PlaceOnLoop&) = delete;

    private:
        const IoService* previousService_;
        asio::io_context* previous_;
    };
    // True on one of this service's runner threads.
    bool OnRunnerThread() const;
    // The loop whose runner this thread is (0 <= i < ThreadCount()), -1 off this service's runners.
    int LoopIndex() const;
    // Exceptions caught on the runners (escaping a posted task or a completion handler) so far.
    long CaughtExceptions() const { return caught_.load(); }
    // Logs an exception caught on a runner and counts it.
    void ReportCaught(std::exception_ptr error);
    // Runners added so far to loops whose runners were all held inside handlers (tests).
    long AddedRunners() const { return added_.load(); }
    // The watcher's looks so far, and whether it sleeps until a handler is entered (tests).
    long WatcherLooks() const { return looks_.load(); }
    bool WatcherAsleep() const { return watcherAsleep_.load(); }

    // Held around a handler that may block (one that calls outside code), so the watcher can tell a
    // held loop from an idle one. Nests; nothing off the runner threads.
    class HandlerScope {
    public:
        HandlerScope();
        ~HandlerScope();
        HandlerScope(const HandlerScope&) = delete;
        HandlerScope& operator=(const HandlerScope&) = delete;

    private:
        Loop* loop_;
        bool nested_ = false;
    };

private:
    friend class Socket;
    struct Extra;
    // Sockets made on this service. Its end drops the operations they still have queued: those would
    // otherwise keep their sockets (and arguments) alive in a cycle once no runner is left.
    void Track(const std::shared_ptr<Socket>& socket);
    void Untrack(const Socket* socket);
    void Run(Loop& loop, bool extra, const std::shared_ptr<std::atomic<bool>>& finished);
    void Watch();
    void SleepUntilEntered(std::unique_lock<std::mutex>& lock);
    void WakeWatcher();

    static thread_local Loop* currentLoop_;

    std::mutex socketsMutex_;
    std::unordered_map<const Socket*, std::weak_ptr<Socket>> sockets_;
    std::vector<std::unique_ptr<Loop>> loops_;
    std::atomic<std::uint32_t> next_{0};
    std::atomic<long> caught_{0};
    std::atomic<long> added_{0};
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool stopping_ = false;
    std::atomic<bool> watcherAsleep_{false};
    std::atomic<long> looks_{0};
    std::vector<Extra> extras_;  // the watcher's
    std::thread watcher_;
};

}  // namespace Talvern::Net

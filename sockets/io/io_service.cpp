#include "sockets/io/io_service.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "sockets/io/socket.h"
#include "sockets/net_log.h"

namespace Talvern::Net {
namespace {

thread_local const IoService* currentService = nullptr;
thread_local int scopeDepth = 0;
thread_local const IoService* placedService = nullptr;
thread_local asio::io_context* placedContext = nullptr;

// How often the watcher looks; a loop held through two looks in a row gets another runner.
constexpr auto WatchPeriod = std::chrono::milliseconds(3);
// Runners added at most at one time, over all loops: a bound for handlers that never return.
constexpr std::size_t MaxExtraRunners = 256;

// Whether the thread sleeps (waits) rather than runs or waits for a core: only a waiting handler holds
// its loop; one that computes, or that a busy machine has not scheduled yet, is on its way.
bool Sleeping(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    const std::string_view stat(text, static_cast<std::size_t>(n));
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    return state == 'S' || state == 'D';
}

}  // namespace

// A loop's scope count: the outermost HandlerScopes inside now in the low half, those entered so far in
// the high half, so entering one is a single atomic add.
constexpr std::uint64_t EnteredOne = std::uint64_t{1} << 32;
constexpr std::uint64_t BusyMask = EnteredOne - 1;

struct IoService::Loop {
    Loop(IoService& s, int i) : service(s), index(i) {}
    IoService& service;
    const int index;
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(context)};
    std::thread runner;
    std::atomic<int> runners{0};           // threads running the context now
    std::atomic<std::uint64_t> scopes{0};  // see EnteredOne
    std::mutex tidsMutex;
    std::vector<pid_t> tids;  // of the runners
    // The watcher's own view at its last look.
    std::uint64_t seen = 0;
    bool held = false;
};

struct IoService::Extra {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

thread_local IoService::Loop* IoService::currentLoop_ = nullptr;

IoService::HandlerScope::HandlerScope() : loop_(currentLoop_) {
    if (!loop_) return;
    if (scopeDepth++ > 0) {
        nested_ = true;
        return;
    }
    // Sequentially consistent against the watcher's last look before it sleeps: either it sees this
    // scope, or this sees it asleep.
    loop_->scopes.fetch_add(EnteredOne + 1);
    if (loop_->service.watcherAsleep_.load()) loop_->service.WakeWatcher();
}

IoService::HandlerScope::~HandlerScope() {
    if (!loop_) return;
    --scopeDepth;
    if (!nested_) loop_->scopes.fetch_sub(1, std::memory_order_relaxed);
}

int IoService::DefaultThreadCount() {
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    return hw > 4 ? hw : 4;
}

IoService::IoService(int threads) {
    if (threads <= 0) threads = DefaultThreadCount();
    loops_.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) {
        loops_.push_back(std::make_unique<Loop>(*this, static_cast<int>(loops_.size())));
        // A timer brings up the loop's reactor, and its descriptors, now rather than with its first socket.
        asio::steady_timer made(loops_.back()->context);
    }
    for (auto& loop : loops_) loop->runner = std::thread([this, l = loop.get()] { Run(*l, false, nullptr); });
    watcher_ = std::thread([this] { Watch(); });
}

IoService::~IoService() {
    {
        std::lock_guard lock(watchMutex_);
        stopping_ = true;
    }
    watchWake_.notify_all();
    watcher_.join();
    for (auto& loop : loops_) {
        loop->work.reset();
        loop->context.stop();
    }
    for (auto& loop : loops_) loop->runner.join();
    for (auto& extra : extras_) extra.thread.join();
    std::vector<std::shared_ptr<Socket>> live;
    {
        std::lock_guard lock(socketsMutex_);
        for (auto& [key, weak] : sockets_)
            if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->DropPending();
}

void IoService::Track(const std::shared_ptr<Socket>& socket) {
    std::lock_guard lock(socketsMutex_);
    sockets_[socket.get()] = socket;
}

void IoService::Untrack(const Socket* socket) {
    std::lock_guard lock(socketsMutex_);
    sockets_.erase(socket);
}

IoService& IoService::Default() {
    static IoService service;
    return service;
}

asio::io_context& IoService::Context() { return loops_.front()->context; }

asio::io_context& IoService::LoopContext(int i) { return loops_.at(static_cast<std::size_t>(i))->context; }

IoService::PlaceOnLoop::PlaceOnLoop(IoService& io, int i) : previousService_(placedService), previous_(placedContext) {
    placedContext = &io.LoopContext(i);
    placedService = &io;
}

IoService::PlaceOnLoop::~PlaceOnLoop() {
    placedService = previousService_;
    placedContext = previous_;
}

asio::io_context& IoService::NextContext() {
    if (placedService == this) return *placedContext;
    return loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->context;
}

void IoService::Post(std::function<void()> work) { Post(NextContext(), std::move(work)); }

void IoService::Post(asio::io_context& context, std::function<void()> work) {
    asio::post(context, [work = std::move(work)] {
        HandlerScope scope;
        work();
    });
}

bool IoService::OnRunnerThread() const { return currentService == this; }

int IoService::LoopIndex() const { return currentService == this && currentLoop_ ? currentLoop_->index : -1; }

void IoService::ReportCaught(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        NetLogError(std::string("I/O runner caught an exception: ") + e.what());
    } catch (...) {
        NetLogError("I/O runner caught an unknown exception");
    }
    ++caught_;  // after the log line: whoever sees the count can find the line
}

void IoService::Run(Loop& loop, bool extra, const std::shared_ptr<std::atomic<bool>>& finished) {
    currentService = this;
    currentLoop_ = &loop;
    const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
    {
        std::lock_guard lock(loop.tidsMutex);
        loop.tids.push_back(tid);
    }
    loop.runners.fetch_add(1);
    for (;;) {
        try {
            if (!extra) {
                loop.context.run();
                break;
            }
            // An added runner leaves as soon as another runner of its loop is free again.
            while (!loop.context.stopped()) {
                loop.context.run_one_for(std::chrono::milliseconds(5));
                const auto busy = static_cast<int>(loop.scopes.load(std::memory_order_relaxed) & BusyMask);
                if (busy < loop.runners.load(std::memory_order_relaxed) - 1) break;
            }
            break;
        } catch (...) {
            ReportCaught(std::current_exception());
        }
    }
    loop.runners.fetch_sub(1);
    {
        std::lock_guard lock(loop.tidsMutex);
        std::erase(loop.tids, tid);
    }
    if (finished) finished->store(true);
}

void IoService::WakeWatcher() {
    {
        std::lock_guard lock(watchMutex_);
        watcherAsleep_.store(false);
    }
    watchWake_.notify_all();
}

void IoService::Watch() {
    std::unique_lock lock(watchMutex_);
    while (!stopping_) {
        if (watchWake_.wait_for(lock, WatchPeriod, [this] { return stopping_; })) break;
        ++looks_;
        for (auto& extra : extras_)
            if (extra.finished->load() && extra.thread.joinable()) extra.thread.join();
        std::erase_if(extras_, [](const Extra& e) { return !e.thread.joinable(); });
        bool quiet = extras_.empty();
        for (auto& owned : loops_) {
            Loop& loop = *owned;
            const int runners = loop.runners.load(std::memory_order_relaxed);
            const std::uint64_t entered = loop.scopes.load(std::memory_order_relaxed);
            const auto busy = static_cast<int>(entered & BusyMask);
            quiet = quiet && busy == 0 && entered == loop.seen;
            const bool held = runners > 0 && busy >= runners && !loop.context.stopped();
            if (held && loop.held && entered == loop.seen && extras_.size() < MaxExtraRunners) {
                // Every runner is still inside the handler it was in at the last look: if they all wait,
                // the loop is held.
                bool waiting = true;
                {
                    std::lock_guard tidsLock(loop.tidsMutex);
                    for (const pid_t tid : loop.tids) waiting = waiting && Sleeping(tid);
                }
                if (!waiting) {
                    loop.seen = entered;
                    continue;
                }
                ++added_;  // before the runner exists: what it serves may be seen at once
                try {
                    auto finished = std::make_shared<std::atomic<bool>>(false);
                    extras_.reserve(extras_.size() + 1);
                    extras_.push_back({std::thread([this, &loop, finished] { Run(loop, true, finished); }), finished});
                    loop.held = false;  // the new runner counts itself once it runs
                } catch (const std::exception&) {
                    --added_;  // no thread to be had now (out of memory or threads): the next look tries again
                }
            } else {
                loop.held = held;
            }
            loop.seen = entered;
        }
        if (quiet) SleepUntilEntered(lock);
    }
}

void IoService::SleepUntilEntered(std::unique_lock<std::mutex>& lock) {
    // Nothing entered since the last look and nothing inside: no loop can be held until a handler is
    // entered, and that wakes the watcher (so an idle service does not wake at all).
    watcherAsleep_.store(true);
    bool still = true;
    for (auto& loop : loops_) still = still && loop->scopes.load() == loop->seen;
    if (still) watchWake_.wait(lock, [this] { return stopping_ || !watcherAsleep_.load(); });
    watcherAsleep_.store(false);
}

}  // namespace Talvern::Net

#pragma once
// Resumable per-frame routines on C++20 coroutines.
//
//   engine::Routine Blink(Image* image) {
//       for (;;) { image->SetEnabled(!image->enabled()); co_await engine::WaitSeconds(0.5f); }
//   }
//   component->StartRoutine(Blink(image));
//
// A routine's first step runs inside the call that starts it; after that it resumes from the frame loop
// (main thread only). It stops when its owner is destroyed; an exception ends it and is reported.

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "engine/object.h"

namespace engine {

class Routine;
struct RoutineState;

// What a suspended routine is waiting for.
struct RoutineWait {
    enum class Kind { None, NextFrame, Seconds, EndOfFrame, Until };
    Kind kind = Kind::None;
    int64_t afterFrame = 0;      // NextFrame/Seconds/Until: not before a frame later than this
    double untilTime = 0;        // Seconds: game time at which to resume
    std::function<bool()> ready; // Until
};

class Routine {
public:
    struct promise_type {
        RoutineWait wait;
        std::exception_ptr exception;
        std::weak_ptr<RoutineState> state;

        Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { exception = std::current_exception(); }
    };

    Routine() = default;
    Routine(Routine&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
    Routine& operator=(Routine&& o) noexcept;
    ~Routine();

    // Used by the scheduler, which takes over the coroutine frame.
    std::coroutine_handle<promise_type> Release() {
        auto h = handle_;
        handle_ = nullptr;
        return h;
    }

private:
    explicit Routine(std::coroutine_handle<promise_type> h) : handle_(h) {}
    std::coroutine_handle<promise_type> handle_;
};

// Handle to a started routine.
class RoutineHandle {
public:
    RoutineHandle() = default;
    explicit RoutineHandle(std::shared_ptr<RoutineState> s) : state_(std::move(s)) {}
    bool IsDone() const;
    void Stop();
    explicit operator bool() const { return static_cast<bool>(state_); }

private:
    std::shared_ptr<RoutineState> state_;
};

// Awaitables ------------------------------------------------------------------------------------------

// Resumes in the next frame's routine phase.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<Routine::promise_type> h);
    void await_resume() const noexcept {}
};

// Resumes once this many seconds of game (scaled) time have passed; never in the same frame.
struct WaitSeconds {
    float seconds;
    explicit WaitSeconds(float s) : seconds(s) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<Routine::promise_type> h);
    void await_resume() const noexcept {}
};

// Resumes at the end of the current frame, after LateUpdate.
struct EndOfFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<Routine::promise_type> h);
    void await_resume() const noexcept {}
};

// Resumes in the first routine phase, from the next frame on, where the predicate holds.
struct WaitUntil {
    std::function<bool()> predicate;
    explicit WaitUntil(std::function<bool()> p) : predicate(std::move(p)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<Routine::promise_type> h);
    void await_resume() const noexcept {}
};

// Anything with IsDone(): continues at once when already done, else like WaitUntil.
template <typename Op>
struct WaitForOp {
    Op op;
    bool await_ready() const { return op.IsDone(); }
    void await_suspend(std::coroutine_handle<Routine::promise_type> h) {
        WaitUntil w([op = op] { return op.IsDone(); });
        w.await_suspend(h);
    }
    void await_resume() const noexcept {}
};
template <typename Op>
WaitForOp<Op> WaitFor(Op op) {
    return WaitForOp<Op>{std::move(op)};
}

// The scheduler -------------------------------------------------------------------------------------

struct RoutineState {
    std::coroutine_handle<Routine::promise_type> handle;
    std::shared_ptr<Liveness> owner;  // null: not owned by an object
    bool owned = false;
    bool done = false;
    bool stopRequested = false;
    bool running = false;
    std::function<void(std::exception_ptr)> onException;
    ~RoutineState();
};

class RoutineScheduler {
public:
    RoutineScheduler() = default;
    ~RoutineScheduler();

    // Runs the first step now. onException, when given, receives an exception that ends the routine
    // (instead of the unhandled-exception report).
    RoutineHandle Start(Routine routine, Object* owner = nullptr,
                        std::function<void(std::exception_ptr)> onException = nullptr);
    void StopAll(Object* owner);

    // Frame phases.
    void RunFrame(int64_t frame, double time);
    void RunEndOfFrame();

    size_t Count() const { return routines_.size(); }
    void Clear() { routines_.clear(); }

private:
    void Resume(const std::shared_ptr<RoutineState>& state);
    void Sweep();
    std::vector<std::shared_ptr<RoutineState>> routines_;
};

}  // namespace engine

namespace engine {

// co_await another routine (started at once, first step inside) or a handle: resumes when it is done.
struct RoutineAwaiter {
    RoutineHandle child;
    bool await_ready() const { return child.IsDone(); }
    void await_suspend(std::coroutine_handle<Routine::promise_type> h) {
        WaitUntil w([c = child] { return c.IsDone(); });
        w.await_suspend(h);
    }
    void await_resume() const noexcept {}
};
RoutineAwaiter operator co_await(Routine&& child);
inline RoutineAwaiter operator co_await(RoutineHandle handle) { return RoutineAwaiter{std::move(handle)}; }

}  // namespace engine

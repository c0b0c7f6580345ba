/*
 * Drives coroutines from the frame loop. Start takes over a routine's coroutine frame, lists its
 * state and runs the first step; the awaitables then record in the promise what the routine waits
 * for, and RunFrame or RunEndOfFrame resumes it once that holds. Stopping, whether by handle, by
 * owner or because the owner is gone, just sets a flag that makes the passes skip the routine.
 * Sweep ends both passes: it drops finished and stopped states and destroys their frames, so the
 * locals of a stopped routine live until then.
 */
#include "engine/routine.h"

#include "engine/engine.h"
#include "engine/log.h"

namespace engine {

Routine& Routine::operator=(Routine&& o) noexcept {
    if (this != &o) {
        if (handle_) handle_.destroy();
        handle_ = o.handle_;
        o.handle_ = nullptr;
    }
    return *this;
}

Routine::~Routine() {
    if (handle_) handle_.destroy();
}

RoutineState::~RoutineState() {
    if (handle) handle.destroy();
}

bool RoutineHandle::IsDone() const { return !state_ || state_->done; }

// IsDone stays false until a Sweep has collected the routine. A routine that stops itself still
// runs on to its next suspension.
void RoutineHandle::Stop() {
    if (state_ && !state_->done) state_->stopRequested = true;
}

namespace {
void SetWait(std::coroutine_handle<Routine::promise_type> h, RoutineWait wait) { h.promise().wait = std::move(wait); }
}  // namespace

void NextFrame::await_suspend(std::coroutine_handle<Routine::promise_type> h) {
    SetWait(h, {RoutineWait::Kind::NextFrame, Engine::Current().time().frameCount(), 0, nullptr});
}

void WaitSeconds::await_suspend(std::coroutine_handle<Routine::promise_type> h) {
    auto& t = Engine::Current().time();
    // Awaited in frame 10 at time 2.0 with 0.5 seconds, this resumes in the first pass after frame
    // 10 whose time is at least 2.5.
    SetWait(h, {RoutineWait::Kind::Seconds, t.frameCount(), t.timeAsDouble() + seconds, nullptr});
}

void EndOfFrame::await_suspend(std::coroutine_handle<Routine::promise_type> h) {
    SetWait(h, {RoutineWait::Kind::EndOfFrame, 0, 0, nullptr});
}

void WaitUntil::await_suspend(std::coroutine_handle<Routine::promise_type> h) {
    SetWait(h, {RoutineWait::Kind::Until, Engine::Current().time().frameCount(), 0, std::move(predicate)});
}

RoutineScheduler::~RoutineScheduler() {
    // Frames are destroyed with their states; locals' destructors may still run here.
    routines_.clear();
}

RoutineHandle RoutineScheduler::Start(Routine routine, Object* owner,
                                      std::function<void(std::exception_ptr)> onException) {
    auto state = std::make_shared<RoutineState>();
    // Release empties the Routine, so its destructor leaves the frame to the state, which owns it
    // from here.
    state->handle = routine.Release();
    if (!state->handle) {
        state->done = true;
        return RoutineHandle(state);
    }
    state->handle.promise().state = state;
    if (owner) {
        state->owner = owner->liveness();
        state->owned = true;
    }
    state->onException = std::move(onException);
    // Listed before the first step runs, so that StopAll called from within that step finds it.
    routines_.push_back(state);
    Resume(state);
    return RoutineHandle(state);
}

void RoutineScheduler::StopAll(Object* owner) {
    if (!owner) return;
    for (auto& r : routines_)
        if (r->owner == owner->liveness()) r->stopRequested = true;
}

void RoutineScheduler::Resume(const std::shared_ptr<RoutineState>& state) {
    state->handle.promise().wait = {};
    state->running = true;
    state->handle.resume();
    state->running = false;
    if (state->handle.done()) {
        state->done = true;
        // The promise can still be read here because final_suspend keeps the frame alive after the
        // routine has ended.
        if (auto ex = state->handle.promise().exception) {
            if (state->onException)
                state->onException(ex);
            else
                ReportUnhandledException(ex);
        }
    }
}

void RoutineScheduler::RunFrame(int64_t frame, double time) {
    // Routines started during this pass had their first step already; they are checked from the next frame.
    const size_t count = routines_.size();
    for (size_t i = 0; i < count; ++i) {
        // A copy, not a reference: a resumed routine may start another one and make routines_
        // reallocate.
        std::shared_ptr<RoutineState> r = routines_[i];
        if (r->done || r->stopRequested) continue;
        if (r->owned && (!r->owner || !r->owner->object)) {
            r->stopRequested = true;
            continue;
        }
        const RoutineWait& w = r->handle.promise().wait;
        bool ready = false;
        switch (w.kind) {
            case RoutineWait::Kind::NextFrame: ready = frame > w.afterFrame; break;
            case RoutineWait::Kind::Seconds: ready = frame > w.afterFrame && time >= w.untilTime; break;
            case RoutineWait::Kind::Until: ready = frame > w.afterFrame && (!w.ready || w.ready()); break;
            case RoutineWait::Kind::EndOfFrame: ready = false; break;
            // None remains when the routine suspended on an awaitable that recorded no wait; it
            // simply goes on in the next pass.
            case RoutineWait::Kind::None: ready = true; break;
        }
        if (ready) Resume(r);
    }
    Sweep();
}

void RoutineScheduler::RunEndOfFrame() {
    const size_t count = routines_.size();
    for (size_t i = 0; i < count; ++i) {
        std::shared_ptr<RoutineState> r = routines_[i];
        if (r->done || r->stopRequested) continue;
        if (r->owned && (!r->owner || !r->owner->object)) {
            r->stopRequested = true;
            continue;
        }
        if (r->handle.promise().wait.kind == RoutineWait::Kind::EndOfFrame) Resume(r);
    }
    Sweep();
}

void RoutineScheduler::Sweep() {
    std::vector<std::shared_ptr<RoutineState>> finished;
    size_t out = 0;
    for (size_t i = 0; i < routines_.size(); ++i) {
        auto& r = routines_[i];
        if ((r->done || r->stopRequested) && !r->running) {
            // Marks stopped routines as done too, so that a routine awaiting one of them can go
            // on.
            r->done = true;
            finished.push_back(std::move(r));
        } else {
            if (out != i) routines_[out] = std::move(r);
            ++out;
        }
    }
    routines_.resize(out);
    // Destroying coroutine frames runs their locals' destructors, which may start routines: do it last.
    for (auto& r : finished) {
        if (r->handle) {
            auto h = r->handle;
            // Cleared before the destroy, or ~RoutineState would destroy the same frame a second
            // time.
            r->handle = nullptr;
            h.destroy();
        }
    }
}

}  // namespace engine

namespace engine {
// The child is started without an owner or an exception callback. An exception in it therefore
// goes to the unhandled-exception report, and the awaiting routine continues afterwards because
// the child counts as done.
RoutineAwaiter operator co_await(Routine&& child) {
    return RoutineAwaiter{Engine::Current().routines().Start(std::move(child))};
}
}  // namespace engine

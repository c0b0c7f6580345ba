#pragma once
// What the paired network benchmarks share: where each side's stages run, and the pairs themselves.

#include <chrono>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include <benchmark/benchmark.h>

namespace bench {

// Where each stage of a side runs: the caller, its worker (the connection's threads, or a raw writer
// thread) and its peer. Both sides use the same three CPUs, so a pair never compares one side's threads
// sharing a core (or crossing caches) with the other's spread out. Threads keep the CPU of the thread
// that makes them, so a stage is placed by making it while the caller stands on that CPU.
struct Placement {
    int caller = -1, worker = -1, peer = -1;  // -1: left to the scheduler

    // Three CPUs this process may use, beginning with the one it runs on; unplaced if there are fewer.
    static Placement Choose() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 3) return {};
        std::vector<int> cpus;
        const int here = ::sched_getcpu();
        for (int i = 0; i < CPU_SETSIZE && cpus.size() < 3; ++i) {
            const int cpu = (here + i) % CPU_SETSIZE;
            if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
        }
        return {cpus[0], cpus[1], cpus[2]};
    }
    static void Pin(int cpu) {
        if (cpu < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
    }
    // Runs make on cpu, so that the threads it starts stay there; then back on the caller's CPU.
    template <class Make>
    void On(int cpu, Make make) const {
        Pin(cpu);
        make();
        Pin(caller);
    }
};

// Places the calling thread for a run (when place is true; else leaves every stage to the scheduler)
// and gives it back its CPUs afterwards.
struct CallerPlaced {
    explicit CallerPlaced(bool place) : where(place ? Placement::Choose() : Placement{}) {
        CPU_ZERO(&saved);
        ::pthread_getaffinity_np(::pthread_self(), sizeof saved, &saved);
        Placement::Pin(where.caller);
    }
    ~CallerPlaced() { ::pthread_setaffinity_np(::pthread_self(), sizeof saved, &saved); }
    CallerPlaced(const CallerPlaced&) = delete;
    CallerPlaced& operator=(const CallerPlaced&) = delete;
    const Placement where;
    cpu_set_t saved;
};

// Both sides live through the whole run and take turns, a batch each per iteration, the first one
// alternating; each side's time is its own batches' wall-clock time, so a load that comes and goes falls
// on both alike and each repetition's ratio compares the same minutes. A side's Batch() returns false
// when it ended; the run then stops with `ended`.
template <class Ours, class Reference>
void RunPairs(benchmark::State& state, Ours& ours, Reference& reference, int framesPerBatch, const char* ended) {
    using Clock = std::chrono::steady_clock;
    Clock::duration oursTime{}, referenceTime{};
    auto timed = [](auto& side, Clock::duration& total) {
        const auto start = Clock::now();
        const bool ok = side.Batch();
        total += Clock::now() - start;
        return ok;
    };
    bool oursFirst = true;
    for (auto _ : state) {
        const bool ok = oursFirst ? timed(ours, oursTime) && timed(reference, referenceTime)
                                  : timed(reference, referenceTime) && timed(ours, oursTime);
        if (!ok) {
            state.SkipWithError(ended);
            return;
        }
        oursFirst = !oursFirst;
    }
    const double frames = static_cast<double>(state.iterations()) * framesPerBatch;
    const double oursRate = frames / std::chrono::duration<double>(oursTime).count();
    const double referenceRate = frames / std::chrono::duration<double>(referenceTime).count();
    state.counters["ours_per_s"] = oursRate;
    state.counters["raw_per_s"] = referenceRate;
    state.counters["rate_ratio"] = oursRate / referenceRate;
}

}  // namespace bench

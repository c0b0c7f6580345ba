#pragma once
// The one reporter of every side-by-side benchmark. Each benchmark runs in interleaved repetitions (unless
// the command line says otherwise), so a noisy machine slows the compared runs alike; a ratio compares
// the medians of ours and of its reference, measured in the same run. Ratios are printed after the run,
// one per line, in a form bench/run collects:
//   ratio: <label>: <ratio>x (goal >= <goal>x) [<ours> <value>, <reference> <value>]
// A speed ratio compares items per second (higher is better); a cost ratio compares real time per
// iteration, or a counter such as bytes held (lower is better).

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

// Runs benchmark::Initialize with the default repetitions added in front of the command line's own
// options, so those still win.
inline void Initialize(int* argc, char** argv, int repetitions = 6) {
    static std::vector<char*> storage;
    static std::string reps;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    reps = "--benchmark_repetitions=" + std::to_string(repetitions);
    storage.assign(argv, argv + *argc);
    storage.insert(storage.begin() + 1, {reps.data(), interleave, aggregates});
    *argc = static_cast<int>(storage.size());
    storage.push_back(nullptr);
    benchmark::Initialize(argc, storage.data());
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // ours' items per second over the reference's; goal: at least.
    void Speed(std::string label, std::string ours, std::string reference, double goal) {
        ratios_.push_back({std::move(label), std::move(ours), std::move(reference), "", goal, true});
    }
    // ours' real time per iteration over the reference's, or the named counter's when counter is
    // given; goal: at most.
    void Cost(std::string label, std::string ours, std::string reference, double goal, std::string counter = "") {
        ratios_.push_back({std::move(label), std::move(ours), std::move(reference), std::move(counter), goal, false});
    }

    // For a benchmark that measures both sides in every iteration (a pair) and keeps each pair's ratio in
    // ratioCounter: the median of that ratio, shown beside the medians of the two sides' counters. speed:
    // the goal is at least, else at most.
    void Paired(std::string label, std::string name, std::string ratioCounter, std::string oursCounter,
                std::string referenceCounter, double goal, bool speed) {
        ratios_.push_back({std::move(label), std::move(name), "", std::move(oursCounter), goal, speed,
                           std::move(ratioCounter), std::move(referenceCounter)});
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the median stands for the benchmark; a single run stands for itself.
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            Figures& f = figures_[Key(run)];
            f.time = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            for (const auto& [name, counter] : run.counters) f.counters[name] = counter.value;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const Ratio& r : ratios_) Print(r);
        std::fflush(stdout);
    }

    // A measured figure (the median), for a benchmark that prints more than ratios; 0 when missing.
    double Figure(const std::string& name, const std::string& counter = "") const {
        auto it = figures_.find(name);
        if (it == figures_.end()) return 0;
        if (counter.empty()) return it->second.time;
        auto c = it->second.counters.find(counter);
        return c == it->second.counters.end() ? 0 : c->second;
    }

private:
    struct Ratio {
        std::string label, ours, reference, counter;
        double goal;
        bool speed;
        std::string ratioCounter = "", referenceCounter = "";  // a paired ratio's
    };
    struct Figures {
        double time = 0;
        std::map<std::string, double> counters;
    };

    // The benchmark's name without the aggregate's suffix or the repetitions' marks, arguments kept
    // ("BM_Echo/16"), so each argument can be compared with its reference's.
    static std::string Key(const Run& run) {
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
        return name;
    }

    void Print(const Ratio& r) const {
        if (!r.ratioCounter.empty()) return PrintPaired(r);
        std::string counter = r.speed ? "items_per_second" : r.counter;
        double a = Figure(r.ours, counter), b = Figure(r.reference, counter);
        if (a <= 0 || b <= 0) {
            std::printf("ratio: %s: not measured (goal %s %.2fx) [%s, %s]\n", r.label.c_str(), r.speed ? ">=" : "<=",
                        r.goal, r.ours.c_str(), r.reference.c_str());
            return;
        }
        double ratio = a / b;
        const char* unit = r.speed ? "/s" : (counter.empty() ? " ns" : "");
        std::printf("ratio: %s: %.2fx (goal %s %.2fx) [%s %.4g%s, %s %.4g%s]\n", r.label.c_str(), ratio,
                    r.speed ? ">=" : "<=", r.goal, r.ours.c_str(), a, unit, r.reference.c_str(), b, unit);
    }

    void PrintPaired(const Ratio& r) const {
        const char* sense = r.speed ? ">=" : "<=";
        double ratio = Figure(r.ours, r.ratioCounter);
        if (ratio <= 0) {
            std::printf("ratio: %s: not measured (goal %s %.2fx) [%s]\n", r.label.c_str(), sense, r.goal, r.ours.c_str());
            return;
        }
        std::printf("ratio: %s: %.2fx (goal %s %.2fx) [%s median of pairs; %s %.4g, %s %.4g]\n", r.label.c_str(), ratio,
                    sense, r.goal, r.ours.c_str(), r.counter.c_str(), Figure(r.ours, r.counter),
                    r.referenceCounter.c_str(), Figure(r.ours, r.referenceCounter));
    }

    std::vector<Ratio> ratios_;
    std::map<std::string, Figures> figures_;
};

}  // namespace bench

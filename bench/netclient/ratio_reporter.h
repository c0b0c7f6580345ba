#pragma once
// Console reporter that remembers each benchmark's items per second (the median when it is repeated),
// keyed by the benchmark's function name, so main can print side-by-side ratios after the run.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace netbench {

// Runs every benchmark in interleaved repetitions (unless the command line says otherwise), so that
// a noisy machine slows the compared runs alike; the ratios use the medians.
inline void Initialize(int* argc, char** argv, std::vector<char*>& storage) {
    static char repetitions[] = "--benchmark_repetitions=8";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    storage.assign(argv, argv + *argc);
    storage.insert(storage.begin() + 1, {repetitions, interleave, aggregates});
    *argc = static_cast<int>(storage.size());
    storage.push_back(nullptr);
    benchmark::Initialize(argc, storage.data());
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end()) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration && !rates_.count(name)) rates_[name] = it->second.value;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") rates_[name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "label: a / b = ratio (goal >= goal)" when both were measured.
    void PrintRatio(const std::string& label, const std::string& ours, const std::string& reference, double goal) const {
        auto a = rates_.find(ours), b = rates_.find(reference);
        if (a == rates_.end() || b == rates_.end() || b->second <= 0) return;
        double ratio = a->second / b->second;
        std::printf("%s: %.3fx (%s %.0f/s vs %s %.0f/s; goal >= %.1fx)\n", label.c_str(), ratio, ours.c_str(),
                    a->second, reference.c_str(), b->second, goal);
    }

    double Rate(const std::string& name) const {
        auto it = rates_.find(name);
        return it == rates_.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace netbench

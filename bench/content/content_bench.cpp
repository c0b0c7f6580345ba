// Loading 2,000 small DataAssets by label from the loopback content host (cold: catalog and bundle come
// over HTTP; warm: from the cache), beside reading the same 2,000 files from disk. Prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/content/content_system.h"
#include "engine/content/data_asset.h"
#include "engine/engine.h"
#include "engine/web/http_client.h"
#include "tests/support/content_host.h"
#include "tests/support/temp_dir.h"
#include "tools/pack/packer.h"

namespace fs = std::filesystem;
using namespace engine;
using namespace engine::content;

namespace {

constexpr int kAssets = 2000;

struct World {
    testsupport::TempDir dir{"reelhost-bench"};
    std::vector<fs::path> files;
    std::unique_ptr<testsupport::ContentHost> host;
    World() {
        testsupport::WriteFile(dir / "src/pack.json", R"({"bundles": [{"name": "data", "include": ["**"]}],
            "labels": [{"label": "Bulk", "include": ["**"]}]})");
        for (int i = 0; i < kAssets; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "src/Assets/Data/f%04d.lua", i);
            std::string body = "return { id = " + std::to_string(i) + ", text = \"" + std::string(160, 'a' + i % 26) + "\" }\n";
            testsupport::WriteFile(dir / name, body);
            files.push_back(dir / name);
        }
        tools::pack::Pack(dir / "src", dir / "root");
        host = std::make_unique<testsupport::ContentHost>(dir / "root");
    }
};

World& TheWorld() {
    static World world;
    return world;
}

void LoadLabel(benchmark::State& state, bool cold) {
    World& w = TheWorld();
    EngineOptions options;
    options.app.appFolder = w.dir / "app";
    options.app.persistentDataFolder = w.dir / "data";
    Engine engine(options);
    web::HttpClient http(engine);
    for (auto _ : state) {
        state.PauseTiming();
        if (cold) fs::remove_all(w.dir / "data/content");
        state.ResumeTiming();
        ContentSystem content(engine, http, ContentOptions::For(engine.application(), w.host->Url()));
        auto h = content.LoadAssetsAsync<DataAsset>("Bulk");
        while (!h.IsDone()) {
            http.WaitForActivity(1);
            engine.Step(1.0f / 60);
        }
        if (h.Status() != AsyncOperationStatus::Succeeded || h.Result().size() != kAssets) {
            state.SkipWithError(h.OperationException().c_str());
            break;
        }
        benchmark::DoNotOptimize(h.Result().back()->Data().size());
        h.Release();
    }
    state.SetItemsProcessed(state.iterations() * kAssets);
}

void BM_LabelFromLoopbackCold(benchmark::State& state) { LoadLabel(state, true); }
void BM_LabelFromLoopbackCached(benchmark::State& state) { LoadLabel(state, false); }

void BM_ReadFilesFromDisk(benchmark::State& state) {
    World& w = TheWorld();
    for (auto _ : state) {
        size_t total = 0;
        for (auto& f : w.files) {
            std::ifstream in(f, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            total += ss.str().size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kAssets);
}

BENCHMARK(BM_ReadFilesFromDisk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelFromLoopbackCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelFromLoopbackCached)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Log::SetEchoToStderr(true, LogType::Warning);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double disk = reporter.times["BM_ReadFilesFromDisk"];
    for (const char* name : {"BM_LabelFromLoopbackCold", "BM_LabelFromLoopbackCached"})
        if (disk > 0 && reporter.times.count(name))
            std::printf("%s / BM_ReadFilesFromDisk = %.1f\n", name, reporter.times[name] / disk);
    benchmark::Shutdown();
    return 0;
}

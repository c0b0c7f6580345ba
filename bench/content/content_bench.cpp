// Loading 2,000 small DataAssets by label from the loopback content host (cold: catalog and bundle come
// over HTTP; warm: from the cache), beside reading the same 2,000 files from disk. The cold case's
// reference first fetches the same files with the same client and checks them as the content system
// does, so both sides pay the same transfer.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench/support/ratio_reporter.h"
#include "engine/content/content_system.h"
#include "engine/content/data_asset.h"
#include "engine/content/hash.h"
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

EngineOptions OptionsFor(const World& w) {
    EngineOptions options;
    options.app.appFolder = w.dir / "app";
    options.app.persistentDataFolder = w.dir / "data";
    return options;
}

// The 2,000 source files read whole from disk; their total size.
size_t ReadFiles(const World& w) {
    size_t total = 0;
    for (auto& f : w.files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        total += ss.str().size();
    }
    return total;
}

void LoadLabel(benchmark::State& state, bool cold) {
    World& w = TheWorld();
    Engine engine(OptionsFor(w));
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
        benchmark::DoNotOptimize(ReadFiles(w));
    }
    state.SetItemsProcessed(state.iterations() * kAssets);
}

// The cold load's transfer without the content system: catalog.hash, then catalog.json checked against
// it, then each bundle downloaded into a file and checked against its hash, then the 2,000 files read.
void BM_FetchRootThenReadFilesFromDisk(benchmark::State& state) {
    World& w = TheWorld();
    Engine engine(OptionsFor(w));
    web::HttpClient http(engine);
    std::vector<std::string> bundles;
    for (auto& entry : fs::directory_iterator(w.dir / "root"))
        if (entry.path().filename().string().rfind("catalog.", 0) != 0) bundles.push_back(entry.path().filename().string());
    const fs::path cache = w.dir / "data/reference";
    auto wait = [&](const web::HttpRequest& r) {
        while (!r.IsDone()) {
            http.WaitForActivity(1);
            engine.Step(1.0f / 60);
        }
        return r.succeeded();
    };
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(cache);
        fs::create_directories(cache);
        state.ResumeTiming();
        auto hash = http.Get(w.host->Url("catalog.hash"));
        auto json = wait(hash) ? http.Get(w.host->Url("catalog.json")) : web::HttpRequest();
        std::string expected = hash.text();
        while (!expected.empty() && std::isspace(static_cast<unsigned char>(expected.back()))) expected.pop_back();
        if (!json || !wait(json) || Sha256Hex(json.text()) != expected) {
            state.SkipWithError("catalog fetch failed");
            break;
        }
        bool ok = true;
        for (auto& name : bundles) {
            auto r = http.Download(w.host->Url(name), cache / name);
            ok = ok && wait(r) && Sha256File(cache / name).has_value();
        }
        if (!ok) {
            state.SkipWithError("bundle download failed");
            break;
        }
        benchmark::DoNotOptimize(ReadFiles(w));
    }
    state.SetItemsProcessed(state.iterations() * kAssets);
}

BENCHMARK(BM_ReadFilesFromDisk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchRootThenReadFilesFromDisk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelFromLoopbackCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelFromLoopbackCached)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv);
    Log::SetEchoToStderr(true, LogType::Warning);
    bench::RatioReporter reporter;
    // The same bar as start-up's: a label of scripts takes at most twice reading the files (cold: twice
    // fetching the same files and then reading them).
    reporter.Cost("2,000 assets by label, cold (over loopback HTTP)", "BM_LabelFromLoopbackCold", "BM_FetchRootThenReadFilesFromDisk", 2.0);
    reporter.Cost("2,000 assets by label, cached", "BM_LabelFromLoopbackCached", "BM_ReadFilesFromDisk", 2.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// reelhost: runs the engine on its start scene.
#include <cstdio>
#include <string>
#include <vector>

#include "app/options.h"
#include "engine/engine.h"

int main(int argc, char** argv) {
    app::Options options;
    try {
        options = app::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const app::UsageError& e) {
        std::fprintf(stderr, "reelhost: %s\n%s", e.what(), app::Usage());
        return 2;
    }
    if (options.help) {
        std::fputs(app::Usage(), stdout);
        return 0;
    }
    engine::Log::SetEchoToStderr(true);
    engine::EngineOptions engineOptions;
    engineOptions.app.persistentDataFolder =
        options.data.value_or(std::filesystem::temp_directory_path() / "reelhost-data");
    engine::Engine e(engineOptions);
    engine::SceneObject::Create("Main");
    e.StepFrames(static_cast<int>(options.frames.value_or(10)), options.dt);
    engine::LogInfo("ran {} frames", e.time().frameCount());
    return 0;
}

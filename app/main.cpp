// reelhost: runs the engine on its start scene.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/engine.h"

int main(int argc, char** argv) {
    int frames = 10;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc) frames = std::atoi(argv[++i]);
    }
    engine::Log::SetEchoToStderr(true);
    engine::EngineOptions options;
    options.app.persistentDataFolder = std::filesystem::temp_directory_path() / "reelhost-data";
    engine::Engine e(options);
    engine::SceneObject::Create("Main");
    e.StepFrames(frames, 1.0f / 60.0f);
    engine::LogInfo("ran {} frames", e.time().frameCount());
    return 0;
}

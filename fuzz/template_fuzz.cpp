// Templates with the engine's own component types: a template that parses names the same asset keys as
// AssetKeys finds, and instantiates (or refuses with an error) into a tree of as many objects as it
// holds, which then goes away whole.

#include <algorithm>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include "engine/content/data_asset.h"
#include "engine/content/template.h"
#include "engine/engine.h"
#include "engine/media/audio_source.h"
#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/ui/register_types.h"
#include "fuzz/check.h"

namespace {

// Both globals are set once at start-up and reused by every input, so whatever one input leaves in
// the engine is still there for the next.
engine::Engine* world = nullptr;
engine::DataAsset* words = nullptr;

// Counts the node itself plus its whole subtree: a root with two children, one of which has a
// child of its own, gives 1 + 1 + 2 = 4.
size_t CountObjects(const engine::Transform* t) {
    size_t n = 1;
    for (const engine::Transform* child : t->children()) n += CountObjects(child);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::ui::RegisterTypes();
    (void)engine::AudioSource::StaticType();
    // The process id in the folder name keeps fuzzers running side by side out of each other's
    // files.
    auto folder = std::filesystem::temp_directory_path() / ("reelhost-fuzz-template-" + std::to_string(::getpid()));
    engine::EngineOptions options;
    options.app.appFolder = folder / "app";
    options.app.persistentDataFolder = folder / "data";
    std::filesystem::create_directories(options.app.appFolder);
    world = new engine::Engine(options);
    words = new engine::DataAsset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view json = fuzz::Text(data, size);
    std::vector<std::string> asked;
    std::unique_ptr<engine::Template> t;
    try {
        // Records each requested key once, and resolves only "words.txt", when no type is asked
        // for or the asset is of that type; other requests get null.
        t = engine::Template::Parse(json, "fuzz.prefab", [&](const std::string& key, const engine::TypeInfo* type) {
            if (std::find(asked.begin(), asked.end(), key) == asked.end()) asked.push_back(key);
            return key == "words.txt" && (!type || type->IsInstance(words)) ? words : nullptr;
        });
    } catch (const engine::TemplateError& e) {
        FUZZ_CHECK(std::string_view(e.what()).find("fuzz.prefab") != std::string_view::npos);
        return 0;
    }
    std::vector<std::string> keys = engine::Template::AssetKeys(json, "fuzz.prefab");
    // Checked one way only: AssetKeys may list keys that Parse did not ask for.
    for (const auto& key : asked) FUZZ_CHECK(std::find(keys.begin(), keys.end(), key) != keys.end());

    try {
        engine::SceneObject* root = t->Instantiate();
        FUZZ_CHECK(root != nullptr);
        FUZZ_CHECK(CountObjects(root->transform()) == t->objectCount());
        engine::Destroy(root);
    } catch (const engine::TemplateError&) {
    }
    // Reached after a refused Instantiate too, so the shared engine runs a frame between inputs
    // that parse, while the template is still alive.
    world->StepFrames(1, 1.0f / 60.0f);
    return 0;
}

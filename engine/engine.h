#pragma once
// The headless engine: owns the scene objects and runs the frame.
//
// One frame, in order: advance time; drain the main-thread queue; input; fixed steps (FixedUpdate, then
// Physics handlers) every 0.02 s of game time; UiEvents handlers; Start then Update; routines;
// Completions handlers (web, content); Tweens handlers; LateUpdate; end-of-frame routines and EndOfFrame
// handlers; deferred destruction. Components run in creation order, which nothing may rely on.
//
// Main thread only, except MainThreadQueue::Post and the log.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/application.h"
#include "engine/component.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/main_thread_queue.h"
#include "engine/preferences.h"
#include "engine/routine.h"
#include "engine/scene_object.h"
#include "engine/time.h"
#include "engine/transform.h"

namespace engine {

enum class Phase { Physics, UiEvents, Completions, Tweens, EndOfFrame };

struct EngineOptions {
    ApplicationOptions app;
};

class Engine {
public:
    explicit Engine(EngineOptions options = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The engine of this process (the most recently created one still alive).
    static Engine& Current();
    static Engine* TryCurrent();

    Time& time() { return time_; }
    Input& input() { return input_; }
    Application& application() { return application_; }
    Preferences& preferences() { return *preferences_; }
    MainThreadQueue& mainThread() { return mainThread_; }
    RoutineScheduler& routines() { return routines_; }

    // Scenes.
    Scene& activeScene() { return *activeScene_; }
    Scene& persistentScene() { return *persistentScene_; }
    Scene& CreateScene(std::string name);
    void SetActiveScene(Scene& scene) { activeScene_ = &scene; }
    // Destroys the scene's objects (at the end of the frame) and forgets the scene.
    void UnloadScene(Scene& scene);
    // Keeps a root object across scene loads.
    void DontDestroyOnLoad(SceneObject* object);
    std::vector<Scene*> LoadedScenes() const;

    SceneObject* CreateObject(std::string name, Transform* parent = nullptr, std::unique_ptr<Transform> transform = nullptr);
    SceneObject* Find(std::string_view nameOrPath) const;
    size_t ObjectCount() const { return objects_.size(); }

    // Scene objects and components go at the end of the frame; OnDestroy runs for every component of the
    // subtree, and the objects stay reachable until then.
    void Destroy(Object* object);
    void DestroyImmediate(Object* object);

    int AddPhaseHandler(Phase phase, std::function<void()> handler);
    void RemovePhaseHandler(int token);

    // State that an area above the core keeps per engine (tweens, contacts): made from the engine on first
    // use, dropped after the engine's objects are destroyed.
    template <typename T>
    T& Extension() {
        auto& slot = extensions_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>(*this);
        return *static_cast<T*>(slot.get());
    }

    // One frame of dt seconds (unscaled), without sleeping.
    void Step(float dt);
    void StepFrames(int frames, float dt);
    // Real time, capped at the target frame rate (60 when unset), until quit or maxFrames frames.
    void Run(std::optional<int64_t> maxFrames = std::nullopt);

    // Application events to components.
    void SetPaused(bool paused);
    void NotifyQuit();

    // Used by SceneObject and Component.
    Component* AttachComponent(SceneObject& object, std::unique_ptr<Component> component);
    void RefreshActive(SceneObject* object);
    void CallEnable(Component* c);
    void CallDisable(Component* c);

private:
    template <typename F>
    void Guarded(F&& f);
    void RunPhase(Phase phase);
    void ActivateTree(SceneObject* object, bool parentActive);
    void FlushDestroyed();
    void DestroyNow(SceneObject* object);
    void DestroyComponentNow(Component* c);
    void Free(SceneObject* object);
    void ForEachLive(const std::function<void(Component*)>& f);
    void Unlist(Component* c, int hook);
    void CompactHooks();
    void RunHook(int hook);

    Engine* previous_;
    Time time_;
    Input input_;
    Application application_;
    std::unique_ptr<Preferences> preferences_;
    MainThreadQueue mainThread_;
    RoutineScheduler routines_;
    std::vector<std::unique_ptr<Scene>> scenes_;
    Scene* activeScene_;
    Scene* persistentScene_;
    std::unordered_map<SceneObject*, std::unique_ptr<SceneObject>> objects_;
    // Per hook (Component::Hook), in creation order; freed slots are null until compacted.
    std::vector<Component*> hooks_[Component::kHookCount];
    bool hookHoles_[Component::kHookCount] = {};
    std::vector<Handle<Object>> pendingDestroy_;
    std::map<int, std::pair<Phase, std::function<void()>>> phaseHandlers_;
    int nextPhaseToken_ = 1;
    std::map<std::type_index, std::shared_ptr<void>> extensions_;
    bool quitNotified_ = false;
};

// Shorthands for the current engine.
inline Time& GetTime() { return Engine::Current().time(); }
inline void Destroy(Object* object) { Engine::Current().Destroy(object); }

}  // namespace engine

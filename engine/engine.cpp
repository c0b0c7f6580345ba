/*
 * Keeps the scenes and their objects alive and drives them frame by frame through Step.
 * CreateObject and AttachComponent enter each component in every per-hook list; Step walks those
 * lists between its phases and calls the component hooks. Destroy only marks and queues, and
 * FlushDestroyed does the teardown near the end of the frame, after which CompactHooks closes the
 * gaps left in the lists. Hooks may create, disable or destroy objects while a walk is running, so
 * walks use fixed counts, copies or handles, and entries are nulled rather than erased.
 */
#include "engine/engine.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace engine {

namespace {
Engine* current = nullptr;
}

Engine& Engine::Current() {
    if (!current) throw std::logic_error("no engine has been created");
    return *current;
}

Engine* Engine::TryCurrent() { return current; }

// Engines nest: previous_ takes the old current engine before it is overwritten, and the
// destructor puts it back.
Engine::Engine(EngineOptions options) : previous_(current), application_(std::move(options.app)) {
    current = this;
    Log::SetMainThread();
    preferences_ = std::make_unique<Preferences>(application_.persistentDataPath() / "preferences.sqlite");
    // The order matters: UnloadScene falls back on scenes_[0], and the two pointers below are
    // taken by index.
    scenes_.push_back(std::make_unique<Scene>("Start"));
    scenes_.push_back(std::make_unique<Scene>("DontDestroyOnLoad"));
    activeScene_ = scenes_[0].get();
    persistentScene_ = scenes_[1].get();
}

Engine::~Engine() {
    for (auto& scene : scenes_)
        for (SceneObject* root : std::vector<SceneObject*>(scene->roots_)) Destroy(root);
    // OnDisable and OnDestroy run here, while routines, extensions and preferences still exist for
    // them to use.
    FlushDestroyed();
    routines_.Clear();
    // One by one: an extension's end may still ask for another.
    while (!extensions_.empty()) {
        // The entry leaves the map before its object dies, so a destructor that calls Extension()
        // can insert into the map. Whatever it creates is picked up by the next turn of the loop.
        auto last = std::prev(extensions_.end());
        auto keep = std::move(last->second);
        extensions_.erase(last);
        keep.reset();
    }
    Log::Dispatch();
    preferences_.reset();
    current = previous_;
}

// An exception from a hook or handler is reported and goes no further, so one failing component
// does not stop the frame. Callers set their flags before the guarded call, so a hook that throws
// is not tried again.
template <typename F>
void Engine::Guarded(F&& f) {
    try {
        f();
    } catch (...) {
        ReportUnhandledException(std::current_exception());
    }
}

// The new scene is not made active. The reference stays valid as scenes_ grows, because the vector
// holds pointers.
Scene& Engine::CreateScene(std::string name) {
    scenes_.push_back(std::make_unique<Scene>(std::move(name)));
    return *scenes_.back();
}

// Unloading the persistent scene is a no-op. The roots are walked on a copy because they leave the
// scene inside the loop.
void Engine::UnloadScene(Scene& scene) {
    if (&scene == persistentScene_) return;
    for (SceneObject* root : std::vector<SceneObject*>(scene.roots_)) {
        Destroy(root);
        // Destroyed objects leave the scene at once so that the scene can go.
        root->transform_->Detach();
        // The object lives on until FlushDestroyed, longer than the scene, so it must not keep a
        // pointer to it.
        root->scene_ = nullptr;
    }
    // With Start, DontDestroyOnLoad and Level loaded, unloading an active Level makes Start
    // active; unloading an active Start makes the persistent scene active, not Level.
    if (activeScene_ == &scene) activeScene_ = scenes_[0].get() == &scene ? persistentScene_ : scenes_[0].get();
    std::erase_if(scenes_, [&](const std::unique_ptr<Scene>& s) { return s.get() == &scene; });
}

// Null and objects with a parent are ignored. The root is detached before it joins the persistent
// list, so that it is not listed in two scenes.
void Engine::DontDestroyOnLoad(SceneObject* object) {
    if (!object || object->parentObject()) return;
    object->transform_->Detach();
    persistentScene_->roots_.push_back(object);
    object->scene_ = persistentScene_;
}

std::vector<Scene*> Engine::LoadedScenes() const {
    std::vector<Scene*> out;
    for (auto& s : scenes_) out.push_back(s.get());
    return out;
}

// Ownership goes to objects_ first; the caller gets a plain pointer. The parent link or scene root
// must be in place before RefreshActive, which derives the active state from the parent.
SceneObject* Engine::CreateObject(std::string name, Transform* parent, std::unique_ptr<Transform> transform) {
    auto owned = std::unique_ptr<SceneObject>(new SceneObject());
    SceneObject* object = owned.get();
    object->SetName(std::move(name));
    objects_.emplace(object, std::move(owned));
    if (!transform) transform = std::make_unique<Transform>();
    // Attached first, so it sits at the front of components_; Free relies on that to destroy it
    // last.
    AttachComponent(*object, std::move(transform));
    if (parent) {
        object->transform_->parent_ = parent;
        parent->children_.push_back(object->transform_);
    } else {
        activeScene_->roots_.push_back(object);
        object->scene_ = activeScene_;
    }
    // A UI rectangle lays itself out against its first parent.
    Guarded([&] { object->transform_->OnParentChanged(); });
    RefreshActive(object);
    return object;
}

// A name without a slash is looked up among the objects of every scene, the first match winning.
// With a slash the text is a path from a root, and both the root and the object found must be
// active in the hierarchy.
SceneObject* Engine::Find(std::string_view path) const {
    if (path.find('/') != std::string_view::npos) {
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        // "/Panel/Label" has become "Panel/Label" here: rootName is "Panel" and rest is "Label".
        // "/Panel" leaves rest empty, so it matches roots alone.
        size_t slash = path.find('/');
        std::string_view rootName = path.substr(0, slash);
        std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        for (auto& scene : scenes_)
            for (SceneObject* root : scene->roots_) {
                if (root->name() != rootName || !root->activeInHierarchy()) continue;
                SceneObject* found = rest.empty() ? root : root->FindChild(rest);
                // A miss goes on to the next root, as several roots may share the name.
                if (found && found->activeInHierarchy()) return found;
            }
        return nullptr;
    }
    for (auto& scene : scenes_)
        for (SceneObject* root : scene->roots_) {
            std::vector<SceneObject*> all;
            root->CollectSubtree(all, false);
            for (SceneObject* o : all)
                if (o->name() == path && !o->IsDestroying()) return o;
        }
    return nullptr;
}

// On an active object Awake and OnEnable run before this returns; on an inactive one they wait for
// ActivateTree.
Component* Engine::AttachComponent(SceneObject& object, std::unique_ptr<Component> component) {
    Component* c = component.get();
    c->object_ = &object;
    // The first transform attached becomes the object's transform; a later one does not replace
    // it.
    if (auto* t = dynamic_cast<Transform*>(c); t && !object.transform_) object.transform_ = t;
    object.components_.push_back(std::move(component));
    for (int hook = 0; hook < Component::kHookCount; ++hook) {
        // The size before the push is the index of the new entry, which lets Unlist find it
        // without a search.
        c->slots_[hook] = static_cast<int>(hooks_[hook].size());
        hooks_[hook].push_back(c);
    }
    c->objectActive_ = object.activeInHierarchy_;
    if (object.activeInHierarchy_) {
        c->awoken_ = true;
        Guarded([&] { c->Awake(); });
        // Checked again because Awake may have disabled the component or deactivated its object.
        if (c->enabled_ && object.activeInHierarchy_) CallEnable(c);
    }
    return c;
}

// Awake runs once, ahead of the first OnEnable. enableNotified_ pairs OnEnable with OnDisable, and
// both flags are set before their hook so that a nested call does not repeat it. enabled_ is read
// after Awake, which may have changed it.
void Engine::CallEnable(Component* c) {
    if (!c->awoken_) {
        c->awoken_ = true;
        Guarded([&] { c->Awake(); });
    }
    if (!c->enableNotified_ && c->enabled_) {
        c->enableNotified_ = true;
        Guarded([&] { c->OnEnable(); });
    }
}

// Does nothing unless OnEnable was announced, so teardown can call it for any component.
void Engine::CallDisable(Component* c) {
    if (c->enableNotified_) {
        c->enableNotified_ = false;
        Guarded([&] { c->OnDisable(); });
    }
}

void Engine::RefreshActive(SceneObject* object) {
    SceneObject* parent = object->parentObject();
    ActivateTree(object, parent ? parent->activeInHierarchy_ : true);
}

// An object is active when its own flag and all its ancestors' flags are set. If the result has
// not changed, the subtree is left alone: under a parent being switched off, a child that was
// already off needs no visit.
void Engine::ActivateTree(SceneObject* object, bool parentActive) {
    bool active = parentActive && object->activeSelf_;
    if (active == object->activeInHierarchy_) return;
    object->activeInHierarchy_ = active;
    // Every component gets the new flag before the first hook runs, so hooks see the object in one
    // consistent state. The copy keeps the walk steady if they add components.
    std::vector<Component*> components;
    for (auto& c : object->components_) {
        c->objectActive_ = active;
        components.push_back(c.get());
    }
    for (Component* c : components) {
        if (!c->liveness()->object) continue;
        if (active) {
            if (c->enabled_) CallEnable(c);
            else if (!c->awoken_) {
                // A disabled component on an active object still gets Awake, but no OnEnable.
                c->awoken_ = true;
                Guarded([&] { c->Awake(); });
            }
        } else {
            CallDisable(c);
        }
    }
    // The children are copied because hooks may reparent them, and the active state is read again
    // because a hook above may have switched this object.
    std::vector<Transform*> children = object->transform_->children_;
    for (Transform* child : children) ActivateTree(child->sceneObject(), object->activeInHierarchy_);
}

// The whole subtree is marked at once but only its top is queued; the mark also makes a second
// call a no-op. Objects that are neither scene objects nor components, such as a Template, are
// left alone.
void Engine::Destroy(Object* object) {
    if (!object || object->IsDestroying()) return;
    if (auto* so = dynamic_cast<SceneObject*>(object)) {
        std::vector<SceneObject*> all;
        so->CollectSubtree(all, true);
        for (SceneObject* o : all) o->MarkDestroying();
        pendingDestroy_.emplace_back(so);
    } else if (auto* c = dynamic_cast<Component*>(object)) {
        if (dynamic_cast<Transform*>(c)) {
            LogError("a transform cannot be destroyed on its own; destroy its scene object");
            return;
        }
        c->MarkDestroying();
        pendingDestroy_.emplace_back(c);
    }
}

// Does not look at the destroying mark, so it can finish off something Destroy has already queued;
// the queued handle then yields null and FlushDestroyed skips it.
void Engine::DestroyImmediate(Object* object) {
    if (!object) return;
    if (auto* so = dynamic_cast<SceneObject*>(object)) {
        DestroyNow(so);
    } else if (auto* c = dynamic_cast<Component*>(object)) {
        if (dynamic_cast<Transform*>(c)) return;
        DestroyComponentNow(c);
    }
}

// OnDestroy may call Destroy again, so the queue is moved out before it is walked and the loop
// repeats until nothing new arrives. If destroying A destroys B, both go in the same flush.
void Engine::FlushDestroyed() {
    while (!pendingDestroy_.empty()) {
        auto pending = std::move(pendingDestroy_);
        pendingDestroy_.clear();
        for (auto& h : pending) {
            Object* o = h.get();
            if (!o) continue;
            if (auto* so = dynamic_cast<SceneObject*>(o))
                DestroyNow(so);
            else if (auto* c = dynamic_cast<Component*>(o))
                DestroyComponentNow(c);
        }
    }
}

// Each round marks the new objects, sends OnDisable to all of them, then OnDestroy to all, so no
// component gets OnDestroy before its neighbours were disabled. Memory is released after the last
// round. With three objects and one more added by a hook, the rounds handle three, then one, then
// find none and stop.
void Engine::DestroyNow(SceneObject* root) {
    std::unordered_set<SceneObject*> done;
    std::vector<SceneObject*> order;
    // Hooks may add children to the dying tree; those are torn down too.
    for (;;) {
        std::vector<SceneObject*> all;
        root->CollectSubtree(all, true);
        std::vector<SceneObject*> fresh;
        for (SceneObject* o : all)
            if (done.insert(o).second) fresh.push_back(o);
        if (fresh.empty()) break;
        // Handles, because one component's hook may destroy another that is still to come.
        auto componentsOf = [](SceneObject* o) {
            std::vector<Handle<Component>> v;
            for (auto& p : o->components_) v.emplace_back(p.get());
            return v;
        };
        for (SceneObject* o : fresh) o->MarkDestroying();
        for (SceneObject* o : fresh)
            for (auto& c : componentsOf(o))
                if (c) CallDisable(c.get());
        for (SceneObject* o : fresh) {
            o->activeInHierarchy_ = false;
            for (auto& c : o->components_) c->objectActive_ = false;
        }
        for (SceneObject* o : fresh)
            for (auto& c : componentsOf(o))
                if (c) Guarded([&] { c->OnDestroy(); });
        order.insert(order.end(), fresh.begin(), fresh.end());
    }
    // Unlinked first, so that a surviving parent or scene does not point at freed memory.
    root->transform_->Detach();
    for (auto it = order.rbegin(); it != order.rend(); ++it) Free(*it);
}

// All handles to the object and its components are cut, and the hook entries nulled, before the
// first destructor runs. Erasing from objects_ at the end deletes the object itself.
void Engine::Free(SceneObject* object) {
    object->liveness()->object = nullptr;
    for (auto& c : object->components_) {
        c->liveness()->object = nullptr;
        for (int hook = 0; hook < Component::kHookCount; ++hook) Unlist(c.get(), hook);
    }
    // Components go last to first, so the transform outlives the others.
    while (!object->components_.empty()) object->components_.pop_back();
    objects_.erase(object);
}

// Follows the order of DestroyNow for a single component. Removal from the owner comes last
// because the steps before it still use c.
void Engine::DestroyComponentNow(Component* c) {
    SceneObject* object = c->object_;
    CallDisable(c);
    Guarded([&] { c->OnDestroy(); });
    c->liveness()->object = nullptr;
    for (int hook = 0; hook < Component::kHookCount; ++hook) Unlist(c, hook);
    if (object) object->RemoveComponent(c);
}

// Leaves a null in place of the entry, so other components' slots and any walk in progress stay
// correct. A slot of -1 means not listed, which makes a repeated call harmless.
void Engine::Unlist(Component* c, int hook) {
    int& slot = c->slots_[hook];
    if (slot < 0) return;
    hooks_[hook][static_cast<size_t>(slot)] = nullptr;
    hookHoles_[hook] = true;
    slot = -1;
}

// Must not run during a walk over the lists, as entries move down. [A, null, C] becomes [A, C] and
// C's slot goes from 2 to 1.
void Engine::CompactHooks() {
    for (int hook = 0; hook < Component::kHookCount; ++hook) {
        if (!hookHoles_[hook]) continue;
        auto& list = hooks_[hook];
        std::erase(list, nullptr);
        for (size_t i = 0; i < list.size(); ++i) list[i]->slots_[hook] = static_cast<int>(i);
        hookHoles_[hook] = false;
    }
}

void Engine::RunHook(int hook) {
    // Components added during the pass wait for the next frame.
    auto& list = hooks_[hook];
    // Entries are reached by index, since a hook that adds components may make the vector
    // reallocate.
    const size_t count = list.size();
    const uint8_t bit = static_cast<uint8_t>(1u << hook);
    // Components lie apart on the heap and each pass reads two lines of every one (the vtable pointer,
    // then the flags beside its fields): asking for them a few components ahead hides the wait.
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) {
            if (const char* next = reinterpret_cast<const char*>(list[i + kAhead])) {
                __builtin_prefetch(next);
                __builtin_prefetch(next + 64);
            }
        }
        Component* c = list[i];
        // Fixed steps come before Start within a frame, so a component gets its first FixedUpdate
        // in a later frame than its Start.
        if (!c || !c->started_ || !c->isActiveAndEnabled()) continue;
        try {
            switch (hook) {
                case Component::kUpdate: c->Update(); break;
                case Component::kLateUpdate: c->LateUpdate(); break;
                default: c->FixedUpdate(); break;
            }
        } catch (...) {
            ReportUnhandledException(std::current_exception());
        }
        // The slot may have been freed by the hook itself.
        if ((c = list[i]) && (c->baseHooksCalled_ & bit)) Unlist(c, hook);
    }
}

// Tokens rise and the map is sorted by them, so the handlers of a phase run in the order they were
// added.
int Engine::AddPhaseHandler(Phase phase, std::function<void()> handler) {
    int token = nextPhaseToken_++;
    phaseHandlers_[token] = {phase, std::move(handler)};
    return token;
}

void Engine::RemovePhaseHandler(int token) { phaseHandlers_.erase(token); }

// Works from a snapshot of tokens: a handler removed during the phase is skipped, and one added
// waits for the next run of the phase.
void Engine::RunPhase(Phase phase) {
    std::vector<int> tokens;
    for (auto& [token, entry] : phaseHandlers_)
        if (entry.first == phase) tokens.push_back(token);
    for (int token : tokens) {
        auto it = phaseHandlers_.find(token);
        if (it == phaseHandlers_.end()) continue;
        auto handler = it->second.second;  // a handler may remove itself
        Guarded(handler);
    }
}

// This engine is current for the length of the step, so hooks that use Engine::Current() reach it
// even when another engine was created later. A negative dt counts as zero.
void Engine::Step(float dt) {
    Engine* saved = current;
    current = this;
    if (dt < 0) dt = 0;
    time_.unscaledDeltaTime_ = dt;
    // With dt 0.1 and a time scale of 0.5, game time advances by 0.05 and unscaled time by 0.1.
    time_.deltaTime_ = dt * time_.timeScale_;
    time_.time_ += time_.deltaTime_;
    time_.unscaledTime_ += dt;
    ++time_.frameCount_;

    mainThread_.Drain();
    Log::Dispatch();
    input_.BeginFrame();

    // The cap limits how many fixed steps one long frame can cause.
    time_.fixedAccumulator_ += std::min(time_.deltaTime_, time_.maximumDeltaTime_);
    const float frameDelta = time_.deltaTime_;
    // A frame of 0.05 s with steps of 0.02 s runs two and carries 0.01 over. The small tolerance
    // lets a sum that rounding left just short of a full step still count as one.
    while (time_.fixedAccumulator_ >= time_.fixedDeltaTime_ - 1e-7) {
        time_.fixedAccumulator_ -= time_.fixedDeltaTime_;
        // FixedUpdate reads the fixed step as its deltaTime; the frame's own value is back before
        // the Physics handlers run.
        time_.deltaTime_ = time_.fixedDeltaTime_;
        RunHook(Component::kFixedUpdate);
        time_.deltaTime_ = frameDelta;
        RunPhase(Phase::Physics);
    }

    RunPhase(Phase::UiEvents);

    {
        // The Start list doubles as a queue: inactive components stay in it until a frame finds
        // them active. Those added during this pass wait for the next frame.
        auto& pending = hooks_[Component::kStart];
        const size_t count = pending.size();
        for (size_t i = 0; i < count; ++i) {
            Component* c = pending[i];
            if (!c || !c->isActiveAndEnabled()) continue;
            c->started_ = true;
            // Unlisted before the call, so a Start that throws is not repeated.
            Unlist(c, Component::kStart);
            Guarded([&] { c->Start(); });
        }
    }
    RunHook(Component::kUpdate);

    routines_.RunFrame(time_.frameCount_, time_.time_);
    RunPhase(Phase::Completions);
    RunPhase(Phase::Tweens);

    RunHook(Component::kLateUpdate);

    routines_.RunEndOfFrame();
    RunPhase(Phase::EndOfFrame);
    FlushDestroyed();

    // No walk is running any more, and the gaps from FlushDestroyed are closed in the same go.
    CompactHooks();
    Log::Dispatch();
    current = saved;
}

// Stops early once quitting is requested, but leaves NotifyQuit to the caller.
void Engine::StepFrames(int frames, float dt) {
    for (int i = 0; i < frames && !application_.quitRequested(); ++i) Step(dt);
}

void Engine::Run(std::optional<int64_t> maxFrames) {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    int64_t frames = 0;
    while (!application_.quitRequested() && (!maxFrames || frames < *maxFrames)) {
        int fps = application_.targetFrameRate() > 0 ? application_.targetFrameRate() : 60;
        auto frameStart = Clock::now();
        // The first frame has nothing to measure against, so it takes the nominal length, 1/60 s
        // at 60 frames per second.
        float dt = frames == 0 ? 1.0f / static_cast<float>(fps)
                               : std::chrono::duration<float>(frameStart - last).count();
        last = frameStart;
        // A long stall (debugger, suspended process) must not turn into one huge step.
        Step(std::clamp(dt, 0.0f, time_.maximumDeltaTime_));
        ++frames;
        // The deadline counts from this frame's start. At 50 frames per second a frame that took 5
        // ms sleeps about 15 ms, while one that took 30 ms does not sleep, and the lost time is
        // not made up.
        std::this_thread::sleep_until(frameStart + std::chrono::duration<double>(1.0 / fps));
    }
    // Reaching maxFrames alone does not count as quitting.
    if (application_.quitRequested()) NotifyQuit();
}

// Handles are gathered before the first call, so f may destroy components still to come, and ones
// it adds are not visited. Inactive components are included; callers filter them.
void Engine::ForEachLive(const std::function<void(Component*)>& f) {
    std::vector<Handle<Component>> all;
    for (auto& scene : scenes_)
        for (SceneObject* root : scene->roots_) {
            std::vector<SceneObject*> objects;
            root->CollectSubtree(objects, true);
            for (SceneObject* o : objects)
                for (auto& c : o->components_) all.emplace_back(c.get());
        }
    for (auto& h : all)
        if (Component* c = h.get()) f(c);
}

// The state is set before the hooks run. Repeating the same value notifies the components again.
void Engine::SetPaused(bool paused) {
    application_.paused_ = paused;
    ForEachLive([&](Component* c) {
        if (c->isActiveAndEnabled()) Guarded([&] { c->OnApplicationPause(paused); });
    });
    Log::Dispatch();
}

void Engine::NotifyQuit() {
    // Quitting happens once, whoever notices it first (the run loop or its caller).
    if (quitNotified_) return;
    // Set before the hooks, so a call from within OnApplicationQuit returns at once.
    quitNotified_ = true;
    ForEachLive([&](Component* c) {
        if (c->isActiveAndEnabled()) Guarded([&] { c->OnApplicationQuit(); });
    });
    // Saved after the hooks, so preferences they change are included.
    preferences_->Save();
    Log::Dispatch();
}

}  // namespace engine

/*
 * Keeps the UI of each engine up to date from two frame phases, which call into one shared object.
 * Marked layouts collect in a queue without duplicates until UpdateCanvases places the root
 * canvases and then rebuilds what is queued. All lists hold handles, so an object destroyed
 * without being removed drops out when its list is next used.
 */
#include "engine/ui/ui_system.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/layout.h"
#include "engine/ui/ui_rect.h"

namespace engine::ui {

namespace {
// The engine owns its UI system through its phase handlers; a weak entry finds it again and expires
// with the engine, so a later engine at the same address gets a fresh one.
std::vector<std::pair<Engine*, std::weak_ptr<UiSystem>>>& Systems() {
    static std::vector<std::pair<Engine*, std::weak_ptr<UiSystem>>> systems;
    return systems;
}

template <typename T>
void Prune(std::vector<Handle<T>>& list) {
    std::erase_if(list, [](const Handle<T>& h) { return !h; });
}
}  // namespace

UiSystem& UiSystem::Get() {
    Engine& engine = Engine::Current();
    auto& systems = Systems();
    std::erase_if(systems, [](auto& entry) { return entry.second.expired(); });
    for (auto& [owner, weak] : systems)
        if (owner == &engine)
            if (auto system = weak.lock()) return *system;
    // The two phase handlers hold the only lasting strong references, so the returned reference is
    // good for as long as the engine keeps them. The constructor is private, hence new instead of
    // make_shared.
    std::shared_ptr<UiSystem> system(new UiSystem());
    engine.AddPhaseHandler(Phase::UiEvents, [system] { system->OnUiEvents(); });
    engine.AddPhaseHandler(Phase::EndOfFrame, [system] { system->UpdateCanvases(); });
    systems.emplace_back(&engine, system);
    return *system;
}

void UiSystem::AddCanvas(Canvas* canvas) {
    Handle<Canvas> h(canvas);
    if (std::find(canvases_.begin(), canvases_.end(), h) == canvases_.end()) canvases_.push_back(h);
}

void UiSystem::RemoveCanvas(Canvas* canvas) { std::erase(canvases_, Handle<Canvas>(canvas)); }

std::vector<Canvas*> UiSystem::Canvases() {
    Prune(canvases_);
    std::vector<Canvas*> out;
    for (auto& h : canvases_) out.push_back(h.get());
    return out;
}

void UiSystem::AddEventSystem(EventSystem* system) {
    // Adding one that is already listed moves it to the back, which makes it the current one.
    RemoveEventSystem(system);
    eventSystems_.emplace_back(system);
}

void UiSystem::RemoveEventSystem(EventSystem* system) { std::erase(eventSystems_, Handle<EventSystem>(system)); }

EventSystem* UiSystem::currentEventSystem() {
    Prune(eventSystems_);
    return eventSystems_.empty() ? nullptr : eventSystems_.back().get();
}

void UiSystem::MarkLayoutForRebuild(UiRect* root) {
    if (!root || rebuildingLayout()) return;
    Handle<UiRect> h(root);
    if (std::find(dirtyLayouts_.begin(), dirtyLayouts_.end(), h) == dirtyLayouts_.end()) dirtyLayouts_.push_back(h);
}

void UiSystem::RebuildDirtyLayouts() {
    if (rebuildingLayout() || dirtyLayouts_.empty()) return;
    // The queue is taken out first, so a layout marked between two of the rebuilds below lands in
    // a fresh list and waits for the next update.
    auto pending = std::move(dirtyLayouts_);
    dirtyLayouts_.clear();
    // Parents first: a parent's rebuild may settle its children's sizes.
    auto depth = [](UiRect* r) {
        int d = 0;
        for (Transform* t = r; t; t = t->parent()) ++d;
        return d;
    };
    std::vector<UiRect*> roots;
    for (auto& h : pending)
        if (UiRect* r = h.get()) roots.push_back(r);
    // Depth counts the rectangle itself, so a root is 1 and its child 2. The stable sort keeps the
    // order of marking among equals.
    std::stable_sort(roots.begin(), roots.end(), [&](UiRect* a, UiRect* b) { return depth(a) < depth(b); });
    // Handles again, as one rebuild may destroy a rectangle that is still waiting.
    std::vector<Handle<UiRect>> alive(roots.begin(), roots.end());
    for (auto& h : alive)
        if (UiRect* r = h.get()) RebuildLayoutImmediate(*r);
}

void UiSystem::UpdateCanvases() {
    for (Canvas* c : Canvases())
        if (c->isRootCanvas()) c->UpdateRootLayout();
    RebuildDirtyLayouts();
}

void UiSystem::OnUiEvents() {
    // Input is processed after the layout, so hits are judged against current rectangles.
    UpdateCanvases();
    if (EventSystem* system = currentEventSystem()) system->Process();
}

}  // namespace engine::ui

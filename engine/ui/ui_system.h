#pragma once
// Per-engine UI bookkeeping: the enabled canvases, the layouts waiting for a rebuild and the current
// event system. The first use in an engine hooks the frame: at the UI events phase the canvases and
// layouts are brought up to date and the event system processes input; at the end of the frame the
// canvases and layouts are brought up to date again. Main thread only.

#include <memory>
#include <vector>

#include "engine/object.h"

namespace engine::ui {

class Canvas;
class EventSystem;
class UiRect;

class UiSystem {
public:
    // The UI system of Engine::Current(), made on first use.
    static UiSystem& Get();

    void AddCanvas(Canvas* canvas);
    void RemoveCanvas(Canvas* canvas);
    // Live canvases in the order they were enabled.
    std::vector<Canvas*> Canvases();

    void AddEventSystem(EventSystem* system);
    void RemoveEventSystem(EventSystem* system);
    // The most recently enabled event system still enabled, or nullptr.
    EventSystem* currentEventSystem();

    // Queues a layout root; rebuilt at the next update (or by an immediate rebuild of it).
    void MarkLayoutForRebuild(UiRect* root);
    void RebuildDirtyLayouts();
    // While a layout is being rebuilt, the sizes it sets mark nothing for another rebuild.
    bool rebuildingLayout() const { return rebuildDepth_ > 0; }
    void BeginLayoutRebuild() { ++rebuildDepth_; }
    void EndLayoutRebuild() { --rebuildDepth_; }

    // Root canvases placed for the screen, then pending layouts rebuilt.
    void UpdateCanvases();

private:
    UiSystem() = default;
    void OnUiEvents();

    std::vector<Handle<Canvas>> canvases_;
    std::vector<Handle<EventSystem>> eventSystems_;
    std::vector<Handle<UiRect>> dirtyLayouts_;
    int rebuildDepth_ = 0;
};

}  // namespace engine::ui

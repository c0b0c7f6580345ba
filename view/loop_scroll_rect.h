#pragma once
// Recycling lists of items of differing sizes, in a row (LoopScrollRectX) or a column (LoopScrollRectY),
// written without the engine's scroll view. Each data item names a template; each template has a small
// pool of instances on a panel that moves under the pointer, coasts and springs back at the ends. When an
// item comes into view, the Lua show function fills the instance that shows it. No instance is made after
// Init. The Lua functions go at the view's teardown and with the component. Main thread only.

#include <map>
#include <memory>
#include <vector>

#include "engine/math.h"
#include "engine/type_registry.h"
#include "engine/ui/event_handlers.h"
#include "engine/ui/scrollbar.h"
#include "engine/ui/ui_component.h"
#include "engine/ui/ui_rect.h"
#include "script/function_ref.h"

namespace view {

// The instances of one template. Axis 0 is the row, 1 the column (the twins name the size itemX, itemY).
template <int Axis>
struct LoopScrollItemPool {
    float itemSize = 0;
    // The next instance to hand out while Init assigns them.
    int Index = 0;
    // True while Init still places fresh instances of this pool.
    bool Init = false;
    std::shared_ptr<std::vector<engine::Handle<engine::ui::UiRect>>> Item =
        std::make_shared<std::vector<engine::Handle<engine::ui::UiRect>>>();
    // Instance index -> the data index it shows.
    std::shared_ptr<std::map<int, int>> ItemIndexDic = std::make_shared<std::map<int, int>>();
};

// One data item: its template, the instance of the pool that shows it, its centre and size on the panel.
template <int Axis>
struct LoopScrollItemInfo {
    int MouldIndex = 0;
    int Index = 0;
    float pos = 0;
    float itemSize = 0;
    bool IsShow = false;
    engine::Handle<engine::ui::UiRect> Item;
};

using LoopScrollItemPoolX = LoopScrollItemPool<0>;
using LoopScrollItemPoolY = LoopScrollItemPool<1>;
using LoopScrollItemInfoX = LoopScrollItemInfo<0>;
using LoopScrollItemInfoY = LoopScrollItemInfo<1>;

template <int Axis>
class LoopScrollRect : public engine::ui::UiComponent,
                       public engine::ui::BeginDragHandler,
                       public engine::ui::EndDragHandler,
                       public engine::ui::DragHandler,
                       public engine::ui::PointerDownHandler,
                       public engine::ui::PointerClickHandler,
                       public engine::ui::PointerUpHandler {
public:
    using Pool = LoopScrollItemPool<Axis>;
    using Info = LoopScrollItemInfo<Axis>;

    float InertiaSpeed = 2;
    float InertiaDis = 400;
    float itemSpacing = 0;
    std::shared_ptr<std::vector<engine::Handle<engine::ui::UiRect>>> ItemMould =
        std::make_shared<std::vector<engine::Handle<engine::ui::UiRect>>>();
    // None until Init.
    std::shared_ptr<std::vector<std::shared_ptr<Info>>> AllItem;
    // Instance (by instance id) -> the data index it last showed.
    std::shared_ptr<std::map<int, int>> ItemtoIndex = std::make_shared<std::map<int, int>>();
    engine::Handle<engine::ui::Scrollbar> Scrollbar;

    // One mould index per data item. luainitialize serves this call only. A template that is missing or
    // not wider (higher) than 0 refuses the call: logged, and the list stays as it was before Init.
    void Init(const std::vector<int>& AllItemMould, script::LuaFunctionRef luafun,
              script::LuaFunctionRef luainitialize = {});
    void UpdatePanel();
    void OnValueChangedScrollbar(float value);
    // -1 when the instance never showed an item.
    int GetItemNum(const engine::ui::UiRect* item) const;
    int GetNumItemIndex(int MouldIndex, int Index) const;
    // None when that instance has shown nothing.
    std::shared_ptr<Info> GetNumItem(int MouldIndex, int Index) const;
    // Removes every run-time listener of the scrollbar and releases the show function.
    void ClearAllLuaFunction();

    void OnBeginDrag(engine::ui::PointerEventData& e) override;
    void OnEndDrag(engine::ui::PointerEventData& e) override;
    void OnDrag(engine::ui::PointerEventData& e) override;
    void OnPointerDown(engine::ui::PointerEventData& e) override;
    void OnPointerClick(engine::ui::PointerEventData& e) override;
    void OnPointerUp(engine::ui::PointerEventData& e) override;

    void Awake() override;
    void Update() override;
    void OnDestroy() override { ClearAllLuaFunction(); }

    bool IsInit() const { return IsInit_; }
    float Move() const { return Move_; }
    float MaxMove() const { return MaxMove_; }
    float Inertia() const { return Inertia_; }
    engine::ui::UiRect* Panel() const { return rectTransformPanel.get(); }
    const std::map<int, std::shared_ptr<Pool>>& Pools() const { return AllItemPool; }

private:
    bool Ready();
    float AxisOf(engine::Vector2 v) const { return Axis == 0 ? v.x : v.y; }
    engine::Vector3 OnAxis(float v) const { return Axis == 0 ? engine::Vector3{v, 0, 0} : engine::Vector3{0, v, 0}; }
    void WriteScrollbar();

    std::map<int, std::shared_ptr<Pool>> AllItemPool;
    engine::Handle<engine::ui::UiRect> rectTransformPanel;
    script::LuaFunctionRef LuaAction;
    float Max = 0;
    float Move_ = 0;
    float MaxMove_ = 0;
    engine::Vector3 LastPosition;
    float Inertia_ = 0;
    float LastTime = 0;
    bool IsPress = false;
    bool IsInit_ = false;
    // Set while the list writes its scrollbar, so that the write does not come back as a user's move.
    bool writingScrollbar_ = false;
    // Records in data order stand in order along the axis (every one placed, no negative spacing), so the
    // ones in view are a run that a search finds; [shownFrom, shownTo) held the last run.
    bool ordered_ = false;
    size_t shownFrom_ = 0, shownTo_ = 0;
};

class LoopScrollRectX : public LoopScrollRect<0> {
    ENGINE_TYPE(LoopScrollRectX, engine::ui::UiComponent)
};

class LoopScrollRectY : public LoopScrollRect<1> {
    ENGINE_TYPE(LoopScrollRectY, engine::ui::UiComponent)
};

extern template class LoopScrollRect<0>;
extern template class LoopScrollRect<1>;

}  // namespace view

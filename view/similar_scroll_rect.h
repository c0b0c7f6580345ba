#pragma once
// Lists of many items that all look alike, in a row (SimilarScrollRectX) or a column (SimilarScrollRectY),
// written without the engine's scroll view: a ring of instances a little longer than the viewport moves
// under the pointer, coasts and springs back at the ends; the instance that leaves one edge comes back at
// the other to show the next item, and the Lua fill function fills every shown instance at each change.
// Lua may append items (the list glides on when it was showing its end) and jump to an item. No instance
// is made or destroyed while scrolling. The Lua functions go at the view's teardown and with the
// component. Main thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/scene_object.h"
#include "engine/type_registry.h"
#include "engine/ui/event_handlers.h"
#include "engine/ui/scrollbar.h"
#include "engine/ui/ui_component.h"
#include "script/function_ref.h"

namespace view {

// Axis 0 is the row, 1 the column.
template <int Axis>
class SimilarScrollRect : public engine::ui::UiComponent,
                          public engine::ui::BeginDragHandler,
                          public engine::ui::EndDragHandler,
                          public engine::ui::DragHandler,
                          public engine::ui::PointerDownHandler,
                          public engine::ui::PointerClickHandler,
                          public engine::ui::PointerUpHandler {
public:
    float InertiaSpeed = 2;
    float InertiaDis = 400;
    float itemSpacing = 0;
    // The instances in ring order; a template may place them.
    std::shared_ptr<std::vector<engine::Handle<engine::SceneObject>>> ScrollItem =
        std::make_shared<std::vector<engine::Handle<engine::SceneObject>>>();
    engine::Handle<engine::SceneObject> ItemMould;
    engine::Handle<engine::ui::Scrollbar> Scrollbar;
    // Instance index -> the data index it shows.
    std::shared_ptr<std::map<int, int>> ItemPoint = std::make_shared<std::map<int, int>>();

    // With a Mould, the ring is rebuilt from it; without, the instances in ScrollItem serve. luainitialize
    // serves this call only. An instance without a positive size refuses the call (logged, uninitialised).
    void Init(script::LuaFunctionRef luafun = {}, int TotalNum = 0, engine::SceneObject* Mould = nullptr,
              script::LuaFunctionRef luainitialize = {});
    void Add(int AddNum);
    // Item Num then stands at the far edge; an item that does not exist is refused with a logged error.
    void LastPointGotoNum(int Num);
    void UpdateItem(float Spacing);
    void OnValueChangedScrollbar(float value);
    int GetItemNum(const engine::SceneObject* Item) const;
    int GetItemNum(const std::string& ItemName) const;
    int GetNumItemIndex(int Num) const;
    engine::SceneObject* GetNumItem(int Num) const;
    // Removes every run-time listener of the scrollbar and releases the fill function.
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
    float Difference() const { return D; }
    bool Gliding() const { return UpdatePoint; }
    int ItemCount() const { return static_cast<int>(ItemPointPos.size()); }
    int nowTotal() const { return nowTotalNum; }
    // How far the offset may go: the end of the list at the far edge.
    float Range() const;

private:
    bool Ready();
    float AxisOf(engine::Vector2 v) const { return Axis == 0 ? v.x : v.y; }
    bool Has(int k) const { return k >= 0 && k < static_cast<int>(ItemPointPos.size()); }
    float P(int k) const { return ItemPointPos[static_cast<size_t>(k)]; }
    int Shown(int j) const;
    void Refresh();
    void Place();
    void ScrollBy(float step);
    // The spring back of an overshoot o past the end.
    void SpringEnd(float o, float dt);

    script::LuaFunctionRef LuaAction;
    float Max = 0;
    float item = 0;
    float B = 0;
    float D = 0;
    engine::Vector3 LastPosition;
    float Inertia = 0;
    float LastTime = 0;
    std::vector<float> ItemPointPos;
    int FirstPoint = 0;
    int LastPoint = 0;
    bool IsPress = false;
    bool UpdatePoint = false;
    bool IsInit_ = false;
    int nowTotalNum = 0;
    bool writingScrollbar_ = false;
};

class SimilarScrollRectX : public SimilarScrollRect<0> {
    ENGINE_TYPE(SimilarScrollRectX, engine::ui::UiComponent)
};

class SimilarScrollRectY : public SimilarScrollRect<1> {
    ENGINE_TYPE(SimilarScrollRectY, engine::ui::UiComponent)
};

extern template class SimilarScrollRect<0>;
extern template class SimilarScrollRect<1>;

}  // namespace view

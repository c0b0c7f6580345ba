#pragma once
// A snapping carousel with position-driven cells. Scroller turns drags (or ScrollTo) into a position in
// items and reports it and the item it settles on; CarouselView keeps cells made from a template for
// the items near the position and gives each its item and its place (0 to 1 across the view); CarouselCell
// is the cell's base. FancyBaseScrollView and Cell are the script's carousel: items made from a count, a
// Lua function that initialises cells, one that fills them and one that hears the selection change; the
// cell plays its animation at the frame of its place. The Lua functions go at the view's teardown and with
// the view. Main thread only.

#include <functional>
#include <memory>
#include <vector>

#include "engine/component.h"
#include "engine/media/animator.h"
#include "engine/media/easing.h"
#include "engine/scene_object.h"
#include "engine/type_registry.h"
#include "engine/ui/event_handlers.h"
#include "script/function_ref.h"

namespace view {

// One item of the carousel.
class ItemData {
public:
    explicit ItemData(int id) : id_(id) {}
    int ID() const { return id_; }

private:
    int id_;
};

class Scroller : public engine::Component,
                 public engine::ui::BeginDragHandler,
                 public engine::ui::DragHandler,
                 public engine::ui::EndDragHandler {
    ENGINE_TYPE(Scroller, engine::Component)
public:
    // Pixels of drag (along x) per item of position, and the time a let-go scroller takes to settle.
    float PixelsPerItem = 200;
    float SnapDuration = 0.25f;

    void OnValueChanged(std::function<void(float)> callback) { valueChanged_ = std::move(callback); }
    void OnSelectionChanged(std::function<void(int)> callback) { selectionChanged_ = std::move(callback); }
    void SetTotalCount(int count);
    int TotalCount() const { return totalCount_; }
    // Moves to the item over duration seconds of game time on the ease; reports the item on arrival.
    void ScrollTo(int index, float duration, engine::Ease ease);
    void JumpTo(int index);
    float Position() const { return position_; }
    bool Scrolling() const { return autoScrolling_; }

    void OnBeginDrag(engine::ui::PointerEventData& e) override;
    void OnDrag(engine::ui::PointerEventData& e) override;
    void OnEndDrag(engine::ui::PointerEventData& e) override;
    void Update() override;

private:
    void SetPosition(float p);
    int Clamp(int index) const;

    std::function<void(float)> valueChanged_;
    std::function<void(int)> selectionChanged_;
    int totalCount_ = 0;
    float position_ = 0;
    bool dragging_ = false;
    bool autoScrolling_ = false;
    float from_ = 0, to_ = 0, elapsed_ = 0, duration_ = 0;
    engine::Ease ease_ = engine::Ease::OutCubic;
};

class CarouselView;

class CarouselCell : public engine::Component {
    ENGINE_TYPE(CarouselCell, engine::Component)
public:
    // The item the cell shows, -1 before its first.
    int Index = -1;
    CarouselView* Context() const { return context_.get(); }
    void SetContext(CarouselView* view) { context_ = view; }

    virtual void Initialize() {}
    virtual void UpdateContent(const ItemData&) {}
    virtual void UpdatePosition(float) {}

private:
    engine::Handle<CarouselView> context_;
};

class CarouselView : public engine::Component {
    ENGINE_TYPE(CarouselView, engine::Component)
public:
    // Distance between neighbouring cells and where the current item stands, both in view fractions.
    float cellInterval = 0.2f;
    float scrollOffset = 0.5f;

    void UpdateContents(std::vector<std::shared_ptr<ItemData>> items);
    // Gives every cell its item again.
    void Refresh() { UpdatePosition(currentPosition_, true); }
    // Cells go to their places for the position (in items).
    void UpdatePosition(float position) { UpdatePosition(position, false); }
    int ItemsCount() const { return static_cast<int>(items_.size()); }
    const std::vector<engine::Handle<CarouselCell>>& Cells() const { return cells_; }

    void Start() override { EnsureInitialized(); }

protected:
    virtual engine::SceneObject* CellTemplate() const { return nullptr; }
    virtual void Initialize() {}
    void EnsureInitialized();

private:
    void UpdatePosition(float position, bool forceRefresh);
    bool initialized_ = false;
    float currentPosition_ = 0;
    std::vector<std::shared_ptr<ItemData>> items_;
    std::vector<engine::Handle<CarouselCell>> cells_;
};

class FancyBaseScrollView : public CarouselView {
    ENGINE_TYPE(FancyBaseScrollView, CarouselView)
public:
    engine::Handle<Scroller> scroller;
    engine::Handle<engine::SceneObject> cellPrefab;
    script::LuaFunctionRef LuaUpdateContent;
    script::LuaFunctionRef LuaInitialize;
    script::LuaFunctionRef OnSelectionChanged;
    int SelectedIndex = -1;

    engine::SceneObject* CellPrefab() const { return cellPrefab.get(); }
    // Replaces the three functions (releasing the old ones; nil clears), makes TotalNum items with ids 0
    // to TotalNum - 1 and hands them to the cells and the scroller.
    void UpdateData(int TotalNum, script::LuaFunctionRef UpdateContentFun = {}, script::LuaFunctionRef luainitialize = {},
                    script::LuaFunctionRef onselectionchanged = {});
    void SelectCell(int index);
    void SelectNextCell() { SelectCell(SelectedIndex + 1); }
    void SelectPrevCell() { SelectCell(SelectedIndex - 1); }
    void ClearAllLuaFunction();
    void OnDestroy() override { ClearAllLuaFunction(); }

protected:
    engine::SceneObject* CellTemplate() const override { return cellPrefab.get(); }
    void Initialize() override;

private:
    void UpdateSelection(int index);
};

class Cell : public CarouselCell {
    ENGINE_TYPE(Cell, CarouselCell)
public:
    engine::Handle<engine::Animator> animator;
    engine::Handle<FancyBaseScrollView> NowScrollView;
    float currentPosition = 0;

    void Initialize() override;
    void UpdateContent(const ItemData& item) override;
    void UpdatePosition(float position) override;
    void OnEnable() override { UpdatePosition(currentPosition); }
};

}  // namespace view

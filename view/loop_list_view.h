#pragma once
// Recycling scroll views of equal cells: LoopListView (one column, or one row when only horizontal) and
// LoopGridView (rows of ColumnCount cells, scrolled vertically). Only the cells in view exist as
// instances of the cell template; a cell that leaves the view is kept and handed to the next item that
// comes in, and the item provider (a Lua function given at Init) fills it. Either view may snap to whole
// items once a drag lets go, and jumps to an item with ScrollToIndex. Drags of the primary button are
// passed to the native drag callbacks and then to Lua with the owner value the script chose. The Lua
// functions go at the view's teardown (the grid keeps its item provider there) and with the view.
// Main thread only.

#include <functional>
#include <map>
#include <vector>

#include "engine/scene_object.h"
#include "engine/type_registry.h"
#include "engine/ui/scroll_rect.h"
#include "script/function_ref.h"
#include "script/value_ref.h"

namespace view {

class RecyclingScrollView : public engine::ui::ScrollRect {
    ENGINE_TYPE(RecyclingScrollView, engine::ui::ScrollRect)
public:
    using DragAction = std::function<void(engine::ui::PointerEventData*)>;

    // The cell template, its size and the gap between cells.
    engine::Handle<engine::SceneObject> ItemPrefab;
    engine::Vector2 ItemSize{100, 100};
    engine::Vector2 ItemSpacing;
    // Settle on a whole item after a drag.
    bool ItemSnapEnable = false;

    script::LuaFunctionRef onBeginDrag;
    script::LuaFunctionRef onDrag;
    script::LuaFunctionRef onEndDrag;
    // Handed back to the three functions; never read otherwise.
    script::LuaValueRef mOwner;
    DragAction mOnBeginDragAction;
    DragAction mOnDragingAction;
    DragAction mOnEndDragAction;

    // The item count and the provider, called with (view, item index, cell object) whenever a cell is given
    // an item. Lays the content out from the first item.
    void InitView(int itemCount, script::LuaFunctionRef provider);
    // Keeps the offset where it still fits; every shown cell is filled again.
    void SetItemCount(int itemCount);
    int ItemCount() const { return itemCount_; }
    // The item's line at the start of the view (clamped to the range); coasting and snapping stop.
    void ScrollToIndex(int index);

    void OnBeginDrag(engine::ui::PointerEventData& e) override;
    void OnDrag(engine::ui::PointerEventData& e) override;
    void OnEndDrag(engine::ui::PointerEventData& e) override;
    void LateUpdate() override;
    void OnDestroy() override;

    bool IsDraging() const { return isDraging_; }
    bool Snapping() const { return snapLine_ >= 0; }
    // The cell showing index, or nullptr when it is not in view.
    engine::SceneObject* CellOf(int index) const;
    // Cells made from the template so far (shown and kept).
    int CellsMade() const { return cellsMade_; }
    // The offset along the scrolled axis: 0 shows the first line at the start.
    float Offset() const;

protected:
    enum class Phase { Begin, Drag, End };
    // The view's own step of a drag phase, after the scroll view's.
    virtual void OwnDragStep(Phase phase, engine::ui::PointerEventData& e) = 0;
    // Cells per line, and whether lines run down (else to the right).
    virtual int Columns() const { return 1; }
    virtual bool Vertical() const { return vertical || !horizontal; }
    // The list looks for a line to settle on whenever it is let go; the grid only when asked.
    virtual bool ChecksSnapEachFrame() const { return true; }
    void ClearSnap() { snapLine_ = -1; snapped_ = false; }
    void ReleaseDragFunctions();

    script::LuaFunctionRef provider_;
    // The grid asks for the snap check once a drag ends; the list checks whenever it is not dragged.
    bool snapCheckPending_ = false;
    bool isDraging_ = false;

private:
    void RunPhase(Phase phase, engine::ui::PointerEventData& e, const DragAction& native, const script::LuaFunctionRef& lua);
    float Stride() const;
    int Lines() const;
    float MaxOffset() const;
    void SetOffset(float offset);
    void Layout();
    void RefreshCells(bool refill);
    void StepSnap(float dt);

    int itemCount_ = 0;
    std::map<int, engine::Handle<engine::SceneObject>> shown_;
    std::vector<engine::Handle<engine::SceneObject>> spare_;
    int cellsMade_ = 0;
    int snapLine_ = -1;
    bool snapped_ = false;
    bool laidOut_ = false;
};

class LoopListView : public RecyclingScrollView {
    ENGINE_TYPE(LoopListView, RecyclingScrollView)
public:
    void InitListView(int itemCount, script::LuaFunctionRef onGetItemByIndex) { InitView(itemCount, std::move(onGetItemByIndex)); }
    // Releases the three drag functions and the item provider; the owner value and native callbacks stay.
    void ClearAllLuaFunction();
    engine::ui::PointerEventData* LastPointerEventData() const { return lastPointer_.get(); }

protected:
    void OwnDragStep(Phase phase, engine::ui::PointerEventData& e) override;

private:
    engine::Handle<engine::ui::PointerEventData> lastPointer_;
};

class LoopGridView : public RecyclingScrollView {
    ENGINE_TYPE(LoopGridView, RecyclingScrollView)
public:
    int ColumnCount = 1;

    void InitGridView(int itemCount, script::LuaFunctionRef onGetItemByIndex) { InitView(itemCount, std::move(onGetItemByIndex)); }
    // Releases the three drag functions; the item provider, owner value and native callbacks stay.
    void ClearAllLuaFunction() { ReleaseDragFunctions(); }

protected:
    void OwnDragStep(Phase phase, engine::ui::PointerEventData& e) override;
    int Columns() const override { return ColumnCount > 0 ? ColumnCount : 1; }
    bool Vertical() const override { return true; }
    bool ChecksSnapEachFrame() const override { return false; }
};

}  // namespace view

// The Lua surface of the recycling list and grid views; fields not listed here are the registered ones.
#include <utility>

#include "script/bind.h"
#include "view/loop_list_view.h"
#include "view/view_bind.h"

namespace view {

namespace {

using engine::ui::PointerEventData;
using script::LuaFunctionRef;
using DragAction = RecyclingScrollView::DragAction;

// The native callbacks are set from Lua; reading one tells whether it is set.
template <typename V>
script::Class<V>& BindShared(script::Class<V>& c) {
    // V is the concrete view class, so ClearAllLuaFunction resolves at compile time to the list's
    // or the grid's own method; their common base declares none. ItemCount and IsDraging have a
    // getter but no setter, so a script changes the count through SetItemCount. The three drag
    // methods are virtual calls, so a script that forwards an event takes the same route as the
    // engine. The chain returns c, which lets the caller add its own methods.
    return c.Property("onBeginDrag", &V::onBeginDrag)
        .Property("onDrag", &V::onDrag)
        .Property("onEndDrag", &V::onEndDrag)
        .Property("mOwner", &V::mOwner)
        .Property("mOnBeginDragAction", [](const V& v) { return static_cast<bool>(v.mOnBeginDragAction); },
                  [](V& v, DragAction a) { v.mOnBeginDragAction = std::move(a); })
        .Property("mOnDragingAction", [](const V& v) { return static_cast<bool>(v.mOnDragingAction); },
                  [](V& v, DragAction a) { v.mOnDragingAction = std::move(a); })
        .Property("mOnEndDragAction", [](const V& v) { return static_cast<bool>(v.mOnEndDragAction); },
                  [](V& v, DragAction a) { v.mOnEndDragAction = std::move(a); })
        .Property("ItemCount", [](const V& v) { return v.ItemCount(); })
        .Property("IsDraging", [](const V& v) { return v.IsDraging(); })
        .Method("SetItemCount", [](V& v, int n) { v.SetItemCount(n); })
        .Method("ScrollToIndex", [](V& v, int i) { v.ScrollToIndex(i); })
        .Method("GetShownItem", [](const V& v, int i) { return v.CellOf(i); })
        .Method("OnBeginDrag", [](V& v, PointerEventData& e) { v.OnBeginDrag(e); })
        .Method("OnDrag", [](V& v, PointerEventData& e) { v.OnDrag(e); })
        .Method("OnEndDrag", [](V& v, PointerEventData& e) { v.OnEndDrag(e); })
        .Method("ClearAllLuaFunction", [](V& v) { v.ClearAllLuaFunction(); });
}

}  // namespace

// Registers both views with the same shared members, so a script can treat them alike once they
// are set up. Only the name of the init method differs.
void BindLoopListView(script::Env& env) {
    script::Class<LoopListView> list(env, "LoopListView");
    BindShared(list).Method("InitListView",
                            [](LoopListView& v, int n, LuaFunctionRef f) { v.InitListView(n, std::move(f)); });
    script::Class<LoopGridView> grid(env, "LoopGridView");
    // The provider arrives by value and is moved on, and InitGridView hands it to the same
    // InitView as the list does.
    BindShared(grid).Method("InitGridView",
                            [](LoopGridView& v, int n, LuaFunctionRef f) { v.InitGridView(n, std::move(f)); });
}

}  // namespace view

// The Lua surface of the carousel: the script's view and cell, the scroller and the items; fields not
// listed here are the registered ones.
#include <utility>

#include "script/bind.h"
#include "view/fancy_scroll_view.h"
#include "view/view_bind.h"

namespace view {

void BindFancyScrollView(script::Env& env) {
    using script::LuaFunctionRef;
    using F = FancyBaseScrollView;
    // Stands in for each of the three functions when Lua leaves it out. UpdateData replaces all
    // three, so a call with the count alone also clears those set earlier.
    const LuaFunctionRef none;
    script::Class<ItemData>(env, "ItemData").Property("ID", [](const ItemData& d) { return d.ID(); });
    // Lua moves the scroller straight to an item with JumpTo; an eased move is reached through the
    // view's SelectCell.
    script::Class<Scroller>(env, "Scroller")
        .Property("Position", [](const Scroller& s) { return s.Position(); })
        .Method("SetTotalCount", &Scroller::SetTotalCount)
        .Method("JumpTo", &Scroller::JumpTo);
    script::Class<F>(env, "FancyBaseScrollView")
        .Property("CellPrefab", [](const F& v) { return v.CellPrefab(); })
        .Property("LuaUpdateContent", &F::LuaUpdateContent)
        .Property("LuaInitialize", &F::LuaInitialize)
        .Property("OnSelectionChanged", &F::OnSelectionChanged)
        .Method(
            "UpdateData",
            [](F& v, int n, LuaFunctionRef content, LuaFunctionRef init, LuaFunctionRef selection) {
                // The lambda owns its arguments, so they are moved on instead of copied again.
                v.UpdateData(n, std::move(content), std::move(init), std::move(selection));
            },
            script::Defaults(none, none, none))
        .Method("SelectCell", &F::SelectCell)
        .Method("SelectNextCell", &F::SelectNextCell)
        .Method("SelectPrevCell", &F::SelectPrevCell)
        .Method("ClearAllLuaFunction", &F::ClearAllLuaFunction);
    // These lambdas only read: the view assigns the item number and the place while scrolling, and
    // NowScrollView is null until the cell's Initialize has found a view of the right type.
    script::Class<Cell>(env, "Cell")
        .Property("Index", [](const Cell& c) { return c.Index; })
        .Property("NowScrollView", [](const Cell& c) { return c.NowScrollView.get(); })
        .Property("currentPosition", [](const Cell& c) { return c.currentPosition; });
}

}  // namespace view

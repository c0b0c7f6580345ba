// The Lua surface of both loop lists and their records; fields not listed here are the registered ones.
#include <utility>

#include "script/bind.h"
#include "view/loop_scroll_rect.h"
#include "view/view_bind.h"

namespace view {

namespace {

using engine::ui::PointerEventData;
using engine::ui::UiRect;
using script::LuaFunctionRef;

// Registers the two record types of one axis. The size and position names are parameters because
// one C++ member goes by a different script name on each axis: itemSize becomes itemX for axis 0
// and itemY for axis 1, on the pool and the info type alike.
template <int Axis>
void BindRecords(script::Env& env, const char* pool, const char* info, const char* size, const char* pos) {
    using P = LoopScrollItemPool<Axis>;
    using I = LoopScrollItemInfo<Axis>;
    // Item and ItemIndexDic have a getter but no setter, so a script cannot assign these two
    // properties.
    script::Class<P>(env, pool)
        .Property(size, &P::itemSize)
        .Property("Index", &P::Index)
        .Property("Init", &P::Init)
        .Property("Item", [](const P& p) { return p.Item; })
        .Property("ItemIndexDic", [](const P& p) { return p.ItemIndexDic; });
    // Item crosses to Lua as a plain UiRect pointer: the getter unwraps the stored reference with
    // get(), and the setter assigns the pointer it is given.
    script::Class<I>(env, info)
        .Property("MouldIndex", &I::MouldIndex)
        .Property("Index", &I::Index)
        .Property(pos, &I::pos)
        .Property(size, &I::itemSize)
        .Property("IsShow", &I::IsShow)
        .Property("Item", [](const I& i) { return i.Item.get(); }, [](I& i, UiRect* r) { i.Item = r; });
}

// Both list classes take their script surface from this template, so an entry added here reaches X
// and Y alike, and L must have each member named below.
template <typename L>
void BindList(script::Env& env, const char* name) {
    using Moulds = std::vector<engine::Handle<UiRect>>;
    // Default for the last argument of Init: a script that leaves out init hands the list an empty
    // function.
    const LuaFunctionRef none;
    // Assigning ItemMould moves the new vector into what the pointer refers to and keeps the
    // pointer itself, so its other holders see the new moulds.
    script::Class<L>(env, name)
        .Property("ItemMould", [](const L& l) { return l.ItemMould; }, [](L& l, Moulds v) { *l.ItemMould = std::move(v); })
        .Property("AllItem", [](const L& l) { return l.AllItem; })
        .Property("ItemtoIndex", [](const L& l) { return l.ItemtoIndex; })
        .Method(
            "Init",
            [](L& l, std::vector<int> moulds, LuaFunctionRef f, LuaFunctionRef init) {
                l.Init(moulds, std::move(f), std::move(init));
            },
            script::Defaults(none))
        .Method("UpdatePanel", &L::UpdatePanel)
        .Method("OnValueChangedScrollbar", &L::OnValueChangedScrollbar)
        .Method("GetItemNum", [](const L& l, UiRect* item) { return l.GetItemNum(item); })
        .Method("GetNumItemIndex", &L::GetNumItemIndex)
        .Method("GetNumItem", &L::GetNumItem)
        .Method("OnBeginDrag", [](L& l, PointerEventData& e) { l.OnBeginDrag(e); })
        .Method("OnEndDrag", [](L& l, PointerEventData& e) { l.OnEndDrag(e); })
        .Method("OnDrag", [](L& l, PointerEventData& e) { l.OnDrag(e); })
        .Method("OnPointerDown", [](L& l, PointerEventData& e) { l.OnPointerDown(e); })
        .Method("OnPointerClick", [](L& l, PointerEventData& e) { l.OnPointerClick(e); })
        .Method("OnPointerUp", [](L& l, PointerEventData& e) { l.OnPointerUp(e); })
        .Method("ClearAllLuaFunction", &L::ClearAllLuaFunction);
}

}  // namespace

// The axis number and the X or Y names are paired by hand; the names are plain strings, so a
// swapped pair would still compile.
void BindLoopScrollRect(script::Env& env) {
    BindRecords<0>(env, "LoopScrollItemPoolX", "LoopScrollItemInfoX", "itemX", "posX");
    BindRecords<1>(env, "LoopScrollItemPoolY", "LoopScrollItemInfoY", "itemY", "posY");
    BindList<LoopScrollRectX>(env, "LoopScrollRectX");
    BindList<LoopScrollRectY>(env, "LoopScrollRectY");
}

}  // namespace view

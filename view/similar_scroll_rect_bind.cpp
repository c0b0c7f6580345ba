// The Lua surface of both similar lists; fields not listed here are the registered ones.
#include <string>
#include <utility>

#include "script/bind.h"
#include "view/similar_scroll_rect.h"
#include "view/view_bind.h"

namespace view {

namespace {

using engine::SceneObject;
using engine::ui::PointerEventData;
using script::LuaFunctionRef;

// One template gives the row and the column the same Lua surface. L must be the concrete class,
// because its members are registered under that class.
template <typename L>
void BindList(script::Env& env, const char* name) {
    using Items = std::vector<engine::Handle<SceneObject>>;
    // Stands in for either function when Lua leaves it out. Init tests both with IsEmpty before
    // calling them, and with no arguments at all it lays out the existing ring for 0 items.
    const LuaFunctionRef none;
    // Both getters hand out the shared pointer, so Lua works on the live containers. Assigning
    // ScrollItem replaces the vector's contents but leaves ItemPoint and the ring's ends as they
    // were; they fit the new instances again after the next Init.
    script::Class<L>(env, name)
        .Property("ScrollItem", [](const L& l) { return l.ScrollItem; }, [](L& l, Items v) { *l.ScrollItem = std::move(v); })
        .Property("ItemPoint", [](const L& l) { return l.ItemPoint; })
        .Method(
            "Init",
            [](L& l, LuaFunctionRef f, int total, SceneObject* mould, LuaFunctionRef init) {
                l.Init(std::move(f), total, mould, std::move(init));
            },
            script::Defaults(none, 0, static_cast<SceneObject*>(nullptr), none))
        .Method("Add", &L::Add)
        .Method("LastPointGotoNum", &L::LastPointGotoNum)
        .Method("UpdateItem", &L::UpdateItem)
        .Method("OnValueChangedScrollbar", &L::OnValueChangedScrollbar)
        .Method("GetItemNum", [](const L& l, const std::string& name) { return l.GetItemNum(name); })
        .Method("GetItemNum", [](const L& l, SceneObject* item) { return l.GetItemNum(item); })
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

// Each name matches the one under which its class is registered as an engine type.
void BindSimilarScrollRect(script::Env& env) {
    BindList<SimilarScrollRectX>(env, "SimilarScrollRectX");
    BindList<SimilarScrollRectY>(env, "SimilarScrollRectY");
}

}  // namespace view

/*
 * Lets Lua read and write the page numbers, where a write snaps through the setters, set the drag
 * callbacks and call Init.
 */
#include <utility>

#include "script/bind.h"
#include "view/page_scroll_rect.h"
#include "view/view_bind.h"

namespace view {

// The fields, the page moves and InitSize are the registered ones.
void BindPageScrollRect(script::Env& env) {
    using P = PageScrollRect;
    // Init called from Lua without a function gets this empty one and still measures the pages.
    const script::LuaFunctionRef none;
    script::Class<P>(env, "PageScrollRect")
        .Property("PageX", &P::PageX, &P::SetPageX)
        .Property("PageY", &P::PageY, &P::SetPageY)
        .Property("BeginDragEvent", &P::BeginDragEvent)
        .Property("OnDragEvent", &P::OnDragEvent)
        .Property("OnEndDragEvent", &P::OnEndDragEvent)
        .Method("Init", [](P& p, script::LuaFunctionRef f) { p.Init(std::move(f)); }, script::Defaults(none));
}

}  // namespace view

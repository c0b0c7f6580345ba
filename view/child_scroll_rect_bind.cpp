/*
 * Makes ChildScrollRect usable from Lua, with its three drag functions as properties and
 * AddLuaFunction as a method.
 */
#include <utility>

#include "script/bind.h"
#include "view/child_scroll_rect.h"
#include "view/view_bind.h"

namespace view {

void BindChildScrollRect(script::Env& env) {
    using C = ChildScrollRect;
    using script::LuaFunctionRef;
    // The default for each argument a script leaves out; AddLuaFunction stores it as an empty
    // slot.
    const LuaFunctionRef none;
    script::Class<C>(env, "ChildScrollRect")
        .Property("BeginDragfun", &C::BeginDragfun)
        .Property("OnDragfun", &C::OnDragfun)
        .Property("OnEndDragfun", &C::OnEndDragfun)
        .Method(
            "AddLuaFunction",
            [](C& c, LuaFunctionRef b, LuaFunctionRef f, LuaFunctionRef e) {
                c.AddLuaFunction(std::move(b), std::move(f), std::move(e));
            },
            script::Defaults(none, none, none));
}

}  // namespace view

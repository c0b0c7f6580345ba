// The Lua surface of both slot reels: the calls they share, then each reel's own.
#include <utility>

#include "script/bind.h"
#include "view/slot_roll.h"
#include "view/slot_roll_3d.h"
#include "view/view_bind.h"

namespace view {

namespace {

// Their fields are the registered ones.
template <typename Reel>
script::Class<Reel>& BindReelCalls(script::Class<Reel>& c) {
    using script::LuaFunctionRef;
    // An omitted callback arrives as this empty reference, so a script may call Init, StartRoll or
    // EndRoll without a function.
    const LuaFunctionRef none;
    // Each member is named through Reel, so a type lacking one of them fails to compile when the
    // template is instantiated for it.
    return c.Property("Endcallback", &Reel::Endcallback)
        .Method("Serialize", &Reel::Serialize)
        .Method("Init", [](Reel& r, LuaFunctionRef f) { r.Init(std::move(f)); }, script::Defaults(none))
        .Method("StartRoll", [](Reel& r, LuaFunctionRef f) { return r.StartRoll(std::move(f)); }, script::Defaults(none))
        .Method(
            "EndRoll",
            [](Reel& r, LuaFunctionRef f, float endTime, int endNum, float pingPongTime) {
                return r.EndRoll(std::move(f), endTime, endNum, pingPongTime);
            },
            script::Defaults(none, 0.0f, 0, 0.0f))
        .Method("QuickEnd", [](Reel& r, float endTime) { return r.QuickEnd(endTime); }, script::Defaults(0.1f))
        .Method("ClearAllLuaFunction", &Reel::ClearAllLuaFunction);
}

}  // namespace

// The class object is a named local because BindReelCalls takes it by non-const reference, which a
// temporary cannot bind to. The chain refers to that local and so ends inside this function.
void BindSlotRoll(script::Env& env) {
    script::Class<SlotRoll> c(env, "SlotRoll");
    BindReelCalls(c).Method("SlotRollEditorUpdate", &SlotRoll::SlotRollEditorUpdate);
}

void BindSlotRoll3D(script::Env& env) {
    script::Class<SlotRoll3D> c(env, "SlotRoll3D");
    BindReelCalls(c).Method("SlotRoll3DEditorUpdate", &SlotRoll3D::SlotRoll3DEditorUpdate);
}

}  // namespace view

/*
 * Gives Lua the drum reel: the shared reel calls plus the drum's own editor step.
 */
#include "view/slot_roll_3d.h"
#include "view/slot_roll_base_bind.h"
#include "view/view_bind.h"

namespace view {

void BindSlotRoll3D(script::Env& env) {
    script::Class<SlotRoll3D> c(env, "SlotRoll3D");
    BindReelCalls(c).Method("SlotRoll3DEditorUpdate", &SlotRoll3D::SlotRoll3DEditorUpdate);
}

}  // namespace view

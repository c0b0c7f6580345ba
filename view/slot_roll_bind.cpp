#include "view/slot_roll.h"
#include "view/slot_roll_base_bind.h"
#include "view/view_bind.h"

namespace view {

void BindSlotRoll(script::Env& env) {
    script::Class<SlotRoll> c(env, "SlotRoll");
    BindReelCalls(c).Method("SlotRollEditorUpdate", &SlotRoll::SlotRollEditorUpdate);
}

}  // namespace view

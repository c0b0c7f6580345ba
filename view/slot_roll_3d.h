#pragma once
// A slot reel drawn as a drum: the items stand on half a cylinder about the local x axis, each turned to
// face outwards, and their values are angles in degrees (0 at the front, +90 at the top). The view's
// teardown does not reach it: it releases its Lua functions when destroyed, or when Lua calls
// ClearAllLuaFunction. Main thread only.

#include "engine/type_registry.h"
#include "view/slot_roll_base.h"

namespace view {

class SlotRoll3D : public SlotRollBase {
    ENGINE_TYPE(SlotRoll3D, engine::Component)
public:
    SlotRoll3D() : SlotRollBase(-200, 10, 1) {}

    // Drum radius in local units; read at every placement.
    float ItemR = 3;

    // Init without a function (a drum has no window to size).
    void Serialize() { Init(); }
    void SlotRoll3DEditorUpdate() { EditorUpdate(); }

    float itemAngleOf() const { return itemAngle; }

protected:
    bool Space(int n) override;
    float StartValue(int k, int n) const override;
    void Place(engine::Transform& item, float angle) override;
    // n items of 360/(2n) degrees: half a turn.
    float Span() const override { return ItemCount() > 0 ? 180.0f : 0.0f; }
    float WrapEdge() const override { return 90; }
    float StopDistance(float upstream, int endNum) const override;

private:
    float itemAngle = 0;
};

}  // namespace view

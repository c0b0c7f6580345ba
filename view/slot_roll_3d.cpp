/*
 * Supplies the drum geometry to SlotRollBase, with values that are angles. Space derives the angle
 * per item from the count, StartValue spreads the items over the half turn, and Place turns an
 * angle into a rotation and a point on the circle.
 */
#include "view/slot_roll_3d.h"

#include <cmath>
#include <numbers>

#include "engine/transform.h"
#include "view/reference_component.h"

namespace view {

ENGINE_DEFINE_TYPE(SlotRoll3D, "SlotRoll3D", [](engine::TypeBuilder<SlotRoll3D>& t) {
    using B = SlotRollBase;
    t.Field("ScrollRefItem", static_cast<decltype(B::ScrollRefItem) SlotRoll3D::*>(&B::ScrollRefItem));
    t.Field("ScrollItem", static_cast<decltype(B::ScrollItem) SlotRoll3D::*>(&B::ScrollItem));
    t.Field("Startcurve", static_cast<engine::AnimationCurve SlotRoll3D::*>(&B::Startcurve));
    t.Field("Speed", static_cast<float SlotRoll3D::*>(&B::Speed));
    t.Property<float>(
        "SpringbackAngle", [](const SlotRoll3D& r) { return r.Springback; },
        [](SlotRoll3D& r, float v) { r.Springback = v; });
    t.Field("LastTime", static_cast<float SlotRoll3D::*>(&B::LastTime));
    t.Field("EndPingPongTime", static_cast<float SlotRoll3D::*>(&B::EndPingPongTime));
    t.Field("ItemPointPosX", static_cast<float SlotRoll3D::*>(&B::ItemPointPosX));
    t.Field("ItemR", &SlotRoll3D::ItemR);
    t.Field("Paused", static_cast<bool SlotRoll3D::*>(&B::Paused));
})

bool SlotRoll3D::Space(int n) {
    // Six items get 30 degrees each and start at 60, 30, 0, -30, -60 and -90.
    itemAngle = 360.0f / (2.0f * static_cast<float>(n));
    return true;
}

float SlotRoll3D::StartValue(int k, int) const { return 90 - itemAngle * static_cast<float>(k + 1); }

void SlotRoll3D::Place(engine::Transform& item, float angle) {
    // The sine and cosine need radians, while the rotation below takes degrees. Angle 0 lands at y
    // 0 and z -ItemR, and 90 at y ItemR and z 0.
    const double a = static_cast<double>(angle) * std::numbers::pi / 180;
    item.SetLocalEulerAngles({angle, 0, 0});
    item.SetLocalPosition(
        {ItemPointPosX, static_cast<float>(std::sin(a) * ItemR), static_cast<float>(-std::cos(a) * ItemR)});
}

float SlotRoll3D::StopDistance(float upstream, int endNum) const {
    // For a downward drum with upstream 75, endNum 2 and 30 degrees per item, the distance is 75 +
    // 90 + 60 = 225.
    const float rows = itemAngle * static_cast<float>(endNum);
    return Direction <= 0 ? std::fabs(upstream + 90 + rows) : std::fabs(-upstream + 90 + rows);
}

}  // namespace view

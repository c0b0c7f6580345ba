#pragma once
// A slot reel in a UI view: the items move along the window's local y, spaced by the first item's
// height, and the window (this object's rectangle) can be sized to show all rows but the waiting one.
// Lua functions it holds go at the view's teardown and at its destruction. Main thread only.

#include "engine/type_registry.h"
#include "view/slot_roll_base.h"

namespace view {

class SlotRoll : public SlotRollBase {
    ENGINE_TYPE(SlotRoll, engine::Component)
public:
    SlotRoll() : SlotRollBase(-3000, 50, 0.3f) {}

    // Sizes the window to the rows of the items, then Init without a function.
    void Serialize();
    void SlotRollEditorUpdate() { EditorUpdate(); }

    float itemHeight() const { return itemY; }

protected:
    bool Space(int n) override;
    float StartValue(int k, int n) const override;
    void Place(engine::Transform& item, float value) override;
    void PlaceAll(const std::vector<float>& values) override;
    float Span() const override { return static_cast<float>(ItemCount()) * itemY; }
    float WrapEdge() const override;
    float StopDistance(float upstream, int endNum) const override;

private:
    float MaxY = 0;
    float itemY = 0;
};

}  // namespace view

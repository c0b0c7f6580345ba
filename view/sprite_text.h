#pragma once
// Puts this object's drawing one step in front of its parent's: when it starts, its renderer (or its
// canvas) takes the sorting layer of the parent's renderer (or canvas) and that sorting order + 1. It is
// set once and does not follow later changes. A canvas is made to sort on its own, since a nested canvas
// otherwise draws with its parent. Main thread only.

#include "engine/component.h"
#include "engine/type_registry.h"

namespace view {

class SpriteText : public engine::Component {
    ENGINE_TYPE(SpriteText, engine::Component)
public:
    // Throws when this object or its parent has neither a renderer nor a canvas.
    void Start() override;
};

}  // namespace view

#pragma once
// Base of the UI components: access to the object's UI rectangle and the layout notifications.
// Main thread only.

#include "engine/component.h"

namespace engine::ui {

class UiRect;

class UiComponent : public Component {
    ENGINE_TYPE(UiComponent, Component)
public:
    // Enabled and on an object active in the hierarchy.
    virtual bool IsActive() const { return isActiveAndEnabled(); }
    // The object's UI rectangle; nullptr when its transform is a plain one.
    UiRect* uiRect() const;

    // The laid-out size or position of the object's rectangle changed.
    virtual void OnRectDimensionsChanged() {}
};

}  // namespace engine::ui

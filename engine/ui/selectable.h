#pragma once
// Selectable: the base of the controls a pointer or the keyboard can work (button, toggle, slider,
// scrollbar, input field, dropdown). It tracks whether the pointer is over it, pressing it or whether it
// is selected, and tints its target graphic for the state. A press with the primary button selects it.
// Navigation between selectables by arrow keys is not part of this engine. Main thread only.

#include "engine/ui/event_handlers.h"
#include "engine/ui/graphic.h"
#include "engine/ui/ui_component.h"

namespace engine::ui {

enum class Transition { None, ColorTint };
enum class SelectionState { Normal, Highlighted, Pressed, Selected, Disabled };

struct ColorBlock {
    Color normalColor{1, 1, 1, 1};
    Color highlightedColor{0.96f, 0.96f, 0.96f, 1};
    Color pressedColor{0.78f, 0.78f, 0.78f, 1};
    Color selectedColor{0.96f, 0.96f, 0.96f, 1};
    Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};
    float colorMultiplier = 1;
    float fadeDuration = 0.1f;
    bool operator==(const ColorBlock&) const = default;
};

class Selectable : public UiComponent,
                   public PointerDownHandler,
                   public PointerUpHandler,
                   public PointerEnterHandler,
                   public PointerExitHandler,
                   public SelectHandler,
                   public DeselectHandler {
    ENGINE_TYPE(Selectable, UiComponent)
public:
    bool interactable() const { return interactable_; }
    void SetInteractable(bool on);
    Transition transition = Transition::ColorTint;
    const ColorBlock& colors() const { return colors_; }
    void SetColors(const ColorBlock& c);
    // Defaults to the graphic on the same object when the selectable wakes without one.
    Handle<Graphic> targetGraphic;

    // Its own flag and every canvas group above it allow interaction.
    bool IsInteractable() const;
    SelectionState currentSelectionState() const;
    bool IsPressed() const { return isActiveAndEnabled() && isPointerDown_; }
    bool IsHighlighted() const { return isActiveAndEnabled() && isPointerInside_ && !isPointerDown_; }
    // Makes this the current event system's selected object.
    void Select();

    void OnPointerDown(PointerEventData& e) override;
    void OnPointerUp(PointerEventData& e) override;
    void OnPointerEnter(PointerEventData& e) override;
    void OnPointerExit(PointerEventData& e) override;
    void OnSelect(BaseEventData& e) override;
    void OnDeselect(BaseEventData& e) override;

    void Awake() override;
    void OnEnable() override;
    void OnDisable() override;

protected:
    virtual void DoStateTransition(SelectionState state, bool instant);
    void EvaluateAndTransitionToSelectionState() { DoStateTransition(currentSelectionState(), false); }

private:
    bool interactable_ = true;
    ColorBlock colors_;
    bool isPointerInside_ = false;
    bool isPointerDown_ = false;
    bool hasSelection_ = false;
};

// The template form of a colour block: a map of its seven members, each optional; colours may also be
// given as lists of three or four numbers.
Value ColorBlockToValue(const ColorBlock& c);
ColorBlock ColorBlockFromValue(const Value& v);

}  // namespace engine::ui

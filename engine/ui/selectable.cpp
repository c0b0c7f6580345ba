/*
 * Keeps three flags (pointer inside, pointer down, selected) and derives one visual state from
 * them. The event handlers change a flag and then re-evaluate, which ends in DoStateTransition
 * fading the target graphic to that state's colour. Selection itself belongs to the event system:
 * Select and a press ask it to select this object, while hasSelection_ follows through OnSelect
 * and OnDeselect. OnEnable and OnDisable bring the flags and the tint back in line, so a subclass
 * overriding them needs to call these versions.
 */
#include "engine/ui/selectable.h"

#include <stdexcept>

#include "engine/scene_object.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(Selectable, "Selectable", [](TypeBuilder<Selectable>& t) {
    t.Property<bool>("interactable", &Selectable::interactable, &Selectable::SetInteractable);
    t.Field("transition", &Selectable::transition).Field("targetGraphic", &Selectable::targetGraphic);
    FieldInfo colors;
    colors.name = "colors";
    colors.kind = ValueKind::Map;
    colors.get = [](const Object& o) { return ColorBlockToValue(static_cast<const Selectable&>(o).colors()); };
    // The conversion finishes before SetColors runs, so a malformed value throws and leaves the
    // current colours untouched.
    colors.set = [](Object& o, const Value& v) { static_cast<Selectable&>(o).SetColors(ColorBlockFromValue(v)); };
    t.Custom(std::move(colors));
    t.Method("IsInteractable", &Selectable::IsInteractable);
    t.Method("IsActive", &Selectable::IsActive);
    t.Method("Select", &Selectable::Select);
    t.Method("OnPointerDown", &Selectable::OnPointerDown);
    t.Method("OnPointerUp", &Selectable::OnPointerUp);
    t.Method("OnPointerEnter", &Selectable::OnPointerEnter);
    t.Method("OnPointerExit", &Selectable::OnPointerExit);
    t.Method("OnSelect", &Selectable::OnSelect);
    t.Method("OnDeselect", &Selectable::OnDeselect);
})

namespace {
Color Times(Color c, float m) { return {c.r * m, c.g * m, c.b * m, c.a * m}; }

// Both conversions below walk this table, so a colour added here is written and read under the
// same key.
constexpr struct {
    const char* name;
    Color ColorBlock::*member;
} kColorMembers[] = {
    {"normalColor", &ColorBlock::normalColor},     {"highlightedColor", &ColorBlock::highlightedColor},
    {"pressedColor", &ColorBlock::pressedColor},   {"selectedColor", &ColorBlock::selectedColor},
    {"disabledColor", &ColorBlock::disabledColor},
};
// A colour, or a list of three or four numbers (as a record in a template or a script carries one).
Color ColorOf(const Value& v) {
    if (v.kind() != ValueKind::List) return v.AsColor();
    const auto& l = v.AsList();
    // Three numbers mean an opaque colour: a list of 1, 0.5, 0 gets alpha 1. Other lengths throw
    // rather than being padded or cut.
    if (l.size() != 3 && l.size() != 4) throw std::invalid_argument("a colour needs three or four numbers");
    return {l[0].AsFloat(), l[1].AsFloat(), l[2].AsFloat(), l.size() == 4 ? l[3].AsFloat() : 1.0f};
}
}  // namespace

Value ColorBlockToValue(const ColorBlock& c) {
    Value::Map m;
    for (const auto& member : kColorMembers) m.emplace_back(member.name, Value(c.*member.member));
    m.emplace_back("colorMultiplier", Value(c.colorMultiplier));
    m.emplace_back("fadeDuration", Value(c.fadeDuration));
    return Value(std::move(m));
}

ColorBlock ColorBlockFromValue(const Value& v) {
    ColorBlock c;
    // Null gives the default block. Likewise, a key absent from a map leaves that member at its
    // default, not at the value the selectable had before.
    if (v.IsNull()) return c;
    v.AsMap();  // throws on anything but a map
    for (const auto& member : kColorMembers)
        if (const Value* x = v.Find(member.name)) c.*member.member = ColorOf(*x);
    if (const Value* x = v.Find("colorMultiplier")) c.colorMultiplier = x->AsFloat();
    if (const Value* x = v.Find("fadeDuration")) c.fadeDuration = x->AsFloat();
    return c;
}

void Selectable::SetInteractable(bool on) {
    if (interactable_ == on) return;
    // Set before deselecting, so that a state evaluated during the deselection already comes out
    // as Disabled.
    interactable_ = on;
    if (!on) {
        EventSystem* system = EventSystem::current();
        // A control that can no longer be used must not stay selected; a selection held by another
        // object is left alone.
        if (system && system->currentSelectedGameObject() == sceneObject()) system->SetSelectedGameObject(nullptr, nullptr);
    }
    EvaluateAndTransitionToSelectionState();
}

void Selectable::SetColors(const ColorBlock& c) {
    colors_ = c;
    EvaluateAndTransitionToSelectionState();
}

bool Selectable::IsInteractable() const { return interactable_ && CanvasGroup::AllowsInteraction(sceneObject()); }

SelectionState Selectable::currentSelectionState() const {
    // The order of these tests is the priority. A control that is pressed, selected and hovered
    // shows Pressed; after release it shows Selected, and Highlighted appears once it is neither
    // pressed nor selected.
    if (!IsInteractable()) return SelectionState::Disabled;
    if (isPointerDown_) return SelectionState::Pressed;
    if (hasSelection_) return SelectionState::Selected;
    if (isPointerInside_) return SelectionState::Highlighted;
    return SelectionState::Normal;
}

void Selectable::Select() {
    EventSystem* system = EventSystem::current();
    // Does nothing while the event system is in the middle of a selection change, so a call from a
    // selection handler does not start a nested one.
    if (system && !system->alreadySelecting()) system->SetSelectedGameObject(sceneObject(), nullptr);
}

void Selectable::OnPointerDown(PointerEventData& e) {
    if (e.button != InputButton::Left) return;
    if (IsInteractable())
        if (EventSystem* system = EventSystem::current()) system->SetSelectedGameObject(sceneObject(), &e);
    // Recorded even when the control is not interactable: Disabled outranks Pressed, so the flag
    // stays hidden until interaction is allowed again.
    isPointerDown_ = true;
    EvaluateAndTransitionToSelectionState();
}

void Selectable::OnPointerUp(PointerEventData& e) {
    if (e.button != InputButton::Left) return;
    isPointerDown_ = false;
    EvaluateAndTransitionToSelectionState();
}

void Selectable::OnPointerEnter(PointerEventData&) {
    isPointerInside_ = true;
    EvaluateAndTransitionToSelectionState();
}

void Selectable::OnPointerExit(PointerEventData&) {
    isPointerInside_ = false;
    EvaluateAndTransitionToSelectionState();
}

void Selectable::OnSelect(BaseEventData&) {
    hasSelection_ = true;
    EvaluateAndTransitionToSelectionState();
}

void Selectable::OnDeselect(BaseEventData&) {
    hasSelection_ = false;
    EvaluateAndTransitionToSelectionState();
}

void Selectable::Awake() {
    if (!targetGraphic) targetGraphic = Handle<Graphic>(GetComponent<Graphic>());
}

void Selectable::OnEnable() {
    EventSystem* system = EventSystem::current();
    // The selection may have changed while this was disabled, so it is read from the event system
    // instead of being trusted from before.
    hasSelection_ = system && system->currentSelectedGameObject() == sceneObject();
    isPointerDown_ = false;
    // Instant, so the control appears in its proper colour instead of fading into it.
    DoStateTransition(currentSelectionState(), true);
}

void Selectable::OnDisable() {
    // Cleared here because the matching exit, up or deselect event may not arrive while the
    // control is disabled.
    isPointerInside_ = isPointerDown_ = hasSelection_ = false;
    if (transition == Transition::ColorTint)
        if (Graphic* g = targetGraphic.get()) g->CrossFadeColor(Color::White(), 0, true, true);
}

void Selectable::DoStateTransition(SelectionState state, bool instant) {
    // State changes on an inactive control are not drawn; OnEnable applies the current state
    // later.
    if (!isActiveAndEnabled() || transition != Transition::ColorTint) return;
    Graphic* g = targetGraphic.get();
    if (!g) return;
    Color tint = colors_.normalColor;
    switch (state) {
        case SelectionState::Normal: tint = colors_.normalColor; break;
        case SelectionState::Highlighted: tint = colors_.highlightedColor; break;
        case SelectionState::Pressed: tint = colors_.pressedColor; break;
        case SelectionState::Selected: tint = colors_.selectedColor; break;
        case SelectionState::Disabled: tint = colors_.disabledColor; break;
    }
    // The multiplier scales alpha along with the colour channels: alpha 0.5 with a multiplier of 2
    // gives 1.
    g->CrossFadeColor(Times(tint, colors_.colorMultiplier), instant ? 0 : colors_.fadeDuration, true, true);
}

}  // namespace engine::ui

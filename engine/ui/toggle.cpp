/*
 * Keeps a toggle's value, its shown objects and its group in step. Clicks, submits, code and the
 * delayed switch-off all end in Set, which stores the value, lets the group react, updates the
 * objects and then reports. The group switches its other members off through their own Set, so
 * these calls nest. OnEnable and SetGroup register an enabled toggle with its group, and OnDisable
 * removes it.
 */
#include "engine/ui/toggle.h"

#include <algorithm>

namespace engine::ui {

ENGINE_DEFINE_TYPE(Toggle, "Toggle", [](TypeBuilder<Toggle>& t) {
    // Before the group, so that a template's value is in place when the toggle joins it.
    t.Property<bool>("isOn", &Toggle::isOn, &Toggle::SetIsOn);
    t.Field("toggleTransition", &Toggle::toggleTransition).Field("graphic", &Toggle::graphic);
    t.Field("IsOnObj", &Toggle::IsOnObj).Field("NotOnObj", &Toggle::NotOnObj).Field("AutoFalse", &Toggle::AutoFalse);
    t.Property<Handle<ToggleGroup>>(
        "group", [](const Toggle& x) { return Handle<ToggleGroup>(x.group()); },
        [](Toggle& x, Handle<ToggleGroup> g) { x.SetGroup(g.get()); });
    RegisterEvent(t, "onValueChanged", &Toggle::onValueChanged);
    t.Method("SetIsOnWithoutNotify", &Toggle::SetIsOnWithoutNotify);
    t.Method("OnPointerClick", &Toggle::OnPointerClick);
    t.Method("OnSubmit", &Toggle::OnSubmit);
})

ENGINE_DEFINE_TYPE(ToggleGroup, "ToggleGroup", [](TypeBuilder<ToggleGroup>& t) {
    t.Property<bool>("allowSwitchOff", &ToggleGroup::allowSwitchOff, &ToggleGroup::SetAllowSwitchOff);
    t.Method("AnyTogglesOn", &ToggleGroup::AnyTogglesOn);
    t.Method("SetAllTogglesOff", &ToggleGroup::SetAllTogglesOff);
    // The same name without a parameter, so a listener that passes no argument can call it too.
    t.Method("SetAllTogglesOff", [](ToggleGroup& g) { g.SetAllTogglesOff(true); });
    t.Method("NotifyToggleOn", [](ToggleGroup& g, Toggle* t) { g.NotifyToggleOn(t, true); });
    t.Method("EnsureValidState", &ToggleGroup::EnsureValidState);
})

// Toggle -----------------------------------------------------------------------------------------------

void Toggle::SetGroup(ToggleGroup* group) {
    if (ToggleGroup* old = group_.get()) old->Unregister(this);
    group_ = Handle<ToggleGroup>(group);
    // A disabled toggle only remembers its group; OnEnable does the joining.
    if (group && isActiveAndEnabled()) {
        group->Register(this);
        if (isOn_) group->NotifyToggleOn(this);
    }
}

void Toggle::Set(bool on, bool sendCallback) {
    if (isOn_ == on) return;
    // Stored before the group is asked, because AnyTogglesOn reads it. When B goes on while A is
    // on, A's switch-off finds B on and is allowed, and A's listeners run before B's.
    isOn_ = on;
    ToggleGroup* g = group_.get();
    if (g && g->isActiveAndEnabled() && IsActive()) {
        // Switching the last one off is refused when the group needs one on.
        if (isOn_ || (!g->AnyTogglesOn() && !g->allowSwitchOff())) {
            isOn_ = true;
            g->NotifyToggleOn(this, sendCallback);
        }
    }
    PlayEffect(toggleTransition == ToggleTransition::None);
    // After a refused switch-off isOn_ is true again and differs from on, so nothing is reported.
    if (sendCallback && isOn_ == on) onValueChanged.Invoke(isOn_);
    if (AutoFalse > 0) StartRoutine(SwitchOffLater(AutoFalse));
}

// The delay is a copy, so changing AutoFalse leaves a running wait alone. With 2 seconds and no
// refusal by a group, a toggle switched on at 0 goes off at 2; that change starts another wait,
// which finds it off at 4 and ends.
Routine Toggle::SwitchOffLater(float seconds) {
    co_await WaitSeconds(seconds);
    SetIsOn(false);
}

void Toggle::PlayEffect(bool) {
    if (Graphic* g = graphic.get()) g->sceneObject()->SetActive(isOn_);
    if (SceneObject* o = IsOnObj.get()) o->SetActive(isOn_);
    if (SceneObject* o = NotOnObj.get()) o->SetActive(!isOn_);
}

void Toggle::InternalToggle() {
    // Guards user input only; SetIsOn from code skips this check.
    if (!IsActive() || !IsInteractable()) return;
    SetIsOn(!isOn_);
}

void Toggle::OnPointerClick(PointerEventData& e) {
    if (e.button != InputButton::Left) return;
    InternalToggle();
}

void Toggle::OnSubmit(BaseEventData&) { InternalToggle(); }

void Toggle::Start() { PlayEffect(true); }

void Toggle::OnEnable() {
    Selectable::OnEnable();
    if (ToggleGroup* g = group_.get()) {
        g->Register(this);
        // Set skips the group while the toggle is inactive, so an on value is settled with the
        // other members here, without reports.
        if (isOn_) g->NotifyToggleOn(this, false);
    }
    PlayEffect(true);
}

void Toggle::OnDisable() {
    // group_ is kept, so enabling the toggle again rejoins the same group.
    if (ToggleGroup* g = group_.get()) g->Unregister(this);
    Selectable::OnDisable();
}

// ToggleGroup ------------------------------------------------------------------------------------------

void ToggleGroup::Register(Toggle* t) {
    Handle<Toggle> h(t);
    // SetGroup and OnEnable can both register a toggle; a single entry is kept.
    if (std::find(toggles_.begin(), toggles_.end(), h) == toggles_.end()) toggles_.push_back(h);
}

void ToggleGroup::Unregister(Toggle* t) { std::erase(toggles_, Handle<Toggle>(t)); }

void ToggleGroup::NotifyToggleOn(Toggle* toggle, bool sendCallback) {
    // Loops over a copy, since listeners run inside SetIsOn and may add or remove members.
    for (auto& h : std::vector<Handle<Toggle>>(toggles_)) {
        Toggle* t = h.get();
        if (!t || t == toggle) continue;
        if (sendCallback)
            t->SetIsOn(false);
        else
            t->SetIsOnWithoutNotify(false);
    }
}

bool ToggleGroup::AnyTogglesOn() const { return !ActiveToggles().empty(); }

std::vector<Toggle*> ToggleGroup::ActiveToggles() const {
    std::vector<Toggle*> out;
    for (auto& h : toggles_)
        if (Toggle* t = h.get(); t && t->isOn()) out.push_back(t);
    return out;
}

void ToggleGroup::SetAllTogglesOff(bool sendCallback) {
    bool allow = allowSwitchOff_;
    // Without this the group would refuse to let its last toggle go off.
    allowSwitchOff_ = true;
    for (auto& h : std::vector<Handle<Toggle>>(toggles_))
        if (Toggle* t = h.get()) sendCallback ? t->SetIsOn(false) : t->SetIsOnWithoutNotify(false);
    allowSwitchOff_ = allow;
}

void ToggleGroup::EnsureValidState() {
    auto on = ActiveToggles();
    if (!allowSwitchOff_ && on.empty() && !toggles_.empty()) {
        for (auto& h : toggles_)
            if (Toggle* t = h.get()) {
                // Returns right after the call, as listeners may have changed toggles_ under the
                // loop.
                t->SetIsOn(true);
                return;
            }
    }
    // Members stand in order of registration, so the earliest registered one that is on wins.
    if (on.size() > 1) NotifyToggleOn(on.front());
}

}  // namespace engine::ui

#pragma once
// Toggle: an on/off control, switched by a click or a submit, optionally one of a toggle group. Its
// checkmark graphic's object and IsOnObj are shown while it is on, NotOnObj while it is off. With AutoFalse
// above 0, every change of the value is followed, AutoFalse seconds of game time later, by switching it
// off (reported); these switch-offs are never cancelled, and one that finds the toggle off does nothing.
// Main thread only.

#include <vector>

#include "engine/routine.h"
#include "engine/ui/selectable.h"
#include "engine/ui/ui_event.h"

namespace engine::ui {

class ToggleGroup;

enum class ToggleTransition { None, Fade };

class Toggle : public Selectable, public PointerClickHandler, public SubmitHandler {
    ENGINE_TYPE(Toggle, Selectable)
public:
    UiEvent<bool> onValueChanged;
    ToggleTransition toggleTransition = ToggleTransition::Fade;
    // The checkmark.
    Handle<Graphic> graphic;
    Handle<SceneObject> IsOnObj;
    Handle<SceneObject> NotOnObj;
    // Seconds after a change until the toggle switches itself off; 0 or below never.
    float AutoFalse = 0;

    bool isOn() const { return isOn_; }
    // Reports the change through onValueChanged.
    void SetIsOn(bool on) { Set(on, true); }
    void SetIsOnWithoutNotify(bool on) { Set(on, false); }

    ToggleGroup* group() const { return group_.get(); }
    void SetGroup(ToggleGroup* group);

    void OnPointerClick(PointerEventData& e) override;
    void OnSubmit(BaseEventData& e) override;

    void Start() override;
    void OnEnable() override;
    void OnDisable() override;

protected:
    // A new value: the group reacts (it may keep the toggle on), then the effect shows and the change is
    // reported when asked for. Nothing happens when the value stays.
    virtual void Set(bool on, bool sendCallback);
    // Shows the value: the checkmark's object, IsOnObj and NotOnObj (instant or not, nothing fades).
    virtual void PlayEffect(bool instant);

private:
    Routine SwitchOffLater(float seconds);
    friend class ToggleGroup;
    void InternalToggle();
    bool isOn_ = false;
    Handle<ToggleGroup> group_;
};

// At most one toggle of a group is on; with allowSwitchOff off, one always is (once one has been).
class ToggleGroup : public UiComponent {
    ENGINE_TYPE(ToggleGroup, UiComponent)
public:
    bool allowSwitchOff() const { return allowSwitchOff_; }
    void SetAllowSwitchOff(bool on) { allowSwitchOff_ = on; }

    // The toggle was switched on: the others go off (reported when sendCallback).
    void NotifyToggleOn(Toggle* toggle, bool sendCallback = true);
    bool AnyTogglesOn() const;
    std::vector<Toggle*> ActiveToggles() const;
    void SetAllTogglesOff(bool sendCallback = true);
    // Several toggles on (or none, when switching off is not allowed): only the first on stays on.
    void EnsureValidState();

    void Start() override { EnsureValidState(); }

private:
    friend class Toggle;
    void Register(Toggle* t);
    void Unregister(Toggle* t);
    std::vector<Handle<Toggle>> toggles_;
    bool allowSwitchOff_ = false;
};

}  // namespace engine::ui

#pragma once
// Dropdown: a choice among options (a text and an optional image each). value is the chosen index,
// clamped to the options; the caption text and image show the chosen option. A click or a submit opens
// the list (expanded) and a cancel closes it; no option objects are built for the open list, and the
// choice is made through value. Main thread only.

#include <string>
#include <vector>

#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "engine/ui/text.h"
#include "engine/ui/ui_event.h"

namespace engine::ui {

struct OptionData {
    std::string text;
    Handle<Sprite> image;
};

class Dropdown : public Selectable, public PointerClickHandler, public SubmitHandler, public CancelHandler {
    ENGINE_TYPE(Dropdown, Selectable)
public:
    UiEvent<int32_t> onValueChanged;
    Handle<Text> captionText;
    Handle<Image> captionImage;

    const std::vector<OptionData>& options() const { return options_; }
    void SetOptions(std::vector<OptionData> options);
    void AddOptions(const std::vector<std::string>& texts);
    void AddOptions(const std::vector<OptionData>& options);
    // Empties the options; the value goes back to 0 without a report.
    void ClearOptions();

    int value() const { return value_; }
    // Clamped to the options; ignored while there are none. Reports a change only.
    void SetValue(int v) { Set(v, true); }
    void SetValueWithoutNotify(int v) { Set(v, false); }
    void RefreshShownValue();

    bool expanded() const { return expanded_; }
    void Show();
    void Hide() { expanded_ = false; }

    void OnPointerClick(PointerEventData& e) override;
    void OnSubmit(BaseEventData& e) override { Show(); }
    void OnCancel(BaseEventData& e) override { Hide(); }

    void Start() override { RefreshShownValue(); }
    void OnDisable() override;

protected:
    virtual void Set(int v, bool sendCallback);

private:
    std::vector<OptionData> options_;
    int value_ = 0;
    bool expanded_ = false;
};

}  // namespace engine::ui

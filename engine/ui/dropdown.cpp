/*
 * Keeps a list of options and a chosen index, and mirrors the choice into the caption text and
 * image. Changes to the value go through Set, which clamps, stores, refreshes the caption and then
 * reports if asked to; changes to the options refresh the caption without a report. The open state
 * is only a flag, raised by Show and lowered by Hide or by disabling.
 */
#include "engine/ui/dropdown.h"

#include <algorithm>
#include <stdexcept>

namespace engine::ui {

ENGINE_DEFINE_TYPE(Dropdown, "Dropdown", [](TypeBuilder<Dropdown>& t) {
    t.Field("captionText", &Dropdown::captionText).Field("captionImage", &Dropdown::captionImage);
    // Options before the value: a value is only taken once there are options to choose from.
    FieldInfo options;
    options.name = "options";
    options.kind = ValueKind::List;
    options.elementKind = ValueKind::Map;
    options.get = [](const Object& o) {
        Value::List list;
        for (const OptionData& d : static_cast<const Dropdown&>(o).options())
            list.emplace_back(Value::Map{{"text", Value(d.text)}, {"image", ValueTraits<Handle<Sprite>>::To(d.image)}});
        return Value(std::move(list));
    };
    options.set = [](Object& o, const Value& v) {
        std::vector<OptionData> parsed;
        // Null gives an empty list, which replaces the current options.
        if (!v.IsNull())
            for (const Value& item : v.AsList()) {
                OptionData d;
                // An item may be a plain string or a map with text and image; a key left out of
                // the map keeps its default.
                if (item.kind() == ValueKind::String) {
                    d.text = item.AsString();
                } else {
                    if (const Value* text = item.Find("text")) d.text = text->AsString();
                    if (const Value* image = item.Find("image")) d.image = ValueTraits<Handle<Sprite>>::From(*image);
                }
                parsed.push_back(std::move(d));
            }
        static_cast<Dropdown&>(o).SetOptions(std::move(parsed));
    };
    t.Custom(std::move(options));
    t.Property<int32_t>("value", &Dropdown::value, &Dropdown::SetValue);
    t.Property<bool>("expanded", &Dropdown::expanded);
    RegisterEvent(t, "onValueChanged", &Dropdown::onValueChanged);
    t.Method("SetValueWithoutNotify", &Dropdown::SetValueWithoutNotify);
    t.Method("AddOptions", static_cast<void (Dropdown::*)(const std::vector<std::string>&)>(&Dropdown::AddOptions));
    t.Method("ClearOptions", &Dropdown::ClearOptions);
    t.Method("RefreshShownValue", &Dropdown::RefreshShownValue);
    t.Method("Show", &Dropdown::Show);
    t.Method("Hide", &Dropdown::Hide);
    t.Method("OnPointerClick", &Dropdown::OnPointerClick);
})

void Dropdown::SetOptions(std::vector<OptionData> options) {
    options_ = std::move(options);
    RefreshShownValue();
}

void Dropdown::AddOptions(const std::vector<std::string>& texts) {
    for (const auto& t : texts) options_.push_back({t, {}});
    RefreshShownValue();
}

void Dropdown::AddOptions(const std::vector<OptionData>& options) {
    options_.insert(options_.end(), options.begin(), options.end());
    RefreshShownValue();
}

void Dropdown::ClearOptions() {
    options_.clear();
    // Written directly because Set ignores calls while there are no options.
    value_ = 0;
    RefreshShownValue();
}

void Dropdown::Set(int v, bool sendCallback) {
    // Must come before the clamp, whose upper bound would be -1 for an empty list, below the lower
    // bound of 0.
    if (options_.empty()) return;
    // With three options, 7 becomes 2 and -1 becomes 0. The comparison follows the clamp, so
    // asking for 7 while 2 is chosen reports nothing.
    v = std::clamp(v, 0, static_cast<int>(options_.size()) - 1);
    if (v == value_) return;
    value_ = v;
    RefreshShownValue();
    // Comes last so that listeners already see the new value and caption.
    if (sendCallback) onValueChanged.Invoke(value_);
}

void Dropdown::RefreshShownValue() {
    // An index without an option, such as 0 in an empty list, blanks the caption.
    const OptionData* shown = value_ >= 0 && value_ < static_cast<int>(options_.size()) ? &options_[static_cast<size_t>(value_)] : nullptr;
    if (Text* caption = captionText.get()) caption->SetText(shown ? shown->text : std::string());
    if (Image* image = captionImage.get()) {
        image->SetSprite(shown ? shown->image.get() : nullptr);
        // Without a sprite the image component is switched off, and it comes back on with the next
        // option that has one.
        image->SetEnabled(image->sprite() != nullptr);
    }
}

void Dropdown::Show() {
    if (IsActive() && IsInteractable()) expanded_ = true;
}

void Dropdown::OnPointerClick(PointerEventData& e) {
    if (e.button == InputButton::Left) Show();
}

void Dropdown::OnDisable() {
    // A list that was open when the dropdown was disabled is closed when it is enabled again.
    expanded_ = false;
    Selectable::OnDisable();
}

}  // namespace engine::ui

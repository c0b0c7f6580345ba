/*
 * Holds the text of an input field, filters it, tracks the focus and applies typed characters. A
 * click, a selection or a submit gives the focus; while it lasts, OnUpdateSelected takes the
 * frame's typed characters one by one. Deselection, disabling, or Return in a single-line field
 * ends the edit through DeactivateInputField.
 */
#include "engine/ui/input_field.h"

#include "engine/engine.h"
#include "engine/ui/utf8.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(InputFieldBase, "InputFieldBase", [](TypeBuilder<InputFieldBase>& t) {
    t.Property<int32_t>("characterLimit", &InputFieldBase::characterLimit, &InputFieldBase::SetCharacterLimit);
    t.Property<LineType>("lineType", &InputFieldBase::lineType, &InputFieldBase::SetLineType);
    t.Property<std::string>("text", &InputFieldBase::text, &InputFieldBase::SetText);
    t.Field("readOnly", &InputFieldBase::readOnly).Field("placeholder", &InputFieldBase::placeholder);
    t.Property<bool>("isFocused", &InputFieldBase::isFocused);
    RegisterEvent(t, "onValueChanged", &InputFieldBase::onValueChanged);
    RegisterEvent(t, "onEndEdit", &InputFieldBase::onEndEdit);
    t.Method("SetTextWithoutNotify", &InputFieldBase::SetTextWithoutNotify);
    t.Method("ActivateInputField", &InputFieldBase::ActivateInputField);
    t.Method("DeactivateInputField", &InputFieldBase::DeactivateInputField);
    t.Method("OnPointerClick", &InputFieldBase::OnPointerClick);
    t.Method("OnSubmit", &InputFieldBase::OnSubmit);
})

ENGINE_DEFINE_TYPE(InputField, "InputField", [](TypeBuilder<InputField>& t) {
    t.Field("textComponent", &InputField::textComponent);
})

ENGINE_DEFINE_TYPE(RichTextInputField, "RichTextInputField", [](TypeBuilder<RichTextInputField>& t) {
    t.Field("textComponent", &RichTextInputField::textComponent);
})

std::string InputFieldBase::Valid(std::string text) const {
    // Line breaks go before the limit is applied, so they do not use it up: "a\nbc" with a limit
    // of 3 becomes "abc" in a single-line field.
    if (!multiLine()) std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
    if (characterLimit_ > 0) text = std::string(utf8::Prefix(text, static_cast<size_t>(characterLimit_)));
    return text;
}

void InputFieldBase::Set(std::string text, bool sendCallback) {
    text = Valid(std::move(text));
    // Compared after filtering, so a text that is reduced to the current one raises no event.
    if (text == text_) return;
    text_ = std::move(text);
    UpdateLabel();
    // Listeners run last, when text_ and the label already hold the new value.
    if (sendCallback) onValueChanged.Invoke(text_);
}

void InputFieldBase::UpdateLabel() {
    ShowText(text_);
    if (Graphic* p = placeholder.get()) p->SetEnabled(text_.empty());
}

void InputFieldBase::SetCharacterLimit(int limit) {
    // A negative limit becomes 0, which means no limit. It is stored before the text is set again
    // because Valid reads it.
    characterLimit_ = limit < 0 ? 0 : limit;
    SetText(text_);
}

void InputFieldBase::SetLineType(LineType type) {
    lineType_ = type;
    SetText(text_);
}

void InputFieldBase::ActivateInputField() {
    if (!IsActive() || !IsInteractable()) return;
    focused_ = true;
}

void InputFieldBase::DeactivateInputField() {
    if (!focused_) return;
    // Cleared before the listeners run, so one that calls DeactivateInputField again returns at
    // the check above and onEndEdit is not raised twice.
    focused_ = false;
    onEndEdit.Invoke(text_);
}

void InputFieldBase::OnPointerClick(PointerEventData& e) {
    if (e.button == InputButton::Left) ActivateInputField();
}

void InputFieldBase::OnSelect(BaseEventData& e) {
    Selectable::OnSelect(e);
    ActivateInputField();
}

void InputFieldBase::OnDeselect(BaseEventData& e) {
    DeactivateInputField();
    Selectable::OnDeselect(e);
}

void InputFieldBase::OnSubmit(BaseEventData&) {
    if (!focused_) ActivateInputField();
}

void InputFieldBase::OnUpdateSelected(BaseEventData& e) {
    if (!focused_) return;
    // The field takes the keys while it has the focus: Return does not also submit.
    e.Use();
    // Tested after Use, so a read-only field with the focus still claims the keys.
    if (readOnly) return;
    const std::string typed = Engine::Current().input().inputString();
    // A listener may destroy the field or end its focus while a character is handled, so both are
    // checked again before each one; the remaining characters are then dropped.
    Handle<Object> self(this);
    bool ended = false;
    utf8::ForEach(typed, [&](char32_t cp, std::string_view bytes) {
        if (ended || !self || !focused_) return;
        std::string next = text_;
        if (cp == '\b') {
            utf8::PopBack(next);
        } else if (cp == '\n' || cp == '\r') {
            if (!multiLine()) {
                // The edit ends only after the loop: "ab", Return, "c" typed in one frame adds
                // "ab" and ignores the "c".
                ended = true;
                return;
            }
            // A carriage return is stored as a newline too.
            next += '\n';
        } else if (cp < 0x20 && cp != '\t') {
            return;  // other control characters type nothing
        } else {
            // At the limit a new character is refused, while a backspace, handled above, still
            // works.
            if (characterLimit_ > 0 && utf8::CodePointCount(next) >= static_cast<size_t>(characterLimit_)) return;
            next += bytes;
        }
        SetText(std::move(next));
    });
    // The handle is tested first, since the call needs a live field; if the focus is already gone,
    // the call does nothing.
    if (ended && self) DeactivateInputField();
}

void InputFieldBase::OnDisable() {
    // A focused field that is disabled still reports its text through onEndEdit, before the base
    // class reacts.
    DeactivateInputField();
    Selectable::OnDisable();
}

}  // namespace engine::ui

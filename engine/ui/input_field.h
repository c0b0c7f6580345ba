#pragma once
// Text input fields. A field takes the focus when it is selected, clicked or submitted to; while focused it
// takes the frame's typed text (Input::inputString): "\b" deletes the last character and a line break ends
// the edit (a newline in a MultiLineNewline field). onValueChanged reports the text after each change and
// onEndEdit the final text when the focus goes (a line break, a deselection, disabling). characterLimit
// counts UTF-8 code points; 0 means no limit. InputField shows its text on a Text, RichTextInputField on a
// RichText; they are separate kinds. Main thread only.

#include <string>

#include "engine/ui/selectable.h"
#include "engine/ui/text.h"
#include "engine/ui/ui_event.h"

namespace engine::ui {

enum class LineType { SingleLine, MultiLineSubmit, MultiLineNewline };

class InputFieldBase : public Selectable, public PointerClickHandler, public UpdateSelectedHandler, public SubmitHandler {
    ENGINE_TYPE(InputFieldBase, Selectable)
public:
    UiEvent<std::string> onValueChanged;
    UiEvent<std::string> onEndEdit;

    const std::string& text() const { return text_; }
    void SetText(std::string text) { Set(std::move(text), true); }
    void SetTextWithoutNotify(std::string text) { Set(std::move(text), false); }
    int characterLimit() const { return characterLimit_; }
    void SetCharacterLimit(int limit);
    LineType lineType() const { return lineType_; }
    void SetLineType(LineType type);
    bool readOnly = false;
    // Shown while the text is empty.
    Handle<Graphic> placeholder;

    bool isFocused() const { return focused_; }
    void ActivateInputField();
    void DeactivateInputField();

    void OnPointerClick(PointerEventData& e) override;
    void OnSelect(BaseEventData& e) override;
    void OnDeselect(BaseEventData& e) override;
    void OnUpdateSelected(BaseEventData& e) override;
    void OnSubmit(BaseEventData& e) override;

    void Start() override { UpdateLabel(); }
    void OnDisable() override;

protected:
    virtual void ShowText(const std::string& text) = 0;
    void UpdateLabel();

private:
    void Set(std::string text, bool sendCallback);
    // The text as this field may hold it: within the limit, without line breaks on a single line.
    std::string Valid(std::string text) const;
    bool multiLine() const { return lineType_ == LineType::MultiLineNewline; }
    std::string text_;
    int characterLimit_ = 0;
    LineType lineType_ = LineType::SingleLine;
    bool focused_ = false;
};

class InputField : public InputFieldBase {
    ENGINE_TYPE(InputField, InputFieldBase)
public:
    Handle<Text> textComponent;

protected:
    void ShowText(const std::string& text) override {
        if (Text* t = textComponent.get()) t->SetText(text);
    }
};

class RichTextInputField : public InputFieldBase {
    ENGINE_TYPE(RichTextInputField, InputFieldBase)
public:
    Handle<RichText> textComponent;

protected:
    void ShowText(const std::string& text) override {
        if (RichText* t = textComponent.get()) t->SetText(text);
    }
};

}  // namespace engine::ui

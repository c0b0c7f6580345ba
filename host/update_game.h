#pragma once
// The update screen's component, instantiated from the "UpdateRes" package at start-up (Main's
// ResourcesUpdate, Lua's GameUpdate). One progress bar runs through three phases, each frame in this
// order: the pre-load download (while Downloadhandle runs), the version check (GetVersionResProgress
// 0..1) and the final loading (LoadingProgress 0..1). The screen hides itself at the second true written
// to EndClose. It also carries the log console's ten-tap toggle and the Contact-us button. Main thread only.

#include <cstdint>
#include <string>

#include "engine/component.h"
#include "engine/content/handle.h"
#include "engine/object.h"
#include "engine/type_registry.h"

namespace engine {
class SceneObject;
namespace ui {
class RichText;
class Slider;
class Text;
}  // namespace ui
}  // namespace engine

namespace host {

class Main;

class UpdateGame : public engine::Component {
    ENGINE_TYPE(UpdateGame, engine::Component)
public:
    engine::Handle<engine::SceneObject> DownloadPage;     // template
    engine::Handle<engine::SceneObject> ContactUsButton;  // template
    engine::Handle<engine::ui::Slider> Progress;              // template
    engine::Handle<engine::ui::RichText> ProgressText;        // template
    engine::Handle<engine::ui::Text> VersionText;             // template
    engine::content::OperationHandle Downloadhandle;
    float GetVersionResProgress = -1;
    float LoadingProgress = -1;
    float LoadingProgressBase = 0.2f;
    int32_t IsShowLog = 0;
    engine::Handle<Main> main;

    bool EndClose() const { return _EndClose; }
    // Writing true while already true hides the screen.
    void SetEndClose(bool value);

    // The ten-tap toggle of the log console, with this screen's own tap counter.
    void ShowLog();
    // Opens the support conversation, with the user data stored under "ContactData" + the channel number.
    void ContactUs();

    // The download text for total and downloaded bytes: "LOADING DYNAMIC RESOURCES [512.00K/3.34M]".
    static std::string DownloadText(int64_t total, int64_t downloaded);

protected:
    void Awake() override;
    void Update() override;

private:
    void DownloadPhase();
    void VersionPhase(float dt);
    void LoadingPhase(float dt);
    void SetBar(float value);
    void SetStatus(const std::string& text);

    bool _EndClose = false;
};

}  // namespace host

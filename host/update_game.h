#pragma once
// The update screen's component, instantiated from the "UpdateRes" package at start-up. Its fields
// are here; the screen's per-frame phases come with the update-screen work. Main thread only.

#include <cstdint>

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

protected:
    void Awake() override;

private:
    bool _EndClose = false;
};

}  // namespace host

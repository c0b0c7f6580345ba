#pragma once
// The log console (UILog of Main): the engine's log in pages, in two views (everything, or errors only),
// with frame-rate, Lua-memory and page readouts, the debug panel and a Lua leak check. It records messages
// also while hidden; the ten-tap toggle (host/log_switch.h) shows and hides it. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/log.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "engine/type_registry.h"
#include "host/debug_tools.h"

namespace engine {
class SceneObject;
namespace ui {
class Scrollbar;
class Text;
}  // namespace ui
}  // namespace engine

namespace script {
class Env;
}

namespace host {

class TestLog : public engine::Component {
    ENGINE_TYPE(TestLog, engine::Component)
public:
    // An open page closes once its text is longer than this (in UTF-16 code units).
    static constexpr size_t kPageLength = 6144;

    // Fields, in declaration order ("scene": set by the start scene).
    std::optional<LeakSnapshot> LuaEnvdata;
    std::vector<std::string> ErrorText;  // closed pages of the error view
    std::vector<std::string> OldText;    // closed pages of the full view
    engine::Handle<engine::ui::Text> TestText;       // scene: the full view
    engine::Handle<engine::ui::Text> ErrorTestText;  // scene: the error view
    engine::Handle<engine::ui::Scrollbar> scrollbar;  // scene
    std::string msgStr;       // open page of the full view
    std::string ErrormsgStr;  // open page of the error view
    engine::Handle<engine::SceneObject> Obj;  // scene: the panel
    int32_t IsStatic = 0;
    bool ErrorTextStatic = false;
    int32_t ShowmsgPage = 0;
    int32_t ShowErrormsgPage = 0;
    engine::Handle<engine::ui::Text> Fps;        // scene
    engine::Handle<engine::ui::Text> LuaMemory;  // scene
    std::shared_ptr<script::Env> LuaState;
    engine::Handle<engine::ui::Text> NowPage;  // scene
    float m_LastUpdateShowTime = 0;
    float m_UpdateShowDeltaTime = 0.01f;
    int32_t m_FrameUpdate = 0;
    float m_FPS = 0;
    float FpsTime = 0;

    // Swaps the view in front.
    void ShowHidErrorText();
    // Moves both views by Page pages (0: to their open pages).
    void ShowPage(int32_t Page);
    // Shows or hides the panel; hiding it opens the debug panel.
    void ShowHide();
    // Snapshot of the Lua world for a leak check, and the checker's report on it.
    void ShowHideMemoryLeakCheck();

    // One message of the engine's log.
    void OnLog(const engine::LogMessage& message);

protected:
    void Awake() override;
    void OnDestroy() override;
    void Update() override;

private:
    engine::Routine ScrollReset();
    void SetNowPage();
    void ShowPages();
    int logToken_ = 0;
};

}  // namespace host

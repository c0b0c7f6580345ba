#include "engine/scene_object.h"
#include "engine/ui/slider.h"
#include "engine/ui/text.h"
#include "host/main.h"
#include "host/test_log.h"
#include "host/update_game.h"

namespace host {

ENGINE_DEFINE_TYPE(UpdateGame, "UpdateGame", [](engine::TypeBuilder<UpdateGame>& t) {
    t.Field("DownloadPage", &UpdateGame::DownloadPage)
        .Field("ContactUsButton", &UpdateGame::ContactUsButton)
        .Field("Progress", &UpdateGame::Progress)
        .Field("ProgressText", &UpdateGame::ProgressText)
        .Field("VersionText", &UpdateGame::VersionText)
        .Field("GetVersionResProgress", &UpdateGame::GetVersionResProgress)
        .Field("LoadingProgress", &UpdateGame::LoadingProgress)
        .Field("LoadingProgressBase", &UpdateGame::LoadingProgressBase);
    t.Property<bool>("EndClose", &UpdateGame::EndClose, &UpdateGame::SetEndClose);
})

void UpdateGame::Awake() {
    if (auto* m = Main::Find()) main = engine::Handle<Main>(m);
}

void UpdateGame::SetEndClose(bool value) {
    if (value && _EndClose) {
        sceneObject()->SetActive(false);
        return;
    }
    _EndClose = value;
}

ENGINE_DEFINE_TYPE(TestLog, "TestLog", [](engine::TypeBuilder<TestLog>&) {})

}  // namespace host

// The frame pump of Main: countdowns, the frame time and the Lua update functions each frame, the
// support SDK's news, pause and quit, and the restart of the Lua world that Lua asks for.
#include <string>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/ui/canvas.h"
#include "engine/ui/slider.h"
#include "host/context.h"
#include "host/main.h"
#include "host/test_log.h"
#include "host/update_game.h"
#include "netclient/network.h"
#include "platform/sdk.h"
#include "script/env.h"
#include "script/event.h"
#include "scriptutil/timer_manager.h"
#include "services/sdk_util.h"
#include "sockets/lua/main_thread.h"
#include "view/lua_behaviour.h"

namespace host {

// A Lua error leaves this function where it is raised (the engine logs it): the rest of the frame,
// a pending restart included, waits for the next frame, which starts again from the countdowns.
void Main::Update() {
    const float dt = context_->engine().time().deltaTime();
    // No Lua code runs here: worlds whose close had to wait are closed now.
    script::Env::CloseDisposed();

    CountDown(dt);
    context_->packages().Update();
    if (!_setDeltaTime.IsEmpty()) _setDeltaTime.Call(dt);

    // Functions added meanwhile run from the next frame; the index loop also survives the list growing.
    const size_t count = _updateLuaFunc.size();
    for (size_t i = 0; i < count && i < _updateLuaFunc.size(); ++i) {
        script::LuaFunctionRef f = _updateLuaFunc[i];
        if (!f.IsEmpty()) f.Call();
    }

    ForwardSupportNews(dt);
    if (ReStart) Restart();
}

// Handlers may add, set or remove countdowns: the walk goes over the names present when it starts, in
// their order, and skips those removed since. Added ones count from the next frame.
void Main::CountDown(float dt) {
    std::shared_ptr<engine::OrderedMap<std::string, float>> countdowns = CutDownTime;
    for (const std::string& name : countdowns->Keys()) {
        auto it = countdowns->find(name);
        if (it == countdowns->end() || !(it->second > 0)) continue;
        it->second -= dt;
        // Without a world the countdown still ends, unheard.
        if (it->second <= 0) script::SendEvent(LuaState(), "OnCutDownTimeEnd", name);
    }
}

// The support SDK writes the count and the flags from its own threads; an exchange clears a flag without
// losing a set that arrives meanwhile.
void Main::ForwardSupportNews(float dt) {
    if (!LuaState()) return;
    AIHelpCountTime += dt;
    if (AIHelpCountTime >= AIHelpCountAllTime) {
        AIHelpCountTime = 0;
        script::SendEvent(LuaState(), "UpdateAIhelpRedPoint", services::SDKUtil::AIHelpCount.load());
    }
    if (OnAIHelpSessionClose.exchange(false)) {
        script::SendEvent(LuaState(), "AIHelp_OnAIHelpSessionClose");
        engine::LogInfo("AIHelp_OnAIHelpSessionClose");
    }
    if (OnAIHelpSessionOpen.exchange(false)) {
        script::SendEvent(LuaState(), "AIHelp_OnAIHelpSessionOpen");
        engine::LogInfo("AIHelp_OnAIHelpSessionOpen");
    }
}

void Main::Restart() {
    ReStart = false;
    ReleaseWorld();

    // Without the canvas the app would never get a new world: say so and go on.
    engine::Transform* canvas = transform()->Find("Canvas");
    auto* scaler = canvas ? canvas->sceneObject()->GetComponent<engine::ui::CanvasScaler>() : nullptr;
    if (scaler) scaler->SetReferenceResolution({1920, 1080});
    else if (!canvas) engine::LogError("Main has no child \"Canvas\": its reference resolution stays as it is");
    else engine::LogError("the child \"Canvas\" of Main has no CanvasScaler: its reference resolution stays as it is");

    if (ResourcesUpdate && ResourcesUpdate->Progress) ResourcesUpdate->Progress->SetValue(0);

    GetMinimumVersion();
}

void Main::ReleaseWorld() {
    for (auto& f : _updateLuaFunc) f.Release();
    _updateLuaFunc.clear();
    RemoveAllMainLuaCallBack();
    // The connection itself stays as it is, connected or not.
    netclient::NetWork::Instance()->ClearAllLuaFunction();
    _setDeltaTime.Release();
    _setDeltaTime = {};
    if (AllUIBehaviour) AllUIBehaviour->ClearAllLuaFunction();
    if (Timer) Timer->ClearAllLuaFunction();

    // SDKUtil keeps the disposed world until the next Init replaces it. The host lets go of the world
    // before disposing it: a finalizer run by the close may start an Init, which must find none.
    if (UILog) UILog->LuaState = nullptr;
    std::shared_ptr<script::Env> world = std::move(luaState_);
    luaStateView_ = nullptr;
    // The socket providers that Lua made close their sockets and let their functions go first.
    if (world) Talvern::Net::Lua::EndWorld(*world);
    if (world) world->Dispose();

    // The field keeps the released object until the next Init replaces it.
    if (UIRoot) context_->content().ReleaseInstance(UIRoot.get());
    ReleaseLoadHandle();
}

void Main::OnApplicationPause(bool paused) {
    engine::LogInfo("OnApplicationPause {}", paused);
    netclient::NetWork::Instance()->SendHeart = !paused;
    if (!paused) {
        if (auto* social = platform::Get().social.get()) {
            if (social->IsInitialized()) {
                social->ActivateApp();
            } else {
                social->Init([] {
                    if (auto* now = platform::Get().social.get()) now->ActivateApp();
                });
            }
        }
    }
    script::SendEvent(LuaState(), "OnApplicationPause", paused);
}

void Main::OnApplicationQuit() { script::SendEvent(LuaState(), "OnApplicationQuit"); }

}  // namespace host

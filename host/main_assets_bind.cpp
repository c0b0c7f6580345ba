// What Lua sees of Main's asset service and of its script and protocol loading.
#include "host/main.h"
#include "host/main_bind.h"
#include "script/bind.h"

namespace host {

void BindAssets(script::Env& env) {
    // ReleaseLoadHandle is overloaded, so its bare address would be ambiguous; each lambda picks
    // one form. From Lua, a call with an id releases that load, and a call without arguments
    // releases every registered one.
    script::Class<Main>(env, "Main")
        .Method("LoadAudio", &Main::LoadAudio)
        .Method("LoadAtlas", &Main::LoadAtlas)
        .Method("LoadSpriteAsset", &Main::LoadSpriteAsset)
        .Method("LoadSprite", &Main::LoadSprite)
        .Method("LoadAllSprites", &Main::LoadAllSprites)
        .Method("LoadObject", &Main::LoadObject)
        .Method("LoadObjectArray", &Main::LoadObjectArray)
        .Method("LoadAudioFromLabel", &Main::LoadAudioFromLabel)
        .Method("LoadAssetFromLabel", &Main::LoadAssetFromLabel)
        .Method("Instantiate", &Main::Instantiate)
        .Method("ReleaseInstance", &Main::ReleaseInstance)
        .Method("UnloadAsset", &Main::UnloadAsset)
        .Method("UnloadUnusedAssets", &Main::UnloadUnusedAssets)
        .Method("UpdateCatLog", &Main::UpdateCatLog)
        .Method("ReleaseLoadHandle", [](Main& m, int64_t id) { m.ReleaseLoadHandle(id); })
        .Method("ReleaseLoadHandle", [](Main& m) { m.ReleaseLoadHandle(); });
}

// Uses the same native type and Lua name as BindAssets, so both sets of methods belong to one
// class. The members need no adapter here, as none of the three is registered under more than one
// signature.
void BindScripts(script::Env& env) {
    script::Class<Main>(env, "Main")
        .Method("LoadLuaFromKey", &Main::LoadLuaFromKey)
        .Method("LoadLuaFromLabel", &Main::LoadLuaFromLabel)
        .Method("LoadProtoFromLabel", &Main::LoadProtoFromLabel);
}

}  // namespace host

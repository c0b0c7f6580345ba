#include "scriptutil/util_bind.h"

#include <cmath>
#include <optional>
#include <string>

#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/ui/text.h"
#include "engine/ui/ui_rect.h"
#include "script/bind.h"
#include "scriptutil/util.h"

namespace scriptutil {

namespace {

// Util.ipcmd(p): p in its Lua text form (tostring), nothing for nil.
int IpcmdFromLua(lua_State* L) {
    std::optional<std::string> text;
    if (!lua_isnoneornil(L, 1)) {
        size_t n = 0;
        const char* s = luaL_tolstring(L, 1, &n);
        text.emplace(s, n);
        lua_pop(L, 1);
    }
    Util::ipcmd(text);
    return 0;
}

engine::Space CheckSpace(engine::Space space) {
    if (space != engine::Space::Self && space != engine::Space::World)
        throw script::ArgError(5, "Space.Self or Space.World expected");
    return space;
}

int32_t CheckWhole(float v, int argNo) {
    if (!(std::trunc(v) == v) || v < -2147483648.0f || v >= 2147483648.0f)
        throw script::ArgError(argNo, "a position of whole numbers expected");
    return static_cast<int32_t>(v);
}

}  // namespace

void BindUtil(script::Env& env) {
    script::Enum<engine::Space>(env, "Space").Value("World", engine::Space::World).Value("Self", engine::Space::Self);

    script::Class<Util> util(env, "Util");
    util.StaticProperty("AppVest", &Util::AppVest)
        .StaticProperty("IsTest", &Util::IsTest)
        .StaticProperty("IsSelectSever", &Util::IsSelectSever)
        .StaticProperty("AppPrefix", &Util::AppPrefix)
        .StaticProperty("ChannelID", &Util::ChannelID)
        .StaticProperty("PayType", &Util::PayType)
        .StaticFunction("GenerateId", &Util::GenerateId);

    util.StaticFunction("TMPConvertNum", &Util::TMPConvertNum, script::Defaults(false, false, false, true))
        .StaticFunction("StringContainsChinese", [](const std::string& s) { return Util::StringContainsChinese(s); })
        .StaticFunction("OrOperation", &Util::OrOperation)
        .StaticFunction("AndOperation", &Util::AndOperation)
        .StaticFunction("XOROperation", &Util::XOROperation)
        .StaticFunction("DisplacementOperation", &Util::DisplacementOperation);

    util.StaticFunction("SetPosition", &Util::SetPosition)
        .StaticFunction("SetlocalPosition", &Util::SetlocalPosition)
        .StaticFunction("SetlocalScale", &Util::SetlocalScale)
        .StaticFunction("SetlocalRotation", &Util::SetlocalRotation)
        .StaticFunction("Setrotation", &Util::Setrotation)
        .StaticFunction(
            "SetRotate",
            [](engine::Transform& Tra, float x, float y, float z, engine::Space Type) {
                Util::SetRotate(Tra, x, y, z, CheckSpace(Type));
            },
            script::Defaults(engine::Space::Self))
        .StaticFunction("SetsizeDelta", &Util::SetsizeDelta)
        .StaticFunction("SetanchoredPosition", &Util::SetanchoredPosition)
        .StaticFunction("ShowHideObjchild", &Util::ShowHideObjchild)
        .StaticFunction("SafeSetGameObjectActive", &Util::SafeSetGameObjectActive)
        .StaticFunction("RefreshContentSizeFitter", &Util::RefreshContentSizeFitter)
        .StaticFunction("SetContentSizeFitter", &Util::SetContentSizeFitter)
        .StaticFunction("GetCalcRect", &Util::GetCalcRect)
        .StaticFunction("GetCalcRect", [](engine::Vector2 pos, int32_t size) {
            return Util::GetCalcRect(CheckWhole(pos.x, 1), CheckWhole(pos.y, 1), size);
        });

    util.StaticProperty("isEditor", &Util::isEditor)
        .StaticProperty("isUnityEditorPlatform", &Util::isUnityEditorPlatform)
        .StaticProperty("isApplePlatform", &Util::isApplePlatform)
        .StaticProperty("isAndroidPlatform", &Util::isAndroidPlatform)
        .StaticProperty("NetAvailable", &Util::NetAvailable)
        .StaticProperty("IsWifi", &Util::IsWifi)
        .StaticFunction("CopyTextToSystemBuffer", &Util::CopyTextToSystemBuffer,
                        script::Defaults(std::optional<std::string>{}))
        .StaticFunction("PasteTextFromSystemBuffer", &Util::PasteTextFromSystemBuffer)
        .StaticFunction("md5file",
                        [](const std::string& file) {
                            // The message reaches Lua as it stands, without a position in front.
                            try {
                                return Util::md5file(file);
                            } catch (const std::runtime_error& e) {
                                throw script::Error(e.what());
                            }
                        })
        .StaticFunction("cmd", &Util::cmd)
        .StaticFunction("ipcmd", &IpcmdFromLua)
        .StaticFunction("RunCMD", &Util::RunCMD)
        .StaticFunction("ShakePhone", &Util::ShakePhone)
        .StaticFunction("SetMaxConcurrentRequests", &Util::SetMaxConcurrentRequests);
}

}  // namespace scriptutil

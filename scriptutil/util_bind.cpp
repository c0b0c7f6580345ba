/*
 * Publishes the static members of Util and the engine::Space enum to a Lua environment. Most
 * entries are plain function pointers whose arguments the binding templates convert. Where that is
 * not enough, a lambda or a raw lua_State function first checks or converts the arguments, then
 * calls Util, which does the work. The configuration values are bound by address, so a write from
 * Lua changes the same statics that C++ reads.
 */
#include "scriptutil/util_bind.h"

#include <cmath>
#include <optional>
#include <string>

#include "engine/media/renderer.h"
#include "engine/media/skeleton.h"
#include "engine/media/tween.h"
#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/ui/canvas.h"
#include "engine/ui/skeleton_graphic.h"
#include "engine/ui/text.h"
#include "engine/ui/ui_rect.h"
#include "script/bind.h"
#include "scriptutil/util.h"

namespace scriptutil {

namespace {

// Util.ipcmd(p): p in its Lua text form (tostring), nothing for nil.
int IpcmdFromLua(lua_State* L) {
    // Stays without a value for a nil or absent argument, which keeps that case apart from an
    // empty string.
    std::optional<std::string> text;
    if (!lua_isnoneornil(L, 1)) {
        size_t n = 0;
        // luaL_tolstring accepts a value of any type, honours __tostring and pushes the resulting
        // string.
        const char* s = luaL_tolstring(L, 1, &n);
        // The copy must come before the pop, since Lua may collect the string once it is off the
        // stack. Passing the length keeps embedded zero bytes.
        text.emplace(s, n);
        lua_pop(L, 1);
    }
    Util::ipcmd(text);
    return 0;
}

// Lets only the two named values through, as a C++ enum variable can hold others. The 5 in the
// error is the place of Type in SetRotate(Tra, x, y, z, Type).
engine::Space CheckSpace(engine::Space space) {
    if (space != engine::Space::Self && space != engine::Space::World)
        throw script::ArgError(5, "Space.Self or Space.World expected");
    return space;
}

// Util.GetAllRender(trans, ps): appends to the list object or Lua table that Lua passed, where Lua sees it.
int GetAllRenderFromLua(lua_State* L) {
    engine::Transform* trans = script::Arg<engine::Transform>::Get(L, 1, 1);
    auto* list = script::detail::TestList(L, 2);
    // Both container kinds are tested before the walk, so a wrong second argument fails with
    // nothing appended.
    if (!list && !lua_istable(L, 2)) script::detail::ThrowTypeError(L, 2, 2, "list or table");
    // Util::GetAllRender fills only a C++ vector, so the renderers are gathered here first and
    // then handed over one by one, in the same order.
    std::vector<engine::Renderer*> found;
    Util::GetAllRender(*trans, found);
    for (engine::Renderer* r : found) {
        script::detail::PushObject(L, r);
        if (list) {
            (*list)->Insert(L, (*list)->Count(), lua_gettop(L));
            // The list branch has to pop the pushed object itself; lua_rawseti in the other branch
            // already pops its value. Without this the stack would grow by one for each renderer.
            lua_pop(L, 1);
        } else {
            // Lua sequences start at 1, so a table holding 2 entries gets the next one at index 3.
            // Raw access bypasses the table's __len and __newindex.
            lua_rawseti(L, 2, static_cast<lua_Integer>(lua_rawlen(L, 2)) + 1);
        }
    }
    return 0;
}

int32_t CheckWhole(float v, int argNo) {
    // The negated equality also refuses NaN, which equals nothing; infinities pass it but fail the
    // range test. The upper bound is exclusive because 2147483647 has no exact float form. An
    // out-of-range cast would be undefined behaviour, so the test must come first.
    if (!(std::trunc(v) == v) || v < -2147483648.0f || v >= 2147483648.0f)
        throw script::ArgError(argNo, "a position of whole numbers expected");
    return static_cast<int32_t>(v);
}

}  // namespace

void BindUtil(script::Env& env) {
    // These are the two values CheckSpace accepts.
    script::Enum<engine::Space>(env, "Space").Value("World", engine::Space::World).Value("Self", engine::Space::Self);

    script::Class<Util> util(env, "Util");
    util.StaticProperty("AppVest", &Util::AppVest)
        .StaticProperty("IsTest", &Util::IsTest)
        .StaticProperty("IsSelectSever", &Util::IsSelectSever)
        .StaticProperty("AppPrefix", &Util::AppPrefix)
        .StaticProperty("ChannelID", &Util::ChannelID)
        .StaticProperty("PayType", &Util::PayType)
        .StaticFunction("GenerateId", &Util::GenerateId);

    // Default arguments are not part of a function pointer, so those declared in util.h are
    // repeated here and must be kept in step. A call with just a text and a number runs with unit,
    // spilt and IsSptite false and IsTint true.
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
                // The check runs before Util::SetRotate, so a refused space leaves the transform
                // unturned.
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
            // Second form under the same name, taking (pos, size) instead of (x, y, size): a pos
            // of (2, 3) with size 4 gives what GetCalcRect(2, 3, 4) gives. Both checks report
            // argument 1, since x and y come from the same vector.
            return Util::GetCalcRect(CheckWhole(pos.x, 1), CheckWhole(pos.y, 1), size);
        })
        .StaticFunction("GetAllRender", &GetAllRenderFromLua)
        .StaticFunction("SetParticle", &Util::SetParticle);

    // Objects are required and alive: nil or a destroyed one is an argument error.
    util.StaticFunction("LoadGrayData", &Util::LoadGrayData, script::Defaults(script::LuaFunctionRef{}))
        .StaticFunction("GrayObject", &Util::GrayObject)
        .StaticFunction("UnGrayObject", &Util::UnGrayObject)
        .StaticFunction("CutDownColorObject", &Util::CutDownColorObject)
        .StaticFunction("UnCutDownColorObject", &Util::UnCutDownColorObject)
        .StaticFunction("DOTweenCanvasGroup", &Util::DOTweenCanvasGroup)
        .StaticFunction("DOTweenSpineAlpha", &Util::DOTweenSpineAlpha);

    // An omitted name accepts every animation, an explicit nil none.
    const std::optional<std::string> anyAnimation{std::string()};
    // Either function of To may be left out: its handlers call a reference only when it is
    // callable, so the tween then runs without that callback.
    util.StaticFunction("To", &Util::To, script::Defaults(script::LuaFunctionRef{}, script::LuaFunctionRef{}))
        .StaticFunction("DoTweenOnKill", &Util::DoTweenOnKill)
        .StaticFunction("DoTweenOnStepComplete", &Util::DoTweenOnStepComplete)
        .StaticFunction("DoTweenOnUpdate", &Util::DoTweenOnUpdate)
        .StaticFunction("DoTweenOnComplete", &Util::DoTweenOnComplete)
        .StaticFunction("DoTweenOnPause", &Util::DoTweenOnPause)
        .StaticFunction("DoTweenOnPlay", &Util::DoTweenOnPlay)
        .StaticFunction("DoTweenOnStart", &Util::DoTweenOnStart)
        .StaticFunction("DoTweenOnWaypointChange", &Util::DoTweenOnWaypointChange)
        .StaticFunction("DoTweenOnRewind", &Util::DoTweenOnRewind)
        .StaticFunction("AnimationStateStart", &Util::AnimationStateStart, script::Defaults(anyAnimation))
        .StaticFunction("AnimationStateInterrupt", &Util::AnimationStateInterrupt)
        .StaticFunction("AnimationStateEnd", &Util::AnimationStateEnd, script::Defaults(anyAnimation))
        .StaticFunction("AnimationStateDispose", &Util::AnimationStateDispose)
        .StaticFunction("AnimationStateComplete", &Util::AnimationStateComplete, script::Defaults(anyAnimation))
        .StaticFunction("RemoveUtilLuaCallBack", &Util::RemoveUtilLuaCallBack)
        .StaticFunction("RemoveAllUtilLuaCallBack", &Util::RemoveAllUtilLuaCallBack);

    // The first six are functions in C++ but are registered as properties, so Lua reads
    // Util.IsWifi without parentheses.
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
                                // Only std::runtime_error and types derived from it are converted;
                                // any other exception leaves the lambda as it was thrown.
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

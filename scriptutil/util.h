#pragma once
// Util: the host's configuration values, the 64-bit identifier generator and the helper functions that
// Lua calls: number formatting (util_format.cpp), transforms, layout and renderers (util_layout.cpp),
// device, clipboard, files and commands (util_device.cpp), gray, tint and fade effects
// (util_effects.cpp), and the bridge that hands tween and skeleton events to Lua (util_bridge.cpp).
// Main thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math.h"
#include "engine/media/material.h"
#include "engine/object.h"
#include "engine/transform.h"
#include "script/function_ref.h"

namespace engine {
class AnimationState;
class Renderer;
class SceneObject;
class Tween;
namespace ui {
class Canvas;
class CanvasGroup;
class RichText;
class SkeletonGraphic;
class Text;
class UiRect;
}  // namespace ui
}  // namespace engine

namespace scriptutil {

class Util {
public:
    Util() = delete;

    static inline int32_t AppVest = 0;             // package variant: version-file entry and template names
    static inline bool IsTest = false;             // debug mode
    static inline bool IsSelectSever = false;      // use the test content host
    static inline std::string AppPrefix = "NewGame_";
    static inline int32_t ChannelID = 1001;        // distribution channel
    static inline int32_t PayType = 3;             // 3 Google Play, 4 Apple App Store, 5 Amazon Appstore

    // A new positive identifier: the first 8 bytes of a version-4 GUID's standard form, little-endian.
    // Its 16 hexadecimal digits always start with 4; 60 bits are random.
    static int64_t GenerateId();

    // The GUID bytes behind GenerateId, in the standard form (first three fields little-endian).
    static std::array<uint8_t, 16> NewGuidBytes();
    static int64_t IdFromGuidBytes(const std::array<uint8_t, 16>& bytes);

    // --- Number formatting and sprite digits -----------------------------------------------------------
    // Character of the digit sprite sheet -> its sprite index.
    static const std::map<char32_t, int32_t> convertTmp;

    // Writes number into textObj as a short amount (unit: 1.2M), grouped (spilt: 1,234,567) or unchanged,
    // then, with IsSptite, as one sprite tag per character.
    static void TMPConvertNum(engine::ui::RichText& textObj, const std::string& number, bool unit = false,
                              bool spilt = false, bool IsSptite = false, bool IsTint = true);
    // The same shortening or grouping on the plain text label; no sprites there.
    static void TextConvertNum(engine::ui::Text& textObj, const std::string& number, bool unit, bool spilt,
                               bool IsSptite);
    // The shortened or grouped text alone. A leading "-" stays in front of the formatted magnitude.
    static std::string ConvertNum(std::string_view number, bool unit, bool spilt);
    // Each character but a space as "<sprite=index>" (" tint=1>" with tint); unmapped ones keep the character.
    static std::string SpriteText(std::string_view text, bool tint);
    // The value of a text in exponent notation ("1.5E+3"); 0 when it has no capital E.
    static double ChangeDataToD(const std::string& strData);

    // True when any character lies outside ASCII.
    static bool StringContainsChinese(std::string_view CString);
    static int32_t OrOperation(int32_t A, int32_t B) { return A | B; }
    static int32_t AndOperation(int32_t A, int32_t B) { return A & B; }
    static int32_t XOROperation(int32_t A, int32_t B) { return A ^ B; }
    // Arithmetic shift right by the low five bits of B.
    static int32_t DisplacementOperation(int32_t A, int32_t B) { return A >> (B & 31); }

    // --- Transforms and layout (angles in degrees) -------------------------------------------------------
    static void SetPosition(engine::Transform& Tra, float x, float y, float z);
    static void SetlocalPosition(engine::Transform& Tra, float x, float y, float z);
    static void SetlocalScale(engine::Transform& Tra, float x, float y, float z);
    static void SetlocalRotation(engine::Transform& Tra, float x, float y, float z);
    static void Setrotation(engine::Transform& Tra, float x, float y, float z);
    static void SetRotate(engine::Transform& Tra, float x, float y, float z, engine::Space Type = engine::Space::Self);
    static void SetsizeDelta(engine::ui::UiRect& RectTra, float x, float y);
    static void SetanchoredPosition(engine::ui::UiRect& RectTra, float x, float y);
    static void SetSizeWithCurrentAnchors(engine::ui::UiRect& trans, float y, bool isVertical);

    // Sets the own active flag of every direct child of tra.
    static void ShowHideObjchild(engine::Transform& tra, bool flag);
    // Nothing for none or a destroyed object.
    static void SafeSetGameObjectActive(engine::SceneObject* obj, bool active);
    // Rebuilds, now, the rectangle of every content-size fitter under Obj (inactive ones too), then Obj's.
    static void RefreshContentSizeFitter(engine::SceneObject& Obj);
    // Makes go's content-size fitter size along one axis now; nothing without object or fitter.
    static void SetContentSizeFitter(engine::SceneObject* go, bool isVertical);
    // A size x size cell centred on (x, y), odd sizes shifted by (-0.5, +0.5) onto whole numbers.
    static engine::Rect GetCalcRect(int32_t x, int32_t y, int32_t size);
    static bool IsNull(const engine::Object* o) { return o == nullptr; }
    static bool NotNull(const engine::Object* o) { return o != nullptr; }

    // --- Renderers -------------------------------------------------------------------------------------------
    // Appends the first renderer of every object of the subtree, children before their parent.
    static void GetAllRender(engine::Transform& trans, std::vector<engine::Renderer*>& ps);
    // Puts the renderers under the canvas (its own object included) on the canvas's sorting layer, and
    // those of order 100 or less that many orders in front of it. No base order is kept: a second call
    // raises them again.
    static void SetParticle(engine::ui::Canvas& mainCanvas);

    // --- Gray, tint and fade -------------------------------------------------------------------------------
    static constexpr const char* kGrayKey = "Assets/Games/PreDownLoad/CommonRes/Material/Gray.mat";
    static constexpr const char* kSpineAlphaKey = "Assets/Games/PreDownLoad/CommonRes/SpineMaterial/SkeletonAlpha.mat";
    static constexpr const char* kSpineDefaultKey =
        "Assets/Games/PreDownLoad/CommonRes/SpineMaterial/SkeletonGraphicDefault.mat";
    // Loaded from the content by LoadGrayData and never released; weak, so they read as none once the
    // content system that loaded them is gone.
    static inline engine::Handle<engine::Material> _gray;
    static inline engine::Handle<engine::Material> SpineAlpha;
    static inline engine::Handle<engine::Material> SpineDefault;
    // Scene object instance id -> the material its image, text or sprite renderer had before the first gray.
    static inline std::map<int32_t, engine::Handle<engine::Material>> AllGrayObjectMaterial;

    // Loads the materials not loaded yet; lf (called once, without arguments) waits for the gray one only.
    static void LoadGrayData(script::LuaFunctionRef lf);
    // Images, then texts, then sprite renderers of the subtree (inactive ones too) to the gray material,
    // remembering what they had; nothing before the gray material has loaded.
    static void GrayObject(engine::SceneObject& obj);
    // Back to the remembered materials; images and texts never grayed get the default material.
    static void UnGrayObject(engine::SceneObject& obj);
    // Images, texts, skeleton graphics and rich texts of the subtree to gray (140, 140, 140) or white.
    static void CutDownColorObject(engine::SceneObject& tr);
    static void UnCutDownColorObject(engine::SceneObject& tr);
    // Fades the group's alpha; with SpineAlpha loaded the skeleton graphics below use it during the fade
    // and, at completion, SpineDefault (IsDefault) or what they had.
    static engine::Tween* DOTweenCanvasGroup(engine::ui::CanvasGroup& Canvas, float Alpha, float Time, bool IsDefault);
    // Fades the alpha of the graphic's colour.
    static engine::Tween* DOTweenSpineAlpha(engine::ui::SkeletonGraphic& graphic, float Alpha, float Time);

    // --- Tween and skeleton events for Lua --------------------------------------------------------------
    // Hash code of a tween or state -> every function attached to it (released ones and nil included).
    static inline std::map<int32_t, std::vector<script::LuaFunctionRef>> UtilLuaCallBack;
    // Hash code of a tween -> its update function (also in UtilLuaCallBack).
    static inline std::map<int32_t, script::LuaFunctionRef> UtilUpdateLuaCallBack;
    // The hash code the registries key an object by: its GetHashCode(). Tests replace it to make two
    // objects collide.
    static inline std::function<int32_t(const engine::Object&)> HashCodeOf = [](const engine::Object& o) {
        return o.GetHashCode();
    };

    // A float tween from start to end; update(value) at each step, complete() once at its completion.
    static engine::Tween* To(float start, float end, float duration, script::LuaFunctionRef update,
                             script::LuaFunctionRef complete);
    // Each sets the tween's slot of its kind to call fun once (OnUpdate: at every step). Kill and
    // complete also release the tween's update function.
    static void DoTweenOnKill(engine::Tween& tween, script::LuaFunctionRef fun);
    static void DoTweenOnStepComplete(engine::Tween& tween, script::LuaFunctionRef fun);
    static void DoTweenOnUpdate(engine::Tween& tween, script::LuaFunctionRef fun);
    static void DoTweenOnComplete(engine::Tween& tween, script::LuaFunctionRef fun);
    static void DoTweenOnPause(engine::Tween& tween, script::LuaFunctionRef fun);
    static void DoTweenOnPlay(engine::Tween& tween, script::LuaFunctionRef fun);
    static void DoTweenOnStart(engine::Tween& tween, script::LuaFunctionRef fun);
    static void DoTweenOnWaypointChange(engine::Tween& tween, script::LuaFunctionRef fun);
    static void DoTweenOnRewind(engine::Tween& tween, script::LuaFunctionRef fun);
    // Each calls fun(trackEntry) at the first matching event and detaches. Start, end and complete match
    // AniName only, unless it is empty; none (nil from Lua) matches nothing.
    static void AnimationStateStart(engine::AnimationState& animationState, script::LuaFunctionRef fun,
                                    const std::optional<std::string>& AniName = std::string());
    static void AnimationStateInterrupt(engine::AnimationState& animationState, script::LuaFunctionRef fun);
    static void AnimationStateEnd(engine::AnimationState& animationState, script::LuaFunctionRef fun,
                                  const std::optional<std::string>& AniName = std::string());
    static void AnimationStateDispose(engine::AnimationState& animationState, script::LuaFunctionRef fun);
    static void AnimationStateComplete(engine::AnimationState& animationState, script::LuaFunctionRef fun,
                                       const std::optional<std::string>& AniName = std::string());
    // Releases what is registered under the hash code; handlers stay where they are, and do nothing.
    static void RemoveUtilLuaCallBack(int32_t ID);
    static void RemoveAllUtilLuaCallBack();
    // Releases and forgets every function of that world (the restart, before it disposes the world).
    static void DropWorldLuaCallBack(uint64_t generation);

    // --- Device, clipboard, files and commands -------------------------------------------------------------
    static bool isEditor();
    static bool isUnityEditorPlatform() { return false; }
    static bool isApplePlatform();
    static bool isAndroidPlatform();
    static bool NetAvailable();
    static bool IsWifi();
    // Absent or empty text leaves the clipboard as it is.
    static void CopyTextToSystemBuffer(const std::optional<std::string>& copyStr);
    static std::string PasteTextFromSystemBuffer();
    // The MD5 of the file's bytes in 32 lowercase hexadecimal digits; failures throw
    // "md5file() fail, error:<reason>".
    static std::string md5file(const std::string& file);
    // The desktop command interpreter "cmd.exe": commands fed on its input, "/c <command>" as run as
    // administrator (waits for its end), "/c <command>" with its output returned. Throw when it cannot start.
    static std::string cmd(const std::string& command);
    static void ipcmd(const std::optional<std::string>& p);
    static std::string RunCMD(const std::string& command);
    static void ShakePhone() {}
    static void SetMaxConcurrentRequests(int32_t) {}
};

}  // namespace scriptutil

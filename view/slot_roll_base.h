#pragma once
// The machine both slot reels share: items on a line of values (local y for the flat reel, degrees for
// the drum) that start on a speed curve, spin at full speed, stop after an exact distance so that every
// item comes back to its laid-out grid, overshoot and spring back. An item that passes the far edge jumps
// to the near one, and each jump is reported to the Lua item callback so that the script can change its
// symbol. The reels say only how items are spaced, placed and measured. Main thread only.

#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/media/animation_curve.h"
#include "script/function_ref.h"

namespace engine {
class Transform;
}

namespace view {

class ReferenceComponent;

class SlotRollBase : public engine::Component {
public:
    // Items as named-reference components (reference mode), else as transforms.
    std::vector<engine::Handle<ReferenceComponent>> ScrollRefItem;
    std::vector<engine::Handle<engine::Transform>> ScrollItem;
    // Speed factor over start-up time; the template gives its keys.
    engine::AnimationCurve Startcurve;
    float Speed;
    float LastTime;
    float EndPingPongTime = 0.2f;
    // 0: take the first item's local x at Init.
    float ItemPointPosX = 0;
    bool Paused = false;
    // Called after the stop callback whenever a stop completes.
    script::LuaFunctionRef Endcallback;

    // Lays the items out and keeps luafun as the item callback (nil keeps none).
    void Init(script::LuaFunctionRef luafun = {});
    bool StartRoll(script::LuaFunctionRef action = {});
    // Throws std::runtime_error when a rolling reel has no item to measure.
    bool EndRoll(script::LuaFunctionRef action = {}, float EndTime = 0, int EndNum = 0, float PingPongTime = 0);
    bool QuickEnd(float EndTime = 0.1f);
    // One frame step with the engine's frame time.
    void EditorUpdate();
    // Releases every Lua function the reel holds, Endcallback included.
    void ClearAllLuaFunction();

    void Update() override { EditorUpdate(); }
    void OnDestroy() override { ClearAllLuaFunction(); }

    bool IsInit() const { return IsInit_; }
    bool Rolling() const { return Rolling_; }
    // Logical value of item k (its position or angle).
    float ItemValue(int k) const { return ItemPoint[static_cast<size_t>(k)]; }
    float ShownValue(int k) const { return PingPong[static_cast<size_t>(k)]; }

protected:
    SlotRollBase(float speed, float springback, float lastTime) : Speed(speed), LastTime(lastTime), Springback(springback) {}

    // Overshoot of the stop (SpringbackDis, SpringbackAngle).
    float Springback;

    // Sets the spacing for n items (n > 0, every item present); false (with an error logged) refuses Init.
    virtual bool Space(int n) = 0;
    virtual float StartValue(int k, int n) const = 0;
    virtual void Place(engine::Transform& item, float value) = 0;
    // Places every item still present at its value (placing runs no script, so the lists stay put).
    virtual void PlaceAll(const std::vector<float>& values);
    // The whole line the items cycle over; the wrap edge sits at +-edge.
    virtual float Span() const = 0;
    virtual float WrapEdge() const = 0;
    virtual float StopDistance(float upstream, int endNum) const = 0;

    int Direction = -1;
    int ItemCount() const { return static_cast<int>(ItemPoint.size()); }

private:
    void Step(float dt);
    void MoveAll(float delta);
    void ItemUpdate();
    void Wrap();
    // settle: put the items back on their logical values first (a stop that travelled).
    void Complete(bool settle);
    // The three functions Init drops; Endcallback stays.
    void ReleaseActions();
    // Calls the held action once with the reel's object, releasing it first.
    void CallOnce(script::LuaFunctionRef& action);
    void CallItem(int k, int arg);

    int LastItem = 0;
    int UpdateItemNum = 0;
    int PingPongDirection = -1;
    script::LuaFunctionRef RollFunction;
    float RollTime = 0;
    float EndPingPong = 0;
    float AllEnd = 0;
    float EndSpeed = 0;
    float PingPongSpeed = 0;
    float span_ = 0;
    float edge_ = 0;
    script::LuaFunctionRef EndAction;
    script::LuaFunctionRef StartAction;
    std::vector<float> ItemPoint;
    std::vector<float> PingPong;
    std::string listName_;
    bool IsInit_ = false;
    bool IsScrollRef = false;
    bool Rolling_ = false;
    bool EndRolling = false;
    bool QuickEndRolling = false;
    bool NoactiveRollEnd = false;
};

}  // namespace view

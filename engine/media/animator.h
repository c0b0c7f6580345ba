#pragma once
// A component that plays an animation controller on one layer (layer 0): the current state, its
// normalised time (0 at the start of the clip, 1 at its end, and on past 1 while the state lasts) and the
// controller's parameters, whose transitions are taken after the time advances. Nothing is drawn: the
// animator advances with the frame in game time (times speed and the state's speed) from its Update.
// Main thread only.

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/media/animator_controller.h"

namespace engine {

struct AnimatorStateInfo {
    std::string name;
    int32_t nameHash = 0;  // Animator::StringToHash(name)
    float normalizedTime = 0;
    float length = 0;  // seconds of the state's clip
    bool IsName(std::string_view n) const { return !name.empty() && n == name; }
};

class Animator : public Component {
    ENGINE_TYPE(Animator, Component)
public:
    Handle<AnimatorController> runtimeAnimatorController;
    float speed = 1.0f;

    static int32_t StringToHash(std::string_view name);

    // Plays the state from normalizedTime; without a time (or with NaN) a new state starts at 0 and the
    // current one keeps its time. Only layer 0 exists (-1 means it too); a missing state is a warning.
    void Play(std::string_view stateName, int layer = -1,
              float normalizedTime = -std::numeric_limits<float>::infinity());

    // Parameters: a name the controller lacks, or one of another type, throws std::invalid_argument.
    void SetTrigger(std::string_view name);
    void ResetTrigger(std::string_view name);
    void SetBool(std::string_view name, bool value);
    void SetFloat(std::string_view name, float value);
    void SetInteger(std::string_view name, int32_t value);
    bool GetBool(std::string_view name) const;
    float GetFloat(std::string_view name) const;
    int32_t GetInteger(std::string_view name) const;

    // An empty name when there is no controller or no state.
    AnimatorStateInfo GetCurrentAnimatorStateInfo(int layer = 0) const;
    // The current state's clip, "" when it plays none.
    std::string currentClipName() const;
    std::vector<std::string> clipNames() const;

    // Advances by dt seconds and takes the first transition whose conditions hold.
    void Advance(float dt);

protected:
    void Update() override;

private:
    struct ParameterValue {
        AnimatorController::ParameterType type;
        float value = 0;
    };
    // Starts the controller's default state the first time a controller is seen.
    bool Ready();
    ParameterValue& Param(std::string_view name, AnimatorController::ParameterType type);
    const ParameterValue* FindParam(std::string_view name) const;
    bool Holds(const AnimatorController::Transition& t) const;
    void Enter(const std::string& state, float normalizedTime);

    const AnimatorController* bound_ = nullptr;  // the controller the state and parameters belong to
    Handle<AnimatorController> boundHandle_;
    std::string state_;
    float normalizedTime_ = 0;
    std::map<std::string, ParameterValue, std::less<>> params_;
};

}  // namespace engine

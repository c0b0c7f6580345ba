#pragma once
// The data of an animation controller: its clips with their lengths, its states (each playing one clip),
// its parameters and the transitions between states that their conditions start. The animator component
// plays it; this asset only describes it. Main thread only.
//
// JSON form:
//   {"clips": [{"name": "Spin", "length": 0.5}],
//    "states": [{"name": "Idle", "clip": "Idle", "speed": 1}, ...],          // the first is the default
//    "parameters": [{"name": "Go", "type": "Trigger" | "Bool" | "Float" | "Int", "default": 0}],
//    "transitions": [{"from": "Idle" or "Any", "to": "Spin", "exitTime": 1,  // exitTime is optional
//                     "conditions": [{"parameter": "Go", "mode": "If", "threshold": 0}]}]}
// Condition modes: If and IfNot (triggers and booleans), Greater and Less (numbers), Equals and NotEqual
// (integers).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"
#include "engine/type_registry.h"

namespace engine {

class AnimatorController : public Object {
    ENGINE_TYPE(AnimatorController, Object)
public:
    struct Clip {
        std::string name;
        float length = 1.0f;  // seconds
    };
    struct State {
        std::string name;
        std::string clip;  // empty: the state plays no clip
        float speed = 1.0f;
    };
    enum class ParameterType { Trigger, Bool, Float, Int };
    struct Parameter {
        std::string name;
        ParameterType type = ParameterType::Trigger;
        float defaultValue = 0;
    };
    enum class ConditionMode { If, IfNot, Greater, Less, Equals, NotEqual };
    struct Condition {
        std::string parameter;
        ConditionMode mode = ConditionMode::If;
        float threshold = 0;
    };
    struct Transition {
        std::string from;  // empty: from any state
        std::string to;
        std::optional<float> exitTime;  // normalised time the state must have reached
        std::vector<Condition> conditions;
    };

    // nullptr, and error when given, for text that is not a valid controller.
    static std::shared_ptr<AnimatorController> FromJson(std::string_view json, std::string* error = nullptr);

    const Clip* FindClip(std::string_view name) const;
    const State* FindState(std::string_view name) const;
    const Parameter* FindParameter(std::string_view name) const;
    std::vector<std::string> clipNames() const;

    std::vector<Clip> clips;
    std::vector<State> states;  // the first is the default state
    std::vector<Parameter> parameters;
    std::vector<Transition> transitions;
};

}  // namespace engine

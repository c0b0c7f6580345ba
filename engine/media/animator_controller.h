#pragma once
// The data of an animation controller: its states (each playing one clip) and its clips with their
// lengths. The animator component plays it; this asset only describes it. Main thread only.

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
    };

    const Clip* FindClip(std::string_view name) const;
    const State* FindState(std::string_view name) const;
    std::vector<std::string> clipNames() const;

    std::vector<Clip> clips;
    std::vector<State> states;  // the first is the default state
};

}  // namespace engine

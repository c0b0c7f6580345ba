#include "engine/media/animator_controller.h"

namespace engine {

ENGINE_DEFINE_TYPE(AnimatorController, "AnimatorController", [](TypeBuilder<AnimatorController>& t) {
    t.Property<std::vector<std::string>>("clipNames", &AnimatorController::clipNames);
})

const AnimatorController::Clip* AnimatorController::FindClip(std::string_view name) const {
    for (auto& c : clips)
        if (c.name == name) return &c;
    return nullptr;
}

const AnimatorController::State* AnimatorController::FindState(std::string_view name) const {
    for (auto& s : states)
        if (s.name == name) return &s;
    return nullptr;
}

std::vector<std::string> AnimatorController::clipNames() const {
    std::vector<std::string> out;
    for (auto& c : clips) out.push_back(c.name);
    return out;
}

}  // namespace engine

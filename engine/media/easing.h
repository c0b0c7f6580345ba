#pragma once
// Easing functions: progress t in 0..1 to eased progress (0 at 0, 1 at 1; out-back and out-elastic pass
// beyond 1 on the way). Any thread.

#include <string_view>

namespace engine {

enum class Ease {
    Linear,
    InQuad,
    OutQuad,
    InOutQuad,
    InCubic,
    OutCubic,
    InOutCubic,
    OutBack,
    OutElastic,
    OutBounce,
};

float Evaluate(Ease ease, float t);
const char* EaseName(Ease ease);
// By its name ("OutQuad"); false when there is none of that name.
bool EaseFromName(std::string_view name, Ease& out);

}  // namespace engine

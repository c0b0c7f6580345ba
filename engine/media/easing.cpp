/*
 * Maps progress to eased progress with one formula per curve, after both ends have been settled by
 * early returns. The name table is indexed by enum value in both directions, so its order must
 * match Ease.
 */
#include "engine/media/easing.h"

#include <cmath>

namespace engine {

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kBackOvershoot = 1.70158f;

// Four parabolas in turn. As n equals d squared, neighbouring arcs meet at 1: at t = 2/d the
// second gives 0.25 + 0.75.
float OutBounce(float t) {
    constexpr float n = 7.5625f, d = 2.75f;
    if (t < 1 / d) return n * t * t;
    if (t < 2 / d) {
        t -= 1.5f / d;
        return n * t * t + 0.75f;
    }
    if (t < 2.5f / d) {
        t -= 2.25f / d;
        return n * t * t + 0.9375f;
    }
    t -= 2.625f / d;
    return n * t * t + 0.984375f;
}

constexpr const char* kNames[] = {"Linear",     "InQuad",  "OutQuad",    "InOutQuad", "InCubic",
                                  "OutCubic",   "InOutCubic", "OutBack", "OutElastic", "OutBounce"};

}  // namespace

float Evaluate(Ease ease, float t) {
    if (!(t > 0)) return 0;  // NaN too
    // Returned outright because the elastic formula would end near 1.0005.
    if (t >= 1) return 1;
    switch (ease) {
        case Ease::Linear: return t;
        case Ease::InQuad: return t * t;
        case Ease::OutQuad: return t * (2 - t);
        // The halves meet at 0.5 when t is 0.5.
        case Ease::InOutQuad: return t < 0.5f ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
        case Ease::InCubic: return t * t * t;
        case Ease::OutCubic: {
            float u = 1 - t;
            return 1 - u * u * u;
        }
        case Ease::InOutCubic: {
            if (t < 0.5f) return 4 * t * t * t;
            float u = 1 - t;
            return 1 - 4 * u * u * u;
        }
        case Ease::OutBack: {
            float u = t - 1;
            // Peaks at about 1.1 near t = 0.58, then settles back to 1.
            return 1 + u * u * ((kBackOvershoot + 1) * u + kBackOvershoot);
        }
        case Ease::OutElastic: {
            // Period 0.3 of the whole, amplitude 1.
            constexpr float period = 0.3f;
            return std::pow(2.0f, -10 * t) * std::sin((t - period / 4) * (2 * kPi) / period) + 1;
        }
        case Ease::OutBounce: return OutBounce(t);
    }
    return t;
}

const char* EaseName(Ease ease) {
    auto i = static_cast<size_t>(ease);
    // A value outside the enum's range reads as "Linear" instead of indexing past the table.
    return i < std::size(kNames) ? kNames[i] : "Linear";
}

bool EaseFromName(std::string_view name, Ease& out) {
    for (size_t i = 0; i < std::size(kNames); ++i)
        if (name == kNames[i]) {
            out = static_cast<Ease>(i);
            return true;
        }
    return false;
}

}  // namespace engine

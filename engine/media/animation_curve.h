#pragma once
// An animation curve: keys (time, value, in and out tangents) joined by cubic Hermite segments. Before the
// first key and after the last the curve holds the end key's value. Templates give it as a list of keys,
// each [time, value], [time, value, inTangent, outTangent] or {"time", "value", "inTangent", "outTangent"}.
// Main thread only.

#include <stdexcept>
#include <vector>

#include "engine/type_registry.h"

namespace engine {

struct Keyframe {
    float time = 0;
    float value = 0;
    float inTangent = 0;
    float outTangent = 0;
    constexpr bool operator==(const Keyframe&) const = default;
};

class AnimationCurve {
public:
    AnimationCurve() = default;
    // Throws std::invalid_argument for a key with a value that is not a finite number.
    explicit AnimationCurve(std::vector<Keyframe> keys);

    // Keeps the keys in time order; a key at the time of another replaces it. Returns the key's index,
    // or -1 (nothing added) when a number of the key is not finite.
    int AddKey(Keyframe key);
    int AddKey(float time, float value) { return AddKey(Keyframe{time, value, 0, 0}); }
    void RemoveKey(int index);
    const std::vector<Keyframe>& keys() const { return keys_; }
    int length() const { return static_cast<int>(keys_.size()); }

    // 0 for a curve without keys.
    float Evaluate(float time) const;

    bool operator==(const AnimationCurve&) const = default;

private:
    std::vector<Keyframe> keys_;
};

template <>
struct ValueTraits<AnimationCurve> {
    static constexpr ValueKind kind = ValueKind::List;
    static Value To(const AnimationCurve& curve);
    static AnimationCurve From(const Value& v);
    static const TypeInfo* ObjectType() { return nullptr; }
};

}  // namespace engine

/*
 * Turns a list of keys into a smooth function of time and converts curves to and from the engine's
 * Value form. The constructor and From both feed keys through AddKey, which refuses non-finite
 * numbers and keeps one key per time in ascending order. Evaluate relies on that order for its
 * binary search and for a division by the gap between two keys.
 */
#include "engine/media/animation_curve.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

bool Finite(const Keyframe& k) {
    return std::isfinite(k.time) && std::isfinite(k.value) && std::isfinite(k.inTangent) && std::isfinite(k.outTangent);
}

}  // namespace

AnimationCurve::AnimationCurve(std::vector<Keyframe> keys) {
    // Keys may come in any order. Of two with the same time, the later in the list wins, since
    // AddKey replaces.
    for (auto& k : keys)
        if (AddKey(k) < 0) throw std::invalid_argument("a curve key must hold finite numbers");
}

int AnimationCurve::AddKey(Keyframe key) {
    if (!Finite(key)) return -1;
    // Finds the first key not earlier than the new one. With keys at 0, 1 and 2, a time of 1 lands
    // on index 1 and replaces it, while 1.5 lands on index 2 and is inserted there.
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key.time,
                               [](const Keyframe& k, float t) { return k.time < t; });
    if (it != keys_.end() && it->time == key.time) {
        *it = key;
    } else {
        // Insertion can move the whole array, so the iterator is taken anew before the index is
        // computed from it.
        it = keys_.insert(it, key);
    }
    return static_cast<int>(it - keys_.begin());
}

void AnimationCurve::RemoveKey(int index) {
    if (index >= 0 && index < length()) keys_.erase(keys_.begin() + index);
}

float AnimationCurve::Evaluate(float time) const {
    if (keys_.empty()) return 0;
    if (!(time > keys_.front().time)) return keys_.front().value;  // NaN holds the first value
    if (time >= keys_.back().time) return keys_.back().value;
    // The two checks above leave a time strictly inside the key range, so next is neither the
    // first key nor the end and both neighbours exist. A time equal to an inner key starts the
    // segment to its right.
    auto next = std::upper_bound(keys_.begin(), keys_.end(), time,
                                 [](float t, const Keyframe& k) { return t < k.time; });
    const Keyframe& a = *(next - 1);
    const Keyframe& b = *next;
    // Never zero, because AddKey keeps no two keys at one time.
    float span = b.time - a.time;
    float s = (time - a.time) / span;
    float s2 = s * s, s3 = s2 * s;
    // Hermite weights: h00 and h01 blend the two values, h10 and h11 the two slopes. At s = 0.5
    // they are 0.5, 0.5, 0.125 and -0.125, so flat keys (0, 0) and (2, 10) give 5 at time 1.
    float h00 = 2 * s3 - 3 * s2 + 1;
    float h10 = s3 - 2 * s2 + s;
    float h01 = -2 * s3 + 3 * s2;
    float h11 = s3 - s2;
    // Tangents are slopes per second; Hermite wants them per segment.
    return h00 * a.value + h10 * span * a.outTangent + h01 * b.value + h11 * span * b.inTangent;
}

Value ValueTraits<AnimationCurve>::To(const AnimationCurve& curve) {
    Value::List list;
    // Writes the four-number form even for flat tangents, which From reads back.
    for (auto& k : curve.keys()) list.emplace_back(Value::List{k.time, k.value, k.inTangent, k.outTangent});
    return Value(std::move(list));
}

AnimationCurve ValueTraits<AnimationCurve>::From(const Value& v) {
    AnimationCurve curve;
    if (v.IsNull()) return curve;
    for (const Value& e : v.AsList()) {
        Keyframe k;
        if (e.kind() == ValueKind::List) {
            const auto& n = e.AsList();
            // The two-number form leaves both tangents at 0, so the curve is flat at that key.
            if (n.size() != 2 && n.size() != 4)
                throw std::invalid_argument("a curve key is [time, value] or [time, value, inTangent, outTangent]");
            k.time = n[0].AsFloat();
            k.value = n[1].AsFloat();
            if (n.size() == 4) {
                k.inTangent = n[2].AsFloat();
                k.outTangent = n[3].AsFloat();
            }
        } else if (e.kind() == ValueKind::Map) {
            const Value* time = e.Find("time");
            const Value* value = e.Find("value");
            if (!time || !value) throw std::invalid_argument("a curve key needs a time and a value");
            k.time = time->AsFloat();
            k.value = value->AsFloat();
            if (const Value* in = e.Find("inTangent")) k.inTangent = in->AsFloat();
            if (const Value* out = e.Find("outTangent")) k.outTangent = out->AsFloat();
        } else {
            throw std::invalid_argument("a curve key is a list or a record");
        }
        if (curve.AddKey(k) < 0) throw std::invalid_argument("a curve key must hold finite numbers");
    }
    return curve;
}

}  // namespace engine

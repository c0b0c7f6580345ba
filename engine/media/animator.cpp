/*
 * Runs a controller asset as a small state machine and exposes it to the type registry. Ready ties
 * the component to its current controller and resets the state, time and parameters. Play, the
 * setters and Advance go through it first, while the const readers use what is already bound. Each
 * frame Update calls Advance, which moves the normalised time, tests the transitions against the
 * parameters and enters at most one new state.
 */
#include "engine/media/animator.h"

#include <cmath>
#include <stdexcept>

#include "engine/engine.h"
#include "engine/log.h"

namespace engine {

namespace {
using ParameterType = AnimatorController::ParameterType;
using ConditionMode = AnimatorController::ConditionMode;

Value::Map StateInfoValue(const AnimatorStateInfo& info) {
    return {{"name", info.name},
            {"nameHash", info.nameHash},
            {"normalizedTime", info.normalizedTime},
            {"length", info.length}};
}
}  // namespace

ENGINE_DEFINE_TYPE(Animator, "Animator", [](TypeBuilder<Animator>& t) {
    t.Field("runtimeAnimatorController", &Animator::runtimeAnimatorController).Field("speed", &Animator::speed);
    t.Property<std::vector<std::string>>("clipNames", &Animator::clipNames);
    t.Property<std::string>("currentClipName", &Animator::currentClipName);
    // Three overloads forward one, two or three arguments, so the defaults of Animator::Play fill
    // in the rest. A call with just a name passes layer -1 and a time of minus infinity.
    t.Method("Play", [](Animator& a, std::string state) { a.Play(state); });
    t.Method("Play", [](Animator& a, std::string state, int32_t layer) { a.Play(state, layer); });
    t.Method("Play", [](Animator& a, std::string state, int32_t layer, float time) { a.Play(state, layer, time); });
    t.Method("SetTrigger", [](Animator& a, std::string name) { a.SetTrigger(name); });
    t.Method("ResetTrigger", [](Animator& a, std::string name) { a.ResetTrigger(name); });
    t.Method("SetBool", [](Animator& a, std::string name, bool v) { a.SetBool(name, v); });
    t.Method("SetFloat", [](Animator& a, std::string name, float v) { a.SetFloat(name, v); });
    t.Method("SetInteger", [](Animator& a, std::string name, int32_t v) { a.SetInteger(name, v); });
    t.Method("GetBool", [](Animator& a, std::string name) { return a.GetBool(name); });
    t.Method("GetFloat", [](Animator& a, std::string name) { return a.GetFloat(name); });
    t.Method("GetInteger", [](Animator& a, std::string name) { return a.GetInteger(name); });
    t.Method("StringToHash", [](Animator&, std::string name) { return Animator::StringToHash(name); });
    // Built by hand because the value is a map computed on each read from the state info, with
    // nothing stored behind it. It is therefore read-only and left out of serialization.
    FieldInfo state;
    state.name = "currentState";
    state.kind = ValueKind::Map;
    state.readOnly = true;
    state.serialized = false;
    state.get = [](const Object& o) {
        return Value(StateInfoValue(static_cast<const Animator&>(o).GetCurrentAnimatorStateInfo()));
    };
    t.Custom(std::move(state));
})

int32_t Animator::StringToHash(std::string_view name) {
    uint32_t h = 2166136261u;  // FNV-1a: stable across runs and builds
    // Bytes are taken as unsigned char so that names outside ASCII hash alike whether plain char
    // is signed or not. The multiplication wraps modulo 2^32 by design of the hash.
    for (unsigned char c : name) {
        h ^= c;
        h *= 16777619u;
    }
    return static_cast<int32_t>(h);
}

// Returns false without a controller and leaves the old binding in place. A changed controller
// discards the state, time and parameter values of the one before; an unchanged one costs only the
// comparison.
bool Animator::Ready() {
    const AnimatorController* ctl = runtimeAnimatorController.get();
    if (!ctl) return false;
    // Both the address and the handle must match, since an address alone can be reused by a later
    // object.
    if (ctl != bound_ || !(boundHandle_ == runtimeAnimatorController)) {
        bound_ = ctl;
        boundHandle_ = runtimeAnimatorController;
        params_.clear();
        // A trigger starts unset whatever default the asset gives it; other parameters start at
        // their default.
        for (auto& p : ctl->parameters) params_[p.name] = {p.type, p.type == ParameterType::Trigger ? 0 : p.defaultValue};
        // A controller without states leaves the name empty, and Advance then does nothing.
        state_ = ctl->states.empty() ? "" : ctl->states.front().name;
        normalizedTime_ = 0;
    }
    return true;
}

void Animator::Enter(const std::string& state, float normalizedTime) {
    state_ = state;
    normalizedTime_ = normalizedTime;
}

void Animator::Play(std::string_view stateName, int layer, float normalizedTime) {
    if (!Ready()) {
        LogWarning("Animator {} has no controller to play {}", name(), stateName);
        return;
    }
    // Checked after Ready, so without a controller even a bad layer gives only the warning.
    if (layer != -1 && layer != 0) throw std::invalid_argument("animator layer " + std::to_string(layer) + " does not exist");
    const AnimatorController::State* s = bound_->FindState(stateName);
    if (!s) {
        LogWarning("Animator {}: state {} could not be found", name(), stateName);
        return;
    }
    // The default of minus infinity, like NaN, counts as no time given. Playing the current state
    // at 0.4 without a time leaves it at 0.4; with a time of 0.5 it jumps there.
    bool timeGiven = std::isfinite(normalizedTime);
    if (s->name != state_) Enter(s->name, timeGiven ? normalizedTime : 0);
    else if (timeGiven) normalizedTime_ = normalizedTime;
}

// Common gate of the setters. It binds first, so a parameter can be set right after a controller
// is assigned, before any frame has run. The reference points into params_ and lasts until the
// next rebinding clears the map.
Animator::ParameterValue& Animator::Param(std::string_view name, ParameterType type) {
    if (!Ready()) throw std::invalid_argument("animator " + this->name() + " has no controller");
    auto it = params_.find(name);
    if (it == params_.end()) throw std::invalid_argument("animator parameter " + std::string(name) + " does not exist");
    if (it->second.type != type) throw std::invalid_argument("animator parameter " + std::string(name) + " is of another type");
    return it->second;
}

// Looks only at the values already bound. The getters turn a null result into false or 0, whereas
// the setters throw for an unknown name.
const Animator::ParameterValue* Animator::FindParam(std::string_view name) const {
    auto it = params_.find(name);
    return it == params_.end() ? nullptr : &it->second;
}

void Animator::SetTrigger(std::string_view name) { Param(name, ParameterType::Trigger).value = 1; }
void Animator::ResetTrigger(std::string_view name) { Param(name, ParameterType::Trigger).value = 0; }
void Animator::SetBool(std::string_view name, bool value) { Param(name, ParameterType::Bool).value = value ? 1.0f : 0.0f; }
void Animator::SetFloat(std::string_view name, float value) { Param(name, ParameterType::Float).value = value; }
void Animator::SetInteger(std::string_view name, int32_t value) {
    // Every parameter is held as a float, which is exact for integers up to 16777216 in magnitude.
    Param(name, ParameterType::Int).value = static_cast<float>(value);
}
bool Animator::GetBool(std::string_view name) const {
    auto* p = FindParam(name);
    return p && p->value != 0;
}
float Animator::GetFloat(std::string_view name) const {
    auto* p = FindParam(name);
    return p ? p->value : 0;
}
int32_t Animator::GetInteger(std::string_view name) const {
    auto* p = FindParam(name);
    return p ? static_cast<int32_t>(p->value) : 0;
}

// Being const, it cannot bind. For a controller not yet bound it reports the first state at time
// 0, which is what Ready would set up. Any layer but 0, even -1, gives the empty info.
AnimatorStateInfo Animator::GetCurrentAnimatorStateInfo(int layer) const {
    AnimatorStateInfo info;
    const AnimatorController* ctl = runtimeAnimatorController.get();
    if (layer != 0 || !ctl) return info;
    std::string name = ctl == bound_ ? state_ : (ctl->states.empty() ? "" : ctl->states.front().name);
    const AnimatorController::State* s = ctl->FindState(name);
    if (!s) return info;
    info.name = s->name;
    info.nameHash = StringToHash(s->name);
    info.normalizedTime = ctl == bound_ ? normalizedTime_ : 0;
    const AnimatorController::Clip* clip = ctl->FindClip(s->clip);
    // A state whose clip is missing counts as one second long, the same length Advance uses.
    info.length = clip ? clip->length : 1.0f;
    return info;
}

std::string Animator::currentClipName() const {
    const AnimatorController* ctl = runtimeAnimatorController.get();
    if (!ctl) return "";
    // Goes through the state info so that a controller not yet bound gives its first state's clip.
    const AnimatorController::State* s = ctl->FindState(GetCurrentAnimatorStateInfo().name);
    return s ? s->clip : "";
}

std::vector<std::string> Animator::clipNames() const {
    const AnimatorController* ctl = runtimeAnimatorController.get();
    return ctl ? ctl->clipNames() : std::vector<std::string>{};
}

// True when the source state, the exit time and all conditions agree; one failure is enough to
// refuse. A transition without conditions rests on its source and exit time alone. An any-state
// transition with conditions may restart the state it leads to.
bool Animator::Holds(const AnimatorController::Transition& t) const {
    if (!t.from.empty() && t.from != state_) return false;
    if (t.from.empty() && t.to == state_ && t.conditions.empty()) return false;  // would re-enter every frame
    // Measured in plays of the clip: 1.5 asks for one and a half of them.
    if (t.exitTime && normalizedTime_ < *t.exitTime) return false;
    for (auto& c : t.conditions) {
        const ParameterValue* p = FindParam(c.parameter);
        if (!p) return false;
        switch (c.mode) {
            case ConditionMode::If: if (p->value == 0) return false; break;
            case ConditionMode::IfNot: if (p->value != 0) return false; break;
            // Written as a negated comparison so that a NaN parameter fails the test; Less does
            // the same.
            case ConditionMode::Greater: if (!(p->value > c.threshold)) return false; break;
            case ConditionMode::Less: if (!(p->value < c.threshold)) return false; break;
            case ConditionMode::Equals: if (p->value != c.threshold) return false; break;
            case ConditionMode::NotEqual: if (p->value == c.threshold) return false; break;
        }
    }
    return true;
}

void Animator::Advance(float dt) {
    if (!Ready() || state_.empty()) return;
    const AnimatorController::State* s = bound_->FindState(state_);
    if (!s) return;
    const AnimatorController::Clip* clip = bound_->FindClip(s->clip);
    float length = clip ? clip->length : 1.0f;
    // A step of 0.1 s at speed 1 and state speed 2 over a 0.5 s clip adds 0.4. A clip of zero
    // length skips the division and counts as finished at once, so exit times up to 1 are met.
    if (length > 0) normalizedTime_ += dt * speed * s->speed / length;
    else normalizedTime_ = 1;
    // List order is priority: the first transition that holds is taken and the rest wait for the
    // next call, so going from A through B to C needs two calls. Triggers tested only by
    // transitions not taken stay set. The new state starts at 0, and time run past the exit point
    // is not carried over.
    for (auto& t : bound_->transitions) {
        if (!Holds(t)) continue;
        // The triggers a transition tests are used up by it.
        for (auto& c : t.conditions)
            if (auto it = params_.find(c.parameter); it != params_.end() && it->second.type == ParameterType::Trigger)
                it->second.value = 0;
        Enter(t.to, 0);
        break;
    }
}

void Animator::Update() { Advance(GetTime().deltaTime()); }

}  // namespace engine

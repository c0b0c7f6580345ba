/*
 * Reads an animation controller from JSON and finds its parts by name. FromJson fills clips,
 * states, parameters and transitions in that order, because each transition is checked against the
 * states and parameters already read. The small readers throw Bad with a message, and FromJson
 * catches it and returns null, so callers get either a complete controller or none.
 */
#include "engine/media/animator_controller.h"

#include <cmath>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

namespace engine {

ENGINE_DEFINE_TYPE(AnimatorController, "AnimatorController", [](TypeBuilder<AnimatorController>& t) {
    t.Property<std::vector<std::string>>("clipNames", &AnimatorController::clipNames);
})

const AnimatorController::Clip* AnimatorController::FindClip(std::string_view name) const {
    // A linear search in which the first of several equal names wins, as in the two finders below.
    // The pointer leads into the vector and is invalid once that vector grows.
    for (auto& c : clips)
        if (c.name == name) return &c;
    return nullptr;
}

const AnimatorController::State* AnimatorController::FindState(std::string_view name) const {
    for (auto& s : states)
        if (s.name == name) return &s;
    return nullptr;
}

const AnimatorController::Parameter* AnimatorController::FindParameter(std::string_view name) const {
    for (auto& p : parameters)
        if (p.name == name) return &p;
    return nullptr;
}

std::vector<std::string> AnimatorController::clipNames() const {
    std::vector<std::string> out;
    for (auto& c : clips) out.push_back(c.name);
    return out;
}

namespace {

// Thrown only within this parser. Being a type of its own, it lets the catch in FromJson leave
// other exceptions, such as a failed allocation, to pass through.
struct Bad {
    std::string why;
};

// For required texts: an absent key and a value of another type give the same error. The where
// argument names the place, as in: parameter needs a text "name".
std::string Text(const rapidjson::Value& o, const char* key, const std::string& where) {
    auto it = o.FindMember(key);
    if (it == o.MemberEnd() || !it->value.IsString()) throw Bad{where + " needs a text \"" + key + "\""};
    return it->value.GetString();
}

// The fallback covers only an absent key; a null or a quoted number is an error.
float Number(const rapidjson::Value& o, const char* key, float fallback, const std::string& where) {
    auto it = o.FindMember(key);
    if (it == o.MemberEnd()) return fallback;
    if (!it->value.IsNumber()) throw Bad{where + ": \"" + key + "\" must be a number"};
    float v = it->value.GetFloat();
    // Reached by numbers that JSON allows but a float cannot hold, such as 1e39.
    if (!std::isfinite(v)) throw Bad{where + ": \"" + key + "\" must be finite"};
    return v;
}

// An absent list gives null and its section is skipped, so an empty object {} makes a valid, empty
// controller. A key that is present must hold an array. The value passed in must be an object,
// which the callers check beforehand.
const rapidjson::Value* List(const rapidjson::Value& doc, const char* key) {
    auto it = doc.FindMember(key);
    if (it == doc.MemberEnd()) return nullptr;
    if (!it->value.IsArray()) throw Bad{std::string("\"") + key + "\" must be a list"};
    return &it->value;
}

// Names match exactly, including case: "bool" is refused.
AnimatorController::ParameterType TypeOf(const std::string& name, const std::string& where) {
    using T = AnimatorController::ParameterType;
    if (name == "Trigger") return T::Trigger;
    if (name == "Bool") return T::Bool;
    if (name == "Float") return T::Float;
    if (name == "Int") return T::Int;
    throw Bad{where + ": unknown parameter type " + name};
}

AnimatorController::ConditionMode ModeOf(const std::string& name, const std::string& where) {
    using M = AnimatorController::ConditionMode;
    if (name == "If") return M::If;
    if (name == "IfNot") return M::IfNot;
    if (name == "Greater") return M::Greater;
    if (name == "Less") return M::Less;
    if (name == "Equals") return M::Equals;
    if (name == "NotEqual") return M::NotEqual;
    throw Bad{where + ": unknown condition mode " + name};
}

}  // namespace

std::shared_ptr<AnimatorController> AnimatorController::FromJson(std::string_view json, std::string* error) {
    rapidjson::Document doc;
    // The size is passed because a string_view need not end in a zero byte.
    doc.Parse(json.data(), json.size());
    auto fail = [&](const std::string& why) -> std::shared_ptr<AnimatorController> {
        if (error) *error = why;
        return nullptr;
    };
    if (doc.HasParseError()) return fail(std::string("not JSON: ") + rapidjson::GetParseError_En(doc.GetParseError()));
    if (!doc.IsObject()) return fail("not a JSON object");
    auto ctl = std::make_shared<AnimatorController>();
    try {
        // Clips and states that lack a name are skipped, as older controllers have them.
        if (auto* list = List(doc, "clips"))
            for (auto& c : list->GetArray())
                if (c.IsObject() && c.HasMember("name") && c["name"].IsString()) {
                    float length = Number(c, "length", 1.0f, "clip");
                    // Zero is accepted, and the animator treats such a clip as finished at once.
                    if (length < 0) throw Bad{"clip " + std::string(c["name"].GetString()) + " has a negative length"};
                    ctl->clips.push_back({c["name"].GetString(), length});
                }
        // An absent clip, or one that is not text, leaves the clip name empty. A name that matches
        // no clip is accepted too; the animator then counts the state as one second long. The
        // speed has no range check: 0 holds the state's time still and a negative speed runs it
        // backwards.
        if (auto* list = List(doc, "states"))
            for (auto& s : list->GetArray())
                if (s.IsObject() && s.HasMember("name") && s["name"].IsString())
                    ctl->states.push_back({s["name"].GetString(),
                                           s.HasMember("clip") && s["clip"].IsString() ? s["clip"].GetString() : "",
                                           Number(s, "speed", 1.0f, "state")});
        if (auto* list = List(doc, "parameters"))
            for (auto& p : list->GetArray()) {
                if (!p.IsObject()) throw Bad{"a parameter must be an object"};
                Parameter param;
                param.name = Text(p, "name", "parameter");
                // An absent type means Trigger, but a type that is present must be a known text.
                param.type = p.HasMember("type") ? TypeOf(Text(p, "type", "parameter"), "parameter " + param.name)
                                                 : ParameterType::Trigger;
                param.defaultValue = Number(p, "default", 0, "parameter " + param.name);
                // The animator keeps its values in a map keyed by name, where two parameters of
                // one name would share an entry.
                if (ctl->FindParameter(param.name)) throw Bad{"parameter " + param.name + " is given twice"};
                ctl->parameters.push_back(std::move(param));
            }
        if (auto* list = List(doc, "transitions"))
            for (auto& t : list->GetArray()) {
                if (!t.IsObject()) throw Bad{"a transition must be an object"};
                Transition tr;
                tr.from = t.HasMember("from") ? Text(t, "from", "transition") : "Any";
                // An absent source and the word "Any" both become the empty string, which the
                // animator reads as any state. A state that is itself named "Any" can therefore
                // not be a source.
                if (tr.from == "Any") tr.from.clear();
                tr.to = Text(t, "to", "transition");
                // Puts the word back for messages, as in: transition Any -> Spin leads to a
                // missing state.
                std::string where = "transition " + (tr.from.empty() ? "Any" : tr.from) + " -> " + tr.to;
                if (!tr.from.empty() && !ctl->FindState(tr.from)) throw Bad{where + " starts at a missing state"};
                if (!ctl->FindState(tr.to)) throw Bad{where + " leads to a missing state"};
                // The key is tested first so that an absent exit time stays unset, meaning no wait
                // at all, instead of becoming the fallback of 1.
                if (t.HasMember("exitTime")) tr.exitTime = Number(t, "exitTime", 1, where);
                if (auto* conditions = List(t, "conditions"))
                    for (auto& c : conditions->GetArray()) {
                        if (!c.IsObject()) throw Bad{where + ": a condition must be an object"};
                        Condition cond;
                        cond.parameter = Text(c, "parameter", where + ": condition");
                        cond.mode = c.HasMember("mode") ? ModeOf(Text(c, "mode", where), where) : ConditionMode::If;
                        cond.threshold = Number(c, "threshold", 0, where);
                        // Ensures that the animator finds a value for each condition once it has
                        // bound this controller.
                        if (!ctl->FindParameter(cond.parameter))
                            throw Bad{where + " tests a missing parameter " + cond.parameter};
                        tr.conditions.push_back(std::move(cond));
                    }
                ctl->transitions.push_back(std::move(tr));
            }
    } catch (const Bad& bad) {
        // The half-filled controller is dropped here. On success the error text is left untouched.
        return fail(bad.why);
    }
    return ctl;
}

}  // namespace engine

#pragma once
// UI events: what controls raise (a click, a new value). Two kinds of listener:
// - template listeners, stored with the control in a template: a target object and the name of a method
//   (or a settable field) to call, with an optional fixed argument; without one, the event's own value
//   is passed when the method takes an argument. RemoveAllListeners leaves them alone.
// - run-time listeners added by code or scripts, removed one by one or all at once.
// Invoke calls the template listeners, then the run-time ones, each list as it stood when Invoke began.
// An exception from a listener leaves Invoke at once (the event system logs it).
//
// An event is an engine object, so scripts hold it as a weak handle that goes with its control. Controls
// register it twice: a read-only property for scripts ("onClick") and a template field with its template
// listeners ("m_OnClick"). The Value forms (AddValueListener, InvokeValues) serve the script layer.
// Main thread only.

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/object.h"
#include "engine/type_registry.h"
#include "engine/value.h"

namespace engine::ui {

struct TemplateListener {
    Handle<Object> target;
    std::string method;
    std::optional<Value> argument;
};

class UiEventBase : public Object {
    ENGINE_TYPE(UiEventBase, Object)
public:
    UiEventBase() = default;

    const std::vector<TemplateListener>& templateListeners() const { return template_; }
    void AddTemplateListener(TemplateListener l) { template_.push_back(std::move(l)); }
    void ClearTemplateListeners() { template_.clear(); }
    int GetPersistentEventCount() const { return static_cast<int>(template_.size()); }

    // Run-time listeners only.
    virtual void RemoveAllListeners() = 0;
    virtual bool RemoveListener(int token) = 0;
    virtual int listenerCount() const = 0;

    // The kinds of the event's arguments, in order (none, or one).
    virtual std::vector<ValueKind> argumentKinds() const = 0;
    // A run-time listener that receives the arguments as Values; returns a token for RemoveListener.
    virtual int AddValueListener(std::function<void(const Value::List&)> listener) = 0;
    // Invoke with arguments given as Values; throws std::invalid_argument when they do not fit.
    virtual void InvokeValues(const Value::List& args) = 0;

    // Template form: a list of maps {target: object, method: text, argument: value (optional)}.
    Value TemplateToValue() const;
    // Throws std::invalid_argument on a malformed list; nothing changes then.
    void TemplateFromValue(const Value& v);

protected:
    void InvokeTemplate(const Value::List& eventArgs) const;

private:
    std::vector<TemplateListener> template_;
};

template <typename... Args>
class UiEvent : public UiEventBase {
    static_assert(sizeof...(Args) <= 1, "UI events carry no argument or one");

public:
    using Listener = std::function<void(Args...)>;

    // Returns a token for RemoveListener.
    int AddListener(Listener listener) {
        int token = nextToken_++;
        listeners_.emplace_back(token, std::move(listener));
        return token;
    }
    bool RemoveListener(int token) override {
        return std::erase_if(listeners_, [token](const auto& l) { return l.first == token; }) > 0;
    }
    void RemoveAllListeners() override { listeners_.clear(); }
    int listenerCount() const override { return static_cast<int>(listeners_.size()); }

    void Invoke(Args... args) {
        if (GetPersistentEventCount() > 0) InvokeTemplate(Value::List{ValueTraits<std::decay_t<Args>>::To(args)...});
        auto snapshot = listeners_;
        for (auto& [token, listener] : snapshot) listener(args...);
    }

    std::vector<ValueKind> argumentKinds() const override { return {ValueTraits<std::decay_t<Args>>::kind...}; }
    int AddValueListener(std::function<void(const Value::List&)> listener) override {
        return AddListener([listener = std::move(listener)](Args... args) {
            listener(Value::List{ValueTraits<std::decay_t<Args>>::To(args)...});
        });
    }
    void InvokeValues(const Value::List& args) override {
        if (args.size() != sizeof...(Args)) throw std::invalid_argument("wrong number of event arguments");
        InvokeFrom(args, std::index_sequence_for<Args...>{});
    }

private:
    template <size_t... I>
    void InvokeFrom(const Value::List& args, std::index_sequence<I...>) {
        Invoke(ValueTraits<std::decay_t<Args>>::From(args[I])...);
    }
    std::vector<std::pair<int, Listener>> listeners_;
    int nextToken_ = 1;
};

// Registers an event member: a read-only object property for scripts under name ("onClick"), and the
// template field with its template listeners under "m_" + Name ("m_OnClick").
template <typename T, typename E>
void RegisterEvent(TypeBuilder<T>& t, const std::string& name, E T::*member) {
    FieldInfo script;
    script.name = name;
    script.kind = ValueKind::Object;
    script.objectType = &UiEventBase::StaticType();
    script.readOnly = true;
    script.serialized = false;
    script.get = [member](const Object& o) {
        return Value(Handle<Object>(&(const_cast<T&>(static_cast<const T&>(o)).*member)));
    };
    t.Custom(std::move(script));

    FieldInfo stored;
    stored.name = "m_" + name;
    if (!name.empty()) stored.name[2] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    stored.kind = ValueKind::List;
    stored.elementKind = ValueKind::Map;
    stored.get = [member](const Object& o) { return (static_cast<const T&>(o).*member).TemplateToValue(); };
    stored.set = [member](Object& o, const Value& v) { (static_cast<T&>(o).*member).TemplateFromValue(v); };
    t.Custom(std::move(stored));
}

}  // namespace engine::ui

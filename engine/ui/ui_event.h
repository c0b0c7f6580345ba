#pragma once
// UI events: what controls raise (a click, a new value). Two kinds of listener:
// - template listeners, stored with the control in a template: a target object and the name of a method
//   (or a settable field) to call, with an optional fixed argument; without one, the event's own value
//   is passed when the method takes an argument. RemoveAllListeners leaves them alone.
// - run-time listeners added by code or scripts, removed one by one or all at once.
// Invoke calls the template listeners, then the run-time ones, each list as it stood when Invoke began.
// An exception from a listener leaves Invoke at once. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/type_registry.h"
#include "engine/value.h"

namespace engine::ui {

struct TemplateListener {
    Handle<Object> target;
    std::string method;
    std::optional<Value> argument;
};

class UiEventBase {
public:
    virtual ~UiEventBase() = default;

    const std::vector<TemplateListener>& templateListeners() const { return template_; }
    void AddTemplateListener(TemplateListener l) { template_.push_back(std::move(l)); }
    void ClearTemplateListeners() { template_.clear(); }
    int GetTemplateListenerCount() const { return static_cast<int>(template_.size()); }

    // Run-time listeners only.
    virtual void RemoveAllListeners() = 0;
    virtual int listenerCount() const = 0;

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
public:
    using Listener = std::function<void(Args...)>;

    // Returns a token for RemoveListener.
    int AddListener(Listener listener) {
        int token = nextToken_++;
        listeners_.emplace_back(token, std::move(listener));
        return token;
    }
    bool RemoveListener(int token) {
        return std::erase_if(listeners_, [token](const auto& l) { return l.first == token; }) > 0;
    }
    void RemoveAllListeners() override { listeners_.clear(); }
    int listenerCount() const override { return static_cast<int>(listeners_.size()); }

    void Invoke(Args... args) {
        if (GetTemplateListenerCount() > 0) InvokeTemplate(Value::List{Value(args)...});
        auto snapshot = listeners_;
        for (auto& [token, listener] : snapshot) listener(args...);
    }

private:
    std::vector<std::pair<int, Listener>> listeners_;
    int nextToken_ = 1;
};

// A template field for an event member: its template listeners as a list of maps.
template <typename T, typename E>
FieldInfo EventField(std::string name, E T::*member) {
    FieldInfo f;
    f.name = std::move(name);
    f.kind = ValueKind::List;
    f.elementKind = ValueKind::Map;
    f.get = [member](const Object& o) { return (static_cast<const T&>(o).*member).TemplateToValue(); };
    f.set = [member](Object& o, const Value& v) { (static_cast<T&>(o).*member).TemplateFromValue(v); };
    return f;
}

// The same through an accessor returning the event by reference.
template <typename T, typename G>
FieldInfo EventFieldOf(std::string name, G getter) {
    FieldInfo f;
    f.name = std::move(name);
    f.kind = ValueKind::List;
    f.elementKind = ValueKind::Map;
    f.get = [getter](const Object& o) { return std::invoke(getter, const_cast<T&>(static_cast<const T&>(o))).TemplateToValue(); };
    f.set = [getter](Object& o, const Value& v) { std::invoke(getter, static_cast<T&>(o)).TemplateFromValue(v); };
    return f;
}

}  // namespace engine::ui

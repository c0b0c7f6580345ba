/*
 * Converts an event's template listeners to and from Values and calls them by name.
 * TemplateFromValue checks only the shape of the list; the method or field and the fit of its
 * arguments are looked up in InvokeTemplate, so a wrong name is logged on invoking, not on
 * loading. Run-time listeners live in the UiEvent template, whose Invoke comes here first when
 * there are template listeners.
 */
#include "engine/ui/ui_event.h"

#include <stdexcept>

#include "engine/log.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(UiEventBase, "UiEvent", [](TypeBuilder<UiEventBase>& t) {
    // Counts run-time listeners only; GetPersistentEventCount counts the template ones.
    t.Property<int32_t>("listenerCount", &UiEventBase::listenerCount);
    t.Method("RemoveAllListeners", &UiEventBase::RemoveAllListeners);
    t.Method("RemoveListener", &UiEventBase::RemoveListener);
    t.Method("GetPersistentEventCount", &UiEventBase::GetPersistentEventCount);
})

namespace {

// Whether the value converts to a parameter or field of the kind.
bool Fits(ValueKind kind, const Value& v) {
    // The conversions are called for their exception: a value fits when its conversion does not
    // throw std::invalid_argument. Other exceptions pass through to the caller.
    try {
        switch (kind) {
            case ValueKind::Null: return true;
            case ValueKind::Bool: v.AsBool(); return true;
            case ValueKind::Int: v.AsInt(); return true;
            case ValueKind::Int64: v.AsInt64(); return true;
            case ValueKind::Float:
            case ValueKind::Double: v.AsDouble(); return true;
            case ValueKind::String: v.AsString(); return true;
            case ValueKind::Vector2: v.AsVector2(); return true;
            case ValueKind::Vector3: v.AsVector3(); return true;
            case ValueKind::Color: v.AsColor(); return true;
            case ValueKind::Rect: v.AsRect(); return true;
            case ValueKind::Object: v.AsObject(); return true;
            case ValueKind::List: v.AsList(); return true;
            case ValueKind::Map: v.AsMap(); return true;
        }
    } catch (const std::invalid_argument&) {
    }
    return false;
}

// The first method of the name with that many parameters, the type's own before its bases'.
const MethodInfo* FindMethod(const TypeInfo& type, const std::string& name, size_t arity) {
    // Methods of the same name with another parameter count are passed over, so overloads are told
    // apart by count alone.
    for (const TypeInfo* t = &type; t; t = t->base())
        for (const MethodInfo& m : t->ownMethods())
            if (m.name == name && m.params.size() == arity) return &m;
    return nullptr;
}

}  // namespace

Value UiEventBase::TemplateToValue() const {
    Value::List list;
    for (const auto& l : template_) {
        Value::Map m{{"target", Value(l.target)}, {"method", Value(l.method)}};
        // Left out when there is none, so that reading the map back keeps a missing argument apart
        // from a null one.
        if (l.argument) m.emplace_back("argument", *l.argument);
        list.emplace_back(std::move(m));
    }
    return Value(std::move(list));
}

void UiEventBase::TemplateFromValue(const Value& v) {
    // Parsed aside and moved in at the end, so a throw halfway keeps the old listeners. A null
    // value clears them.
    std::vector<TemplateListener> parsed;
    if (!v.IsNull()) {
        if (v.kind() != ValueKind::List) throw std::invalid_argument("UI event listeners: expected a list");
        for (const Value& entry : v.AsList()) {
            if (entry.kind() != ValueKind::Map) throw std::invalid_argument("UI event listener: expected a map");
            const Value* method = entry.Find("method");
            if (!method || method->kind() != ValueKind::String || method->AsString().empty())
                throw std::invalid_argument("UI event listener: needs a method name");
            TemplateListener l;
            if (const Value* target = entry.Find("target")) {
                // A null target is accepted here; InvokeTemplate skips such a listener.
                if (!target->IsNull() && target->kind() != ValueKind::Object)
                    throw std::invalid_argument("UI event listener: target must be an object");
                l.target = Handle<Object>(target->AsObject());
            }
            l.method = method->AsString();
            if (const Value* argument = entry.Find("argument")) l.argument = *argument;
            parsed.push_back(std::move(l));
        }
    }
    template_ = std::move(parsed);
}

void UiEventBase::InvokeTemplate(const Value::List& eventArgs) const {
    // A listener may change the list; this call keeps the one it started with.
    auto listeners = template_;
    for (const auto& l : listeners) {
        Object* target = l.target.get();
        if (!target) continue;  // never set, or destroyed since
        const TypeInfo* type = target->GetType();
        // The parameter count is not checked yet, so a method hides a field of the same name even
        // when the arguments then do not fit.
        if (type->FindMethod(l.method)) {
            // A fixed argument, else the event's own when a method of that name takes one, else none.
            Value::List args;
            // A bool event aimed at ToggleGroup's SetAllTogglesOff picks the one-parameter form
            // and passes its value. If a method has only a form without parameters, the event's
            // value is dropped, but a fixed argument is not, and that listener ends in the error
            // below.
            if (l.argument) args = {*l.argument};
            else if (eventArgs.size() == 1 && FindMethod(*type, l.method, 1)) args = eventArgs;
            const MethodInfo* m = FindMethod(*type, l.method, args.size());
            bool fits = m != nullptr;
            // Starting from fits keeps the loop from reading m when no method was found.
            for (size_t i = 0; fits && i < args.size(); ++i) fits = Fits(m->params[i], args[i]);
            if (!fits) {
                LogError("UI event listener {}.{}: the arguments do not fit the method", type->name(), l.method);
                // The remaining listeners still run.
                continue;
            }
            m->call(*target, args);
        } else if (const FieldInfo* f = type->FindField(l.method); f && f->set && !f->readOnly) {
            // Setting a field needs a value, so an event without one works here only with a fixed
            // argument.
            const Value* value = l.argument ? &*l.argument : (eventArgs.size() == 1 ? &eventArgs[0] : nullptr);
            if (!value || !Fits(f->kind, *value)) {
                LogError("UI event listener {}.{}: no value of the field's kind to set", type->name(), l.method);
                continue;
            }
            f->set(*target, *value);
        } else {
            LogError("UI event listener: {} has no method or settable field '{}'", type->name(), l.method);
        }
    }
}

}  // namespace engine::ui

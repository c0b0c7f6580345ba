/*
 * Keeps the table of engine types by name and answers inheritance and member lookups on them. A
 * type enters on the first call of its StaticType(): Object is set up by hand here, the others
 * arrive through RegisterTypeInfo. The table holds bare pointers, so a registered TypeInfo must
 * stay alive; those made here are never deleted.
 */
#include "engine/type_registry.h"

#include "engine/component.h"

namespace engine {

const TypeInfo& Object::StaticType() {
    static const TypeInfo* type = [] {
        auto* t = new TypeInfo("Object", nullptr);
        // The root has no base and gets no factory, so CanAdd() is false for it.
        detail::RegisterTypeInfo(*t, [](const Object* o) { return o != nullptr; }, nullptr);
        return t;
    }();
    return *type;
}

bool TypeInfo::IsA(const TypeInfo& other) const {
    // Compares addresses, not names, and starts at the type itself, so a type IsA itself.
    for (const TypeInfo* t = this; t; t = t->base_)
        if (t == &other) return true;
    return false;
}

bool TypeInfo::IsComponent() const { return IsA(Component::StaticType()); }

const FieldInfo* TypeInfo::FindField(std::string_view name) const {
    // The derived type is searched first, so its field hides a base field of the same name.
    for (const TypeInfo* t = this; t; t = t->base_)
        for (const auto& f : t->fields_)
            if (f.name == name) return &f;
    return nullptr;
}

const MethodInfo* TypeInfo::FindMethod(std::string_view name) const {
    for (const TypeInfo* t = this; t; t = t->base_)
        for (const auto& m : t->methods_)
            if (m.name == name) return &m;
    return nullptr;
}

TypeRegistry& TypeRegistry::Instance() {
    static TypeRegistry registry;
    return registry;
}

void TypeRegistry::Register(const TypeInfo* type) {
    // A taken name keeps its entry; registering the same TypeInfo again changes nothing.
    auto [it, added] = types_.emplace(type->name(), type);
    // A second type under a taken name would silently change what templates and scripts get.
    if (!added && it->second != type)
        throw std::logic_error("two engine types are registered under the name \"" + type->name() + "\"");
}

const TypeInfo* TypeRegistry::Find(std::string_view name) const {
    auto it = types_.find(name);
    return it == types_.end() ? nullptr : it->second;
}

std::vector<const TypeInfo*> TypeRegistry::All() const {
    std::vector<const TypeInfo*> out;
    for (auto& [name, type] : types_) out.push_back(type);
    return out;
}

namespace detail {
void RegisterTypeInfo(TypeInfo& type, std::function<bool(const Object*)> isInstance,
                      std::function<Component*(SceneObject&)> addTo) {
    type.isInstance_ = std::move(isInstance);
    type.addTo_ = std::move(addTo);
    TypeRegistry::Instance().Register(&type);
}
}  // namespace detail

}  // namespace engine

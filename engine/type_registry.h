#pragma once
// One registration per engine type: its name, base, factory and fields. Template instantiation and the
// Lua binding both read it, so a component is described once.
//
// In a class:       ENGINE_TYPE(Button, Component)
// In its .cpp file: ENGINE_DEFINE_TYPE(Button, "Button", [](engine::TypeBuilder<Button>& t) {
//                       t.Field("interactable", &Button::interactable);
//                   })
// Types register on first use of StaticType(); each library's RegisterTypes() touches all of its own.

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/value.h"

namespace engine {

class Component;
class SceneObject;
class TypeInfo;

namespace detail {
void RegisterTypeInfo(TypeInfo& type, std::function<bool(const Object*)> isInstance,
                      std::function<Component*(SceneObject&)> addTo);
template <typename T>
void RegisterType(TypeInfo& type);
}

struct FieldInfo {
    std::string name;
    ValueKind kind = ValueKind::Null;
    // For Object fields (and lists of objects): the type an assigned object must have; nullptr means any.
    const TypeInfo* objectType = nullptr;
    ValueKind elementKind = ValueKind::Null;  // for List fields
    bool readOnly = false;
    bool serialized = true;  // templates may set it
    std::function<Value(const Object&)> get;
    std::function<void(Object&, const Value&)> set;
};

// A method that templates (persistent UI event listeners) may call by name. Arguments are checked and
// converted like field values; a method without a result returns a null Value.
struct MethodInfo {
    // For a parameter of kind Object: the type an argument must have (nullptr: any), asked for when first
    // needed because describing a type must not describe another; and whether none is refused.
    struct ObjectParam {
        const TypeInfo* (*type)() = nullptr;
        bool required = false;
    };
    std::string name;
    std::vector<ValueKind> params;
    std::vector<ObjectParam> objectParams;  // one per parameter
    std::function<Value(Object&, const Value::List&)> call;
};

class TypeInfo {
public:
    TypeInfo(std::string name, const TypeInfo* base) : name_(std::move(name)), base_(base) {}

    const std::string& name() const { return name_; }
    const TypeInfo* base() const { return base_; }
    bool IsA(const TypeInfo& other) const;
    bool IsComponent() const;
    bool IsInstance(const Object* object) const { return object && isInstance_ && isInstance_(object); }

    // Fields of this type and its bases, the type's own first.
    const FieldInfo* FindField(std::string_view name) const;
    const std::vector<FieldInfo>& ownFields() const { return fields_; }
    // Methods of this type and its bases, the type's own first.
    const MethodInfo* FindMethod(std::string_view name) const;
    const std::vector<MethodInfo>& ownMethods() const { return methods_; }

    // Adds a component of this type to an object; nullptr for abstract or non-component types.
    Component* AddTo(SceneObject& object) const { return addTo_ ? addTo_(object) : nullptr; }
    bool CanAdd() const { return static_cast<bool>(addTo_); }
    // A new, unattached instance (e.g. a Transform subclass for SceneObject::Create); nullptr for
    // abstract types and types without a default constructor.
    std::unique_ptr<Object> Create() const { return create_ ? create_() : nullptr; }

private:
    template <typename T>
    friend class TypeBuilder;
    template <typename T>
    friend void detail::RegisterType(TypeInfo&);
    friend void detail::RegisterTypeInfo(TypeInfo&, std::function<bool(const Object*)>,
                                         std::function<Component*(SceneObject&)>);
    std::string name_;
    const TypeInfo* base_;
    std::vector<FieldInfo> fields_;
    std::vector<MethodInfo> methods_;
    std::function<Component*(SceneObject&)> addTo_;
    std::function<bool(const Object*)> isInstance_;
    std::function<std::unique_ptr<Object>()> create_;
};

class TypeRegistry {
public:
    static TypeRegistry& Instance();
    // Throws std::logic_error when another type already has the name.
    void Register(const TypeInfo* type);
    const TypeInfo* Find(std::string_view name) const;
    std::vector<const TypeInfo*> All() const;

private:
    std::map<std::string, const TypeInfo*, std::less<>> types_;
};

// Conversion between C++ field types and Value.
template <typename T, typename = void>
struct ValueTraits;

#define ENGINE_VALUE_TRAIT(CppType, Kind, Reader)                      \
    template <>                                                       \
    struct ValueTraits<CppType> {                                     \
        static constexpr ValueKind kind = ValueKind::Kind;            \
        static Value To(const CppType& v) { return Value(v); }        \
        static CppType From(const Value& v) { return v.Reader(); }    \
        static const TypeInfo* ObjectType() { return nullptr; }       \
    };
ENGINE_VALUE_TRAIT(bool, Bool, AsBool)
ENGINE_VALUE_TRAIT(int32_t, Int, AsInt)
ENGINE_VALUE_TRAIT(int64_t, Int64, AsInt64)
ENGINE_VALUE_TRAIT(float, Float, AsFloat)
ENGINE_VALUE_TRAIT(double, Double, AsDouble)
ENGINE_VALUE_TRAIT(std::string, String, AsString)
ENGINE_VALUE_TRAIT(Vector2, Vector2, AsVector2)
ENGINE_VALUE_TRAIT(Vector3, Vector3, AsVector3)
ENGINE_VALUE_TRAIT(Color, Color, AsColor)
ENGINE_VALUE_TRAIT(Rect, Rect, AsRect)
#undef ENGINE_VALUE_TRAIT

template <typename E>
struct ValueTraits<E, std::enable_if_t<std::is_enum_v<E>>> {
    static constexpr ValueKind kind = ValueKind::Int;
    static Value To(const E& v) { return Value(static_cast<int32_t>(v)); }
    static E From(const Value& v) { return static_cast<E>(v.AsInt()); }
    static const TypeInfo* ObjectType() { return nullptr; }
};

template <typename U>
struct ValueTraits<Handle<U>> {
    static constexpr ValueKind kind = ValueKind::Object;
    static Value To(const Handle<U>& v) { return v ? Value(Handle<Object>(v)) : Value(); }
    static Handle<U> From(const Value& v) {
        Object* o = v.AsObject();
        if (!o) return {};
        auto* typed = dynamic_cast<U*>(o);
        if (!typed) throw std::invalid_argument("object of the wrong type");
        return Handle<U>(typed);
    }
    static const TypeInfo* ObjectType() {
        if constexpr (requires { U::StaticType(); }) return &U::StaticType();
        return nullptr;
    }
};

// Engine objects by pointer (method parameters and results): a wrong type is an error, null is none.
template <typename U>
struct ValueTraits<U*, std::enable_if_t<std::is_base_of_v<Object, U>>> {
    static constexpr ValueKind kind = ValueKind::Object;
    static Value To(U* const& v) { return v ? Value(Handle<Object>(const_cast<std::remove_const_t<U>*>(v))) : Value(); }
    static U* From(const Value& v) {
        Object* o = v.AsObject();
        if (!o) return nullptr;
        auto* typed = dynamic_cast<U*>(o);
        if (!typed) throw std::invalid_argument("object of the wrong type");
        return typed;
    }
    static const TypeInfo* ObjectType() {
        if constexpr (requires { U::StaticType(); }) return &U::StaticType();
        return nullptr;
    }
};

// How a method parameter crosses: by value through ValueTraits, and an engine object taken by reference
// as a pointer that must not be none.
template <typename A, typename = void>
struct ParamTraits {
    using Stored = std::decay_t<A>;
    static constexpr ValueKind kind = ValueTraits<Stored>::kind;
    static constexpr bool required = false;
    static Stored From(const Value& v) { return ValueTraits<Stored>::From(v); }
    static Stored&& Pass(Stored& s) { return std::move(s); }
    static const TypeInfo* ObjectType() { return ValueTraits<Stored>::ObjectType(); }
};
template <typename A>
struct ParamTraits<A, std::enable_if_t<std::is_lvalue_reference_v<A> &&
                                       std::is_base_of_v<Object, std::remove_cvref_t<A>>>> {
    using U = std::remove_reference_t<A>;
    using Stored = U*;
    static constexpr ValueKind kind = ValueKind::Object;
    static constexpr bool required = true;
    static Stored From(const Value& v) {
        U* p = ValueTraits<std::remove_const_t<U>*>::From(v);
        if (!p) throw std::invalid_argument("an object is required");
        return p;
    }
    static U& Pass(Stored s) { return *s; }
    static const TypeInfo* ObjectType() { return ValueTraits<std::remove_const_t<U>*>::ObjectType(); }
};

template <typename U>
struct ValueTraits<std::vector<U>> {
    static constexpr ValueKind kind = ValueKind::List;
    static Value To(const std::vector<U>& v) {
        Value::List list;
        list.reserve(v.size());
        for (const auto& e : v) list.push_back(ValueTraits<U>::To(e));
        return Value(std::move(list));
    }
    static std::vector<U> From(const Value& v) {
        std::vector<U> out;
        if (v.IsNull()) return out;
        for (const auto& e : v.AsList()) out.push_back(ValueTraits<U>::From(e));
        return out;
    }
    static const TypeInfo* ObjectType() { return ValueTraits<U>::ObjectType(); }
};

template <typename T>
class TypeBuilder {
public:
    explicit TypeBuilder(TypeInfo& type) : type_(type) {}

    // A data member, read and written directly.
    template <typename M>
    TypeBuilder& Field(std::string name, M T::*member) {
        FieldInfo f = Describe<M>(std::move(name));
        f.get = [member](const Object& o) { return ValueTraits<M>::To(static_cast<const T&>(o).*member); };
        f.set = [member](Object& o, const Value& v) { static_cast<T&>(o).*member = ValueTraits<M>::From(v); };
        type_.fields_.push_back(std::move(f));
        return *this;
    }

    // A property through a getter and an optional setter (nullptr makes it read-only).
    template <typename M, typename G, typename S = std::nullptr_t>
    TypeBuilder& Property(std::string name, G getter, S setter = nullptr) {
        FieldInfo f = Describe<M>(std::move(name));
        f.get = [getter](const Object& o) { return ValueTraits<M>::To(std::invoke(getter, static_cast<const T&>(o))); };
        if constexpr (std::is_null_pointer_v<S>) {
            f.readOnly = true;
            f.serialized = false;
        } else {
            f.set = [setter](Object& o, const Value& v) { std::invoke(setter, static_cast<T&>(o), ValueTraits<M>::From(v)); };
        }
        type_.fields_.push_back(std::move(f));
        return *this;
    }

    // A field with hand-written conversion (events with listeners, special encodings).
    TypeBuilder& Custom(FieldInfo field) {
        type_.fields_.push_back(std::move(field));
        return *this;
    }

    // A member function callable by name; its parameters and result go through ValueTraits (an engine object
    // taken by reference must be given).
    template <typename R, typename C, typename... A>
    TypeBuilder& Method(std::string name, R (C::*fn)(A...)) {
        return AddMethod<R, A...>(std::move(name), [fn](Object& o, typename ParamTraits<A>::Stored... a) -> R {
            return (static_cast<T&>(o).*fn)(ParamTraits<A>::Pass(a)...);
        });
    }
    template <typename R, typename C, typename... A>
    TypeBuilder& Method(std::string name, R (C::*fn)(A...) const) {
        return AddMethod<R, A...>(std::move(name), [fn](Object& o, typename ParamTraits<A>::Stored... a) -> R {
            return (static_cast<const T&>(o).*fn)(ParamTraits<A>::Pass(a)...);
        });
    }

    // A method written as a lambda taking the object first: [](Button& b, float x) { ... }.
    template <typename F>
        requires(!std::is_member_function_pointer_v<F>)
    TypeBuilder& Method(std::string name, F f) {
        return MethodOf(std::move(name), std::move(f), &F::operator());
    }

private:
    template <typename F, typename R, typename L, typename Self, typename... A>
    TypeBuilder& MethodOf(std::string name, F f, R (L::*)(Self, A...) const) {
        return AddMethod<R, A...>(std::move(name), [f](Object& o, typename ParamTraits<A>::Stored... a) -> R {
            return f(static_cast<std::remove_reference_t<Self>&>(o), ParamTraits<A>::Pass(a)...);
        });
    }
    template <typename R, typename... A, typename F>
    TypeBuilder& AddMethod(std::string name, F f) {
        MethodInfo m;
        m.name = std::move(name);
        m.params = {ParamTraits<A>::kind...};
        m.objectParams = {MethodInfo::ObjectParam{ParamTraits<A>::kind == ValueKind::Object ? &ParamTraits<A>::ObjectType : nullptr,
                                                  ParamTraits<A>::required}...};
        m.call = [f](Object& o, const Value::List& args) -> Value {
            if (args.size() != sizeof...(A)) throw std::invalid_argument("wrong number of arguments");
            return Invoke<R, A...>(f, o, args, std::index_sequence_for<A...>{});
        };
        type_.methods_.push_back(std::move(m));
        return *this;
    }
    template <typename R, typename... A, typename F, size_t... I>
    static Value Invoke(const F& f, Object& o, const Value::List& args, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            f(o, ParamTraits<A>::From(args[I])...);
            return Value();
        } else {
            return ValueTraits<std::decay_t<R>>::To(f(o, ParamTraits<A>::From(args[I])...));
        }
    }

    template <typename M>
    static FieldInfo Describe(std::string name) {
        FieldInfo f;
        f.name = std::move(name);
        f.kind = ValueTraits<M>::kind;
        f.objectType = ValueTraits<M>::ObjectType();
        if constexpr (requires { typename M::value_type; } && !std::is_same_v<M, std::string>)
            f.elementKind = ValueTraits<typename M::value_type>::kind;
        return f;
    }
    TypeInfo& type_;
};

namespace detail {
Component* AddComponentOf(SceneObject& object, std::unique_ptr<Component> component);
}  // namespace detail

}  // namespace engine

#define ENGINE_TYPE(Type, Base)                                                       \
public:                                                                               \
    using Super = Base;                                                               \
    static const ::engine::TypeInfo& StaticType();                                    \
    const ::engine::TypeInfo* GetType() const override { return &StaticType(); }      \
                                                                                      \
private:

// Describe is a callable taking engine::TypeBuilder<Type>&. A type may have fields of its own type: while
// it is being described, StaticType() already returns it (types register on the main thread).
#define ENGINE_DEFINE_TYPE(Type, TypeName, Describe)                                                        \
    const ::engine::TypeInfo& Type::StaticType() {                                                          \
        static ::engine::TypeInfo* type = new ::engine::TypeInfo(TypeName, &Type::Super::StaticType());     \
        static bool described = false;                                                                      \
        if (!described) {                                                                                   \
            described = true;                                                                               \
            ::engine::TypeBuilder<Type> builder(*type);                                                     \
            (Describe)(builder);                                                                            \
            ::engine::detail::RegisterType<Type>(*type);                                                    \
        }                                                                                                   \
        return *type;                                                                                       \
    }

namespace engine::detail {

template <typename T>
void RegisterType(TypeInfo& type) {
    std::function<Component*(SceneObject&)> addTo;
    if constexpr (std::is_base_of_v<Component, T> && !std::is_abstract_v<T> && std::is_default_constructible_v<T>)
        addTo = [](SceneObject& o) { return AddComponentOf(o, std::make_unique<T>()); };
    RegisterTypeInfo(type, [](const Object* o) { return dynamic_cast<const T*>(o) != nullptr; }, std::move(addTo));
    if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T>)
        type.create_ = [] { return std::unique_ptr<Object>(new T()); };
}

}  // namespace engine::detail

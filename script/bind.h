#pragma once
// The class builder for *_bind.cpp files: a native class's Lua surface under the global table Native.
//
//   script::Class<Util>(env, "Util")
//       .StaticProperty("AppVest", &Util::AppVest)
//       .StaticFunction("GenerateId", &Util::GenerateId);
//   script::Class<RC4>(env, "RC4").Constructor<Bytes>().Method("Encrypt", &RC4::Encrypt);
//   script::Enum<ObjectReferenceType>(env, "ObjectReferenceType").Value("UnityType", ObjectReferenceType::UnityType);
//
// Dotted paths make nested tables ("Talvern.Net.NetTool" is Native.Talvern.Net.NetTool). Instances use
// obj.Property and obj:Method(...); statics and constructors the class table (Native.RC4(key)). A name
// given twice adds an overload: overloads are chosen by argument count, then by the Lua types of the
// arguments. Defaults(...) gives values for trailing parameters that Lua leaves out (an explicit nil is
// an argument, not an omission). Engine object types (engine::Object and below) are weak handles and
// show their registered fields and methods (engine/type_registry.h) without any binding; a method bound
// here under a registered name adds an overload to it. Other classes are shared with Lua through
// std::shared_ptr. Every object has IsNull() and GetHashCode(). A property of type
// LuaFunctionRef is a callback slot: assigning releases the function it held (a LuaValueRef property
// likewise releases the value it held).
//
// A raw lua_CFunction may be bound too; it sees the whole stack (self first for methods) and runs inside
// the same exception guard. Main thread only.

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "script/args.h"
#include "script/classes.h"
#include "script/core.h"
#include "script/env.h"

namespace script {

template <typename... D>
struct DefaultArgs {
    std::tuple<D...> values;
};

// Values for the trailing parameters of a bound function, applied when Lua passes fewer arguments.
template <typename... D>
DefaultArgs<std::decay_t<D>...> Defaults(D&&... values) {
    return {std::tuple<std::decay_t<D>...>(std::forward<D>(values)...)};
}

namespace detail {

// The parameter and result types of anything callable.
template <typename R, typename... A>
struct SignatureOf {
    using Result = R;
    using Params = std::tuple<A...>;
};

template <typename F>
struct CallOperator;
#define SCRIPT_CALL_OPERATOR(Qualifiers)                              \
    template <typename C, typename R, typename... A>                  \
    struct CallOperator<R (C::*)(A...) Qualifiers> : SignatureOf<R, A...> {};
SCRIPT_CALL_OPERATOR()
SCRIPT_CALL_OPERATOR(const)
SCRIPT_CALL_OPERATOR(noexcept)
SCRIPT_CALL_OPERATOR(const noexcept)
#undef SCRIPT_CALL_OPERATOR

template <typename F, typename = void>
struct Signature : CallOperator<decltype(&F::operator())> {
    static constexpr bool kMember = false;
};
template <typename R, typename... A>
struct Signature<R (*)(A...)> : SignatureOf<R, A...> {
    static constexpr bool kMember = false;
};
template <typename R, typename... A>
struct Signature<R (*)(A...) noexcept> : SignatureOf<R, A...> {
    static constexpr bool kMember = false;
};
#define SCRIPT_MEMBER_SIGNATURE(Qualifiers)                               \
    template <typename C, typename R, typename... A>                      \
    struct Signature<R (C::*)(A...) Qualifiers> : SignatureOf<R, A...> { \
        static constexpr bool kMember = true;                             \
        using Class = C;                                                  \
    };
SCRIPT_MEMBER_SIGNATURE()
SCRIPT_MEMBER_SIGNATURE(const)
SCRIPT_MEMBER_SIGNATURE(noexcept)
SCRIPT_MEMBER_SIGNATURE(const noexcept)
#undef SCRIPT_MEMBER_SIGNATURE

template <typename Tuple>
struct TupleTail;
template <typename H, typename... T>
struct TupleTail<std::tuple<H, T...>> {
    using Type = std::tuple<T...>;
};

// How a parameter of type P is read from Lua.
template <typename P>
using ParamArg = Arg<std::remove_cvref_t<P>>;

enum class SelfMode { None, Ref, Ptr };

template <typename T>
T* CheckSelf(lua_State* L, int idx) {
    bool present = false;
    if (T* p = ToInstance<T>(L, idx, present)) return p;
    if (present) {
        if constexpr (kIsEngineObject<T>) {
            if (!TestObjectBox(L, idx)->handle) throw std::runtime_error("attempt to use a destroyed " + TypeNameOf(L, idx));
        }
    }
    throw std::runtime_error("bad self: " + ClassName<T>(L) + " expected, got " + TypeNameOf(L, idx) +
                             " (call methods with ':')");
}

// One bound callable: F called with (self,) the Lua arguments P..., trailing ones from Defaults.
template <SelfMode Mode, typename Self, typename F, typename Defaults, typename R, typename... P>
class BoundFunction final : public Callable {
    static constexpr int kCount = static_cast<int>(sizeof...(P));
    static constexpr int kDefaults = static_cast<int>(std::tuple_size_v<Defaults>);
    static_assert(kDefaults <= kCount, "more defaults than parameters");

public:
    BoundFunction(F f, Defaults defaults)
        : Callable(kCount - kDefaults, kCount, &Direct), f_(std::move(f)), defaults_(std::move(defaults)) {}

    bool Matches(lua_State* L, int first, int nargs) const override {
        return MatchAll(L, first, nargs, std::index_sequence_for<P...>{});
    }

    int Invoke(lua_State* L, int first, int nargs) const override {
        return InvokeAll(L, first, nargs, std::index_sequence_for<P...>{});
    }

private:
    // How a set calls this function while it is the set's only one: no dispatch, the argument count
    // checked against constants.
    static int Direct(lua_State* L, const Overloads* set) {
        return Guard(L, set, [L, set] {
            int nargs = lua_gettop(L) - set->first + 1;
            if (nargs >= kCount - kDefaults && nargs <= kCount)
                return static_cast<const BoundFunction*>(set->only)->InvokeAll(L, set->first, nargs,
                                                                               std::index_sequence_for<P...>{});
            return CallChosen(L, set, nargs < 0 ? 0 : nargs);
        });
    }

    template <size_t I>
    using ParamAt = std::tuple_element_t<I, std::tuple<P...>>;

    template <size_t... I>
    static bool MatchAll([[maybe_unused]] lua_State* L, [[maybe_unused]] int first, [[maybe_unused]] int nargs,
                         std::index_sequence<I...>) {
        return ((static_cast<int>(I) >= nargs || ParamArg<ParamAt<I>>::Is(L, first + static_cast<int>(I))) && ...);
    }

    template <size_t I>
    typename ParamArg<ParamAt<I>>::Stored Fetch(lua_State* L, int first, [[maybe_unused]] int nargs) const {
        using Stored = typename ParamArg<ParamAt<I>>::Stored;
        constexpr size_t kFirstDefault = static_cast<size_t>(kCount - kDefaults);
        if constexpr (I >= kFirstDefault) {
            if (static_cast<int>(I) >= nargs) return Stored(std::get<I - kFirstDefault>(defaults_));
        }
        return ParamArg<ParamAt<I>>::Get(L, first + static_cast<int>(I), static_cast<int>(I) + 1);
    }

    template <size_t... I>
    int InvokeAll(lua_State* L, [[maybe_unused]] int first, [[maybe_unused]] int nargs, std::index_sequence<I...>) const {
        Self* self = nullptr;
        if constexpr (Mode != SelfMode::None) self = CheckSelf<Self>(L, first - 1);
        // Braced initialisation reads the arguments left to right.
        std::tuple<typename ParamArg<P>::Stored...> args{Fetch<I>(L, first, nargs)...};
        if constexpr (std::is_void_v<R>) {
            CallWith(self, args, std::index_sequence<I...>{});
            return 0;
        } else {
            return PushResults<R>(L, CallWith(self, args, std::index_sequence<I...>{}));
        }
    }

    template <typename Tuple, size_t... I>
    R CallWith(Self* self, Tuple& args, std::index_sequence<I...>) const {
        if constexpr (Mode == SelfMode::None) return std::invoke(f_, ParamArg<P>::Pass(std::get<I>(args))...);
        else if constexpr (Mode == SelfMode::Ref) return std::invoke(f_, *self, ParamArg<P>::Pass(std::get<I>(args))...);
        else return std::invoke(f_, self, ParamArg<P>::Pass(std::get<I>(args))...);
    }

    F f_;
    Defaults defaults_;
};

template <SelfMode Mode, typename Self, typename F, typename Defaults, typename R, typename Params>
struct MakeBound;
template <SelfMode Mode, typename Self, typename F, typename Defaults, typename R, typename... P>
struct MakeBound<Mode, Self, F, Defaults, R, std::tuple<P...>> {
    static std::unique_ptr<Callable> Make(F f, Defaults d) {
        return std::make_unique<BoundFunction<Mode, Self, F, Defaults, R, P...>>(std::move(f), std::move(d));
    }
};

// A static function or constructor body.
template <typename F, typename... D>
std::unique_ptr<Callable> MakeStatic(F f, DefaultArgs<D...> d) {
    using S = Signature<F>;
    static_assert(!S::kMember, "a member function needs Method, not StaticFunction");
    return MakeBound<SelfMode::None, void, F, std::tuple<D...>, typename S::Result, typename S::Params>::Make(
        std::move(f), std::move(d.values));
}

// A method: a member function of T (or a base), or a callable whose first parameter is T&/T*.
template <typename T, typename F, typename... D>
std::unique_ptr<Callable> MakeMethod(F f, DefaultArgs<D...> d) {
    using S = Signature<F>;
    using Defaults = std::tuple<D...>;
    if constexpr (S::kMember) {
        static_assert(std::is_base_of_v<typename S::Class, T>, "a member function of another class");
        return MakeBound<SelfMode::Ref, T, F, Defaults, typename S::Result, typename S::Params>::Make(std::move(f),
                                                                                                     std::move(d.values));
    } else {
        using First = std::tuple_element_t<0, typename S::Params>;
        using Rest = typename TupleTail<typename S::Params>::Type;
        constexpr bool isPtr = std::is_pointer_v<First>;
        using Self = std::conditional_t<isPtr, std::remove_pointer_t<First>, std::remove_reference_t<First>>;
        static_assert(std::is_base_of_v<std::remove_cv_t<Self>, T>, "a method's first parameter is its object");
        return MakeBound<isPtr ? SelfMode::Ptr : SelfMode::Ref, T, F, Defaults, typename S::Result, Rest>::Make(
            std::move(f), std::move(d.values));
    }
}

class RawCallable final : public Callable {
public:
    explicit RawCallable(lua_CFunction f) : Callable(0, INT_MAX), f_(f) {}
    bool Matches(lua_State*, int, int) const override { return true; }
    int Invoke(lua_State* L, int, int) const override { return f_(L); }

private:

    lua_CFunction f_;
};

// Puts set's function into the table at the top of the stack when the set is new.
void StoreSet(lua_State* L, Overloads* set, bool created, const std::string& name);
// Registered tables of a node.
void PushNodeTable(lua_State* L, int ref);
// Replaces the __call of node's class table with the constructor set.
void SetConstructor(lua_State* L, ClassNode& node, Overloads* set);
lua_State* StateOf(Env& env);

}  // namespace detail

template <typename T>
class Class {
public:
    // The class at Native.<path>; calling it again for the same type adds to the same class.
    Class(Env& env, const std::string& path) : L_(detail::StateOf(env)), path_(path) {
        if constexpr (detail::kIsEngineObject<T>) {
            static_assert(requires { T::StaticType(); }, "engine types need ENGINE_TYPE");
            node_ = &detail::NodeFor(L_, T::StaticType());
        } else {
            node_ = &detail::NodeFor(L_, typeid(T), ShortName(path).c_str());
        }
        detail::PushClassTable(L_, *node_, path_);
        lua_pop(L_, 1);
    }

    // Shared classes: B is a bound base class (its members apply; T objects pass where B is expected).
    template <typename B>
    Class& Base() {
        static_assert(std::is_base_of_v<B, T> && !detail::kIsEngineObject<T>, "engine types know their bases");
        detail::ClassNode* found = detail::FindNode(L_, typeid(B));
        if (!found) throw std::logic_error("bind the base class of " + path_ + " first");
        detail::ClassNode& base = *found;
        detail::SetBase(L_, *node_, base, [](void* p) -> void* { return static_cast<B*>(static_cast<T*>(p)); });
        return *this;
    }

    template <typename F, typename... D>
    Class& Method(const std::string& name, F f, DefaultArgs<D...> defaults = {}) {
        return AddMethod(name, detail::MakeMethod<T>(std::move(f), std::move(defaults)));
    }
    Class& Method(const std::string& name, lua_CFunction raw) {
        return AddMethod(name, std::make_unique<detail::RawCallable>(raw));
    }

    template <typename F, typename... D>
    Class& StaticFunction(const std::string& name, F f, DefaultArgs<D...> defaults = {}) {
        return AddStatic(name, detail::MakeStatic(std::move(f), std::move(defaults)));
    }
    Class& StaticFunction(const std::string& name, lua_CFunction raw) {
        return AddStatic(name, std::make_unique<detail::RawCallable>(raw));
    }

    // A data member: read and written directly (read-only when const).
    template <typename M, typename C>
        requires(!std::is_function_v<M> && std::is_base_of_v<C, T>)
    Class& Property(const std::string& name, M C::*member) {
        using V = std::remove_const_t<M>;
        if constexpr (!detail::IsStdFunction<V>::value)
            AddAccessor("g:", detail::MemberTable::Getters, name, detail::MakeMethod<T>([member](T& self) -> const V& { return self.*member; }, {}));
        if constexpr (!std::is_const_v<M>)
            AddAccessor("p:", detail::MemberTable::Setters, name, detail::MakeMethod<T>([member](T& self, V v) { Assign(self.*member, std::move(v)); }, {}));
        return *this;
    }

    // Read-only through a getter (a const member function or a callable taking the object).
    template <typename G>
        requires(!std::is_member_object_pointer_v<G>)
    Class& Property(const std::string& name, G getter) {
        AddAccessor("g:", detail::MemberTable::Getters, name, detail::MakeMethod<T>(std::move(getter), {}));
        return *this;
    }

    template <typename G, typename S>
    Class& Property(const std::string& name, G getter, S setter) {
        AddAccessor("g:", detail::MemberTable::Getters, name, detail::MakeMethod<T>(std::move(getter), {}));
        AddAccessor("p:", detail::MemberTable::Setters, name, detail::MakeMethod<T>(std::move(setter), {}));
        return *this;
    }

    // A static variable, read and written directly (read-only when const).
    template <typename V>
        requires(!std::is_function_v<V>)
    Class& StaticProperty(const std::string& name, V* variable) {
        using U = std::remove_const_t<V>;
        AddStaticAccessor("G:", node_->staticGetters, name,
                          detail::MakeStatic([variable]() -> const U& { return *variable; }, DefaultArgs<>{}));
        if constexpr (!std::is_const_v<V>)
            AddStaticAccessor("P:", node_->staticSetters, name,
                              detail::MakeStatic([variable](U v) { Assign(*variable, std::move(v)); }, DefaultArgs<>{}));
        return *this;
    }

    template <typename G>
        requires(!std::is_pointer_v<G> || std::is_function_v<std::remove_pointer_t<G>>)
    Class& StaticProperty(const std::string& name, G getter) {
        AddStaticAccessor("G:", node_->staticGetters, name, detail::MakeStatic(std::move(getter), DefaultArgs<>{}));
        return *this;
    }

    template <typename G, typename S>
    Class& StaticProperty(const std::string& name, G getter, S setter) {
        AddStaticAccessor("G:", node_->staticGetters, name, detail::MakeStatic(std::move(getter), DefaultArgs<>{}));
        AddStaticAccessor("P:", node_->staticSetters, name, detail::MakeStatic(std::move(setter), DefaultArgs<>{}));
        return *this;
    }

    // Native.<path>(A...) makes a T (shared with Lua; an engine object made so lives while Lua holds it).
    template <typename... A, typename... D>
    Class& Constructor(DefaultArgs<D...> defaults = {}) {
        auto make = [](A... args) { return std::make_shared<T>(std::forward<A>(args)...); };
        bool created = false;
        detail::Overloads* set = detail::AddCallable(L_, *node_, "new", path_, 2,
                                                     detail::MakeStatic(make, std::move(defaults)), created);
        if (created) detail::SetConstructor(L_, *node_, set);
        return *this;
    }

private:
    template <typename V>
    static void Assign(V& slot, V value) {
        if constexpr (std::is_same_v<V, LuaFunctionRef> || std::is_same_v<V, LuaValueRef>) slot.Release();
        slot = std::move(value);
    }

    static std::string ShortName(const std::string& path) {
        size_t dot = path.rfind('.');
        return dot == std::string::npos ? path : path.substr(dot + 1);
    }

    Class& AddMethod(const std::string& name, std::unique_ptr<detail::Callable> c) {
        bool created = false;
        detail::Overloads* set = detail::AddCallable(L_, *node_, "m:", name, path_, ':', 2, std::move(c), created);
        if (created) detail::StoreMember(L_, *node_, detail::MemberTable::Methods, name, set);
        return *this;
    }

    Class& AddStatic(const std::string& name, std::unique_ptr<detail::Callable> c) {
        bool created = false;
        detail::Overloads* set = detail::AddCallable(L_, *node_, "s:", name, path_, '.', 1, std::move(c), created);
        detail::PushNodeTable(L_, node_->classTable);
        detail::StoreSet(L_, set, created, name);
        return *this;
    }

    void AddAccessor(const char* kind, detail::MemberTable table, const std::string& name, std::unique_ptr<detail::Callable> c) {
        bool created = false;
        detail::Overloads* set = detail::AddCallable(L_, *node_, kind, name, path_, '.', 2, std::move(c), created);
        if (created) detail::StoreMember(L_, *node_, table, name, set);
    }

    void AddStaticAccessor(const char* kind, int table, const std::string& name, std::unique_ptr<detail::Callable> c) {
        bool created = false;
        detail::Overloads* set = detail::AddCallable(L_, *node_, kind, name, path_, '.', 1, std::move(c), created);
        detail::PushNodeTable(L_, table);
        detail::StoreSet(L_, set, created, name);
    }

    lua_State* L_;
    std::string path_;
    detail::ClassNode* node_;
};

// Native.<path> as a table of integers.
template <typename E>
class Enum {
public:
    Enum(Env& env, const std::string& path) : L_(detail::StateOf(env)), path_(path) {}
    Enum& Value(const std::string& name, E value) {
        detail::PushNativeTable(L_, path_);
        lua_pushinteger(L_, static_cast<lua_Integer>(value));
        lua_setfield(L_, -2, name.c_str());
        lua_pop(L_, 1);
        return *this;
    }

private:
    lua_State* L_;
    std::string path_;
};

// Holds the world's garbage collector while many bindings are added at once (a world's whole Bind):
// they make tables, strings and functions that all stay, so collecting meanwhile is work for nothing.
// A collector stopped before is left stopped.
class BindingBatch {
public:
    explicit BindingBatch(Env& env);
    ~BindingBatch();
    BindingBatch(const BindingBatch&) = delete;
    BindingBatch& operator=(const BindingBatch&) = delete;

private:
    Env& env_;
    bool resume_;
};

}  // namespace script

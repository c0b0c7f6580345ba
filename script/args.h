/*
 * Chooses at compile time, from a C++ type alone, how a Lua value becomes that type and how the
 * type goes back. Reading has two steps: Get builds a Stored value, and Pass gives the function
 * that value or a reference into it, so the Stored value must outlive the call. Containers
 * recurse, reading their elements with Arg and pushing them with Push. VectorList and SharedMap
 * wrap a shared native container, and a read that asks for a shared pointer to the same container
 * type takes the container back out instead of copying it. PushResults sits on top and turns a
 * return value into Lua results and their count.
 */
#pragma once
// Typed checks and pushes for bind code: the one place that turns Lua values into native ones and back,
// so that a wrong type gives the same message everywhere. Main thread only.
//
// Arg<T> reads an argument: Is(L, idx) tells whether the Lua type fits (for choosing overloads),
// Get(L, idx, argNo) checks and converts (throwing ArgError), Pass(stored) hands it to the function.
//   integers      Lua integers, or floats with an exact integer value, range-checked into the C++ type
//   floats        Lua numbers; bool: Lua booleans; strings: Lua strings (numbers are not converted)
//   Bytes         a Bytes object (shared) or a Lua string (copied); std::vector<uint8_t> copies either
//   vectors       Vector2/Vector3/Color/Rect/Quaternion value objects (Vector2 and Vector3 convert)
//   T* / Handle   an engine object of type T, or nil; a destroyed object passes as null
//   T& / T        a bound object (engine or shared), required and alive
//   shared_ptr<T> a shared bound object, or nil
//   std::vector<T> a Lua sequence table or a list object; shared_ptr<vector<T>> shares a list object
//   maps          a Lua table or a map object; shared_ptr<Map> shares a map object
//   LuaFunctionRef / std::function<void(...)> a Lua function, or nil
//   engine::Value any Lua value; std::optional<T> nil or T
//   LuaValueRef   any Lua value, held as itself in its world (nil gives an empty reference)
// Push<T> pushes a result: the reverse, with std::vector<T> as a new list object, shared_ptr<vector<T>>
// as a live one, bound classes by value as shared copies, std::tuple as several results.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"
#include "engine/value.h"
#include "script/bytes.h"
#include "script/classes.h"
#include "script/containers.h"
#include "script/core.h"
#include "script/function_ref.h"
#include "script/push.h"
#include "script/value_ref.h"
#include "script/values.h"

namespace script {

// The second parameter is there for the enable_if conditions of the specialisations below. The
// declaration stands ahead of the helpers because the list and map objects already convert their
// elements through Arg.
template <typename T, typename = void>
struct Arg;
// Declared ahead of its body because the list and map objects push their elements with it, while
// the body in turn creates those objects.
template <typename T>
void Push(lua_State* L, const T& v);

namespace detail {

// Must not return: CheckInstance and the value Get functions end with this call and have no return
// statement after it.
[[noreturn]] void ThrowTypeError(lua_State* L, int idx, int argNo, const std::string& expected);
// Both bounds are inclusive, as in the inline test of the integer Arg, which comes here once that
// test has failed.
int64_t CheckInteger(lua_State* L, int idx, int argNo, int64_t lo, int64_t hi, const char* rangeName);
// Any Lua value as an engine value: tables become lists (sequences) or maps (string keys).
engine::Value ToValue(lua_State* L, int idx);

template <typename T>
struct IsVectorOf : std::false_type {};
template <typename U, typename A>
struct IsVectorOf<std::vector<U, A>> : std::true_type {
    using Element = U;
};
// Recognises a map by its key_type, mapped_type and find, so std::map and std::unordered_map both
// match, while a std::set, having no mapped_type, does not.
template <typename T, typename = void>
struct IsMapType : std::false_type {};
template <typename T>
struct IsMapType<T, std::void_t<typename T::key_type, typename T::mapped_type, decltype(std::declval<T&>().find(
                                                                                   std::declval<typename T::key_type>()))>>
    : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename U>
struct IsOptional<std::optional<U>> : std::true_type {};
template <typename T>
struct IsTuple : std::false_type {};
template <typename... U>
struct IsTuple<std::tuple<U...>> : std::true_type {};
template <typename T>
struct IsStdFunction : std::false_type {};
template <typename R, typename... A>
struct IsStdFunction<std::function<R(A...)>> : std::true_type {};

// Decides between the two kinds of box: engine objects sit behind a handle that can go null, other
// bound classes behind shared ownership. T must be a complete type here, since std::is_base_of
// needs the full definition.
template <typename T>
constexpr bool kIsEngineObject = std::is_base_of_v<engine::Object, T>;
template <typename T>
constexpr bool kIsBytesVector = std::is_same_v<T, std::vector<uint8_t>>;

// The name Lua sees for a native type, for messages.
template <typename T>
std::string ClassName(lua_State* L) {
    if constexpr (kIsEngineObject<T>) {
        if constexpr (requires { T::StaticType(); }) return T::StaticType().name();
        return "Object";
    } else {
        // The look-up is by the type itself, and a class that was not registered falls back to the
        // compiler's type name, so that an error can still be worded.
        ClassNode* node = FindNode(L, typeid(T));
        return node ? node->name : std::string(typeid(T).name());
    }
}

// The bound object at idx as T*: nullptr when it is nil, a destroyed engine object or not a T.
template <typename T>
T* ToInstance(lua_State* L, int idx, bool& present) {
    // With a null result, present tells the cases apart: false means no box of this kind, true
    // means a box whose object is gone or has another class.
    present = false;
    if constexpr (kIsEngineObject<T>) {
        ObjectBox* box = TestObjectBox(L, idx);
        if (!box) return nullptr;
        present = true;
        // A dynamic_cast of null gives null, so a destroyed object and one of the wrong class look
        // alike here; the callers test the handle again to separate them.
        return dynamic_cast<T*>(box->handle.get());
    } else {
        SharedBox* box = TestSharedBox(L, idx);
        if (!box) return nullptr;
        present = true;
        // The static_cast makes no check at run time, so it must name the same type as the typeid
        // given to CastShared.
        return static_cast<T*>(CastShared(*box, typeid(T)));
    }
}

// Answers whether an argument fits without throwing, for choosing overloads; CheckInstance is the
// counterpart that explains a mismatch. Only a real nil counts as nil here, whereas CheckInstance
// also takes an absent argument as nil.
template <typename T>
bool IsInstance(lua_State* L, int idx, bool allowNil) {
    if (lua_isnil(L, idx)) return allowNil;
    bool present = false;
    T* p = ToInstance<T>(L, idx, present);
    if (p) return true;
    if constexpr (kIsEngineObject<T>) {
        // A destroyed object stands for none.
        if (present && allowNil && !TestObjectBox(L, idx)->handle.get()) return true;
    }
    return false;
}

// Tries the cases in order: nil where allowed, a live T, a destroyed object, then a mismatch. A
// destroyed object thus gives null for a T* parameter and an ArgError for a T& one, while a live
// object of another class gets the type error in both.
template <typename T>
T* CheckInstance(lua_State* L, int idx, int argNo, bool allowNil) {
    if (allowNil && lua_isnoneornil(L, idx)) return nullptr;
    bool present = false;
    T* p = ToInstance<T>(L, idx, present);
    if (p) return p;
    if constexpr (kIsEngineObject<T>) {
        // The class of a destroyed object can no longer be checked, so where nil is allowed a
        // destroyed object of an unrelated class passes as null too.
        ObjectBox* box = TestObjectBox(L, idx);
        if (box && !box->handle.get()) {
            if (allowNil) return nullptr;
            throw ArgError(argNo, "the " + TypeNameOf(L, idx) + " was destroyed");
        }
    }
    ThrowTypeError(L, idx, argNo, ClassName<T>(L));
}

// Bound objects as results.
template <typename T>
void PushInstance(lua_State* L, std::shared_ptr<T> p) {
    // An empty pointer becomes nil before any box is made. For the others const is cast away, so
    // what Lua holds does not record that the native side gave a pointer to const.
    if (!p) return lua_pushnil(L);
    if constexpr (kIsEngineObject<T>)
        PushOwnedObject(L, std::static_pointer_cast<engine::Object>(std::const_pointer_cast<std::remove_cv_t<T>>(p)));
    else
        PushShared(L, std::const_pointer_cast<std::remove_cv_t<T>>(p), const_cast<std::remove_cv_t<T>*>(p.get()),
                   typeid(std::remove_cv_t<T>));
}

// A list object over a shared std::vector<T>.
template <typename T>
class VectorList final : public ListBase {
public:
    // The vector must not be null, since the methods dereference it untested; Push checks for that
    // before it makes a list. Positions count from 0 and are not checked here: callers keep them
    // below Count, or at most equal to it for Insert.
    explicit VectorList(std::shared_ptr<std::vector<T>> v) : v_(std::move(v)) {}
    size_t Count() const override { return v_->size(); }
    void PushAt(lua_State* L, size_t i) const override {
        // For std::vector<bool> the subscript gives a proxy; binding it to a const reference makes
        // a real bool that lives until the end of the function.
        const T& e = (*v_)[i];
        Push<T>(L, e);
    }
    // The right side of an assignment is evaluated first, so a value that fails to convert throws
    // before the element is touched.
    void SetAt(lua_State* L, size_t i, int idx) override { (*v_)[i] = Read(L, idx); }
    void Insert(lua_State* L, size_t i, int idx) override {
        // Converted before the vector changes, so a wrong type leaves the list as it was. Position
        // 0 then puts the value in front, and a position equal to Count appends it.
        T e = Read(L, idx);
        v_->insert(v_->begin() + static_cast<std::ptrdiff_t>(i), std::move(e));
    }
    void RemoveAt(size_t i) override { v_->erase(v_->begin() + static_cast<std::ptrdiff_t>(i)); }
    void Clear() override { v_->clear(); }
    // Two list objects over one vector give the same address here, although they are separate
    // wrappers.
    const void* Identity() const override { return v_.get(); }
    const std::shared_ptr<std::vector<T>>& storage() const { return v_; }

private:
    static T Read(lua_State* L, int idx) {
        // Stored needs a name because many Pass functions return a reference into it; the T built
        // below is a copy that outlives it. The position of the value in the script's call is not
        // known here, so errors name argument 1.
        auto stored = Arg<T>::Get(L, idx, 1);
        return T(Arg<T>::Pass(stored));
    }
    std::shared_ptr<std::vector<T>> v_;
};

// A map object over a shared std::map / std::unordered_map (or anything with their interface).
template <typename M>
class SharedMap final : public MapBase {
public:
    using K = typename M::key_type;
    using V = typename M::mapped_type;
    // As with VectorList, the map must not be null, and changes made through this object are seen
    // by every other holder of the same map.
    explicit SharedMap(std::shared_ptr<M> m) : m_(std::move(m)) {}
    size_t Count() const override { return m_->size(); }
    bool PushValueOf(lua_State* L, int keyIdx) const override {
        auto it = m_->find(Key(L, keyIdx));
        // Nothing is pushed when the key is missing, so the caller must look at the result before
        // it uses the stack top.
        if (it == m_->end()) return false;
        Push<V>(L, it->second);
        return true;
    }
    void Set(lua_State* L, int keyIdx, int valueIdx) override {
        // Key and value are both converted before the subscript below, which creates a missing
        // entry. Otherwise a value of the wrong type would leave a default value behind under the
        // new key.
        K k = Key(L, keyIdx);
        V v = Value(L, valueIdx);
        (*m_)[std::move(k)] = std::move(v);
    }
    bool Add(lua_State* L, int keyIdx, int valueIdx) override {
        K k = Key(L, keyIdx);
        // Tested before the value is read, so adding a key that exists returns false even when the
        // value has the wrong type.
        if (m_->find(k) != m_->end()) return false;
        V v = Value(L, valueIdx);
        m_->emplace(std::move(k), std::move(v));
        return true;
    }
    bool Contains(lua_State* L, int keyIdx) const override { return m_->find(Key(L, keyIdx)) != m_->end(); }
    bool Remove(lua_State* L, int keyIdx) override {
        auto it = m_->find(Key(L, keyIdx));
        if (it == m_->end()) return false;
        m_->erase(it);
        return true;
    }
    void Clear() override { m_->clear(); }
    void PushKeys(lua_State* L) const override {
        // Expects the table to fill on top of the stack: once a key is pushed the table is at -2,
        // and lua_rawseti pops the key again. Keys land at 1 to n in the map's own iteration
        // order, which is sorted for std::map and unspecified for std::unordered_map.
        lua_Integer n = 0;
        for (const auto& kv : *m_) {
            Push<K>(L, kv.first);
            lua_rawseti(L, -2, ++n);
        }
    }
    const void* Identity() const override { return m_.get(); }
    const std::shared_ptr<M>& storage() const { return m_; }

private:
    static K Key(lua_State* L, int idx) {
        auto stored = Arg<K>::Get(L, idx, 1);
        return K(Arg<K>::Pass(stored));
    }
    static V Value(lua_State* L, int idx) {
        // The value counts as argument 2 in errors and the key as argument 1.
        auto stored = Arg<V>::Get(L, idx, 2);
        return V(Arg<V>::Pass(stored));
    }
    std::shared_ptr<M> m_;
};

template <typename T>
std::vector<T> ReadSequence(lua_State* L, int idx, int argNo) {
    // The loops push elements, which would shift a relative index: -1 would then name the element
    // instead of the list.
    idx = lua_absindex(L, idx);
    std::vector<T> out;
    if (auto* list = TestList(L, idx)) {
        // The same element type needs no trip through Lua, and the return copies the vector, so
        // the result is independent of the list object.
        if (auto* typed = dynamic_cast<VectorList<T>*>(list->get())) return *typed->storage();
        // A list of another element type is converted one element at a time over the Lua stack, so
        // a list of int32_t can be read as a vector of double. Each element is popped before the
        // next, which keeps the stack depth constant.
        size_t n = (*list)->Count();
        out.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            (*list)->PushAt(L, i);
            auto stored = Arg<T>::Get(L, -1, argNo);
            out.push_back(T(Arg<T>::Pass(stored)));
            lua_pop(L, 1);
        }
        return out;
    }
    if (!lua_istable(L, idx)) ThrowTypeError(L, idx, argNo, "list or table");
    // The raw length ignores a __len metamethod, and Lua tables count from 1: {10, 20, 30} gives n
    // = 3 and reads 1 to 3. A nil inside that range goes to Get like any element, so it throws for
    // numbers and becomes null for pointers.
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, idx));
    out.reserve(static_cast<size_t>(n));
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, idx, i);
        auto stored = Arg<T>::Get(L, -1, argNo);
        out.push_back(T(Arg<T>::Pass(stored)));
        lua_pop(L, 1);
    }
    return out;
}

template <typename M>
M ReadMap(lua_State* L, int idx, int argNo) {
    idx = lua_absindex(L, idx);
    using K = typename M::key_type;
    using V = typename M::mapped_type;
    if (auto* map = TestMap(L, idx)) {
        if (auto* typed = dynamic_cast<SharedMap<M>*>(map->get())) return *typed->storage();
        // Unlike lists, a map object with other key or value types is refused, not converted entry
        // by entry.
        ThrowTypeError(L, idx, argNo, "map of another type");
    }
    if (!lua_istable(L, idx)) ThrowTypeError(L, idx, argNo, "map or table");
    M out;
    // A nil key starts the traversal. Each lua_next takes the previous key and leaves a key at -2
    // and a value at -1, so the loop pops only the value.
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        // Reading must not change the key on the stack, or lua_next loses its place. lua_tolstring
        // would turn a number key into a string there, but the string Arg refuses numbers before
        // calling it.
        auto k = Arg<K>::Get(L, -2, argNo);
        auto v = Arg<V>::Get(L, -1, argNo);
        // emplace keeps the first entry when two Lua keys convert to one native key. With float
        // keys, 16777216 and 16777217 both become 16777216, and which value stays depends on the
        // traversal order.
        out.emplace(K(Arg<K>::Pass(k)), V(Arg<V>::Pass(v)));
        lua_pop(L, 1);
    }
    return out;
}

}  // namespace detail

// Bound classes: engine objects and shared native objects, required, by reference or by value.
template <typename T, typename>
struct Arg {
    // Reached by types that no specialisation matches, such as int*, which would otherwise fail
    // with a less readable error further on.
    static_assert(std::is_class_v<T>, "no conversion from Lua to this type");
    using Stored = T*;
    static bool Is(lua_State* L, int idx) { return detail::IsInstance<T>(L, idx, false); }
    static T* Get(lua_State* L, int idx, int argNo) { return detail::CheckInstance<T>(L, idx, argNo, false); }
    // Never given null: with allowNil false, CheckInstance either returns an object or throws.
    static T& Pass(T* p) { return *p; }
};

template <typename T>
struct Arg<T*, std::enable_if_t<std::is_class_v<T>>> {
    using Stored = T*;
    static bool Is(lua_State* L, int idx) { return detail::IsInstance<T>(L, idx, true); }
    static T* Get(lua_State* L, int idx, int argNo) { return detail::CheckInstance<T>(L, idx, argNo, true); }
    static T* Pass(T* p) { return p; }
};

template <typename T>
struct Arg<engine::Handle<T>> {
    using Stored = engine::Handle<T>;
    static bool Is(lua_State* L, int idx) { return detail::IsInstance<T>(L, idx, true); }
    static Stored Get(lua_State* L, int idx, int argNo) {
        return Stored(detail::CheckInstance<T>(L, idx, argNo, true));
    }
    static Stored& Pass(Stored& s) { return s; }
};

template <>
struct Arg<bool> {
    using Stored = bool;
    static bool Is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TBOOLEAN; }
    static bool Get(lua_State* L, int idx, int argNo) {
        // Lua's notion of truth is not used: nil and 0 are errors here, not false and true.
        if (!Is(L, idx)) detail::ThrowTypeError(L, idx, argNo, "boolean");
        return lua_toboolean(L, idx) != 0;
    }
    static bool Pass(bool v) { return v; }
};

template <typename T>
struct Arg<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    using Stored = T;
    // Accepts any number, even 1.5 or one out of range, so Is cannot tell integer overloads from
    // floating-point ones or one width from another. Get does the exact check.
    static bool Is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TNUMBER; }
    static T Get(lua_State* L, int idx, int argNo) {
        constexpr int64_t lo = std::is_signed_v<T> ? static_cast<int64_t>(std::numeric_limits<T>::min()) : 0;
        // Bounds are held as int64_t, so uint64_t takes 0 to 2^63-1, the non-negative half of a
        // Lua integer, and a negative number is refused instead of wrapping. For uint8_t they are
        // 0 and 255, so 256 goes on to CheckInteger and throws.
        constexpr int64_t hi = sizeof(T) >= 8 ? std::numeric_limits<int64_t>::max()
                                              : static_cast<int64_t>(std::numeric_limits<T>::max());
        // The usual cases inline: a Lua integer converts for sure, a float may. CheckInteger repeats the
        // checks to say what is wrong.
        if (lua_isinteger(L, idx)) [[likely]] {
            lua_Integer v = lua_tointegerx(L, idx, nullptr);
            if (v >= lo && v <= hi) [[likely]] return static_cast<T>(v);
        } else if (lua_type(L, idx) == LUA_TNUMBER) {
            // isInt is set for 3.0 but not for 3.5. The type test above is needed because
            // lua_tointegerx would also convert a string such as "12".
            int isInt = 0;
            lua_Integer v = lua_tointegerx(L, idx, &isInt);
            if (isInt && v >= lo && v <= hi) return static_cast<T>(v);
        }
        return static_cast<T>(detail::CheckInteger(L, idx, argNo, lo, hi, RangeName()));
    }
    static T Pass(T v) { return v; }
    static constexpr const char* RangeName() {
        if constexpr (sizeof(T) == 1) return std::is_signed_v<T> ? "an 8-bit integer" : "an unsigned 8-bit integer";
        else if constexpr (sizeof(T) == 2) return std::is_signed_v<T> ? "a 16-bit integer" : "an unsigned 16-bit integer";
        else if constexpr (sizeof(T) == 4) return std::is_signed_v<T> ? "a 32-bit integer" : "an unsigned 32-bit integer";
        else return std::is_signed_v<T> ? "a 64-bit integer" : "an unsigned 64-bit integer";
    }
};

template <typename T>
struct Arg<T, std::enable_if_t<std::is_enum_v<T>>> {
    using U = std::underlying_type_t<T>;
    using Stored = T;
    static bool Is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TNUMBER; }
    // Only the range of the underlying type is checked, not whether an enumerator has that value:
    // for an int32_t enum, 99 arrives as is, so the called function must cope with it.
    static T Get(lua_State* L, int idx, int argNo) { return static_cast<T>(Arg<U>::Get(L, idx, argNo)); }
    static T Pass(T v) { return v; }
};

template <typename T>
struct Arg<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    using Stored = T;
    static bool Is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TNUMBER; }
    static T Get(lua_State* L, int idx, int argNo) {
        // Tested first because lua_tonumber converts numeric strings and returns 0 for anything
        // else, which would hide a wrong type.
        if (!Is(L, idx)) detail::ThrowTypeError(L, idx, argNo, "number");
        return static_cast<T>(lua_tonumber(L, idx));
    }
    static T Pass(T v) { return v; }
};

template <>
struct Arg<std::string_view> {
    using Stored = std::string_view;
    static bool Is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TSTRING; }
    static std::string_view Get(lua_State* L, int idx, int argNo) {
        if (!Is(L, idx)) detail::ThrowTypeError(L, idx, argNo, "string");
        size_t n = 0;
        // The view points into Lua's own memory and holds only while Lua keeps the string, which
        // the argument's stack slot ensures during a call; whoever keeps the text longer must copy
        // it. The length comes from Lua, so embedded zero bytes survive.
        const char* s = lua_tolstring(L, idx, &n);
        return {s, n};
    }
    static std::string_view Pass(std::string_view v) { return v; }
};

template <>
struct Arg<std::string> {
    using Stored = std::string;
    static bool Is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TSTRING; }
    static std::string Get(lua_State* L, int idx, int argNo) { return std::string(Arg<std::string_view>::Get(L, idx, argNo)); }
    static std::string& Pass(std::string& v) { return v; }
};

template <>
struct Arg<Bytes> {
    using Stored = Bytes;
    static bool Is(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TSTRING || detail::TestBytes(L, idx); }
    static Bytes Get(lua_State* L, int idx, int argNo) {
        if (Bytes* b = detail::TestBytes(L, idx)) return *b;
        return MakeBytes(Arg<std::string_view>::Get(L, idx, argNo));
    }
    static Bytes& Pass(Bytes& v) { return v; }
};

template <>
struct Arg<std::vector<uint8_t>> {
    using Stored = std::vector<uint8_t>;
    static bool Is(lua_State* L, int idx) { return Arg<Bytes>::Is(L, idx); }
    static Stored Get(lua_State* L, int idx, int argNo) {
        // The first star reaches the Bytes, the second its vector, so this copies the contents,
        // where Arg<Bytes> hands on the shared buffer itself.
        if (Bytes* b = detail::TestBytes(L, idx)) return **b;
        std::string_view s = Arg<std::string_view>::Get(L, idx, argNo);
        return Stored(s.begin(), s.end());
    }
    static Stored& Pass(Stored& v) { return v; }
};

// Convert is one or more statements that return on success; falling past them throws. Commas split
// macro arguments, so those within Test or Convert must stand inside parentheses.
#define SCRIPT_VALUE_ARG(Type, Test, Convert, Shown)                                      \
    template <>                                                                          \
    struct Arg<Type> {                                                                   \
        using Stored = Type;                                                             \
        static bool Is(lua_State* L, int idx) { return Test; }                           \
        static Type Get(lua_State* L, int idx, int argNo) {                              \
            Convert;                                                                     \
            detail::ThrowTypeError(L, idx, argNo, Shown);                                \
        }                                                                                \
        static Type Pass(Type v) { return v; }                                           \
    };
// The exact type is tried first, then the other vector converts. Since Is accepts both types for
// both parameters, it cannot separate a Vector2 overload from a Vector3 one.
SCRIPT_VALUE_ARG(engine::Vector2, detail::TestVector2(L, idx) || detail::TestVector3(L, idx),
                 if (auto* v = detail::TestVector2(L, idx)) return *v;
                 if (auto* v = detail::TestVector3(L, idx)) return engine::Vector2(*v), "Vector2")
SCRIPT_VALUE_ARG(engine::Vector3, detail::TestVector3(L, idx) || detail::TestVector2(L, idx),
                 if (auto* v = detail::TestVector3(L, idx)) return *v;
                 if (auto* v = detail::TestVector2(L, idx)) return engine::Vector3(*v), "Vector3")
SCRIPT_VALUE_ARG(engine::Color, detail::TestColor(L, idx), if (auto* v = detail::TestColor(L, idx)) return *v, "Color")
SCRIPT_VALUE_ARG(engine::Rect, detail::TestRect(L, idx), if (auto* v = detail::TestRect(L, idx)) return *v, "Rect")
SCRIPT_VALUE_ARG(engine::Quaternion, detail::TestQuaternion(L, idx),
                 if (auto* v = detail::TestQuaternion(L, idx)) return *v, "Quaternion")
#undef SCRIPT_VALUE_ARG

template <>
struct Arg<engine::Value> {
    using Stored = engine::Value;
    static bool Is(lua_State*, int) { return true; }
    static engine::Value Get(lua_State* L, int idx, int) { return detail::ToValue(L, idx); }
    static engine::Value& Pass(engine::Value& v) { return v; }
};

template <>
struct Arg<LuaFunctionRef> {
    using Stored = LuaFunctionRef;
    static bool Is(lua_State* L, int idx) { return lua_isfunction(L, idx) || lua_isnil(L, idx); }
    static LuaFunctionRef Get(lua_State* L, int idx, int argNo) {
        if (lua_isnoneornil(L, idx)) return {};
        if (!lua_isfunction(L, idx)) detail::ThrowTypeError(L, idx, argNo, "function");
        return LuaFunctionRef::FromStack(L, idx);
    }
    static LuaFunctionRef& Pass(LuaFunctionRef& v) { return v; }
};

template <>
struct Arg<LuaValueRef> {
    using Stored = LuaValueRef;
    static bool Is(lua_State*, int) { return true; }
    static LuaValueRef Get(lua_State* L, int idx, int) { return LuaValueRef::FromStack(L, idx); }
    static LuaValueRef& Pass(LuaValueRef& v) { return v; }
};

// A native callback made from a Lua function: calling it calls the function (main thread only).
template <typename... A>
struct Arg<std::function<void(A...)>> {
    using Stored = std::function<void(A...)>;
    static bool Is(lua_State* L, int idx) { return Arg<LuaFunctionRef>::Is(L, idx); }
    static Stored Get(lua_State* L, int idx, int argNo) {
        LuaFunctionRef ref = Arg<LuaFunctionRef>::Get(L, idx, argNo);
        // Nil must give an empty std::function, so that native code can test the callback;
        // wrapping the empty reference would make it look set.
        if (ref.IsEmpty()) return {};
        // The reference is captured by value, so the Lua function stays referenced for as long as
        // a copy of this callback exists.
        return [ref](A... args) { ref.Call(args...); };
    }
    static Stored& Pass(Stored& v) { return v; }
};

template <typename T>
struct Arg<std::optional<T>> {
    using Stored = std::optional<T>;
    static bool Is(lua_State* L, int idx) { return lua_isnil(L, idx) || Arg<T>::Is(L, idx); }
    static Stored Get(lua_State* L, int idx, int argNo) {
        // Nil is taken before T can read it, so for a T that itself accepts nil, such as a
        // pointer, the result is an empty optional and not one holding null.
        if (lua_isnoneornil(L, idx)) return std::nullopt;
        auto stored = Arg<T>::Get(L, idx, argNo);
        return T(Arg<T>::Pass(stored));
    }
    static Stored& Pass(Stored& v) { return v; }
};

template <typename T>
struct Arg<std::vector<T>, std::enable_if_t<!std::is_same_v<T, uint8_t>>> {
    using Stored = std::vector<T>;
    // Looks at the container alone, so a table fits whatever its elements are; a wrong element
    // shows up in Get. The map Arg accepts a table as well, so Is cannot choose between a list and
    // a map overload for one.
    static bool Is(lua_State* L, int idx) { return lua_istable(L, idx) || detail::TestList(L, idx); }
    static Stored Get(lua_State* L, int idx, int argNo) { return detail::ReadSequence<T>(L, idx, argNo); }
    static Stored& Pass(Stored& v) { return v; }
};

template <typename M>
struct Arg<M, std::enable_if_t<detail::IsMapType<M>::value>> {
    using Stored = M;
    static bool Is(lua_State* L, int idx) { return lua_istable(L, idx) || detail::TestMap(L, idx); }
    static Stored Get(lua_State* L, int idx, int argNo) { return detail::ReadMap<M>(L, idx, argNo); }
    static Stored& Pass(Stored& v) { return v; }
};

// Shared pointers: bound objects, live lists (a list object over the same vector) and live maps.
template <typename T>
struct Arg<std::shared_ptr<T>, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, std::vector<uint8_t>>>> {
    using Stored = std::shared_ptr<T>;
    using U = std::remove_cv_t<T>;
    static bool Is(lua_State* L, int idx) {
        if constexpr (detail::IsVectorOf<U>::value) return Arg<U>::Is(L, idx) || lua_isnil(L, idx);
        else if constexpr (detail::IsMapType<U>::value) return Arg<U>::Is(L, idx) || lua_isnil(L, idx);
        else return detail::IsInstance<U>(L, idx, true);
    }
    static Stored Get(lua_State* L, int idx, int argNo) {
        if (lua_isnoneornil(L, idx)) return nullptr;
        if constexpr (detail::IsVectorOf<U>::value) {
            using E = typename detail::IsVectorOf<U>::Element;
            if (auto* list = detail::TestList(L, idx))
                if (auto* typed = dynamic_cast<detail::VectorList<E>*>(list->get())) return typed->storage();
            // A table, or a list of another element type, has no vector of this type to share. The
            // function gets a fresh one, and changes to it do not reach Lua.
            return std::make_shared<U>(detail::ReadSequence<E>(L, idx, argNo));
        } else if constexpr (detail::IsMapType<U>::value) {
            if (auto* map = detail::TestMap(L, idx))
                if (auto* typed = dynamic_cast<detail::SharedMap<U>*>(map->get())) return typed->storage();
            return std::make_shared<U>(detail::ReadMap<U>(L, idx, argNo));
        } else if constexpr (detail::kIsEngineObject<U>) {
            // The size test is false for every type but depends on U, so it fires only when this
            // branch is really compiled for an engine object.
            static_assert(sizeof(U) == 0, "engine objects are passed as T* or engine::Handle<T>");
        } else {
            U* p = detail::CheckInstance<U>(L, idx, argNo, true);
            // Shares ownership with the box while pointing at p, which can differ from the address
            // the box was made with when U is a base class. The box is there for certain: nil
            // returned earlier and a mismatch has thrown.
            return Stored(detail::TestSharedBox(L, idx)->keep, p);
        }
    }
    static Stored& Pass(Stored& v) { return v; }
};

// Pushing results ---------------------------------------------------------------------------------------

template <typename T>
void Push(lua_State* L, const T& v) {
    using namespace detail;
    // Must come before the general vector test, which std::vector<uint8_t> would also pass and so
    // become a list object instead of Bytes.
    if constexpr (std::is_same_v<T, std::vector<uint8_t>>) PushBytes(L, MakeBytes(v));
    else if constexpr (IsVectorOf<T>::value)
        PushList(L, std::make_shared<VectorList<typename IsVectorOf<T>::Element>>(std::make_shared<T>(v)));
    else if constexpr (IsMapType<T>::value) PushMap(L, std::make_shared<SharedMap<T>>(std::make_shared<T>(v)));
    else if constexpr (IsOptional<T>::value) {
        if (v) Push(L, *v);
        else lua_pushnil(L);
    } else if constexpr (IsSharedPtr<T>::value) {
        using U = std::remove_cv_t<typename T::element_type>;
        if constexpr (std::is_same_v<U, std::vector<uint8_t>>) PushArg(L, v);
        else if constexpr (IsVectorOf<U>::value) {
            // Needed because the list object dereferences its vector without a test. The vector
            // itself is not copied, so Lua and native code go on seeing each other's changes.
            if (!v) return lua_pushnil(L);
            PushList(L, std::make_shared<VectorList<typename IsVectorOf<U>::Element>>(std::const_pointer_cast<U>(v)));
        } else if constexpr (IsMapType<U>::value) {
            if (!v) return lua_pushnil(L);
            PushMap(L, std::make_shared<SharedMap<U>>(std::const_pointer_cast<U>(v)));
        } else PushInstance(L, v);
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
        if (v) lua_pushstring(L, v);
        else lua_pushnil(L);
    } else if constexpr (IsStdFunction<T>::value) {
        // Without this branch a std::function, being a class, would fall into the next one and be
        // boxed as if it were a bound record.
        static_assert(sizeof(T) == 0, "native callbacks cannot be pushed to Lua");
    } else if constexpr (std::is_class_v<T> && !std::is_convertible_v<const T&, std::string_view> &&
                         !std::is_same_v<T, engine::Value> && !std::is_same_v<T, LuaFunctionRef> &&
                         !std::is_same_v<T, LuaValueRef> &&
                         !IsHandle<T>::value && !std::is_same_v<T, engine::Vector2> &&
                         !std::is_same_v<T, engine::Vector3> && !std::is_same_v<T, engine::Color> &&
                         !std::is_same_v<T, engine::Rect> && !std::is_same_v<T, engine::Quaternion>) {
        static_assert(!kIsEngineObject<T>, "engine objects are returned by pointer");
        PushInstance(L, std::make_shared<T>(v));  // a bound record, by value
    } else PushArg(L, v);
}

namespace detail {

template <typename T>
int PushResults(lua_State* L, T&& v) {
    using D = std::remove_cvref_t<T>;
    if constexpr (IsTuple<D>::value) {
        // Adds up the counts of the elements, so nested tuples flatten: a tuple of an int and a
        // tuple of two strings gives 3, and an empty tuple gives 0.
        return std::apply([L](auto&&... e) { return (PushResults(L, e) + ... + 0); }, v);
    } else if constexpr (std::is_lvalue_reference_v<T> && std::is_class_v<D> && kIsEngineObject<D>) {
        // A function that returns a reference to an engine object gives Lua that same object. Push
        // would refuse it, since it takes engine objects by pointer only.
        PushObject(L, const_cast<engine::Object*>(static_cast<const engine::Object*>(&v)));
        return 1;
    } else if constexpr (std::is_integral_v<D> && !std::is_same_v<D, bool> && (std::is_signed_v<D> || sizeof(D) < 8)) {
        // uint64_t is left to Push because its upper half does not fit a lua_Integer, and bool
        // because it is not a number in Lua.
        lua_pushinteger(L, static_cast<lua_Integer>(v));  // what Push does, without its out-of-line call
        return 1;
    } else {
        Push<D>(L, v);
        return 1;
    }
}

}  // namespace detail
}  // namespace script

#pragma once
// Pushing native values onto a Lua stack, without the Lua headers: what LuaFunctionRef::Call,
// SendEvent and Env::SetGlobal take as arguments. Main thread only.
//
// Integers and enums become Lua integers, floats Lua floats, strings Lua strings (embedded zeros kept),
// engine objects weak handles (nil when gone), Bytes the shared Bytes object, std::vector and
// engine::Value lists list objects indexed from 0, shared native objects their bound class.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"
#include "engine/type_registry.h"
#include "engine/value.h"
#include "script/bytes.h"

struct lua_State;

namespace script {

class LuaFunctionRef;
class LuaValueRef;

namespace detail {

void PushNil(lua_State* L);
void PushBool(lua_State* L, bool v);
void PushInteger(lua_State* L, int64_t v);
void PushNumber(lua_State* L, double v);
void PushString(lua_State* L, std::string_view v);
void PushVector2(lua_State* L, engine::Vector2 v);
void PushVector3(lua_State* L, engine::Vector3 v);
void PushColor(lua_State* L, engine::Color v);
void PushRect(lua_State* L, engine::Rect v);
void PushQuaternion(lua_State* L, engine::Quaternion v);
void PushBytes(lua_State* L, const Bytes& v);
void PushObject(lua_State* L, engine::Object* v);
// An engine object that Lua keeps alive for as long as its Lua handle lives (objects that Lua made).
void PushOwnedObject(lua_State* L, std::shared_ptr<engine::Object> v);
void PushValue(lua_State* L, const engine::Value& v);
void PushFunction(lua_State* L, const LuaFunctionRef& v);
void PushLuaValue(lua_State* L, const LuaValueRef& v);
// A native object shared with Lua, as the class bound for `type` (raw is the object as that type).
void PushShared(lua_State* L, std::shared_ptr<void> object, void* raw, std::type_index type);

template <typename T>
struct IsVector : std::false_type {};
template <typename U, typename A>
struct IsVector<std::vector<U, A>> : std::true_type {};
template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename U>
struct IsSharedPtr<std::shared_ptr<U>> : std::true_type {};
template <typename T>
struct IsHandle : std::false_type {};
template <typename U>
struct IsHandle<engine::Handle<U>> : std::true_type {};

}  // namespace detail

template <typename T>
void PushArg(lua_State* L, const T& v) {
    using namespace detail;
    if constexpr (std::is_same_v<T, bool>) PushBool(L, v);
    else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= 8) {
            if (v > static_cast<T>(INT64_MAX)) return PushNumber(L, static_cast<double>(v));
        }
        PushInteger(L, static_cast<int64_t>(v));
    } else if constexpr (std::is_enum_v<T>) PushInteger(L, static_cast<int64_t>(v));
    else if constexpr (std::is_floating_point_v<T>) PushNumber(L, static_cast<double>(v));
    else if constexpr (std::is_same_v<T, std::nullptr_t>) PushNil(L);
    else if constexpr (std::is_convertible_v<const T&, std::string_view>) PushString(L, std::string_view(v));
    else if constexpr (std::is_same_v<T, engine::Vector2>) PushVector2(L, v);
    else if constexpr (std::is_same_v<T, engine::Vector3>) PushVector3(L, v);
    else if constexpr (std::is_same_v<T, engine::Color>) PushColor(L, v);
    else if constexpr (std::is_same_v<T, engine::Rect>) PushRect(L, v);
    else if constexpr (std::is_same_v<T, engine::Quaternion>) PushQuaternion(L, v);
    else if constexpr (std::is_same_v<T, Bytes>) PushBytes(L, v);
    else if constexpr (std::is_same_v<T, engine::Value>) PushValue(L, v);
    else if constexpr (std::is_same_v<T, LuaFunctionRef>) PushFunction(L, v);
    else if constexpr (std::is_same_v<T, LuaValueRef>) PushLuaValue(L, v);
    else if constexpr (std::is_pointer_v<T> && std::is_base_of_v<engine::Object, std::remove_cv_t<std::remove_pointer_t<T>>>)
        PushObject(L, const_cast<engine::Object*>(static_cast<const engine::Object*>(v)));
    else if constexpr (IsHandle<T>::value) PushObject(L, v.get());
    else if constexpr (IsSharedPtr<T>::value) {
        using U = typename T::element_type;
        if (!v) return PushNil(L);
        if constexpr (std::is_base_of_v<engine::Object, U>)
            PushOwnedObject(L, std::const_pointer_cast<engine::Object>(std::static_pointer_cast<const engine::Object>(v)));
        else PushShared(L, std::const_pointer_cast<std::remove_cv_t<U>>(v), const_cast<std::remove_cv_t<U>*>(v.get()),
                        typeid(std::remove_cv_t<U>));
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) PushBytes(L, MakeBytes(v));
    else if constexpr (IsVector<T>::value) PushValue(L, engine::ValueTraits<T>::To(v));
    else static_assert(sizeof(T) == 0, "this type cannot be pushed to Lua");
}

namespace detail {

// One argument of a call into Lua, as the out-of-line call code pushes it: plain values straight onto
// the stack, anything else through PushArg. It points at the caller's value for the length of the call.
struct CallArg {
    enum class Kind : uint8_t { Integer, Number, Boolean, String, Other };
    using PushOne = void (*)(lua_State* L, const void* value);
    Kind kind = Kind::Integer;
    union {
        int64_t integer = 0;
        double number;
        bool boolean;
        struct {
            const char* data;
            size_t size;
        } string;
        struct {
            PushOne push;
            const void* value;
        } other;
    };
};

// The same cases as PushArg, in the same order.
template <typename T>
CallArg MakeArg(const T& v) {
    CallArg a;
    if constexpr (std::is_same_v<T, bool>) {
        a.kind = CallArg::Kind::Boolean;
        a.boolean = v;
    } else if constexpr ((std::is_integral_v<T> && (std::is_signed_v<T> || sizeof(T) < 8)) || std::is_enum_v<T>) {
        a.integer = static_cast<int64_t>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        a.kind = CallArg::Kind::Number;
        a.number = static_cast<double>(v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, std::nullptr_t>) {
        const std::string_view text(v);
        a.kind = CallArg::Kind::String;
        a.string = {text.data(), text.size()};
    } else {
        a.kind = CallArg::Kind::Other;
        a.other = {[](lua_State* L, const void* p) { PushArg(L, *static_cast<const T*>(p)); }, &v};
    }
    return a;
}

}  // namespace detail

}  // namespace script

/*
 * Carries values between the engine and the Lua stack in both directions. PushValue turns an
 * engine value into one new stack slot, recursing through maps, and ToValue walks a slot back into
 * an engine value, recursing through tables and list objects. CheckInteger reports a bad argument
 * by throwing, through ThrowTypeError or ArgError directly. The round trip is not exact: a map
 * becomes a plain table, and an empty one returns as a list.
 */
#include "script/push.h"

#include <cmath>
#include <string>

#include "script/args.h"
#include "script/value_ref.h"

namespace script::detail {

void PushNil(lua_State* L) { lua_pushnil(L); }
void PushBool(lua_State* L, bool v) { lua_pushboolean(L, v); }
void PushInteger(lua_State* L, int64_t v) { lua_pushinteger(L, static_cast<lua_Integer>(v)); }
void PushNumber(lua_State* L, double v) { lua_pushnumber(L, v); }
void PushString(lua_State* L, std::string_view v) { lua_pushlstring(L, v.data(), v.size()); }
void PushFunction(lua_State* L, const LuaFunctionRef& v) { v.Push(L); }
void PushLuaValue(lua_State* L, const LuaValueRef& v) { v.Push(L); }

void PushValue(lua_State* L, const engine::Value& v) {
    using engine::ValueKind;
    switch (v.kind()) {
        case ValueKind::Null: return lua_pushnil(L);
        case ValueKind::Bool: return lua_pushboolean(L, v.AsBool());
        case ValueKind::Int:
        case ValueKind::Int64: return lua_pushinteger(L, v.AsInt64());
        case ValueKind::Float:
        case ValueKind::Double: return lua_pushnumber(L, v.AsDouble());
        case ValueKind::String: return PushString(L, v.AsString());
        case ValueKind::Vector2: return PushVector2(L, v.AsVector2());
        case ValueKind::Vector3: return PushVector3(L, v.AsVector3());
        case ValueKind::Color: return PushColor(L, v.AsColor());
        case ValueKind::Rect: return PushRect(L, v.AsRect());
        case ValueKind::Object: return PushObject(L, v.AsObject());
        case ValueKind::List:
            // The list object gets a List of its own built from the elements, so adding or
            // removing through it does not change v.
            return PushList(L, std::make_shared<VectorList<engine::Value>>(std::make_shared<engine::Value::List>(v.AsList())));
        case ValueKind::Map: {
            // Each nested map keeps its table on the stack while its values are pushed, so room is
            // claimed again at every level.
            luaL_checkstack(L, 3, "nested value");
            const auto& map = v.AsMap();
            lua_createtable(L, 0, static_cast<int>(map.size()));
            for (const auto& [key, value] : map) {
                PushValue(L, value);
                lua_setfield(L, -2, key.c_str());
            }
            return;
        }
    }
    lua_pushnil(L);
}

[[noreturn]] void ThrowTypeError(lua_State* L, int idx, int argNo, const std::string& expected) {
    std::string got = lua_type(L, idx) == LUA_TNONE ? "no value" : TypeNameOf(L, idx);
    throw ArgError(argNo, expected + " expected, got " + got);
}

int64_t CheckInteger(lua_State* L, int idx, int argNo, int64_t lo, int64_t hi, const char* rangeName) {
    // lua_tointegerx would also convert numeric strings, so the type is tested first. A float with
    // an integral value passes: 3.0 yields 3, while 3.5 fails below. Both lo and hi are inclusive.
    if (lua_type(L, idx) != LUA_TNUMBER) ThrowTypeError(L, idx, argNo, "integer");
    int isInt = 0;
    lua_Integer v = lua_tointegerx(L, idx, &isInt);
    if (!isInt) throw ArgError(argNo, "number has no integer representation");
    if (v < lo || v > hi)
        throw ArgError(argNo, "integer " + std::to_string(v) + " is out of range for " + rangeName);
    return v;
}

namespace {

// The outermost table has depth 0, so 201 nested tables pass and the next one throws; this also
// ends the recursion for a table that contains itself.
constexpr int kMaxDepth = 200;

engine::Value ToValueAt(lua_State* L, int idx, int depth) {
    // A relative index such as -1 would point at another slot once the code below pushes
    // something.
    idx = lua_absindex(L, idx);
    switch (lua_type(L, idx)) {
        case LUA_TNONE:
        case LUA_TNIL: return {};
        case LUA_TBOOLEAN: return engine::Value(lua_toboolean(L, idx) != 0);
        case LUA_TNUMBER:
            if (lua_isinteger(L, idx)) return engine::Value(static_cast<int64_t>(lua_tointeger(L, idx)));
            return engine::Value(static_cast<double>(lua_tonumber(L, idx)));
        case LUA_TSTRING: {
            size_t n = 0;
            const char* s = lua_tolstring(L, idx, &n);
            return engine::Value(std::string(s, n));
        }
        case LUA_TUSERDATA: {
            if (auto* v = TestVector2(L, idx)) return engine::Value(*v);
            if (auto* v = TestVector3(L, idx)) return engine::Value(*v);
            if (auto* v = TestColor(L, idx)) return engine::Value(*v);
            if (auto* v = TestRect(L, idx)) return engine::Value(*v);
            if (ObjectBox* box = TestObjectBox(L, idx)) return engine::Value(box->handle);
            if (auto* list = TestList(L, idx)) {
                engine::Value::List out;
                size_t n = (*list)->Count();
                for (size_t i = 0; i < n; ++i) {
                    (*list)->PushAt(L, i);
                    out.push_back(ToValueAt(L, -1, depth + 1));
                    lua_pop(L, 1);
                }
                return engine::Value(std::move(out));
            }
            break;
        }
        case LUA_TTABLE: {
            if (depth > kMaxDepth) throw std::runtime_error("table nested too deeply");
            luaL_checkstack(L, 4, "nested table");
            lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, idx));
            lua_Integer count = 0;
            bool keysAreStrings = true;
            lua_pushnil(L);
            while (lua_next(L, idx)) {
                ++count;
                // The key is tested with lua_type because lua_tostring would turn a number key
                // into a string in place and confuse lua_next.
                if (lua_type(L, -2) != LUA_TSTRING) keysAreStrings = false;
                // Only the value is popped; lua_next needs the key to find the next entry.
                lua_pop(L, 1);
            }
            // {1, 2, 3} has n = 3 and count = 3 and becomes a list; {x = 1} has 0 and 1 and
            // becomes a map; {1, 2, x = 5} has 2 and 3 with non-string keys and throws.
            if (count == n) {  // a sequence (or empty)
                engine::Value::List out;
                out.reserve(static_cast<size_t>(n));
                for (lua_Integer i = 1; i <= n; ++i) {
                    lua_rawgeti(L, idx, i);
                    out.push_back(ToValueAt(L, -1, depth + 1));
                    lua_pop(L, 1);
                }
                return engine::Value(std::move(out));
            }
            if (!keysAreStrings) throw std::runtime_error("a table with mixed keys has no native form");
            engine::Value::Map out;
            lua_pushnil(L);
            while (lua_next(L, idx)) {
                // The first pass found only string keys, so lua_tostring converts nothing in place
                // during this traversal.
                out.emplace_back(lua_tostring(L, -2), ToValueAt(L, -1, depth + 1));
                lua_pop(L, 1);
            }
            return engine::Value(std::move(out));
        }
        default: break;
    }
    // Functions, threads and userdata that matched no test above end up here.
    throw std::runtime_error(std::string("a ") + TypeNameOf(L, idx) + " has no native form");
}

}  // namespace

engine::Value ToValue(lua_State* L, int idx) { return ToValueAt(L, idx, 0); }

}  // namespace script::detail

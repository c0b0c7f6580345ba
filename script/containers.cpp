#include "script/containers.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "script/args.h"

namespace script::detail {

namespace {

constexpr const char* kBytes = "script.Bytes";
constexpr const char* kList = "script.List";
constexpr const char* kMap = "script.Map";

template <typename T>
T& BoxAt(lua_State* L, int idx, const char* meta) {
    return *static_cast<T*>(luaL_checkudata(L, idx, meta));
}

template <typename T>
int Gc(lua_State* L) {
    static_cast<T*>(lua_touserdata(L, 1))->~T();
    return 0;
}

// A 0-based index into a container of count elements (count itself when allowEnd).
size_t CheckIndex(lua_State* L, int idx, size_t count, bool allowEnd) {
    int isInt = 0;
    lua_Integer i = lua_tointegerx(L, idx, &isInt);
    if (lua_type(L, idx) != LUA_TNUMBER || !isInt)
        throw std::runtime_error("index must be an integer, got " + TypeNameOf(L, idx));
    size_t limit = allowEnd ? count + 1 : count;
    if (i < 0 || static_cast<size_t>(i) >= limit)
        throw std::out_of_range("index " + std::to_string(i) + " is out of range (count " + std::to_string(count) + ")");
    return static_cast<size_t>(i);
}

bool IsKey(lua_State* L, int idx, const char* name) {
    return lua_type(L, idx) == LUA_TSTRING && std::strcmp(lua_tostring(L, idx), name) == 0;
}

// Looks key up in the methods table that is upvalue 1; true (function pushed) when found.
bool PushMethod(lua_State* L, int keyIdx) {
    if (lua_type(L, keyIdx) != LUA_TSTRING) return false;
    lua_pushvalue(L, keyIdx);
    if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TFUNCTION) return true;
    lua_pop(L, 1);
    return false;
}

void NewMeta(lua_State* L, const char* name, std::initializer_list<luaL_Reg> methods,
             std::initializer_list<luaL_Reg> meta) {
    luaL_newmetatable(L, name);
    lua_pushstring(L, name + std::strlen("script."));
    lua_setfield(L, -2, "__name");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    for (const luaL_Reg& r : meta) {
        lua_pushcfunction(L, r.func);
        lua_setfield(L, -2, r.name);
    }
    lua_createtable(L, 0, static_cast<int>(methods.size()));
    for (const luaL_Reg& r : methods) {
        lua_pushcfunction(L, r.func);
        lua_setfield(L, -2, r.name);
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "methods");  // kept reachable for the closures below
    lua_pop(L, 1);
    lua_pop(L, 1);
}

// Sets meta[field] = closure(fn, meta.methods).
void SetMethodClosure(lua_State* L, const char* name, const char* field, lua_CFunction fn) {
    luaL_getmetatable(L, name);
    lua_getfield(L, -1, "methods");
    lua_pushcclosure(L, fn, 1);
    lua_setfield(L, -2, field);
    lua_pop(L, 1);
}

// Bytes -------------------------------------------------------------------------------------------

struct BytesBox {
    Bytes data;
};

std::vector<uint8_t>& BytesOf(lua_State* L, int idx) {
    Bytes& b = BoxAt<BytesBox>(L, idx, kBytes).data;
    if (!b) luaL_error(L, "empty Bytes object");
    return *b;
}

int BytesIndex(lua_State* L) {
    if (PushMethod(L, 2)) return 1;
    auto& bytes = BytesOf(L, 1);
    if (IsKey(L, 2, "Length")) {
        lua_pushinteger(L, static_cast<lua_Integer>(bytes.size()));
        return 1;
    }
    if (lua_type(L, 2) == LUA_TSTRING) return 0;
    size_t i = 0;
    Guard(L, "Bytes", [&] {
        i = CheckIndex(L, 2, bytes.size(), false);
        return 0;
    });
    lua_pushinteger(L, bytes[i]);
    return 1;
}

int BytesNewIndex(lua_State* L) {
    auto& bytes = BytesOf(L, 1);
    return Guard(L, "Bytes", [&] {
        size_t i = CheckIndex(L, 2, bytes.size(), false);
        bytes[i] = Arg<uint8_t>::Get(L, 3, 1);
        return 0;
    });
}

int BytesLen(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(BytesOf(L, 1).size()));
    return 1;
}

int BytesToString(lua_State* L) {
    auto& bytes = BytesOf(L, 1);
    lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return 1;
}

int BytesShow(lua_State* L) {
    lua_pushfstring(L, "Bytes (%d)", static_cast<int>(BytesOf(L, 1).size()));
    return 1;
}

int BytesEq(lua_State* L) {
    auto* a = static_cast<BytesBox*>(luaL_testudata(L, 1, kBytes));
    auto* b = static_cast<BytesBox*>(luaL_testudata(L, 2, kBytes));
    lua_pushboolean(L, a && b && a->data == b->data);
    return 1;
}

int NewBytes(lua_State* L) {
    return Guard(L, "Native.Bytes", [&] {
        if (lua_type(L, 2) == LUA_TSTRING) {
            PushBytes(L, MakeBytes(Arg<std::string_view>::Get(L, 2, 1)));
        } else {
            auto n = Arg<int32_t>::Get(L, 2, 1);
            if (n < 0) throw ArgError(1, "size must not be negative");
            PushBytes(L, std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(n)));
        }
        return 1;
    });
}

// Lists -------------------------------------------------------------------------------------------

using ListBox = std::shared_ptr<ListBase>;

ListBase& ListOf(lua_State* L, int idx) { return *BoxAt<ListBox>(L, idx, kList); }

int ListIndex(lua_State* L) {
    if (PushMethod(L, 2)) return 1;
    ListBase& list = ListOf(L, 1);
    if (IsKey(L, 2, "Count") || IsKey(L, 2, "Length")) {
        lua_pushinteger(L, static_cast<lua_Integer>(list.Count()));
        return 1;
    }
    if (lua_type(L, 2) == LUA_TSTRING) return 0;
    return Guard(L, "list", [&] {
        list.PushAt(L, CheckIndex(L, 2, list.Count(), false));
        return 1;
    });
}

int ListNewIndex(lua_State* L) {
    ListBase& list = ListOf(L, 1);
    return Guard(L, "list element", [&] {
        list.SetAt(L, CheckIndex(L, 2, list.Count(), false), 3);
        return 0;
    });
}

int ListLen(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(ListOf(L, 1).Count()));
    return 1;
}

int ListAdd(lua_State* L) {
    ListBase& list = ListOf(L, 1);
    return Guard(L, "Add", [&] {
        list.Insert(L, list.Count(), 2);
        return 0;
    });
}

int ListInsert(lua_State* L) {
    ListBase& list = ListOf(L, 1);
    return Guard(L, "Insert", [&] {
        list.Insert(L, CheckIndex(L, 2, list.Count(), true), 3);
        return 0;
    });
}

int ListRemoveAt(lua_State* L) {
    ListBase& list = ListOf(L, 1);
    return Guard(L, "RemoveAt", [&] {
        list.RemoveAt(CheckIndex(L, 2, list.Count(), false));
        return 0;
    });
}

int ListClear(lua_State* L) {
    ListBase& list = ListOf(L, 1);
    return Guard(L, "Clear", [&] {
        list.Clear();
        return 0;
    });
}

int ListNext(lua_State* L) {
    ListBase& list = ListOf(L, 1);
    lua_Integer i = luaL_checkinteger(L, 2) + 1;
    if (i < 0 || static_cast<size_t>(i) >= list.Count()) return 0;
    lua_pushinteger(L, i);
    return Guard(L, "list", [&] {
        list.PushAt(L, static_cast<size_t>(i));
        return 2;
    });
}

int ListPairs(lua_State* L) {
    ListOf(L, 1);
    lua_pushcfunction(L, ListNext);
    lua_pushvalue(L, 1);
    lua_pushinteger(L, -1);
    return 3;
}

int ListEq(lua_State* L) {
    auto* a = static_cast<ListBox*>(luaL_testudata(L, 1, kList));
    auto* b = static_cast<ListBox*>(luaL_testudata(L, 2, kList));
    lua_pushboolean(L, a && b && (*a)->Identity() == (*b)->Identity());
    return 1;
}

int ListShow(lua_State* L) {
    lua_pushfstring(L, "List (%d)", static_cast<int>(ListOf(L, 1).Count()));
    return 1;
}

// Maps --------------------------------------------------------------------------------------------

using MapBox = std::shared_ptr<MapBase>;

MapBase& MapOf(lua_State* L, int idx) { return *BoxAt<MapBox>(L, idx, kMap); }

int MapIndex(lua_State* L) {
    if (PushMethod(L, 2)) return 1;
    MapBase& map = MapOf(L, 1);
    if (IsKey(L, 2, "Count")) {
        lua_pushinteger(L, static_cast<lua_Integer>(map.Count()));
        return 1;
    }
    return Guard(L, "map", [&] { return map.PushValueOf(L, 2) ? 1 : 0; });
}

int MapNewIndex(lua_State* L) {
    MapBase& map = MapOf(L, 1);
    return Guard(L, "map", [&] {
        map.Set(L, 2, 3);
        return 0;
    });
}

int MapLen(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(MapOf(L, 1).Count()));
    return 1;
}

int MapAdd(lua_State* L) {
    MapBase& map = MapOf(L, 1);
    return Guard(L, "Add", [&] {
        if (!map.Add(L, 2, 3)) {
            luaL_tolstring(L, 2, nullptr);
            std::string key = lua_tostring(L, -1);
            lua_pop(L, 1);
            throw std::runtime_error("an entry with the key '" + key + "' is already there");
        }
        return 0;
    });
}

int MapContainsKey(lua_State* L) {
    MapBase& map = MapOf(L, 1);
    return Guard(L, "ContainsKey", [&] {
        lua_pushboolean(L, map.Contains(L, 2));
        return 1;
    });
}

int MapRemove(lua_State* L) {
    MapBase& map = MapOf(L, 1);
    return Guard(L, "Remove", [&] {
        lua_pushboolean(L, map.Remove(L, 2));
        return 1;
    });
}

int MapClear(lua_State* L) {
    MapOf(L, 1).Clear();
    return 0;
}

// Iterates over the keys as they were when pairs began (upvalue 1), skipping removed ones.
int MapNext(lua_State* L) {
    MapBase& map = MapOf(L, 1);
    lua_Integer i = lua_tointeger(L, lua_upvalueindex(2));
    for (;;) {
        lua_Integer next = i + 1;
        if (lua_rawgeti(L, lua_upvalueindex(1), next) == LUA_TNIL) return 0;
        i = next;
        lua_pushinteger(L, i);
        lua_replace(L, lua_upvalueindex(2));
        int keyIdx = lua_gettop(L);
        bool found = false;
        Guard(L, "map", [&] {
            found = map.PushValueOf(L, keyIdx);
            return 0;
        });
        if (found) return 2;
        lua_pop(L, 1);
    }
}

int MapPairs(lua_State* L) {
    MapBase& map = MapOf(L, 1);
    lua_createtable(L, static_cast<int>(map.Count()), 0);
    Guard(L, "pairs", [&] {
        map.PushKeys(L);
        return 0;
    });
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, MapNext, 2);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

int MapEq(lua_State* L) {
    auto* a = static_cast<MapBox*>(luaL_testudata(L, 1, kMap));
    auto* b = static_cast<MapBox*>(luaL_testudata(L, 2, kMap));
    lua_pushboolean(L, a && b && (*a)->Identity() == (*b)->Identity());
    return 1;
}

int MapShow(lua_State* L) {
    lua_pushfstring(L, "Map (%d)", static_cast<int>(MapOf(L, 1).Count()));
    return 1;
}

}  // namespace

void OpenContainers(lua_State* L) {
    NewMeta(L, kBytes, {{"ToString", BytesToString}},
            {{"__newindex", BytesNewIndex}, {"__len", BytesLen}, {"__gc", Gc<BytesBox>}, {"__eq", BytesEq},
             {"__tostring", BytesShow}});
    SetMethodClosure(L, kBytes, "__index", BytesIndex);
    NewMeta(L, kList, {{"Add", ListAdd}, {"Insert", ListInsert}, {"RemoveAt", ListRemoveAt}, {"Clear", ListClear}},
            {{"__newindex", ListNewIndex}, {"__len", ListLen}, {"__pairs", ListPairs}, {"__gc", Gc<ListBox>},
             {"__eq", ListEq}, {"__tostring", ListShow}});
    SetMethodClosure(L, kList, "__index", ListIndex);
    NewMeta(L, kMap, {{"Add", MapAdd}, {"ContainsKey", MapContainsKey}, {"Remove", MapRemove}, {"Clear", MapClear}},
            {{"__newindex", MapNewIndex}, {"__len", MapLen}, {"__pairs", MapPairs}, {"__gc", Gc<MapBox>},
             {"__eq", MapEq}, {"__tostring", MapShow}});
    SetMethodClosure(L, kMap, "__index", MapIndex);
}

void PublishContainers(lua_State* L) {
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, NewBytes);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
    lua_setfield(L, -2, "Bytes");
}

void PushBytes(lua_State* L, const Bytes& v) {
    if (!v) return lua_pushnil(L);
    new (lua_newuserdatauv(L, sizeof(BytesBox), 0)) BytesBox{v};
    luaL_setmetatable(L, kBytes);
}

void PushList(lua_State* L, std::shared_ptr<ListBase> list) {
    new (lua_newuserdatauv(L, sizeof(ListBox), 0)) ListBox(std::move(list));
    luaL_setmetatable(L, kList);
}

std::shared_ptr<ListBase>* TestList(lua_State* L, int idx) {
    return static_cast<ListBox*>(luaL_testudata(L, idx, kList));
}

void PushMap(lua_State* L, std::shared_ptr<MapBase> map) {
    new (lua_newuserdatauv(L, sizeof(MapBox), 0)) MapBox(std::move(map));
    luaL_setmetatable(L, kMap);
}

std::shared_ptr<MapBase>* TestMap(lua_State* L, int idx) { return static_cast<MapBox*>(luaL_testudata(L, idx, kMap)); }

Bytes* TestBytes(lua_State* L, int idx) {
    auto* box = static_cast<BytesBox*>(luaL_testudata(L, idx, kBytes));
    return box && box->data ? &box->data : nullptr;
}

}  // namespace script::detail

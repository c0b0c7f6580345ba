/*
 * Gives Lua three userdata types over shared native storage: byte arrays, lists and maps. The Push
 * functions place a shared pointer in a userdata box and attach the metatable that OpenContainers
 * registers under the same key, so OpenContainers comes first. Lua's operators then reach the
 * handlers, which find the box by its kind, check the arguments and work on the byte vector or
 * through ListBase and MapBase. Exceptions thrown inside Guard turn into Lua errors. The Test
 * functions go the other way and hand native code the pointer inside a box, or null.
 */
#include "script/containers.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "script/args.h"
#include "script/box.h"

namespace script::detail {

namespace {

// The box at idx, or a Lua error naming what was expected.
template <typename T>
T& BoxAt(lua_State* L, int idx) {
    T* box = TestBox<T>(L, idx, T::kKind);
    if (!box) {
        const char* what = T::kName;
        // The second test looks for the mark Gc leaves, so a script that kept a finalized object
        // gets a clearer message than a plain type error. Neither error call returns, which is why
        // the dereference below can rely on box.
        if (TestBox<T>(L, idx, BoxKind::Dead)) luaL_error(L, "attempt to use a finalized %s", what);
        luaL_typeerror(L, idx, what);
    }
    return *box;
}

// Finalizers may run more than once (a script can call them): the first empties the box and marks it
// Dead, later ones find nothing to do. The userdata's memory itself is Lua's.
template <typename T>
int Gc(lua_State* L) {
    if (T* box = TestBox<T>(L, 1, T::kKind)) {
        // Lua frees a userdata's memory without running C++ destructors, so the shared reference
        // has to be dropped by hand here. Other owners of the same storage keep it alive.
        box->Empty();
        // ListOf and MapOf dereference their pointer without a null test. Changing the kind makes
        // BoxAt refuse the emptied box before they get that far.
        box->kind = BoxKind::Dead;
    }
    return 0;
}

// A 0-based index into a container of count elements (count itself when allowEnd).
size_t CheckIndex(lua_State* L, int idx, size_t count, bool allowEnd) {
    int isInt = 0;
    lua_Integer i = lua_tointegerx(L, idx, &isInt);
    // lua_tointegerx also converts numeric strings, hence the separate type test: 2 and 2.0 pass,
    // while "2" and 2.5 are refused.
    if (lua_type(L, idx) != LUA_TNUMBER || !isInt)
        throw std::runtime_error("index must be an integer, got " + TypeNameOf(L, idx));
    size_t limit = allowEnd ? count + 1 : count;
    // The sign is tested before the cast, since -1 as size_t would be a huge number. With count 3,
    // indices 0 to 2 pass, and 3 passes too when allowEnd is set; an empty container accepts just
    // 0, and that with allowEnd.
    if (i < 0 || static_cast<size_t>(i) >= limit)
        throw std::out_of_range("index " + std::to_string(i) + " is out of range (count " + std::to_string(count) + ")");
    return static_cast<size_t>(i);
}

bool IsKey(lua_State* L, int idx, const char* name) {
    return lua_type(L, idx) == LUA_TSTRING && std::strcmp(lua_tostring(L, idx), name) == 0;
}

// Looks key up in the methods table that is upvalue 1; true (function pushed) when found.
bool PushMethod(lua_State* L, int keyIdx) {
    // Returning early for other key types leaves the stack untouched, and a miss further down pops
    // what rawget pushed. Callers can therefore go on using their argument positions after false.
    if (lua_type(L, keyIdx) != LUA_TSTRING) return false;
    lua_pushvalue(L, keyIdx);
    if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TFUNCTION) return true;
    lua_pop(L, 1);
    return false;
}

// Creates a metatable and files it in the registry under the address key, leaving the stack as it
// found it. The methods go into a table of their own, apart from the metamethods, so that a lookup
// by name from a script cannot find entries such as __gc.
void NewMeta(lua_State* L, const void* key, const char* name, std::initializer_list<luaL_Reg> methods,
             std::initializer_list<luaL_Reg> meta) {
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
    lua_pushstring(L, name);
    lua_setfield(L, -2, "__name");
    // With false in this field, getmetatable in a script returns false and setmetatable raises an
    // error, which keeps the handlers from being replaced that way.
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
void SetMethodClosure(lua_State* L, const void* key, const char* field, lua_CFunction fn) {
    // NewMeta must already have run for this key, because both the metatable and its methods table
    // are fetched from what it stored. The methods table becomes upvalue 1 of fn, where PushMethod
    // looks for it.
    lua_rawgetp(L, LUA_REGISTRYINDEX, key);
    lua_getfield(L, -1, "methods");
    lua_pushcclosure(L, fn, 1);
    lua_setfield(L, -2, field);
    lua_pop(L, 1);
}

// Bytes -------------------------------------------------------------------------------------------

struct BytesBox {
    static constexpr BoxKind kKind = BoxKind::Bytes;
    static constexpr const char* kName = "Bytes";
    BoxKind kind = kKind;
    Bytes data;
    void Empty() { data.reset(); }
};

std::vector<uint8_t>& BytesOf(lua_State* L, int idx) {
    Bytes& b = BoxAt<BytesBox>(L, idx).data;
    if (!b) luaL_error(L, "empty Bytes object");
    return *b;
}

// Tries method names first, then Length, then a numeric index. An unknown string key gives nil,
// whereas a bad index raises an error.
int BytesIndex(lua_State* L) {
    if (PushMethod(L, 2)) return 1;
    auto& bytes = BytesOf(L, 1);
    if (IsKey(L, 2, "Length")) {
        lua_pushinteger(L, static_cast<lua_Integer>(bytes.size()));
        return 1;
    }
    if (lua_type(L, 2) == LUA_TSTRING) return 0;
    // Only the check runs inside Guard. If it throws, Guard raises the Lua error and does not come
    // back, so i is valid when the byte is read.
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

// Copies the contents with an explicit length, so zero bytes survive. This is what b:ToString()
// returns; tostring(b) goes to BytesShow and gives a summary such as "Bytes (16)".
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
    auto* a = TestBox<BytesBox>(L, 1, BytesBox::kKind);
    auto* b = TestBox<BytesBox>(L, 2, BytesBox::kKind);
    // Compares the shared pointers, not the contents: two boxes over one array are equal, two
    // arrays holding the same bytes are not.
    lua_pushboolean(L, a && b && a->data == b->data);
    return 1;
}

int NewBytes(lua_State* L) {
    return Guard(L, "Native.Bytes", [&] {
        // NewBytes runs through __call, so slot 1 holds the called table and the script's first
        // argument is in slot 2, though messages count it as argument 1. The exact type test makes
        // "16" a two-byte array of text, while 16 gives sixteen zero bytes.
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

struct ListBox {
    static constexpr BoxKind kKind = BoxKind::List;
    static constexpr const char* kName = "list";
    BoxKind kind = kKind;
    std::shared_ptr<ListBase> list;
    void Empty() { list.reset(); }
};

ListBase& ListOf(lua_State* L, int idx) { return *BoxAt<ListBox>(L, idx).list; }

// Resolves names in the same order as BytesIndex, with Count and Length as synonyms. Unknown
// strings yield nil; anything else must be a valid 0-based index.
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
        // Appending is an insertion at Count(), the highest position Insert allows. The new value
        // is argument 2 here, but argument 3 in ListInsert, where the index comes before it.
        list.Insert(L, list.Count(), 2);
        return 0;
    });
}

int ListInsert(lua_State* L) {
    ListBase& list = ListOf(L, 1);
    return Guard(L, "Insert", [&] {
        // The end position is allowed here, unlike in RemoveAt: a list of 3 accepts 0 to 3, and 3
        // appends.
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
    // The control value comes from the caller: checked before the step, so no value can overflow it.
    lua_Integer previous = luaL_checkinteger(L, 2);
    // The count is read again at each step, so a loop whose body shortens the list ends early
    // instead of running past the end. With 3 elements, previous = 1 leads to index 2 and previous
    // = 2 stops; with none, the starting -1 already stops.
    if (previous < -1 || previous >= static_cast<lua_Integer>(list.Count()) - 1) return 0;
    lua_Integer i = previous + 1;
    lua_pushinteger(L, i);
    return Guard(L, "list", [&] {
        list.PushAt(L, static_cast<size_t>(i));
        return 2;
    });
}

int ListPairs(lua_State* L) {
    // Called for its check alone: a wrong or finalized object fails at pairs itself, not at the
    // first step of the loop.
    ListOf(L, 1);
    lua_pushcfunction(L, ListNext);
    lua_pushvalue(L, 1);
    // ListNext adds one to the control value, so starting at -1 makes the first index 0.
    lua_pushinteger(L, -1);
    return 3;
}

int ListEq(lua_State* L) {
    auto* a = TestBox<ListBox>(L, 1, ListBox::kKind);
    auto* b = TestBox<ListBox>(L, 2, ListBox::kKind);
    lua_pushboolean(L, a && b && a->list->Identity() == b->list->Identity());
    return 1;
}

int ListShow(lua_State* L) {
    lua_pushfstring(L, "List (%d)", static_cast<int>(ListOf(L, 1).Count()));
    return 1;
}

// Maps --------------------------------------------------------------------------------------------

struct MapBox {
    static constexpr BoxKind kKind = BoxKind::Map;
    static constexpr const char* kName = "map";
    BoxKind kind = kKind;
    std::shared_ptr<MapBase> map;
    void Empty() { map.reset(); }
};

MapBase& MapOf(lua_State* L, int idx) { return *BoxAt<MapBox>(L, idx).map; }

// Method names and Count are answered before the map is asked, so an entry stored under one of
// those names cannot be read by indexing. An absent key gives nil, not an error.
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
        // No member names are set apart when writing: m.Count = 5 goes to the map as an entry,
        // although m.Count still reads the size.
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
            // luaL_tolstring pushes a text form and leaves the key itself unchanged, so keys of
            // other types can be named too. The text is copied into a std::string before the pop,
            // after which Lua may collect it.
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
    // The position lives in upvalue 2 and the control value Lua passes in is ignored. Each closure
    // thus serves one traversal, and the body may remove the current key without losing the place.
    lua_Integer i = lua_tointeger(L, lua_upvalueindex(2));
    for (;;) {
        lua_Integer next = i + 1;
        if (lua_rawgeti(L, lua_upvalueindex(1), next) == LUA_TNIL) return 0;
        i = next;
        // Saved before the lookup, so a key that was removed, or whose lookup fails, is not tried
        // again by the next call.
        lua_pushinteger(L, i);
        lua_replace(L, lua_upvalueindex(2));
        int keyIdx = lua_gettop(L);
        bool found = false;
        Guard(L, "map", [&] {
            found = map.PushValueOf(L, keyIdx);
            return 0;
        });
        // The key and the value pushed after it are the two results. When the key is gone nothing
        // was pushed above it, so a single pop restores the stack for the next round.
        if (found) return 2;
        lua_pop(L, 1);
    }
}

int MapPairs(lua_State* L) {
    MapBase& map = MapOf(L, 1);
    // This table must be on top when PushKeys runs, as that is where the keys are written.
    // Together with the 0 pushed after it, it then becomes the two upvalues of MapNext.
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
    auto* a = TestBox<MapBox>(L, 1, MapBox::kKind);
    auto* b = TestBox<MapBox>(L, 2, MapBox::kKind);
    lua_pushboolean(L, a && b && a->map->Identity() == b->map->Identity());
    return 1;
}

int MapShow(lua_State* L) {
    lua_pushfstring(L, "Map (%d)", static_cast<int>(MapOf(L, 1).Count()));
    return 1;
}

}  // namespace

// Registers the metatables for the three box types. For each, NewMeta precedes SetMethodClosure,
// because __index needs the finished methods table as its upvalue and cannot be passed in the
// plain function list.
void OpenContainers(lua_State* L) {
    NewMeta(L, &kBytesMeta, "Bytes", {{"ToString", BytesToString}},
            {{"__newindex", BytesNewIndex}, {"__len", BytesLen}, {"__gc", Gc<BytesBox>}, {"__eq", BytesEq},
             {"__tostring", BytesShow}});
    SetMethodClosure(L, &kBytesMeta, "__index", BytesIndex);
    NewMeta(L, &kListMeta, "List", {{"Add", ListAdd}, {"Insert", ListInsert}, {"RemoveAt", ListRemoveAt}, {"Clear", ListClear}},
            {{"__newindex", ListNewIndex}, {"__len", ListLen}, {"__pairs", ListPairs}, {"__gc", Gc<ListBox>},
             {"__eq", ListEq}, {"__tostring", ListShow}});
    SetMethodClosure(L, &kListMeta, "__index", ListIndex);
    NewMeta(L, &kMapMeta, "Map", {{"Add", MapAdd}, {"ContainsKey", MapContainsKey}, {"Remove", MapRemove}, {"Clear", MapClear}},
            {{"__newindex", MapNewIndex}, {"__len", MapLen}, {"__pairs", MapPairs}, {"__gc", Gc<MapBox>},
             {"__eq", MapEq}, {"__tostring", MapShow}});
    SetMethodClosure(L, &kMapMeta, "__index", MapIndex);
}

// Expects the table that receives the field on top of the stack and leaves it there. Bytes is an
// empty table made callable by its metatable, not a bare function.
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
    // The box is constructed before the metatable is attached. In the other order, a collection
    // could run __gc on memory that holds no box yet.
    new (lua_newuserdatauv(L, sizeof(BytesBox), 0)) BytesBox{BoxKind::Bytes, v};
    SetMetaByKey(L, &kBytesMeta);
}

void PushList(lua_State* L, std::shared_ptr<ListBase> list) {
    new (lua_newuserdatauv(L, sizeof(ListBox), 0)) ListBox{BoxKind::List, std::move(list)};
    SetMetaByKey(L, &kListMeta);
}

// The result points into the userdata, so it stays usable only while Lua keeps that object and it
// has not been finalized. Copy the shared pointer to hold the list for longer.
std::shared_ptr<ListBase>* TestList(lua_State* L, int idx) {
    auto* box = TestBox<ListBox>(L, idx, ListBox::kKind);
    return box ? &box->list : nullptr;
}

void PushMap(lua_State* L, std::shared_ptr<MapBase> map) {
    new (lua_newuserdatauv(L, sizeof(MapBox), 0)) MapBox{BoxKind::Map, std::move(map)};
    SetMetaByKey(L, &kMapMeta);
}

std::shared_ptr<MapBase>* TestMap(lua_State* L, int idx) {
    auto* box = TestBox<MapBox>(L, idx, MapBox::kKind);
    return box ? &box->map : nullptr;
}

Bytes* TestBytes(lua_State* L, int idx) {
    auto* box = TestBox<BytesBox>(L, idx, BytesBox::kKind);
    // A box without an array also counts as no Bytes, so callers may dereference a non-null result
    // twice.
    return box && box->data ? &box->data : nullptr;
}

}  // namespace script::detail

#pragma once
// Internal to script/ and bind.h: the Lua objects for byte arrays, native lists and native maps.
//
// Bytes: one shared, mutable array; b[i] (0-based, 0..255), b.Length, #b, b:ToString() for its bytes as a
// Lua string. Lists: l[i] (0-based), l.Count and l.Length, #l, Add, Insert, RemoveAt, Clear, pairs from
// index 0. Maps: m[k], m[k] = v, Count, Add (fails on a key already there), ContainsKey, Remove, Clear,
// pairs. Member names win over equal keys when indexing a map.

#include <cstddef>
#include <memory>

#include "script/bytes.h"
#include "script/lua.h"

namespace script::detail {

class ListBase {
public:
    virtual ~ListBase() = default;
    virtual size_t Count() const = 0;
    virtual void PushAt(lua_State* L, size_t i) const = 0;
    // The value at idx of the stack, converted to the element type.
    virtual void SetAt(lua_State* L, size_t i, int idx) = 0;
    virtual void Insert(lua_State* L, size_t i, int idx) = 0;  // i <= Count()
    virtual void RemoveAt(size_t i) = 0;
    virtual void Clear() = 0;
    // The storage: two Lua objects over one native list compare equal.
    virtual const void* Identity() const = 0;
};

class MapBase {
public:
    virtual ~MapBase() = default;
    virtual size_t Count() const = 0;
    // Pushes the value under the key at keyIdx; false (nothing pushed) when absent.
    virtual bool PushValueOf(lua_State* L, int keyIdx) const = 0;
    virtual void Set(lua_State* L, int keyIdx, int valueIdx) = 0;
    virtual bool Add(lua_State* L, int keyIdx, int valueIdx) = 0;  // false when the key is there
    virtual bool Contains(lua_State* L, int keyIdx) const = 0;
    virtual bool Remove(lua_State* L, int keyIdx) = 0;
    virtual void Clear() = 0;
    // Pushes every key, in the map's order, into the table at the top of the stack (1-based).
    virtual void PushKeys(lua_State* L) const = 0;
    virtual const void* Identity() const = 0;
};

void OpenContainers(lua_State* L);
// Native.Bytes(size or string): a new zeroed or copied array.
void PublishContainers(lua_State* L);

void PushList(lua_State* L, std::shared_ptr<ListBase> list);
std::shared_ptr<ListBase>* TestList(lua_State* L, int idx);
void PushMap(lua_State* L, std::shared_ptr<MapBase> map);
std::shared_ptr<MapBase>* TestMap(lua_State* L, int idx);
Bytes* TestBytes(lua_State* L, int idx);

}  // namespace script::detail

#pragma once
// Internal to script/ and bind.h: how bound classes live in one world.
//
// Each bound class has a node: a methods table, a getters table and a setters table (each chaining to its
// base's through __index, up to a root that holds IsNull and GetHashCode) and the metatable of its
// instances. Only instances reach those four, so they are made when the first instance is pushed (a world
// binds about a hundred classes and scripts use few); members bound before wait in the node. Engine objects are weak handles with one node per engine type (fields and methods come from
// the engine type registry); other native objects are shared (std::shared_ptr) with one node per C++ type. One Lua
// object per native object: a weak-valued cache keyed by instance id or address.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/object.h"
#include "engine/type_registry.h"
#include "script/box.h"
#include "script/lua.h"

namespace script::detail {

struct ClassNode;
struct Overloads;

// How a set is called once Lua has called its C function.
using SetCall = int (*)(lua_State* L, const Overloads* set);

// One bound function, method, property accessor or constructor. Several under one name are overloads,
// chosen by argument count, then by the Lua types of the arguments.
class Callable {
public:
    // direct: how a set whose only function this is calls it (null: CallSet).
    Callable(int minArgs, int maxArgs, SetCall direct = nullptr) : direct(direct), minArgs(minArgs), maxArgs(maxArgs) {}
    virtual ~Callable() = default;
    // Whether the Lua types of the arguments fit; asked only when several overloads take the count.
    virtual bool Matches(lua_State* L, int first, int nargs) const = 0;
    // Checks the arguments, calls, pushes the results; returns their count.
    virtual int Invoke(lua_State* L, int first, int nargs) const = 0;

    const SetCall direct;
    const int minArgs;
    const int maxArgs;
};

struct Overloads {
    explicit Overloads(std::pmr::memory_resource* arena) : list(arena) {}
    // The only function's direct call while the set has one function and it brings one; CallSet otherwise.
    SetCall call = nullptr;
    // The function of a name that has just one (null otherwise).
    const Callable* only = nullptr;
    int first = 1;          // stack index of the first argument Lua counts (2 after self or the class table)
    int slot = -1;          // its place in the world's slot table, or -1: pushed as a closure over the set
    std::string_view name;  // for messages: "Util.GenerateId"; zero-terminated, in the world's arena
    std::pmr::vector<std::unique_ptr<Callable>> list;
};

// Any set: calls the only function when the count fits it, or chooses (CallChosen); inside the guard.
int CallSet(lua_State* L, const Overloads* set);
// The rest of a call once the count is known: chooses among several overloads or explains why none
// takes the arguments.
int CallChosen(lua_State* L, const Overloads* set, int nargs);
// Pushes the C function that calls set.
void PushOverloads(lua_State* L, Overloads* set);

// Lua hands a C function nothing but the state, and reading a closure's upvalue is an API call on every
// call. So the first kSetSlots sets of a world are each pushed as a C function of its own, which finds its
// set in the world's slot table; sets beyond them are closures with the set as upvalue. The host's world
// has about 1,200 sets; each slot costs a few instructions of code.
constexpr size_t kSetSlots = 2048;


// An engine object in Lua: a weak handle, or (for objects Lua made) an owning pointer as well.
struct ObjectBox {
    BoxKind kind = BoxKind::Object;
    engine::Handle<engine::Object> handle;
    std::shared_ptr<engine::Object> owned;
    int32_t id = 0;  // kept for GetHashCode and messages once the object is gone
};

// Any other native object in Lua, kept alive by the box.
struct SharedBox {
    BoxKind kind = BoxKind::Shared;
    std::shared_ptr<void> keep;
    void* ptr = nullptr;  // the object as cls's C++ type
    ClassNode* cls = nullptr;
};

// A node's tables that only its instances reach.
enum class MemberTable : uint8_t { Methods, Getters, Setters };

struct ClassNode {
    explicit ClassNode(std::pmr::memory_resource* arena) : pending(arena) {}
    struct Member {
        MemberTable table;
        std::string_view name;  // in the world's arena
        Overloads* set;
    };
    std::string name;
    const engine::TypeInfo* engineType = nullptr;
    std::type_index cppType = typeid(void);
    ClassNode* base = nullptr;
    void* (*toBase)(void*) = nullptr;  // shared classes: a pointer as this type to one as base's
    int methods = LUA_NOREF;
    int getters = LUA_NOREF;
    int setters = LUA_NOREF;
    int meta = LUA_NOREF;  // made last by BuildNode: set once the node's tables are made
    int staticGetters = LUA_NOREF;
    int staticSetters = LUA_NOREF;
    int classTable = LUA_NOREF;  // Native.<path>, once registered under a name
    // Metatables whose __index is its methods, getters and setters table: made once, for every node
    // based on this one (nothing changes them afterwards).
    int methodsChain = LUA_NOREF;
    int gettersChain = LUA_NOREF;
    int settersChain = LUA_NOREF;
    bool hasGetters = false;     // property getters of its own (bases not counted)
    bool indexByTable = false;   // instances' __index is the methods table itself (see UpdateIndexes)
    // Members bound before the tables were made, stored by BuildNode.
    std::pmr::vector<Member> pending;
};

// A node's set by its key: "m:" methods, "s:" statics, "g:"/"p:" getters/setters, "G:"/"P:" static ones, "new".
struct SetKey {
    const ClassNode* node;
    std::string_view key;
    bool operator==(const SetKey& o) const { return node == o.node && key == o.key; }
};
struct SetKeyHash {
    size_t operator()(const SetKey& k) const {
        return std::hash<std::string_view>()(k.key) ^ (reinterpret_cast<uintptr_t>(k.node) >> 4);
    }
};

struct BindState {
    // What a world's bindings keep until the world ends (set names and keys, overload lists, the set
    // table's entries): a world binds about 1,200 sets, and one heap allocation each for these showed.
    std::pmr::monotonic_buffer_resource arena{64 * 1024};
    std::vector<std::unique_ptr<ClassNode>> nodes;
    std::deque<Overloads> overloads;  // stable addresses, no allocation of its own per set
    std::pmr::unordered_map<SetKey, Overloads*, SetKeyHash> sets{2048, SetKeyHash(), std::equal_to<SetKey>(), &arena};
    std::vector<const Overloads*> slots;  // the sets called through a slot's own C function, by slot
    std::unordered_map<const engine::TypeInfo*, ClassNode*> byEngineType;
    std::unordered_map<std::type_index, ClassNode*> byCppType;
    ClassNode* root = nullptr;
    int objectCache = LUA_NOREF;  // instance id -> box, weak values
    int sharedCache = LUA_NOREF;  // address -> box, weak values
};

BindState& Binds(lua_State* L);
// Sets up the root node, the caches and the global Native table; called once per world.
void OpenClasses(lua_State* L);

ClassNode& NodeFor(lua_State* L, const engine::TypeInfo& type);
ClassNode& NodeFor(lua_State* L, std::type_index type, const char* fallbackName);
ClassNode* FindNode(lua_State* L, std::type_index type);
// Makes node's tables and instance metatable (its bases' first) when they are not made yet.
void BuildNode(lua_State* L, ClassNode& node);
// Puts a new set's function into one of node's member tables, now or when the node is built.
void StoreMember(lua_State* L, ClassNode& node, MemberTable table, std::string_view name, Overloads* set);
// Makes base the base of node (shared classes), with the pointer conversion.
void SetBase(lua_State* L, ClassNode& node, ClassNode& base, void* (*toBase)(void*));

// node's set under key, or null.
Overloads* FindSet(lua_State* L, const ClassNode& node, std::string_view key);
// Adds an overload to node's set under key; a new set is returned with created = true.
Overloads* AddCallable(lua_State* L, ClassNode& node, const std::string& key, const std::string& shownName,
                       int first, std::unique_ptr<Callable> callable, bool& created);
// The same with the key as kind + name and the shown name as owner + separator + name, put together only
// where they are kept (a bound class adds many members; each temporary string would be an allocation).
Overloads* AddCallable(lua_State* L, ClassNode& node, std::string_view kind, std::string_view name, std::string_view owner,
                       char separator, int first, std::unique_ptr<Callable> callable, bool& created);

// The table at Native.<dotted path>, created with its parents when missing; left on the stack.
void PushNativeTable(lua_State* L, const std::string& path);
// The class table of node at Native.<path> (with its metatable for statics and constructors); on the stack.
void PushClassTable(lua_State* L, ClassNode& node, const std::string& path);

inline ObjectBox* TestObjectBox(lua_State* L, int idx) { return TestBox<ObjectBox>(L, idx, BoxKind::Object); }
inline SharedBox* TestSharedBox(lua_State* L, int idx) { return TestBox<SharedBox>(L, idx, BoxKind::Shared); }
// The object in box as target's C++ type, or nullptr when it is not one.
void* CastShared(const SharedBox& box, std::type_index target);
bool IsA(const ClassNode* node, const ClassNode* base);
// What Lua calls the value's type: a bound class's name, or the Lua type.
std::string TypeNameOf(lua_State* L, int idx);

// 32-bit hash codes: engine objects use their instance id; shared objects one from their address.
int32_t HashOfAddress(const void* p);

}  // namespace script::detail

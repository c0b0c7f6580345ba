/*
 * Gives native classes their Lua form and carries objects and calls across. A ClassNode collects
 * members as pending until BuildNode turns them into method, getter and setter tables plus a
 * metatable, all held by registry references; later members go straight into those tables.
 * PushObject and PushShared build the node when needed, then wrap the native object in a userdata
 * box, and two weak caches let the same object come back as the same box. Member access goes
 * through the metatable's functions or directly to the methods table. A bound function enters
 * through a slot or closure entry, which runs its set's current call pointer, and CallSet picks an
 * overload by argument count, then by types.
 */
#include "script/classes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "script/args.h"
#include "script/core.h"
#include "script/engine_methods.h"

namespace script::detail {

namespace {

// Marks the metatables of our boxes, so no other userdata is taken for one.

void PushRef(lua_State* L, int ref) { lua_rawgeti(L, LUA_REGISTRYINDEX, ref); }

// MakeMeta sets meta after the tables are made and filled, so a built node has all its tables.
// StoreMember and SetBase choose their path by this.
bool Built(const ClassNode& node) { return node.meta != LUA_NOREF; }

int NewTableRef(lua_State* L) {
    lua_newtable(L);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// table's lookups fall through to base's, through base's chain metatable (made on first use).
void Chain(lua_State* L, int table, int base, int& baseChain) {
    // One metatable per base table serves all tables derived from it. Chaining a table again
    // replaces its metatable, which is how SetBase moves a built class under another base.
    PushRef(L, table);
    if (baseChain == LUA_NOREF) {
        lua_createtable(L, 0, 1);
        PushRef(L, base);
        lua_setfield(L, -2, "__index");
        // luaL_ref pops the copy; the original stays for lua_setmetatable.
        lua_pushvalue(L, -1);
        baseChain = luaL_ref(L, LUA_REGISTRYINDEX);
    } else {
        PushRef(L, baseChain);
    }
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
}

// The three kinds are chained separately, so InstanceIndex finds an inherited method before a
// getter of the same name in the derived class.
void ChainAll(lua_State* L, ClassNode& node, ClassNode& base) {
    Chain(L, node.methods, base.methods, base.methodsChain);
    Chain(L, node.getters, base.getters, base.gettersChain);
    Chain(L, node.setters, base.setters, base.settersChain);
}

// A cache of this kind does not keep its boxes alive, and Lua removes a dying userdata from it
// before running the finalizer.
int WeakValues(lua_State* L) {
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// One of our object boxes by its kind and size, whatever metatable it has now.
void* BoxOf(lua_State* L, int idx) {
    void* p = lua_touserdata(L, idx);
    if (!p) return nullptr;
    // The size is compared before the tag is read, so a foreign block too small to hold a tag is
    // not read at all.
    size_t size = lua_rawlen(L, idx);
    if (size == sizeof(ObjectBox) && *static_cast<BoxKind*>(p) == BoxKind::Object) return p;
    if (size == sizeof(SharedBox) && *static_cast<BoxKind*>(p) == BoxKind::Shared) return p;
    return nullptr;
}

// Throws a C++ exception, so its callers run it inside Guard. With the handle empty, TypeNameOf
// falls back to the name in the metatable.
[[noreturn]] void Destroyed(lua_State* L, int idx, const char* key) {
    std::string type = TypeNameOf(L, idx);
    throw std::runtime_error("attempt to use a destroyed " + type + (key ? std::string(" (member '") + key + "')" : ""));
}

// A list field of an engine object, live: every change writes the whole field back.
class FieldList final : public ListBase {
public:
    // Holds a handle rather than a plain pointer: when the object is destroyed the handle empties
    // and Owner throws. The FieldInfo is kept by address and must outlive the list.
    FieldList(engine::Object* owner, const engine::FieldInfo* field) : owner_(owner), field_(field) {}
    // Nothing is cached between calls: each operation on the elements reads the field anew, so
    // changes made by native code show up at once.
    size_t Count() const override { return Read().size(); }
    void PushAt(lua_State* L, size_t i) const override { PushValue(L, Read().at(i)); }
    void SetAt(lua_State* L, size_t i, int idx) override {
        auto list = Read();
        // at() throws for an index past the end, and nothing has been written by then.
        list.at(i) = ToValue(L, idx);
        Write(std::move(list));
    }
    void Insert(lua_State* L, size_t i, int idx) override {
        auto list = Read();
        // i must lie between 0 and Count(); Count() itself appends.
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), ToValue(L, idx));
        Write(std::move(list));
    }
    void RemoveAt(size_t i) override {
        auto list = Read();
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        Write(std::move(list));
    }
    void Clear() override { Write({}); }
    const void* Identity() const override { return this; }

private:
    engine::Object& Owner() const {
        if (!owner_) throw std::runtime_error("attempt to use a list of a destroyed object");
        return *owner_.get();
    }
    engine::Value::List Read() const {
        engine::Value v = field_->get(Owner());
        // A field holding null reads as an empty list, so the first Insert at 0 creates its
        // contents.
        return v.IsNull() ? engine::Value::List{} : v.AsList();
    }
    void Write(engine::Value::List list) {
        // The edits above work on a copy, so a refused write leaves the field as it was.
        if (field_->readOnly || !field_->set) throw std::runtime_error("'" + field_->name + "' is read-only");
        field_->set(Owner(), engine::Value(std::move(list)));
    }
    engine::Handle<engine::Object> owner_;
    const engine::FieldInfo* field_;
};

// A list is pushed as a view on the field, so changing an element from Lua changes the object.
// Other kinds are pushed as the value they have now.
void PushField(lua_State* L, engine::Object& o, const engine::FieldInfo& f) {
    if (f.kind == engine::ValueKind::List) PushList(L, std::make_shared<FieldList>(&o, &f));
    else PushValue(L, f.get(o));
}

// __index of instances: methods, then property getters, then the engine type's registered fields.
int InstanceIndex(lua_State* L) {
    // Upvalue 1 is the methods table, upvalue 2 the getters table; both lookups follow the base
    // chains.
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    // Methods are looked up before the destroyed check, so that IsNull and GetHashCode can still
    // be called on a destroyed object.
    if (lua_gettable(L, lua_upvalueindex(1)) != LUA_TNIL) return 1;
    lua_pop(L, 1);
    auto* box = static_cast<ObjectBox*>(lua_touserdata(L, 1));
    bool isObject = box && box->kind == BoxKind::Object;
    if (isObject && !box->handle) {
        const char* key = lua_tostring(L, 2);
        return Guard(L, "index", [&]() -> int { Destroyed(L, 1, key); });
    }
    // lua_gettable replaces the key it uses, so a fresh copy is pushed for this second lookup.
    lua_pushvalue(L, 2);
    if (lua_gettable(L, lua_upvalueindex(2)) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        return 1;
    }
    lua_pop(L, 1);
    // Registered fields have string names; without the type check, lua_tostring would turn a
    // number key into a string.
    if (isObject && lua_type(L, 2) == LUA_TSTRING) {
        engine::Object* o = box->handle.get();
        if (const engine::FieldInfo* f = o->GetType()->FindField(lua_tostring(L, 2))) {
            return Guard(L, f->name.c_str(), [&] {
                PushField(L, *o, *f);
                return 1;
            });
        }
    }
    // An unknown member reads as nil, whereas InstanceNewIndex raises an error for one.
    return 0;
}

// Assigns through a property setter, then a registered field, and otherwise raises an error. The
// upvalues differ from those of InstanceIndex: here 1 is the getters table and 2 the setters
// table. Unlike reading, assigning to a destroyed object is refused before any lookup.
int InstanceNewIndex(lua_State* L) {
    lua_settop(L, 3);
    auto* box = static_cast<ObjectBox*>(lua_touserdata(L, 1));
    bool isObject = box && box->kind == BoxKind::Object;
    const char* key = lua_tostring(L, 2);
    if (isObject && !box->handle) return Guard(L, "newindex", [&]() -> int { Destroyed(L, 1, key); });
    lua_pushvalue(L, 2);
    if (lua_gettable(L, lua_upvalueindex(2)) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 3);
        lua_call(L, 2, 0);
        return 0;
    }
    lua_pop(L, 1);
    return Guard(L, key ? key : "newindex", [&] {
        if (isObject && key) {
            engine::Object* o = box->handle.get();
            if (const engine::FieldInfo* f = o->GetType()->FindField(key)) {
                if (f->readOnly || !f->set) throw std::runtime_error("'" + f->name + "' is read-only");
                // Converted outside the try, so that the message about the field is put on
                // refusals from the setter alone.
                engine::Value v = ToValue(L, 3);
                try {
                    f->set(*o, v);
                } catch (const std::invalid_argument& e) {
                    throw std::runtime_error("cannot set '" + f->name + "' of " + o->GetType()->name() + ": " + e.what());
                }
                return 0;
            }
        }
        // The getters are consulted just to word the error: a name with a getter but no setter is
        // read-only, and any other is unknown.
        lua_pushvalue(L, 2);
        bool readable = lua_gettable(L, lua_upvalueindex(1)) == LUA_TFUNCTION;
        lua_pop(L, 1);
        // A key that has no string form is shown by its type, such as 'table'.
        std::string name = key ? key : TypeNameOf(L, 2);
        if (readable) throw std::runtime_error("'" + name + "' is read-only");
        throw std::runtime_error("no member '" + name + "' to set in " + TypeNameOf(L, 1));
    });
}

// May run more than once (a script can call it): the first empties the box and marks it Dead, so later
// calls and later uses find no object. The userdata's memory itself is Lua's.
int BoxGc(lua_State* L) {
    if (ObjectBox* box = TestBox<ObjectBox>(L, 1, BoxKind::Object)) {
        // Lua frees the userdata's memory without running a C++ destructor, so whatever the box
        // holds has to be let go here.
        box->handle = {};
        box->owned.reset();
        box->kind = BoxKind::Dead;
    } else if (SharedBox* shared = TestBox<SharedBox>(L, 1, BoxKind::Shared)) {
        shared->keep.reset();
        shared->ptr = nullptr;
        shared->cls = nullptr;
        shared->kind = BoxKind::Dead;
    }
    return 0;
}

// Objects are compared by instance id, which the box keeps, so the answer stays the same after the
// object is destroyed. Shared boxes are compared by the object they keep, not by ptr, which
// depends on the class it is seen as. Boxes of different kinds, dead ones and other values are
// unequal. Lua does not ask when both sides are the same userdata.
int BoxEq(lua_State* L) {
    void* a = BoxOf(L, 1);
    void* b = BoxOf(L, 2);
    bool same = false;
    if (a && b && *static_cast<BoxKind*>(a) == *static_cast<BoxKind*>(b)) {
        if (*static_cast<BoxKind*>(a) == BoxKind::Object)
            same = static_cast<ObjectBox*>(a)->id == static_cast<ObjectBox*>(b)->id;
        else
            same = static_cast<SharedBox*>(a)->keep.get() == static_cast<SharedBox*>(b)->keep.get();
    }
    lua_pushboolean(L, same);
    return 1;
}

int BoxToString(lua_State* L) {
    void* p = lua_touserdata(L, 1);
    if (*static_cast<BoxKind*>(p) == BoxKind::Object) {
        auto* box = static_cast<ObjectBox*>(p);
        if (box->handle)
            lua_pushfstring(L, "%s (%d)", box->handle->GetType()->name().c_str(), static_cast<int>(box->id));
        else
            lua_pushfstring(L, "%s (destroyed)", TypeNameOf(L, 1).c_str());
    } else {
        auto* box = static_cast<SharedBox*>(p);
        lua_pushfstring(L, "%s (%p)", box->cls->name.c_str(), box->ptr);
    }
    return 1;
}

// True for anything that is not a live box, including nil and a missing argument. A live shared
// box is not null, because it keeps its object alive itself.
int IsNull(lua_State* L) {
    void* p = BoxOf(L, 1);
    bool null = !p || (*static_cast<BoxKind*>(p) == BoxKind::Object && !static_cast<ObjectBox*>(p)->handle);
    lua_pushboolean(L, null);
    return 1;
}

// Uses the same identity as BoxEq, so boxes that compare equal have equal hashes. The id is stored
// in the box and still works once the object is destroyed.
int GetHashCode(lua_State* L) {
    void* p = BoxOf(L, 1);
    if (!p) return luaL_error(L, "GetHashCode needs a native object (call it with ':')");
    if (*static_cast<BoxKind*>(p) == BoxKind::Object) lua_pushinteger(L, static_cast<ObjectBox*>(p)->id);
    else lua_pushinteger(L, HashOfAddress(static_cast<SharedBox*>(p)->keep.get()));
    return 1;
}

void MakeMeta(lua_State* L, ClassNode& node) {
    lua_createtable(L, 0, 8);
    lua_pushstring(L, node.name.c_str());
    lua_setfield(L, -2, "__name");
    // Hidden from scripts: its functions trust their first argument to be one of our boxes.
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    // The closures hold the tables themselves, so members stored later are seen without making the
    // metatable again.
    PushRef(L, node.methods);
    PushRef(L, node.getters);
    lua_pushcclosure(L, InstanceIndex, 2);
    lua_setfield(L, -2, "__index");
    PushRef(L, node.getters);
    PushRef(L, node.setters);
    lua_pushcclosure(L, InstanceNewIndex, 2);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, BoxGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, BoxEq);
    lua_setfield(L, -2, "__eq");
    lua_pushcfunction(L, BoxToString);
    lua_setfield(L, -2, "__tostring");
    // From here on Built is true for this node.
    node.meta = luaL_ref(L, LUA_REGISTRYINDEX);
}

// Instances of a shared class with no property getters in its chain find all they can in the methods
// table, so that table is their __index and the VM looks methods up without calling into C. Engine
// objects (registered fields, the destroyed check) and classes with getters keep InstanceIndex.
void UpdateIndex(lua_State* L, ClassNode& node) {
    if (!Built(node)) return;  // BuildNode sets it
    bool byTable = true;
    // One engine type or one class with getters anywhere up the chain is enough to need
    // InstanceIndex, since a plain table lookup would miss those members.
    for (const ClassNode* n = &node; n; n = n->base)
        if (n->engineType || n->hasGetters) byTable = false;
    if (byTable == node.indexByTable) return;
    PushRef(L, node.meta);
    PushRef(L, node.methods);
    // For the table form the methods table on top is the value to set. Otherwise it becomes
    // upvalue 1 of the closure and the getters table upvalue 2, as in MakeMeta.
    if (!byTable) {
        PushRef(L, node.getters);
        lua_pushcclosure(L, InstanceIndex, 2);
    }
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    node.indexByTable = byTable;
}

// After a change to a node's getters or base, which its descendants see too.
void UpdateIndexes(lua_State* L) {
    for (auto& node : Binds(L).nodes) UpdateIndex(L, *node);
}

ClassNode& NewNode(lua_State* L, std::string name, ClassNode* base) {
    BindState& b = Binds(L);
    // Each node is allocated on its own because its address is kept in the maps, in base pointers
    // and in Lua upvalues, and must not move when nodes grows.
    b.nodes.push_back(std::make_unique<ClassNode>(&b.arena));
    ClassNode& node = *b.nodes.back();
    node.name = std::move(name);
    node.base = base;
    return node;
}

// Returns a reference so that BuildNode can store a new table's registry reference through it.
int& TableOf(ClassNode& node, MemberTable table) {
    switch (table) {
        case MemberTable::Methods: return node.methods;
        case MemberTable::Getters: return node.getters;
        case MemberTable::Setters: break;
    }
    return node.setters;
}

// Static members: __index/__newindex/__call of a class table.
int StaticIndex(lua_State* L) {
    // Lua comes here for keys the class table itself lacks. A static getter is called without
    // arguments, and a name without one reads as nil.
    lua_settop(L, 2);
    if (lua_gettable(L, lua_upvalueindex(1)) != LUA_TFUNCTION) return 0;
    lua_call(L, 0, 1);
    return 1;
}

int StaticNewIndex(lua_State* L) {
    lua_settop(L, 3);
    // The key is copied because it is needed again for the error. Upvalue 1 holds the static
    // getters, 2 the setters and 3 the node; a setter receives the value alone.
    lua_pushvalue(L, 2);
    if (lua_gettable(L, lua_upvalueindex(2)) == LUA_TFUNCTION) {
        lua_pushvalue(L, 3);
        lua_call(L, 1, 0);
        return 0;
    }
    lua_pop(L, 1);
    const char* key = lua_tostring(L, 2);
    lua_pushvalue(L, 2);
    bool readable = lua_gettable(L, lua_upvalueindex(1)) == LUA_TFUNCTION;
    auto* node = static_cast<ClassNode*>(lua_touserdata(L, lua_upvalueindex(3)));
    // luaL_error does not return and may skip C++ destructors, so this function holds no local
    // that needs one.
    if (readable) return luaL_error(L, "'%s.%s' is read-only", node->name.c_str(), key ? key : "?");
    return luaL_error(L, "no static member '%s' to set in %s", key ? key : luaL_typename(L, 2), node->name.c_str());
}

int NoConstructor(lua_State* L) {
    auto* node = static_cast<ClassNode*>(lua_touserdata(L, lua_upvalueindex(1)));
    return luaL_error(L, "%s cannot be created from Lua", node->name.c_str());
}

}  // namespace

BindState& Binds(lua_State* L) { return CoreOf(L)->binds; }

// Must run before other classes are made: both NodeFor functions hang new nodes under root, and
// PushNativeTable starts at the global Native.
void OpenClasses(lua_State* L) {
    BindState& b = Binds(L);
    b.objectCache = WeakValues(L);
    b.sharedCache = WeakValues(L);
    b.root = &NewNode(L, "Object", nullptr);
    // Built at once, so that its methods table exists for the two functions stored below. Other
    // classes find them through the chain.
    BuildNode(L, *b.root);
    PushRef(L, b.root->methods);
    lua_pushcfunction(L, IsNull);
    lua_setfield(L, -2, "IsNull");
    lua_pushcfunction(L, GetHashCode);
    lua_setfield(L, -2, "GetHashCode");
    lua_pop(L, 1);
    lua_newtable(L);
    lua_setglobal(L, "Native");
}

ClassNode& NodeFor(lua_State* L, const engine::TypeInfo& type) {
    BindState& b = Binds(L);
    auto it = b.byEngineType.find(&type);
    if (it != b.byEngineType.end()) return *it->second;
    // Bases are made first by recursion: asking for C, derived from B, derived from A, creates A
    // under root, then B, then C.
    ClassNode* base = type.base() ? &NodeFor(L, *type.base()) : b.root;
    ClassNode& node = NewNode(L, type.name(), base);
    node.engineType = &type;
    // Entered before the methods are added, so a lookup of this type made meanwhile finds this
    // node instead of making a second one.
    b.byEngineType[&type] = &node;
    AddEngineMethods(L, node, type);
    return node;
}

// The fallback name counts only on the first request for a type. The node starts under root, and
// SetBase can move it later.
ClassNode& NodeFor(lua_State* L, std::type_index type, const char* fallbackName) {
    BindState& b = Binds(L);
    auto it = b.byCppType.find(type);
    if (it != b.byCppType.end()) return *it->second;
    ClassNode& node = NewNode(L, fallbackName, b.root);
    node.cppType = type;
    b.byCppType.emplace(type, &node);
    UpdateIndex(L, node);
    return node;
}

// Unlike NodeFor, makes nothing: nullptr means the type has not been bound.
ClassNode* FindNode(lua_State* L, std::type_index type) {
    BindState& b = Binds(L);
    auto it = b.byCppType.find(type);
    return it == b.byCppType.end() ? nullptr : it->second;
}

void BuildNode(lua_State* L, ClassNode& node) {
    if (Built(node)) return;
    // The base's tables have to exist before this node's can be chained to them.
    if (node.base) BuildNode(L, *node.base);
    std::array<int, 3> counts{};
    // Counting first lets each table be created at its final size.
    for (const ClassNode::Member& m : node.pending) ++counts[static_cast<size_t>(m.table)];
    for (MemberTable t : {MemberTable::Methods, MemberTable::Getters, MemberTable::Setters}) {
        int& ref = TableOf(node, t);
        if (ref == LUA_NOREF) {
            lua_createtable(L, 0, counts[static_cast<size_t>(t)]);
            ref = luaL_ref(L, LUA_REGISTRYINDEX);
        }
    }
    if (node.base) ChainAll(L, node, *node.base);
    // Members are stored in the order they were added, so the later of two with the same table and
    // name wins.
    for (const ClassNode::Member& m : node.pending) {
        PushRef(L, TableOf(node, m.table));
        lua_pushlstring(L, m.name.data(), m.name.size());
        PushOverloads(L, m.set);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    node.pending.clear();
    MakeMeta(L, node);
    UpdateIndex(L, node);
}

// Writes to the tables of a built node at once; otherwise the member waits in pending for
// BuildNode.
void StoreMember(lua_State* L, ClassNode& node, MemberTable table, std::string_view name, Overloads* set) {
    if (Built(node)) {
        PushRef(L, TableOf(node, table));
        lua_pushlstring(L, name.data(), name.size());
        PushOverloads(L, set);
        lua_rawset(L, -3);
        lua_pop(L, 1);
        return;
    }
    // The caller's name may be gone by the time the node is built, so pending refers to a copy in
    // the arena.
    char* kept = static_cast<char*>(Binds(L).arena.allocate(name.size() + 1, 1));
    *std::copy(name.begin(), name.end(), kept) = '\0';
    node.pending.push_back({table, std::string_view(kept, name.size()), set});
}

// toBase turns a pointer to node's type into one to base's; CastShared applies it. base must not
// itself derive from node, or the walks up the chain would not end.
void SetBase(lua_State* L, ClassNode& node, ClassNode& base, void* (*toBase)(void*)) {
    node.base = &base;
    node.toBase = toBase;
    if (Built(node)) {
        // A built node is chained again right away, which needs the new base's tables. An unbuilt
        // one is chained by BuildNode.
        BuildNode(L, base);
        ChainAll(L, node, base);
    }
    // The new base may bring getters, or take them away, for node and for all that derive from it.
    UpdateIndexes(L);
}

// A class counts as its own base; a null node gives false.
bool IsA(const ClassNode* node, const ClassNode* base) {
    for (; node; node = node->base)
        if (node == base) return true;
    return false;
}

namespace {

Overloads* AddToSet(lua_State* L, ClassNode& node, std::string_view key, std::string_view owner, std::string_view separator,
                    std::string_view name, int first, std::unique_ptr<Callable> callable, bool& created) {
    // Adds the callable to the set for this node and key, making the set on first use; created
    // reports which of the two happened.
    BindState& b = Binds(L);
    auto it = b.sets.find(SetKey{&node, key});
    created = it == b.sets.end();
    Overloads* set;
    if (created) {
        // The address goes into sets, slots and Lua closures, so the container must not move its
        // elements as it grows.
        set = &b.overloads.emplace_back(&b.arena);
        // The name used in error messages: owner "Rect", separator ":" and name "Move" give
        // "Rect:Move", 9 bytes plus the terminator.
        const size_t size = owner.size() + separator.size() + name.size();
        char* shown = static_cast<char*>(b.arena.allocate(size + 1, 1));
        // Any part may be empty (and its data null): std::copy takes that, memcpy does not.
        char* end = std::copy(owner.begin(), owner.end(), shown);
        end = std::copy(separator.begin(), separator.end(), end);
        *std::copy(name.begin(), name.end(), end) = '\0';
        set->name = std::string_view(shown, size);
        set->first = first;
        // The first kSetSlots sets get a C function of their own; later ones go through
        // ClosureEntry.
        if (b.slots.size() < kSetSlots) {
            set->slot = static_cast<int>(b.slots.size());
            b.slots.push_back(set);
        }
        // The key passed in may lie in a caller's stack buffer, so the map gets its own copy.
        char* kept = static_cast<char*>(b.arena.allocate(key.size(), 1));
        std::copy(key.begin(), key.end(), kept);
        b.sets.emplace(SetKey{&node, std::string_view(kept, key.size())}, set);
    } else {
        set = it->second;
    }
    set->list.push_back(std::move(callable));
    // Worked out again at each addition. A first callable with a direct entry is called through
    // it; adding a second sets only to null and call to CallSet. Functions already handed to Lua
    // follow, since the entries read set->call when they run.
    set->only = set->list.size() == 1 ? set->list.front().get() : nullptr;
    set->call = set->only && set->only->direct ? set->only->direct : CallSet;
    // Keys starting with "g:" belong to property getters, such as "g:width". The first one on a
    // node can force it and its descendants back to InstanceIndex.
    if (created && !node.hasGetters && key.substr(0, 2) == "g:") {
        node.hasGetters = true;
        // A getter only ever takes a class off the methods-table index, so only those on it can change.
        for (auto& n : Binds(L).nodes)
            if (n->indexByTable) UpdateIndex(L, *n);
    }
    return set;
}

}  // namespace

Overloads* FindSet(lua_State* L, const ClassNode& node, std::string_view key) {
    const BindState& b = Binds(L);
    auto it = b.sets.find(SetKey{&node, key});
    return it == b.sets.end() ? nullptr : it->second;
}

Overloads* AddCallable(lua_State* L, ClassNode& node, const std::string& key, const std::string& shownName, int first,
                       std::unique_ptr<Callable> callable, bool& created) {
    // The whole shown name travels as the owner part, with separator and name left empty.
    return AddToSet(L, node, key, shownName, {}, {}, first, std::move(callable), created);
}

Overloads* AddCallable(lua_State* L, ClassNode& node, std::string_view kind, std::string_view name, std::string_view owner,
                       char separator, int first, std::unique_ptr<Callable> callable, bool& created) {
    // Joins kind and name on the stack up to 128 bytes, so adding to an existing set needs no
    // allocation for the key. "g:" and "width" take 7 bytes.
    char small[128];
    std::string large;
    std::string_view key;
    if (kind.size() + name.size() <= sizeof small) {
        std::memcpy(small, kind.data(), kind.size());
        std::memcpy(small + kind.size(), name.data(), name.size());
        key = std::string_view(small, kind.size() + name.size());
    } else {
        large.append(kind).append(name);
        key = large;
    }
    return AddToSet(L, node, key, owner, std::string_view(&separator, 1), name, first, std::move(callable), created);
}

namespace {

// The slot number is part of the function, so Lua needs no upvalue to find the set. The set is
// looked up through the calling state, which lets one function serve several worlds with different
// sets.
template <size_t Slot>
int SlotEntry(lua_State* L) {
    const Overloads* set = CoreOf(L)->binds.slots[Slot];
    return set->call(L, set);
}

template <size_t... Slot>
constexpr std::array<lua_CFunction, sizeof...(Slot)> SlotEntries(std::index_sequence<Slot...>) {
    return {&SlotEntry<Slot>...};
}

// Entry i calls whatever set holds slot i; PushOverloads indexes it by set->slot.
constexpr std::array<lua_CFunction, kSetSlots> kSlotEntries = SlotEntries(std::make_index_sequence<kSetSlots>{});

// The C function of a set without a slot.
int ClosureEntry(lua_State* L) {
    const auto* set = static_cast<const Overloads*>(lua_touserdata(L, lua_upvalueindex(1)));
    return set->call(L, set);
}

}  // namespace

void PushOverloads(lua_State* L, Overloads* set) {
    if (set->slot >= 0) {
        lua_pushcfunction(L, kSlotEntries[static_cast<size_t>(set->slot)]);
    } else {
        // The closure holds a bare pointer, so the set must live as long as Lua can call it.
        lua_pushlightuserdata(L, set);
        lua_pushcclosure(L, ClosureEntry, 1);
    }
}

namespace {

// 1 and 1 give "1 argument", 1 and 3 give "1 to 3 arguments". INT32_MAX as the upper bound means
// no limit, so 2 gives "at least 2 arguments".
std::string CountText(int lo, int hi) {
    auto n = [](int v) { return std::to_string(v) + (v == 1 ? " argument" : " arguments"); };
    if (lo == hi) return n(lo);
    if (hi == INT32_MAX) return "at least " + n(lo);
    return std::to_string(lo) + " to " + n(hi);
}

// Lists the types as passed, such as "(number, string)"; no arguments give "()".
std::string TypesText(lua_State* L, int first, int nargs) {
    std::string out;
    for (int i = 0; i < nargs; ++i) {
        if (i) out += ", ";
        out += TypeNameOf(L, first + i);
    }
    return "(" + out + ")";
}

}  // namespace

// Counts the overloads whose argument range fits and remembers the first. With ranges 1, 1 to 2
// and 3, a call with 3 arguments has one candidate and runs it without asking Matches; one with 1
// argument has two, and the types decide.
int CallChosen(lua_State* L, const Overloads* set, int nargs) {
    const Callable* pick = nullptr;
    int fits = 0;
    for (const auto& c : set->list) {
        if (nargs < c->minArgs || nargs > c->maxArgs) continue;
        if (!pick) pick = c.get();
        ++fits;
    }
    if (fits > 1) {
        pick = nullptr;
        // The first match in the order of adding wins, so a more specific overload has to be added
        // before a more general one.
        for (const auto& c : set->list)
            if (nargs >= c->minArgs && nargs <= c->maxArgs && c->Matches(L, set->first, nargs)) {
                pick = c.get();
                break;
            }
        if (!pick)
            throw std::runtime_error("no overload of '" + std::string(set->name) + "' takes " +
                                     TypesText(L, set->first, nargs));
    }
    // No overload takes this many arguments. A lone function names the range it accepts; for
    // several, the message gives just the count that was passed.
    if (!pick) {
        if (set->list.size() == 1)
            throw std::runtime_error("'" + std::string(set->name) + "' takes " +
                                     CountText(set->list[0]->minArgs, set->list[0]->maxArgs) + ", got " +
                                     std::to_string(nargs));
        throw std::runtime_error("no overload of '" + std::string(set->name) + "' takes " + CountText(nargs, nargs));
    }
    return pick->Invoke(L, set->first, nargs);
}

int CallSet(lua_State* L, const Overloads* set) {
    return Guard(L, set, [L, set] {
        // first is the stack index of the first argument after any self. With first 2 and three
        // values on the stack, nargs is 2; with an empty stack it would be -1, hence the clamp.
        int nargs = lua_gettop(L) - set->first + 1;
        if (nargs < 0) nargs = 0;
        // Most names have one function: called straight away when the count fits.
        const Callable* only = set->only;
        if (only && nargs >= only->minArgs && nargs <= only->maxArgs) return only->Invoke(L, set->first, nargs);
        return CallChosen(L, set, nargs);
    });
}

void PushNativeTable(lua_State* L, const std::string& path) {
    lua_getglobal(L, "Native");
    const std::string_view all(path);
    size_t start = 0;
    // The <= gives a path that is empty or ends in a dot one more round, in which the empty part
    // is refused.
    while (start <= all.size()) {
        size_t dot = all.find('.', start);
        std::string_view part = all.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) throw std::invalid_argument("bad Native path '" + path + "'");
        lua_pushlstring(L, part.data(), part.size());
        int t = lua_rawget(L, -2);
        if (t == LUA_TNIL) {
            lua_pop(L, 1);
            lua_newtable(L);
            // The new table is stored in its parent, now at -4 below the table, the key and the
            // copy.
            lua_pushlstring(L, part.data(), part.size());
            lua_pushvalue(L, -2);
            lua_rawset(L, -4);
        } else if (t != LUA_TTABLE) {
            throw std::invalid_argument("Native." + path + ": '" + std::string(part) + "' is not a table");
        }
        // Drops the parent, so one table is on the stack after each round and the last one is the
        // result.
        lua_remove(L, -2);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
}

void PushClassTable(lua_State* L, ClassNode& node, const std::string& path) {
    // The path counts on the first call only; afterwards the same table is pushed whatever path is
    // given.
    if (node.classTable != LUA_NOREF) {
        PushRef(L, node.classTable);
        return;
    }
    PushNativeTable(L, path);
    node.staticGetters = NewTableRef(L);
    node.staticSetters = NewTableRef(L);
    lua_createtable(L, 0, 4);
    lua_pushfstring(L, "%s class", node.name.c_str());
    lua_setfield(L, -2, "__name");
    PushRef(L, node.staticGetters);
    lua_pushcclosure(L, StaticIndex, 1);
    lua_setfield(L, -2, "__index");
    PushRef(L, node.staticGetters);
    PushRef(L, node.staticSetters);
    lua_pushlightuserdata(L, &node);
    lua_pushcclosure(L, StaticNewIndex, 3);
    lua_setfield(L, -2, "__newindex");
    lua_pushlightuserdata(L, &node);
    lua_pushcclosure(L, NoConstructor, 1);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
    // luaL_ref takes the copy, and the table itself stays on the stack for the caller.
    lua_pushvalue(L, -1);
    node.classTable = luaL_ref(L, LUA_REGISTRYINDEX);
}

void* CastShared(const SharedBox& box, std::type_index target) {
    // Walks from the box's class towards its bases, converting the pointer at each step, because a
    // base part may lie at another address than the whole object. A class without a conversion
    // ends the walk, and a target not met by then gives nullptr.
    void* p = box.ptr;
    for (const ClassNode* n = box.cls; n; n = n->base) {
        if (n->cppType == target) return p;
        if (!n->toBase) break;
        p = n->toBase(p);
    }
    return nullptr;
}

std::string TypeNameOf(lua_State* L, int idx) {
    if (void* p = BoxOf(L, idx)) {
        if (*static_cast<BoxKind*>(p) == BoxKind::Shared) return static_cast<SharedBox*>(p)->cls->name;
        auto* box = static_cast<ObjectBox*>(p);
        if (box->handle) return box->handle->GetType()->name();
    }
    // Reached by destroyed objects, dead boxes and all other values. luaL_getmetafield pushes
    // nothing when it returns LUA_TNIL, so there is something to pop only in the other cases.
    int t = luaL_getmetafield(L, idx, "__name");
    if (t == LUA_TSTRING) {
        // Copied before the pop, after which Lua may free the string.
        std::string n = lua_tostring(L, -1);
        lua_pop(L, 1);
        return n;
    }
    if (t != LUA_TNIL) lua_pop(L, 1);
    return luaL_typename(L, idx);
}

int32_t HashOfAddress(const void* p) {
    auto v = reinterpret_cast<uintptr_t>(p);
    // Folds the upper half of the address into the lower: 0x7f0012345678 gives 0x12345678 ^ 0x7f00
    // = 0x12342978. Widening to 64 bits first keeps the shift by 32 defined where pointers have 32
    // bits.
    return static_cast<int32_t>(static_cast<uint32_t>(v) ^ static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}

// Pushing -------------------------------------------------------------------------------------------

void PushObject(lua_State* L, engine::Object* v) {
    // Looks the object up in the cache by instance id, so pushing it twice gives the same
    // userdata, which therefore also works as a table key. Null becomes nil.
    if (!v) return lua_pushnil(L);
    BindState& b = Binds(L);
    PushRef(L, b.objectCache);
    // A box whose finalizer a script ran is replaced by a new one.
    lua_rawgeti(L, -1, v->GetInstanceID());
    if (TestBox<ObjectBox>(L, -1, BoxKind::Object)) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    // The class comes from the object's runtime type, not from the pointer type the caller had.
    ClassNode& node = NodeFor(L, *v->GetType());
    BuildNode(L, node);
    auto* box = new (lua_newuserdatauv(L, sizeof(ObjectBox), 0)) ObjectBox();
    box->handle = engine::Handle<engine::Object>(v);
    box->id = v->GetInstanceID();
    // Set once the box is constructed and filled, because from then on Lua may run BoxGc on it.
    PushRef(L, node.meta);
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawseti(L, -3, v->GetInstanceID());
    lua_remove(L, -2);
}

void PushOwnedObject(lua_State* L, std::shared_ptr<engine::Object> v) {
    PushObject(L, v.get());
    // A box already in the cache takes on the ownership too. The object is then kept until the box
    // is finalized; for null there is no box and nothing to keep.
    if (ObjectBox* box = TestObjectBox(L, -1)) box->owned = std::move(v);
}

void PushShared(lua_State* L, std::shared_ptr<void> object, void* raw, std::type_index type) {
    if (!object) return lua_pushnil(L);
    ClassNode* node = FindNode(L, type);
    if (!node) throw std::logic_error(std::string("no Lua class is bound for the C++ type ") + type.name());
    BuildNode(L, *node);
    BindState& b = Binds(L);
    PushRef(L, b.sharedCache);
    // The key is the raw address, which objects of unrelated classes can share, such as a struct
    // and its first member. The class of a cached box is therefore compared before it is reused.
    lua_rawgetp(L, -1, raw);
    if (auto* box = TestBox<SharedBox>(L, -1, BoxKind::Shared)) {
        // A box of the same or a more derived class already offers all that node does.
        if (box->cls == node || IsA(box->cls, node)) {
            lua_remove(L, -2);
            return;
        }
        if (IsA(node, box->cls)) {  // now known as a more derived type
            // The box is changed in place, so scripts that already hold it gain the derived
            // members as well.
            box->cls = node;
            box->ptr = raw;
            PushRef(L, node->meta);
            lua_setmetatable(L, -2);
            lua_remove(L, -2);
            return;
        }
    }
    // Nothing usable was cached, or the box there is of an unrelated class. The new box takes over
    // the cache entry; an older one goes on working for whoever holds it.
    lua_pop(L, 1);
    auto* box = new (lua_newuserdatauv(L, sizeof(SharedBox), 0)) SharedBox();
    box->keep = std::move(object);
    box->ptr = raw;
    box->cls = node;
    PushRef(L, node->meta);
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, raw);
    lua_remove(L, -2);
}

}  // namespace script::detail

// The "pb" module: protocol buffers from descriptor sets, on libprotobuf's dynamic messages.
//
//   load(bytes)          -> true, or false and a reason (bytes: a serialized FileDescriptorSet, as protoc
//                           --descriptor_set_out --include_imports writes it; a Lua string or Bytes)
//   encode(type, table)  -> the message as a Lua string (raises on an unknown type, field or bad value)
//   decode(type, bytes)  -> table, or nil and an error text (malformed input, unknown type)
//   clear()              -> forgets every loaded type
//   type(name)           -> full name, short name, "message" | "map" | "enum"; nil when unknown
//   enum(type, v)        -> the number of a value name, or the name of a number; nil when unknown
//
// Type names are full names, with or without the leading dot. Tables use field names. Decoded tables hold
// every plain field (its default when absent), empty tables for repeated and map fields, nested messages
// and members of a oneof (or proto3 optional fields) only when set (a map entry always has its value);
// enums decode as value names (numbers when unknown) and encode from names or numbers. 64-bit fields are Lua integers; uint64 values above
// 2^63-1 appear as negative integers, and encode back the same way. Each world has its own types.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <limits>
#include <memory>
#include <set>
#include <string>

#include "script/args.h"
#include "script/modules/modules.h"

namespace script::detail {

namespace {

namespace gp = google::protobuf;

// Fill enforces this for encoding. The outermost message has depth 0 and depth 101 is refused. A
// map entry counts as a level of its own, as it does on the wire.
constexpr int kMaxDepth = 100;  // libprotobuf's own limit when parsing
constexpr const char* kPbState = "script.pb";

// One world's loaded types. It lives in a userdata that the module functions share as an upvalue.
// The prototypes in the factory point at descriptors in the pool, so the factory is declared last
// and is therefore destroyed first.
struct PbState {
    std::unique_ptr<gp::DescriptorPool> pool;
    std::unique_ptr<gp::DynamicMessageFactory> factory;  // must go before the pool
    // Invalidates every descriptor and prototype obtained before, so it must not run while a
    // message made from them is alive. The old factory goes first because replacing the pool frees
    // the descriptors it uses.
    void Reset() {
        factory.reset();
        pool = std::make_unique<gp::DescriptorPool>();
        factory = std::make_unique<gp::DynamicMessageFactory>(pool.get());
    }
};

// Works only while one of the functions registered by OpenPb is running, since the index refers to
// the running closure's first upvalue.
PbState& State(lua_State* L) { return *static_cast<PbState*>(lua_touserdata(L, lua_upvalueindex(1))); }

// Lua owns the memory of the userdata and frees it itself, so only the destructor runs here, never
// delete.
int StateGc(lua_State* L) {
    static_cast<PbState*>(lua_touserdata(L, 1))->~PbState();
    return 0;
}

// The pool knows names without the leading dot: ".game.Item" becomes "game.Item". Just one dot is
// removed, and an empty name stays empty.
std::string Normalize(std::string_view name) {
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    return std::string(name);
}

// Gathers all the errors of one file into a single text, joined by "; ", for PbLoad to return to
// Lua instead of leaving them to libprotobuf's log.
class Collector final : public gp::DescriptorPool::ErrorCollector {
public:
    void AddError(const std::string& filename, const std::string& element, const gp::Message*, ErrorLocation,
                  const std::string& message) override {
        if (!text.empty()) text += "; ";
        text += filename + ": " + (element.empty() ? "" : element + ": ") + message;
    }
    std::string text;
};

// Lua -> message -------------------------------------------------------------------------------------

[[noreturn]] void Bad(const gp::FieldDescriptor* f, const std::string& why) {
    throw std::runtime_error("field '" + f->full_name() + "': " + why);
}

int64_t IntegerOf(lua_State* L, int idx, const gp::FieldDescriptor* f, int64_t lo, int64_t hi) {
    if (lua_type(L, idx) != LUA_TNUMBER) Bad(f, "integer expected, got " + TypeNameOf(L, idx));
    int isInt = 0;
    lua_Integer v = lua_tointegerx(L, idx, &isInt);
    if (!isInt) Bad(f, "number has no integer representation");
    if (v < lo || v > hi) Bad(f, "integer " + std::to_string(v) + " is out of range");
    return v;
}

double NumberOf(lua_State* L, int idx, const gp::FieldDescriptor* f) {
    if (lua_type(L, idx) != LUA_TNUMBER) Bad(f, "number expected, got " + TypeNameOf(L, idx));
    return lua_tonumber(L, idx);
}

// A bytes field takes a Bytes object or a Lua string, a string field only a Lua string. Numbers
// are refused before lua_tolstring, which would otherwise convert them in place. The length is
// kept, so embedded zero bytes survive.
std::string StringOf(lua_State* L, int idx, const gp::FieldDescriptor* f) {
    if (f->type() == gp::FieldDescriptor::TYPE_BYTES) {
        if (Bytes* b = TestBytes(L, idx)) return std::string((*b)->begin(), (*b)->end());
    }
    if (lua_type(L, idx) != LUA_TSTRING) Bad(f, "string expected, got " + TypeNameOf(L, idx));
    size_t n = 0;
    const char* s = lua_tolstring(L, idx, &n);
    std::string out(s, n);
    // Only proto3 string fields must be UTF-8; proto2 strings and bytes fields go out as they are.
    if (f->type() == gp::FieldDescriptor::TYPE_STRING && f->file()->syntax() == gp::FileDescriptor::SYNTAX_PROTO3 &&
        !IsValidUtf8(out))
        Bad(f, "string is not valid UTF-8");
    return out;
}

// A Lua string is taken as a value name even when it looks like a number, so "1" raises unless the
// enum has a value of that name.
int EnumOf(lua_State* L, int idx, const gp::FieldDescriptor* f) {
    const gp::EnumDescriptor* e = f->enum_type();
    if (lua_type(L, idx) == LUA_TSTRING) {
        const gp::EnumValueDescriptor* v = e->FindValueByName(lua_tostring(L, idx));
        if (!v) Bad(f, std::string("no value '") + lua_tostring(L, idx) + "' in enum " + e->full_name());
        return v->number();
    }
    auto n = static_cast<int>(IntegerOf(L, idx, f, INT32_MIN, INT32_MAX));
    // What counts is the file that defines the enum, not the one that defines the field. A proto3
    // enum is open and may hold a number without a name; for a closed one reflection would not
    // store such a number in the field, so it is refused.
    bool closed = e->file()->syntax() != gp::FileDescriptor::SYNTAX_PROTO3;
    if (closed && !e->FindValueByNumber(n)) Bad(f, "no value " + std::to_string(n) + " in enum " + e->full_name());
    return n;
}

// Put and Fill call each other: Fill walks a table and hands each value to Put, which calls Fill
// again for a nested message. An error at any level is thrown through all of them, and the message
// being built is freed by its owner in PbEncode.
void Fill(lua_State* L, int idx, gp::Message* msg, int depth);

// Sets (singular) or adds (repeated) the value at idx to field f of msg.
void Put(lua_State* L, int idx, gp::Message* msg, const gp::FieldDescriptor* f, bool add, int depth) {
    const gp::Reflection* r = msg->GetReflection();
    using C = gp::FieldDescriptor;
    // cpp_type groups the wire types by their C++ representation, so int32, sint32 and sfixed32
    // all take the first case. The range given to IntegerOf makes the narrowing casts below exact.
    switch (f->cpp_type()) {
        case C::CPPTYPE_INT32: {
            auto v = static_cast<int32_t>(IntegerOf(L, idx, f, INT32_MIN, INT32_MAX));
            add ? r->AddInt32(msg, f, v) : r->SetInt32(msg, f, v);
            break;
        }
        case C::CPPTYPE_INT64: {
            int64_t v = IntegerOf(L, idx, f, INT64_MIN, INT64_MAX);
            add ? r->AddInt64(msg, f, v) : r->SetInt64(msg, f, v);
            break;
        }
        case C::CPPTYPE_UINT32: {
            // The lower bound is 0, so -1 raises here rather than wrapping to 4294967295.
            auto v = static_cast<uint32_t>(IntegerOf(L, idx, f, 0, UINT32_MAX));
            add ? r->AddUInt32(msg, f, v) : r->SetUInt32(msg, f, v);
            break;
        }
        case C::CPPTYPE_UINT64: {
            // Lua has no unsigned integers, so all 64-bit patterns are accepted and reinterpreted:
            // -1 is sent as 18446744073709551615. PushField makes the reverse cast.
            auto v = static_cast<uint64_t>(IntegerOf(L, idx, f, INT64_MIN, INT64_MAX));
            add ? r->AddUInt64(msg, f, v) : r->SetUInt64(msg, f, v);
            break;
        }
        case C::CPPTYPE_DOUBLE: {
            double v = NumberOf(L, idx, f);
            add ? r->AddDouble(msg, f, v) : r->SetDouble(msg, f, v);
            break;
        }
        case C::CPPTYPE_FLOAT: {
            // The value is rounded to single precision, so 0.1 reads back as about 0.10000000149.
            auto v = static_cast<float>(NumberOf(L, idx, f));
            add ? r->AddFloat(msg, f, v) : r->SetFloat(msg, f, v);
            break;
        }
        case C::CPPTYPE_BOOL: {
            // No Lua truthiness here: 0, 1 or "true" raise instead of silently becoming true.
            if (lua_type(L, idx) != LUA_TBOOLEAN) Bad(f, "boolean expected, got " + TypeNameOf(L, idx));
            bool v = lua_toboolean(L, idx);
            add ? r->AddBool(msg, f, v) : r->SetBool(msg, f, v);
            break;
        }
        case C::CPPTYPE_ENUM: {
            int v = EnumOf(L, idx, f);
            add ? r->AddEnumValue(msg, f, v) : r->SetEnumValue(msg, f, v);
            break;
        }
        case C::CPPTYPE_STRING: {
            std::string v = StringOf(L, idx, f);
            add ? r->AddString(msg, f, std::move(v)) : r->SetString(msg, f, std::move(v));
            break;
        }
        case C::CPPTYPE_MESSAGE: {
            if (!lua_istable(L, idx)) Bad(f, "table expected, got " + TypeNameOf(L, idx));
            // The submessage belongs to msg. MutableMessage also marks the field as present, so an
            // empty table encodes as a present but empty message, unlike a missing key.
            gp::Message* sub = add ? r->AddMessage(msg, f) : r->MutableMessage(msg, f);
            Fill(L, idx, sub, depth + 1);
            break;
        }
    }
}

// Walks the table rather than the descriptor, so a misspelt field name raises instead of being
// ignored, and fields the table lacks stay unset. Setting one member of a oneof clears the others,
// so of two given the one visited last remains.
void Fill(lua_State* L, int idx, gp::Message* msg, int depth) {
    // Callers may pass -1, which would mean another value once the loop pushes its keys.
    idx = lua_absindex(L, idx);
    const gp::Descriptor* d = msg->GetDescriptor();
    if (depth > kMaxDepth) throw std::runtime_error("message '" + d->full_name() + "' nested too deeply");
    // Checked at each level, as nesting adds up. One level holds at most five values of its own:
    // field name and value, map key and value, and the copy of the map key.
    luaL_checkstack(L, 6, "pb.encode");
    const gp::Reflection* r = msg->GetReflection();
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        // The type is tested, not converted: lua_tostring on a number key would change it in place
        // and break lua_next.
        if (lua_type(L, -2) != LUA_TSTRING)
            throw std::runtime_error("message '" + d->full_name() + "': field names must be strings, got " +
                                     TypeNameOf(L, -2));
        const char* name = lua_tostring(L, -2);
        const gp::FieldDescriptor* f = d->FindFieldByName(name);
        if (!f) throw std::runtime_error("message '" + d->full_name() + "' has no field '" + name + "'");
        int value = lua_gettop(L);
        // Must come before the is_repeated test, because a map field is also a repeated field of
        // entry messages.
        if (f->is_map()) {
            if (!lua_istable(L, value)) Bad(f, "table expected, got " + TypeNameOf(L, value));
            const gp::FieldDescriptor* keyField = f->message_type()->map_key();
            const gp::FieldDescriptor* valueField = f->message_type()->map_value();
            lua_pushnil(L);
            while (lua_next(L, value)) {
                // Each pair becomes one entry message whose key and value are set as ordinary
                // singular fields. Put checks their types too, so the key "1" raises in a map with
                // int32 keys.
                gp::Message* entry = r->AddMessage(msg, f);
                lua_pushvalue(L, -2);  // a copy of the key: converting it would confuse lua_next
                Put(L, -1, entry, keyField, false, depth + 1);
                lua_pop(L, 1);
                Put(L, -1, entry, valueField, false, depth + 1);
                lua_pop(L, 1);
            }
        } else if (f->is_repeated()) {
            if (!lua_istable(L, value)) Bad(f, "table expected, got " + TypeNameOf(L, value));
            // Only the elements 1..n are read; other keys are ignored, so {x = 1} gives an empty
            // list. A hole inside 1..n arrives as nil and raises in Put.
            lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, value));
            for (lua_Integer i = 1; i <= n; ++i) {
                lua_rawgeti(L, value, i);
                Put(L, -1, msg, f, true, depth);
                lua_pop(L, 1);
            }
        } else {
            Put(L, value, msg, f, false, depth);
        }
        // Drops the value and leaves the key, which lua_next needs to find the next pair.
        lua_pop(L, 1);
    }
}

// message -> Lua -------------------------------------------------------------------------------------

void PushMessage(lua_State* L, const gp::Message& msg, int depth);


// Pushes exactly one value. An index of 0 or more picks an element of a repeated field; -1 reads a
// singular field, which gives its default when unset.
void PushField(lua_State* L, const gp::Message& msg, const gp::FieldDescriptor* f, int index, int depth) {
    const gp::Reflection* r = msg.GetReflection();
    bool rep = index >= 0;
    using C = gp::FieldDescriptor;
    switch (f->cpp_type()) {
        case C::CPPTYPE_INT32: lua_pushinteger(L, rep ? r->GetRepeatedInt32(msg, f, index) : r->GetInt32(msg, f)); break;
        case C::CPPTYPE_INT64: lua_pushinteger(L, rep ? r->GetRepeatedInt64(msg, f, index) : r->GetInt64(msg, f)); break;
        case C::CPPTYPE_UINT32:
            lua_pushinteger(L, rep ? r->GetRepeatedUInt32(msg, f, index) : r->GetUInt32(msg, f));
            break;
        case C::CPPTYPE_UINT64:
            lua_pushinteger(L, static_cast<lua_Integer>(rep ? r->GetRepeatedUInt64(msg, f, index) : r->GetUInt64(msg, f)));
            break;
        case C::CPPTYPE_DOUBLE: lua_pushnumber(L, rep ? r->GetRepeatedDouble(msg, f, index) : r->GetDouble(msg, f)); break;
        case C::CPPTYPE_FLOAT: lua_pushnumber(L, rep ? r->GetRepeatedFloat(msg, f, index) : r->GetFloat(msg, f)); break;
        case C::CPPTYPE_BOOL: lua_pushboolean(L, rep ? r->GetRepeatedBool(msg, f, index) : r->GetBool(msg, f)); break;
        case C::CPPTYPE_ENUM: {
            // Read as a number, since an open enum may hold one that has no descriptor. If several
            // names share the number, the first one defined is returned.
            int n = rep ? r->GetRepeatedEnumValue(msg, f, index) : r->GetEnumValue(msg, f);
            if (const gp::EnumValueDescriptor* v = f->enum_type()->FindValueByNumber(n)) lua_pushstring(L, v->name().c_str());
            else lua_pushinteger(L, n);
            break;
        }
        case C::CPPTYPE_STRING: {
            // Reflection may build the string in scratch and return a reference to it, so scratch
            // must live until Lua has copied the bytes.
            std::string scratch;
            const std::string& s = rep ? r->GetRepeatedStringReference(msg, f, index, &scratch)
                                       : r->GetStringReference(msg, f, &scratch);
            lua_pushlstring(L, s.data(), s.size());
            break;
        }
        case C::CPPTYPE_MESSAGE:
            PushMessage(L, rep ? r->GetRepeatedMessage(msg, f, index) : r->GetMessage(msg, f), depth + 1);
            break;
    }
}

// Leaves one new table on the stack. It needs no depth check of its own because it runs only on
// parsed messages, and the parser has already refused deeper nesting.
void PushMessage(lua_State* L, const gp::Message& msg, int depth) {
    luaL_checkstack(L, 6, "pb.decode");
    const gp::Descriptor* d = msg.GetDescriptor();
    const gp::Reflection* r = msg.GetReflection();
    lua_createtable(L, 0, d->field_count());
    // Goes through all declared fields, not just those set, so that absent ones can show their
    // defaults. Unknown fields kept by the parser are not declared and do not reach the table.
    for (int i = 0; i < d->field_count(); ++i) {
        const gp::FieldDescriptor* f = d->field(i);
        if (f->is_map()) {
            lua_newtable(L);
            const gp::FieldDescriptor* keyField = f->message_type()->map_key();
            const gp::FieldDescriptor* valueField = f->message_type()->map_value();
            int n = r->FieldSize(msg, f);
            for (int k = 0; k < n; ++k) {
                const gp::Message& entry = r->GetRepeatedMessage(msg, f, k);
                // Key first, then value, as lua_rawset expects them. Map keys can only be
                // integers, booleans or strings, so the key is never nil or NaN, which Lua would
                // refuse.
                PushField(L, entry, keyField, -1, depth);
                PushField(L, entry, valueField, -1, depth);
                lua_rawset(L, -3);
            }
        } else if (f->is_repeated()) {
            int n = r->FieldSize(msg, f);
            lua_createtable(L, n, 0);
            for (int k = 0; k < n; ++k) {
                PushField(L, msg, f, k, depth);
                // Elements count from 0 in reflection and from 1 in Lua.
                lua_rawseti(L, -2, k + 1);
            }
        } else {
            bool present = r->HasField(msg, f);
            // A map entry always writes its key and value, so it reads with both, as map fields do.
            bool explicitPresence = !d->options().map_entry() &&
                                    (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE || f->containing_oneof());
            // A proto3 optional field sits in a oneof made up by protoc, so containing_oneof
            // covers it as well. Unset, "optional int32 n" leaves no key n, whereas a plain "int32
            // n" reads 0.
            if (explicitPresence && !present) continue;
            PushField(L, msg, f, -1, depth);
        }
        lua_setfield(L, -2, f->name().c_str());
    }
}

// Functions -----------------------------------------------------------------------------------------

const gp::Descriptor* MessageType(lua_State* L, int idx) {
    // Gives null for an unknown type, which PbEncode turns into an error and PbDecode into nil and
    // a text.
    std::string name = Normalize(Arg<std::string_view>::Get(L, idx, idx));
    return State(L).pool->FindMessageTypeByName(name);
}

// libprotobuf checks the map-entry option only on a type that a field names, and it serializes every field
// of a type carrying it: on any other message (a oneof's members, say) what decode gives would not encode
// back to itself. The first such type's full name, or empty.
std::string NotAMapEntry(const std::string& scope, const gp::DescriptorProto& m) {
    // Builds the full name while descending: package "game", message "Bag" and its nested
    // "ItemsEntry" give "game.Bag.ItemsEntry".
    const std::string name = scope.empty() ? m.name() : scope + "." + m.name();
    if (m.options().map_entry()) {
        const auto plain = [](const gp::FieldDescriptorProto& f, int number) {
            return f.number() == number && f.label() == gp::FieldDescriptorProto::LABEL_OPTIONAL && !f.has_oneof_index();
        };
        // A real entry has exactly the key, numbered 1, and the value, numbered 2, in this order,
        // both optional and outside any oneof.
        if (m.field_size() != 2 || m.oneof_decl_size() != 0 || !plain(m.field(0), 1) || !plain(m.field(1), 2)) return name;
    }
    // Entries are normally nested in the message that has the map field, so the search goes
    // through all levels.
    for (const auto& nested : m.nested_type())
        if (std::string bad = NotAMapEntry(name, nested); !bad.empty()) return bad;
    return {};
}

std::string NotAMapEntry(const gp::FileDescriptorProto& file) {
    for (const auto& m : file.message_type())
        if (std::string bad = NotAMapEntry(file.package(), m); !bad.empty()) return bad;
    return {};
}

// A bad set is reported as false and a reason, not raised. There is no rollback: files built
// before the failing one stay loaded.
int PbLoad(lua_State* L) {
    std::string failure;
    Guard(L, "pb.load", [&] {
        Bytes data = Arg<Bytes>::Get(L, 1, 1);
        gp::FileDescriptorSet set;
        if (!set.ParseFromArray(data->data(), static_cast<int>(data->size()))) {
            failure = "not a serialized FileDescriptorSet";
            return 0;
        }
        PbState& s = State(L);
        // Files in dependency order, whatever order the set has them in.
        std::set<int> pending;
        for (int i = 0; i < set.file_size(); ++i) pending.insert(i);
        bool progress = true;
        // Repeats passes until nothing is left or a pass builds nothing. If b imports a and the
        // set lists b first, the first pass skips b and builds a, and the second builds b. A
        // missing file or an import cycle ends the loop with files still pending.
        while (!pending.empty() && progress) {
            progress = false;
            for (auto it = pending.begin(); it != pending.end();) {
                const gp::FileDescriptorProto& file = set.file(*it);
                bool ready = true;
                for (const std::string& dep : file.dependency())
                    if (!s.pool->FindFileByName(dep)) ready = false;
                if (!ready) {
                    ++it;
                    continue;
                }
                // Checked before building, because a file cannot be taken out of the pool again.
                if (std::string bad = NotAMapEntry(file); !bad.empty()) {
                    failure = file.name() + ": " + bad + ": marked as a map entry but not shaped as one";
                    return 0;
                }
                Collector errors;
                // Loading a file again is accepted when it is identical to the one in the pool; a
                // different file under the same name is an error.
                if (!s.pool->BuildFileCollectingErrors(file, &errors)) {
                    failure = errors.text.empty() ? "cannot load " + file.name() : errors.text;
                    return 0;
                }
                it = pending.erase(it);
                progress = true;
            }
        }
        // The last pass built nothing, so every pending file still lacks an import and failure is
        // sure to be set. Only the first such file is reported, with the last of its imports that
        // is not in the pool.
        if (!pending.empty()) {
            const gp::FileDescriptorProto& file = set.file(*pending.begin());
            for (const std::string& dep : file.dependency())
                if (!s.pool->FindFileByName(dep)) failure = file.name() + ": missing dependency " + dep;
        }
        return 0;
    });
    // Empty means success, which includes a set without files.
    if (!failure.empty()) {
        lua_pushboolean(L, 0);
        lua_pushlstring(L, failure.data(), failure.size());
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int PbEncode(lua_State* L) {
    return Guard(L, "pb.encode", [&] {
        const gp::Descriptor* d = MessageType(L, 1);
        if (!d) throw std::runtime_error("unknown message type '" + Normalize(lua_tostring(L, 1)) + "'");
        if (!lua_istable(L, 2)) throw ArgError(2, "table expected, got " + TypeNameOf(L, 2));
        // The prototype stays with the factory; the new message is owned here and is freed even
        // when Fill throws.
        std::unique_ptr<gp::Message> msg(State(L).factory->GetPrototype(d)->New());
        Fill(L, 2, msg.get(), 0);
        // Only proto2 has required fields. Testing for them first lets the error list the missing
        // ones.
        if (!msg->IsInitialized())
            throw std::runtime_error("message '" + d->full_name() + "' misses required fields: " +
                                     msg->InitializationErrorString());
        std::string out;
        if (!msg->SerializeToString(&out)) throw std::runtime_error("cannot encode '" + d->full_name() + "'");
        lua_pushlstring(L, out.data(), out.size());
        return 1;
    });
}

int PbDecode(lua_State* L) {
    return Guard(L, "pb.decode", [&] {
        const gp::Descriptor* d = MessageType(L, 1);
        // Read before the type is looked at, so a wrong second argument raises even when the type
        // is unknown.
        Bytes data = Arg<Bytes>::Get(L, 2, 2);
        std::string failure;
        if (!d) {
            failure = "unknown message type '" + Normalize(lua_tostring(L, 1)) + "'";
        } else {
            std::unique_ptr<gp::Message> msg(State(L).factory->GetPrototype(d)->New());
            // The parser takes an int length, so the size is tested before the cast can cut it.
            // Parsing also fails when a required field is missing.
            if (data->size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
                !msg->ParseFromArray(data->data(), static_cast<int>(data->size())))
                failure = "cannot decode '" + d->full_name() + "': malformed or incomplete message";
            else
                PushMessage(L, *msg, 0);
        }
        if (failure.empty()) return 1;
        lua_pushnil(L);
        lua_pushlstring(L, failure.data(), failure.size());
        return 2;
    });
}

// No function keeps a descriptor between calls; each looks its type up by name, so nothing stale
// is left after this.
int PbClear(lua_State* L) {
    State(L).Reset();
    return 0;
}

int PbType(lua_State* L) {
    return Guard(L, "pb.type", [&] {
        std::string name = Normalize(Arg<std::string_view>::Get(L, 1, 1));
        PbState& s = State(L);
        // A full name denotes one symbol in a pool, so the order of the two lookups does not
        // matter. The entry type of a field "items" in game.Bag gives "game.Bag.ItemsEntry",
        // "ItemsEntry" and "map".
        if (const gp::Descriptor* d = s.pool->FindMessageTypeByName(name)) {
            lua_pushstring(L, d->full_name().c_str());
            lua_pushstring(L, d->name().c_str());
            lua_pushstring(L, d->options().map_entry() ? "map" : "message");
            return 3;
        }
        if (const gp::EnumDescriptor* e = s.pool->FindEnumTypeByName(name)) {
            lua_pushstring(L, e->full_name().c_str());
            lua_pushstring(L, e->name().c_str());
            lua_pushstring(L, "enum");
            return 3;
        }
        lua_pushnil(L);
        return 1;
    });
}

int PbEnum(lua_State* L) {
    return Guard(L, "pb.enum", [&] {
        std::string name = Normalize(Arg<std::string_view>::Get(L, 1, 1));
        const gp::EnumDescriptor* e = State(L).pool->FindEnumTypeByName(name);
        const gp::EnumValueDescriptor* v = nullptr;
        // The Lua type of the second argument picks the direction: with RED = 1, "RED" gives 1 and
        // 1 gives "RED". For an unknown enum the argument is not examined.
        if (e && lua_type(L, 2) == LUA_TSTRING) {
            v = e->FindValueByName(lua_tostring(L, 2));
            if (v) lua_pushinteger(L, v->number());
        } else if (e) {
            v = e->FindValueByNumber(Arg<int32_t>::Get(L, 2, 2));
            if (v) lua_pushstring(L, v->name().c_str());
        }
        // An unknown enum and an unknown value both end here with v null, so exactly one result is
        // pushed in every case.
        if (!v) lua_pushnil(L);
        return 1;
    });
}

}  // namespace

int OpenPb(lua_State* L) {
    luaL_Reg functions[] = {{"load", PbLoad}, {"encode", PbEncode}, {"decode", PbDecode}, {"clear", PbClear},
                            {"type", PbType}, {"enum", PbEnum}, {nullptr, nullptr}};
    luaL_newlibtable(L, functions);
    // Constructed and reset before the metatable is attached, so the finalizer never sees raw
    // memory.
    auto* state = new (lua_newuserdatauv(L, sizeof(PbState), 0)) PbState();
    state->Reset();
    // The metatable is pushed either way, but is new only the first time in a Lua state. Its __gc
    // must be in place before lua_setmetatable, or Lua would not mark the userdata for
    // finalization.
    if (luaL_newmetatable(L, kPbState)) {
        lua_pushcfunction(L, StateGc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    // Pops the userdata and makes it the upvalue of every function. These closures keep it alive,
    // so the types last as long as any of them is reachable.
    luaL_setfuncs(L, functions, 1);
    return 1;
}

}  // namespace script::detail

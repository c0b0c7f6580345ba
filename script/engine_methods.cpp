/*
 * Makes methods from the engine's type registry callable from Lua. AddEngineMethods walks a type's
 * own methods and gathers the overloads of each name, including those of its bases, into one set
 * stored on the class node. Each overload is an EngineMethod, which can test whether the arguments
 * on the Lua stack fit and can run the call. A call checks self, converts the arguments to engine
 * Values, invokes the registered function and pushes its result.
 */
#include "script/engine_methods.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "script/args.h"

namespace script::detail {

namespace {

using engine::ValueKind;

// One registered method: its arguments are checked here, by position, and handed over as Values.
class EngineMethod final : public Callable {
public:
    // The parameter count is passed as both limits, so no argument can be left out. The type and
    // method descriptions are held by reference and must outlive this object.
    EngineMethod(const engine::TypeInfo& owner, const engine::MethodInfo& method)
        : Callable(static_cast<int>(method.params.size()), static_cast<int>(method.params.size())),
          owner_(owner),
          method_(method) {}

    // Tests types without converting or throwing, so it can be asked of several overloads in turn.
    // An argument that fits may still be refused by Read, which looks at the value as well.
    bool Matches(lua_State* L, int first, int nargs) const override {
        for (int i = 0; i < nargs; ++i)
            if (!Fits(L, first + i, static_cast<size_t>(i))) return false;
        return true;
    }

    int Invoke(lua_State* L, int first, int nargs) const override {
        // Self sits just below the first argument: with first = 2 and two arguments, it is at 1
        // and they are at 2 and 3. It is checked before the arguments, so a call written with '.'
        // is reported as a bad self.
        engine::Object& self = Self(L, first - 1);
        engine::Value::List args;
        args.reserve(static_cast<size_t>(nargs));
        for (int i = 0; i < nargs; ++i) args.push_back(Read(L, first + i, static_cast<size_t>(i)));
        engine::Value result = method_.call(self, args);
        PushValue(L, result);
        return 1;
    }

private:
    engine::Object& Self(lua_State* L, int idx) const {
        ObjectBox* box = TestObjectBox(L, idx);
        // A destroyed object still has its box but an empty handle. Testing that first gives it a
        // message of its own and keeps IsInstance from being asked about it.
        if (box && !box->handle) throw std::runtime_error("attempt to use a destroyed " + TypeNameOf(L, idx));
        if (!box || !owner_.IsInstance(box->handle.get()))
            throw std::runtime_error("bad self: " + owner_.name() + " expected, got " + TypeNameOf(L, idx) +
                                     " (call methods with ':')");
        return *box->handle.get();
    }

    // Null means that any engine object will do, and callers then skip the instance test.
    const engine::TypeInfo* ObjectTypeAt(size_t i) const {
        auto type = method_.objectParams[i].type;
        return type ? type() : nullptr;
    }

    bool Fits(lua_State* L, int idx, size_t i) const {
        switch (method_.params[i]) {
            // A parameter of kind Null takes any value; Read converts it by what it finds on the
            // stack.
            case ValueKind::Null: return true;
            case ValueKind::Bool: return lua_type(L, idx) == LUA_TBOOLEAN;
            case ValueKind::Int:
            case ValueKind::Int64:
            case ValueKind::Float:
            case ValueKind::Double: return lua_type(L, idx) == LUA_TNUMBER;
            case ValueKind::String: return lua_type(L, idx) == LUA_TSTRING;
            case ValueKind::Vector2:
            // Either vector type fits either parameter, so overloads that differ only in Vector2
            // against Vector3 are not told apart here.
            case ValueKind::Vector3: return TestVector2(L, idx) || TestVector3(L, idx);
            case ValueKind::Color: return TestColor(L, idx) != nullptr;
            case ValueKind::Rect: return TestRect(L, idx) != nullptr;
            case ValueKind::List: return lua_istable(L, idx) || TestList(L, idx);
            case ValueKind::Map: return lua_istable(L, idx);
            case ValueKind::Object: {
                bool required = method_.objectParams[i].required;
                if (lua_isnil(L, idx)) return !required;
                ObjectBox* box = TestObjectBox(L, idx);
                if (!box) return false;
                if (!box->handle) return !required;  // a destroyed object stands for none
                const engine::TypeInfo* type = ObjectTypeAt(i);
                return !type || type->IsInstance(box->handle.get());
            }
        }
        return false;
    }

    // Converts one argument according to its declared kind. Its cases have to stay in step with
    // Fits, or an overload could be accepted there and then fail here. argNo is i + 1, because
    // messages count from 1 without self.
    engine::Value Read(lua_State* L, int idx, size_t i) const {
        int argNo = static_cast<int>(i) + 1;
        switch (method_.params[i]) {
            case ValueKind::Null: return ToValue(L, idx);
            case ValueKind::Bool: return engine::Value(Arg<bool>::Get(L, idx, argNo));
            case ValueKind::Int: return engine::Value(Arg<int32_t>::Get(L, idx, argNo));
            case ValueKind::Int64: return engine::Value(Arg<int64_t>::Get(L, idx, argNo));
            case ValueKind::Float:
            case ValueKind::Double: return engine::Value(Arg<double>::Get(L, idx, argNo));
            case ValueKind::String: return engine::Value(Arg<std::string>::Get(L, idx, argNo));
            case ValueKind::Vector2: return engine::Value(Arg<engine::Vector2>::Get(L, idx, argNo));
            case ValueKind::Vector3: return engine::Value(Arg<engine::Vector3>::Get(L, idx, argNo));
            case ValueKind::Color: return engine::Value(Arg<engine::Color>::Get(L, idx, argNo));
            case ValueKind::Rect: return engine::Value(Arg<engine::Rect>::Get(L, idx, argNo));
            case ValueKind::List:
            case ValueKind::Map: {
                bool list = method_.params[i] == ValueKind::List;
                // A list parameter takes a table or a native list, a map parameter just a table.
                // The check comes before ToValue, which would be free to turn other values into
                // something else.
                if (!lua_istable(L, idx) && !(list && TestList(L, idx)))
                    ThrowTypeError(L, idx, argNo, list ? "list or table" : "table");
                try {
                    return ToValue(L, idx);
                } catch (const std::runtime_error& e) {
                    // Conversion errors do not know which argument they belong to, so they are
                    // thrown again with its position.
                    throw ArgError(argNo, e.what());
                }
            }
            case ValueKind::Object: return ReadObject(L, idx, i);
        }
        throw ArgError(argNo, "unsupported parameter kind");
    }

    // Applies the rules of Fits, but explains a refusal. For an optional parameter, nil, a missing
    // argument and a destroyed object all become an empty Value; for a required one each is an
    // error.
    engine::Value ReadObject(lua_State* L, int idx, size_t i) const {
        int argNo = static_cast<int>(i) + 1;
        bool required = method_.objectParams[i].required;
        const engine::TypeInfo* type = ObjectTypeAt(i);
        std::string expected = type ? type->name() : "engine object";
        if (lua_isnoneornil(L, idx)) {
            if (required) ThrowTypeError(L, idx, argNo, expected);
            return {};
        }
        ObjectBox* box = TestObjectBox(L, idx);
        if (!box) ThrowTypeError(L, idx, argNo, expected);
        if (!box->handle) {
            if (required) throw ArgError(argNo, "the " + TypeNameOf(L, idx) + " was destroyed");
            return {};
        }
        if (type && !type->IsInstance(box->handle.get())) ThrowTypeError(L, idx, argNo, expected);
        return engine::Value(box->handle);
    }

    const engine::TypeInfo& owner_;
    const engine::MethodInfo& method_;
};

}  // namespace

void AddEngineMethods(lua_State* L, ClassNode& node, const engine::TypeInfo& type) {
    for (const engine::MethodInfo& own : type.ownMethods()) {
        const std::string key = "m:" + own.name;
        // If Move is declared twice, the first pass adds both overloads and the second finds the
        // set and skips. Without this test they would be added again.
        if (FindSet(L, node, key)) continue;  // the name's set is made once, with all its overloads
        // Overloads of the name: the type's own first, then its bases', as the registry looks them up.
        Overloads* set = nullptr;
        // Only names the type declares itself get here; a name found solely in a base is not added
        // to this node. Since the walk starts at the type, own itself matches and set is never
        // null afterwards.
        for (const engine::TypeInfo* t = &type; t; t = t->base())
            for (const engine::MethodInfo& m : t->ownMethods())
                if (m.name == own.name) {
                    bool created = false;
                    // The owner passed on is t, the declaring type, so Self accepts any instance
                    // of that base, while the name given for the set is that of the derived type.
                    set = AddCallable(L, node, "m:", own.name, type.name(), ':', 2,
                                      std::make_unique<EngineMethod>(*t, m), created);
                }
        StoreMember(L, node, MemberTable::Methods, own.name, set);
    }
}

}  // namespace script::detail

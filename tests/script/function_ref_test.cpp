/*
 * Calls Lua functions from native code through LuaFunctionRef and checks what the calls leave
 * behind. A reference is taken with GetGlobalFunction or assigned through a bound property, then
 * called; the Lua side records what it saw in globals, which the test reads back. Small native
 * structs bound with script::Class let Lua call back into native code, which covers releases,
 * disposal, coroutines and errors in the middle of a call. Throughout, LiveRefCount shows whether
 * references leak and lua_gettop whether a call left values on the stack.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/scene_object.h"
#include "script/bind.h"
#include "script/function_ref.h"
#include "tests/script/lua_fixture.h"

namespace {

using script::LuaFunctionRef;

class FunctionRefTest : public scripttest::LuaFixture {};

TEST_F(FunctionRefTest, CallWithoutArgumentsPassesNone) {
    // select('#', ...) counts nils as well, so it can tell no argument from an explicit nil.
    Run("function f(...) count = select('#', ...) end");
    LuaFunctionRef f = env.GetGlobalFunction("f");
    f.Call();
    EXPECT_EQ(Integer("count"), 0);
    f.Call(nullptr);
    EXPECT_EQ(Integer("count"), 1) << "an explicit nil is an argument";
    f.CallWith({});
    EXPECT_EQ(Integer("count"), 0);
}

TEST_F(FunctionRefTest, ArgumentsArriveWithTheirLuaTypes) {
    // table.pack stores the count in n, so a nil would not shorten the loop. math.type gives
    // integer or float for numbers and nil for other values, where type steps in. The long
    // assignment does not follow argument order: half is the third argument and text the fourth.
    Run(R"(
        function f(...)
            local a = table.pack(...)
            got = {}
            for i = 1, a.n do
                local v = a[i]
                got[i] = math.type(v) or type(v)
            end
            got = table.concat(got, ",")
            big, text, flag, half, vx, count, first = a[2], a[4], a[5], a[3], a[6].x, a[8].Count, a[8][0]
            objText = tostring(a[7])
            bytesLength, byte1 = a[9].Length, a[9][1]
        end
    )");
    engine::SceneObject* o = engine::SceneObject::Create("thing");
    LuaFunctionRef f = env.GetGlobalFunction("f");
    // The values are picked to expose lossy conversion: 1 << 60 does not fit in 32 bits, 0.5f is
    // exact in binary and so compares equal as a double, and the string's explicit length keeps
    // its zero byte.
    f.Call(int32_t{7}, int64_t{1} << 60, 0.5f, std::string("a\0b", 3), true, engine::Vector2(3, 4), o,
           std::vector<int32_t>{10, 20}, script::MakeBytes("xyz"));
    EXPECT_EQ(String("got"), "integer,integer,float,string,boolean,userdata,userdata,userdata,userdata");
    // rfind with position 0 is a prefix test; the text after the bracket is not checked.
    EXPECT_EQ(String("objText").rfind("SceneObject (", 0), 0u) << String("objText");
    EXPECT_EQ(Integer("big"), int64_t{1} << 60);
    EXPECT_EQ(Number("half"), 0.5);
    EXPECT_EQ(String("text"), std::string("a\0b", 3));
    EXPECT_TRUE(Bool("flag"));
    EXPECT_EQ(Number("vx"), 3);
    EXPECT_EQ(Integer("count"), 2);
    EXPECT_EQ(Integer("first"), 10) << "lists are indexed from 0";
    EXPECT_EQ(Integer("bytesLength"), 3);
    EXPECT_EQ(Integer("byte1"), 'y');
}

TEST_F(FunctionRefTest, ReleaseIsIdempotentAndCountsOnce) {
    Run("function f() end");
    EXPECT_EQ(env.LiveRefCount(), 0);
    LuaFunctionRef f = env.GetGlobalFunction("f");
    LuaFunctionRef copy = f;
    // A second lookup of the same function makes a reference of its own, while the copy above
    // shares the first: two live references for three objects.
    LuaFunctionRef other = env.GetGlobalFunction("f");
    EXPECT_EQ(env.LiveRefCount(), 2) << "copies share one reference";
    f.Release();
    EXPECT_TRUE(copy.IsEmpty()) << "a copy sees the release";
    f.Release();
    copy.Release();
    // Three releases through f and its copy lower the count once, from 2 to 1; what remains
    // belongs to other.
    EXPECT_EQ(env.LiveRefCount(), 1);
    EXPECT_THROW(f.Call(), script::Error);
    { LuaFunctionRef last = std::move(other); }
    EXPECT_EQ(env.LiveRefCount(), 0) << "the last copy going away releases too";
}

// Bound to Lua so that a function can release the very reference it is being called through.
struct Holder {
    LuaFunctionRef slot;
    void ReleaseSlot() { slot.Release(); }
};

TEST_F(FunctionRefTest, ReleasingDuringItsOwnCallDoesNotDisturbIt) {
    auto holder = std::make_shared<Holder>();
    script::Class<Holder>(env, "Holder").Method("ReleaseSlot", &Holder::ReleaseSlot);
    env.SetGlobal("holder", holder);
    // The full collection right after the release would free the function if nothing but the
    // reference held it. The running call has to keep it alive, and steps = 41 + 1 shows that the
    // argument survived as well.
    Run("function f(n) holder:ReleaseSlot(); collectgarbage(); steps = n + 1 end");
    holder->slot = env.GetGlobalFunction("f");
    Run("f = nil; collectgarbage()");  // only the reference keeps the function now
    holder->slot.Call(41);
    EXPECT_EQ(Integer("steps"), 42);
    EXPECT_TRUE(holder->slot.IsEmpty());
    EXPECT_EQ(env.LiveRefCount(), 0);
}

TEST_F(FunctionRefTest, AReferenceOfADisposedWorldReachesNoWorld) {
    // Two fresh worlds give out registry slots in the same order, so the old reference's slot number
    // names the new world's function: it must still not be called.
    Run("calls = 0; function f() calls = calls + 1 end");
    LuaFunctionRef old = env.GetGlobalFunction("f");
    uint64_t oldGeneration = env.generation();
    env.Dispose();
    EXPECT_TRUE(env.IsDisposed());
    EXPECT_FALSE(old.IsCallable());
    EXPECT_EQ(old.generation(), oldGeneration);

    script::Env next;
    // Generations grow from world to world, so an old reference can be told from one of the
    // current world even when their slot numbers match.
    EXPECT_GT(next.generation(), oldGeneration);
    next.Execute("calls = 0; function f() calls = calls + 1 end");
    LuaFunctionRef fresh = next.GetGlobalFunction("f");
    try {
        old.Call();
        FAIL() << "no error";
    } catch (const script::Error& e) {
        EXPECT_NE(std::string(e.what()).find("disposed"), std::string::npos) << e.what();
    }
    old.Release();
    old.Release();
    EXPECT_EQ(next.LiveRefCount(), 1) << "releasing an old reference does not touch the new world";
    fresh.Call();
    lua_State* L = next.state();
    lua_getglobal(L, "calls");
    // One call came from fresh. A call through old that reached this world would have made it 2.
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_pop(L, 1);
}

TEST_F(FunctionRefTest, LuaErrorComesBackWithMessageAndTraceback) {
    // The error is raised one call below f, so the traceback must hold a frame named inner; a
    // traceback taken after unwinding would have lost it.
    Run("function inner() error('boom') end function f() inner() end");
    LuaFunctionRef f = env.GetGlobalFunction("f");
    try {
        f.Call();
        FAIL() << "no error";
    } catch (const script::Error& e) {
        EXPECT_EQ(e.message(), "test:1: boom");
        EXPECT_NE(e.traceback().find("stack traceback"), std::string::npos);
        EXPECT_NE(e.traceback().find("inner"), std::string::npos) << e.traceback();
    }
    EXPECT_EQ(lua_gettop(env.state()), initialTop) << "the stack is left as it was";
    Run("function g() error({}) end");
    try {
        env.GetGlobalFunction("g").Call();
        FAIL() << "no error";
    } catch (const script::Error& e) {
        // A table without __tostring has no text of its own, so the message names its type
        // instead.
        EXPECT_EQ(e.message(), "(error object is a table value)");
    }
    // Native code that clears the stack takes the message handler's slot away; the next call restores it.
    lua_settop(env.state(), 0);
    try {
        f.Call();
        FAIL() << "no error";
    } catch (const script::Error& e) {
        EXPECT_EQ(e.message(), "test:1: boom");
        EXPECT_NE(e.traceback().find("inner"), std::string::npos) << e.traceback();
    }
    // The height was 0 before this call and is initialTop after it: the restored slots stay in
    // place.
    EXPECT_EQ(lua_gettop(env.state()), initialTop);
}

TEST_F(FunctionRefTest, DisposingTheWorldDuringACallClosesItAfterwards) {
    struct Disposer {
        script::Env* env;
        void Dispose() { env->Dispose(); }
    };
    script::Class<Disposer>(env, "Disposer").Method("Dispose", &Disposer::Dispose);
    env.SetGlobal("disposer", std::make_shared<Disposer>(Disposer{&env}));
    // The statement after Dispose still runs in this world, so the Lua state must stay open until
    // the outermost call has returned.
    Run("function f() disposer:Dispose(); done = true end");
    LuaFunctionRef f = env.GetGlobalFunction("f");
    f.Call();
    EXPECT_TRUE(env.IsDisposed());
    EXPECT_EQ(env.state(), nullptr);
    EXPECT_THROW(f.Call(), script::Error);
    EXPECT_EQ(env.MemoryKB(), 0);
}

TEST_F(FunctionRefTest, OnlyFunctionsMakeReferences) {
    Run("notAFunction = 3");
    EXPECT_TRUE(env.GetGlobalFunction("notAFunction").IsEmpty());
    EXPECT_TRUE(env.GetGlobalFunction("missing").IsEmpty());
    // A default-constructed reference is empty, and calling it throws instead of doing nothing.
    EXPECT_THROW(LuaFunctionRef().Call(), script::Error);
    EXPECT_EQ(env.LiveRefCount(), 0);
}

}  // namespace

namespace {

// The target is bound as a property, so Lua can assign a plain function to it and native code can
// call that function.
struct Relay {
    LuaFunctionRef target;
    void Fire(int32_t n) { target.Call(n); }
};

TEST_F(FunctionRefTest, NativeCodeCalledFromACoroutineCallsBackIntoLua) {
    auto relay = std::make_shared<Relay>();
    script::Class<Relay>(env, "Relay").Method("Fire", &Relay::Fire).Property("target", &Relay::target);
    env.SetGlobal("relay", relay);
    // The first coroutine yields between two Fire calls, with no native frame in between, and that
    // is allowed. The last target yields while Fire is still on the stack, so resume returns false
    // and an error text.
    Run(R"(
        got = {}
        relay.target = function(n) got[#got + 1] = n end
        local co = coroutine.wrap(function()
            relay:Fire(1)
            coroutine.yield()
            relay:Fire(2)
        end)
        co()
        co()
        result = table.concat(got, ",")
        relay.target = function() coroutine.yield() end
        yieldOk, yieldErr = coroutine.resume(coroutine.create(function() relay:Fire(3) end))
    )");
    EXPECT_EQ(String("result"), "1,2");
    EXPECT_FALSE(Bool("yieldOk")) << "a yield cannot cross the native call";
    EXPECT_NE(String("yieldErr").find("yield"), std::string::npos) << String("yieldErr");
}

}  // namespace

namespace {

// Calls back into Lua and keeps what the failure said.
struct Catcher {
    std::string message, traceback;
    // The error stops here, so the Lua code that called Try carries on. That is why the bare
    // lua_pcall in the test returns LUA_OK although boom failed.
    void Try(const LuaFunctionRef& f) {
        try {
            f.Call();
        } catch (const script::Error& e) {
            message = e.message();
            traceback = e.traceback();
        }
    }
};

TEST_F(FunctionRefTest, ACallFromLuaThatNativeCodeStartedDirectlyFindsItsMessageHandler) {
    auto catcher = std::make_shared<Catcher>();
    script::Class<Catcher>(env, "Catcher").Method("Try", &Catcher::Try);
    env.SetGlobal("catcher", catcher);
    // The raw string starts with a line break, so boom stands on the chunk's second line.
    Run(R"(
        function boom() error("boom") end
        function viaCatcher() catcher:Try(boom) end
    )");
    lua_State* L = env.state();

    // Lua entered with a bare lua_pcall, not through this library.
    lua_getglobal(L, "viaCatcher");
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    EXPECT_EQ(catcher->message, "test:2: boom");
    EXPECT_NE(catcher->traceback.find("viaCatcher"), std::string::npos) << catcher->traceback;

    // A finalizer run by a collection that native code started.
    *catcher = {};
    // Nothing refers to the table once the chunk ends, so the full collection below runs its
    // finalizer. The catcher was emptied first, so its text must come from this run.
    Run("setmetatable({}, {__gc = function() catcher:Try(boom) end})");
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_EQ(catcher->message, "test:2: boom");
    EXPECT_EQ(lua_gettop(L), initialTop);
}

}  // namespace

namespace {

// Has no script::Class binding, which is what makes a pointer to it impossible to push.
struct NotBound {};

// Calls its target with the arguments of one shape, noting the stack's height around the call.
struct ShapeCaller {
    LuaFunctionRef target;
    // Borrowed from the world and used just for measuring; it dangles once the world closes.
    lua_State* L = nullptr;
    int shape = 0;
    int before = -1, after = -1;
    std::string failure;
    void CallIt() const {
        switch (shape) {
        case 0: target.Call(); break;
        case 1: target.Call(int64_t{5}); break;
        case 2: target.Call(int32_t{5}, std::string("x"), 0.5); break;
        case 3: target.CallWith({engine::Value(int64_t{5}), engine::Value(std::string("x"))}); break;
        // A valid argument comes before the bad one, so a failure halfway through pushing would
        // leave it behind if the call did not restore the stack.
        default: target.Call(int64_t{5}, std::make_shared<NotBound>()); break;  // cannot be pushed
        }
    }
    void Measure() {
        before = lua_gettop(L);
        try {
            // Any std::exception counts as a failure, so an argument that cannot be pushed is
            // noted as well as an error raised in Lua.
            CallIt();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        after = lua_gettop(L);
    }
};

TEST_F(FunctionRefTest, EveryArgumentShapeLeavesTheStackAndTheWorldAsItFoundThem) {
    auto caller = std::make_shared<ShapeCaller>();
    caller->L = env.state();
    script::Class<ShapeCaller>(env, "ShapeCaller").Method("Measure", &ShapeCaller::Measure);
    env.SetGlobal("caller", caller);
    // select is not last in its list and so gives one value, and the first of the arguments goes
    // to first. Shape 2 passes 5, "x" and 0.5, giving n = 3 and first = 5. Both functions record
    // this before fails raises its error.
    Run(R"(
        function ok(...) n, first = select('#', ...), ... end
        function fails(...) n, first = select('#', ...), ...; error('boom') end
    )");
    const struct {
        int shape;
        int count;  // arguments Lua sees; -1: the call fails before the function runs
    } shapes[] = {{0, 0}, {1, 1}, {2, 3}, {3, 2}, {4, -1}};
    enum class From { Native, NativeOnAClearedStack, Lua };
    for (From from : {From::Native, From::NativeOnAClearedStack, From::Lua}) {
        for (const char* function : {"ok", "fails"}) {
            for (const auto& s : shapes) {
                SCOPED_TRACE(testing::Message() << "from " << static_cast<int>(from) << ", " << function << ", shape " << s.shape);
                // The -1 stays if the function does not run, which is what shape 4 expects.
                Run("n, first = -1, nil");
                caller->target = env.GetGlobalFunction(function);
                caller->shape = s.shape;
                caller->failure.clear();
                if (from == From::Lua) {
                    // Lua calls Measure here, so the heights are taken inside a native call that
                    // Lua made, not at the main level.
                    Run("caller:Measure()");
                } else {
                    // Cleared right before Measure, so the measured call itself is the first to
                    // meet the empty stack. Here before is 0 and after is initialTop, which is why
                    // the two are not compared below.
                    if (from == From::NativeOnAClearedStack) lua_settop(caller->L, 0);
                    caller->Measure();
                }
                if (from == From::NativeOnAClearedStack) {
                    EXPECT_EQ(caller->after, initialTop) << "the world's fixed slots come back with the first call";
                } else {
                    EXPECT_EQ(caller->after, caller->before);
                }
                EXPECT_EQ(Integer("n"), s.count);
                if (s.count > 0) {
                    EXPECT_EQ(Integer("first"), 5);
                }
                // Shape 4 fails with either function. Its error comes from pushing, so the "boom"
                // check below leaves it out.
                const bool failed = s.count < 0 || std::string(function) == "fails";
                EXPECT_EQ(caller->failure.empty(), !failed) << caller->failure;
                if (s.count >= 0 && failed) {
                    EXPECT_NE(caller->failure.find("boom"), std::string::npos) << caller->failure;
                }
            }
        }
    }
    // The caller outlives the world's disposal below, so its reference is given up while the world
    // is still open.
    caller->target.Release();
    // No call is left counted: the world closes at once.
    env.Dispose();
    EXPECT_EQ(env.state(), nullptr);
}

}  // namespace

// Calls across the Lua boundary through script/, each beside the raw Lua C API doing the same work in the
// same run, in interleaved repetitions; the ratios of the medians are printed after the table.
//
//   native -> Lua:  LuaFunctionRef::Call       vs  lua_rawgeti + lua_pcall of the same function, and
//                                               vs  the same with a traceback handler
//                   SendEvent (EvtMgr.Send)     vs  lua_getglobal + lua_getfield + lua_pcall of Send, and
//                                               vs  the same with a traceback handler
//   Lua -> native:  a bound static function     vs  a plain lua_CFunction with luaL_check* at the same
//                                                   depth of tables (RawNative.Adder.Sum), and
//                                               vs  the same with the bound call's guarantees
//                   a bound instance method     vs  a plain lua_CFunction method on a userdata, and
//                                               vs  the same with the bound call's guarantees

#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "script/bind.h"
#include "script/env.h"
#include "script/event.h"
#include "script/function_ref.h"

namespace {

constexpr int kLuaLoop = 1000;  // calls per iteration of the Lua -> native benchmarks

struct Adder {
    int64_t total = 0;
    int64_t Add(int64_t n) { return total += n; }
    static int64_t Sum(int64_t a, int64_t b) { return a + b; }
};

int RawSum(lua_State* L) {
    lua_Integer a = luaL_checkinteger(L, 1);
    lua_Integer b = luaL_checkinteger(L, 2);
    lua_pushinteger(L, a + b);
    return 1;
}

int RawAdd(lua_State* L) {
    auto* adder = static_cast<Adder*>(luaL_checkudata(L, 1, "RawAdder"));
    lua_pushinteger(L, adder->Add(luaL_checkinteger(L, 2)));
    return 1;
}

// What a bound call promises beyond luaL_check*, in the plain C API: a wrong argument count is an error,
// strings are not taken for integers, a C++ exception becomes a Lua error (raised outside the catch, as
// the binding does), and calls are counted so that a world disposed meanwhile is closed only once
// they return.
struct NativeCalls {
    int depth = 0;
    bool disposed = false;
    int closes = 0;
};
NativeCalls rawCalls;

// Counted while the call runs, also when a Lua error unwinds it.
struct NativeCallScope {
    NativeCallScope() { ++rawCalls.depth; }
    ~NativeCallScope() {
        if (--rawCalls.depth == 0 && rawCalls.disposed) ++rawCalls.closes;
    }
};

lua_Integer GuardedInteger(lua_State* L, int idx) {
    int isInt = 0;
    lua_Integer v = lua_type(L, idx) == LUA_TNUMBER ? lua_tointegerx(L, idx, &isInt) : 0;
    if (!isInt) luaL_typeerror(L, idx, "integer");
    return v;
}

template <typename Body>
int Guarded(lua_State* L, int count, const char* name, Body body) {
    if (lua_gettop(L) != count) return luaL_error(L, "'%s' takes %d arguments, got %d", name, count, lua_gettop(L));
    NativeCallScope scope;
    bool failed = false;
    try {
        body();
    } catch (const std::exception& e) {
        luaL_where(L, 1);
        lua_pushstring(L, e.what());
        lua_concat(L, 2);
        failed = true;
    }
    if (failed) return lua_error(L);
    return 1;
}

int RawGuardedSum(lua_State* L) {
    return Guarded(L, 2, "RawNative.Adder.GuardedSum", [L] {
        lua_Integer a = GuardedInteger(L, 1);
        lua_Integer b = GuardedInteger(L, 2);
        lua_pushinteger(L, Adder::Sum(a, b));
    });
}

int RawGuardedAdd(lua_State* L) {
    return Guarded(L, 2, "RawAdder:GuardedAdd", [L] {
        auto* adder = static_cast<Adder*>(luaL_checkudata(L, 1, "RawAdder"));
        lua_pushinteger(L, adder->Add(GuardedInteger(L, 2)));
    });
}

// One world with the function under test, bound classes and their raw twins.
struct World {
    World() {
        env.Execute(R"(
            counter = 0
            function f(n) counter = counter + n end
            EvtMgr = {Send = function(name, payload) counter = counter + payload end}
        )");
        script::Class<Adder>(env, "Adder").Constructor<>().Method("Add", &Adder::Add).StaticFunction("Sum", &Adder::Sum);
        lua_State* L = env.state();
        // As deep as Native.Adder.Sum: Lua makes the same three lookups before either call.
        lua_newtable(L);
        lua_newtable(L);
        lua_pushcfunction(L, RawSum);
        lua_setfield(L, -2, "Sum");
        lua_pushcfunction(L, RawGuardedSum);
        lua_setfield(L, -2, "GuardedSum");
        lua_setfield(L, -2, "Adder");
        lua_setglobal(L, "RawNative");
        new (lua_newuserdatauv(L, sizeof(Adder), 0)) Adder();
        luaL_newmetatable(L, "RawAdder");
        lua_newtable(L);
        lua_pushcfunction(L, RawAdd);
        lua_setfield(L, -2, "Add");
        lua_pushcfunction(L, RawGuardedAdd);
        lua_setfield(L, -2, "GuardedAdd");
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
        lua_setglobal(L, "rawAdder");
        env.Execute("boundAdder = Native.Adder()");
    }
    script::LuaFunctionRef Loop(const char* body) {
        env.Execute(std::string("function loop() for i = 1, ") + std::to_string(kLuaLoop) + " do " + body + " end end");
        return env.GetGlobalFunction("loop");
    }
    script::Env env;
};

// One world serves every benchmark: Lua seeds its string hashes per world, so lookups in two worlds can
// walk different collision chains, and a pair measured in two worlds would compare tables as well.
World& TheWorld() {
    static World world;
    return world;
}

void BM_RefCall(benchmark::State& state) {
    World& w = TheWorld();
    script::LuaFunctionRef f = w.env.GetGlobalFunction("f");
    for (auto _ : state) f.Call(int64_t{1});
}

void BM_RawPcall(benchmark::State& state) {
    World& w = TheWorld();
    lua_State* L = w.env.state();
    lua_getglobal(L, "f");
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushinteger(L, 1);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) lua_pop(L, 1);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

// What LuaFunctionRef promises beyond the bare call, in the plain C API: the stack is restored after a
// failure, which brings its traceback (the world's handler in slot 1, or pushed while Lua runs).
void BM_RawGuardedPcall(benchmark::State& state) {
    World& w = TheWorld();
    lua_State* L = w.env.state();
    lua_getglobal(L, "f");
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        NativeCallScope counted;  // a world disposed by the function closes when the call returns
        int base = lua_gettop(L);
        lua_Debug ar;
        benchmark::DoNotOptimize(lua_getstack(L, 0, &ar));
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushinteger(L, 1);
        if (lua_pcall(L, 1, 0, 1) != LUA_OK) lua_settop(L, base);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}
BENCHMARK(BM_RawGuardedPcall);

void BM_SendEvent(benchmark::State& state) {
    World& w = TheWorld();
    for (auto _ : state) script::SendEvent(&w.env, "OnTick", int32_t{1});
}

void BM_RawEvtMgrSend(benchmark::State& state) {
    World& w = TheWorld();
    lua_State* L = w.env.state();
    for (auto _ : state) {
        lua_getglobal(L, "EvtMgr");
        lua_getfield(L, -1, "Send");
        lua_pushstring(L, "OnTick");
        lua_pushinteger(L, 1);
        if (lua_pcall(L, 2, 0, 0) != LUA_OK) lua_pop(L, 1);
        lua_pop(L, 1);
    }
}

// What SendEvent promises, in the plain C API: a failure brings its traceback (the handler the world
// keeps in stack slot 1) and leaves the stack as it was. A metamethod that raises during the lookups
// reaches the world's panic handler either way, which throws script::Error instead of ending the process.
// The call is counted from before the lookups, which may run Lua code that disposes the world.
void BM_RawGuardedEvtMgrSend(benchmark::State& state) {
    World& w = TheWorld();
    lua_State* L = w.env.state();
    for (auto _ : state) {
        NativeCallScope counted;
        int base = lua_gettop(L);
        if (lua_getglobal(L, "EvtMgr") == LUA_TTABLE && lua_getfield(L, -1, "Send") == LUA_TFUNCTION) {
            lua_pushstring(L, "OnTick");
            lua_pushinteger(L, 1);
            lua_pcall(L, 2, 0, 1);
        }
        lua_settop(L, base);
    }
}

void RunLoop(benchmark::State& state, const char* body) {
    World& w = TheWorld();
    script::LuaFunctionRef loop = w.Loop(body);
    for (auto _ : state) loop.Call();
    state.SetItemsProcessed(state.iterations() * kLuaLoop);
}

void BM_BoundStatic(benchmark::State& state) { RunLoop(state, "local s = Native.Adder.Sum(i, 2)"); }
void BM_RawStatic(benchmark::State& state) { RunLoop(state, "local s = RawNative.Adder.Sum(i, 2)"); }
void BM_RawGuardedStatic(benchmark::State& state) { RunLoop(state, "local s = RawNative.Adder.GuardedSum(i, 2)"); }
void BM_BoundMethod(benchmark::State& state) { RunLoop(state, "boundAdder:Add(1)"); }
void BM_RawMethod(benchmark::State& state) { RunLoop(state, "rawAdder:Add(1)"); }
void BM_RawGuardedMethod(benchmark::State& state) { RunLoop(state, "rawAdder:GuardedAdd(1)"); }

BENCHMARK(BM_RefCall);
BENCHMARK(BM_RawPcall);
BENCHMARK(BM_SendEvent);
BENCHMARK(BM_RawEvtMgrSend);
BENCHMARK(BM_RawGuardedEvtMgrSend);
BENCHMARK(BM_BoundStatic);
BENCHMARK(BM_RawStatic);
BENCHMARK(BM_RawGuardedStatic);
BENCHMARK(BM_BoundMethod);
BENCHMARK(BM_RawMethod);
BENCHMARK(BM_RawGuardedMethod);

}  // namespace

int main(int argc, char** argv) {
    bench::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    // No issue sets a figure for the Lua -> native calls; they keep the Lua boundary's 1.2x.
    reporter.Cost("LuaFunctionRef call / raw lua_pcall", "BM_RefCall", "BM_RawPcall", 1.2);
    reporter.Cost("LuaFunctionRef call / raw, same guarantees", "BM_RefCall", "BM_RawGuardedPcall", 1.2);
    reporter.Cost("EvtMgr Send / raw lookup and lua_pcall", "BM_SendEvent", "BM_RawEvtMgrSend", 1.2);
    reporter.Cost("EvtMgr Send / raw, same guarantees", "BM_SendEvent", "BM_RawGuardedEvtMgrSend", 1.2);
    reporter.Cost("bound static call / raw lua_CFunction", "BM_BoundStatic", "BM_RawStatic", 1.2);
    reporter.Cost("bound static call / raw, same guarantees", "BM_BoundStatic", "BM_RawGuardedStatic", 1.2);
    reporter.Cost("bound method call / raw userdata method", "BM_BoundMethod", "BM_RawMethod", 1.2);
    reporter.Cost("bound method call / raw, same guarantees", "BM_BoundMethod", "BM_RawGuardedMethod", 1.2);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

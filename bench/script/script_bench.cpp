// Calls across the Lua boundary through script/, each beside the raw Lua C API doing the same work in the
// same run, in interleaved repetitions; the ratios of the medians are printed after the table (the
// native -> Lua calls: the medians of the ratios of rounds that time ours and both references in turn).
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

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// The native -> Lua calls are measured in rounds: each iteration times a batch of calls through ours and
// a batch through each reference, back to back in the one world, the order turned every round. A round's
// ratios compare batches microseconds apart, so the drift of a shared machine's load (and its bursts)
// moves every side of a ratio alike; the figures are the medians over the rounds. Each side runs the same
// loop around its call.
constexpr int kBatch = 200;

// Out of line, so that each side's loop is a function of its own in a profile.
template <typename CallOnce>
[[gnu::noinline]] double NsPerCall(CallOnce& call) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kBatch; ++k) call();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kBatch;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

template <typename Ours, typename Raw, typename Guarded>
void MeasureRounds(benchmark::State& state, Ours ours, Raw raw, Guarded guarded) {
    std::vector<double> oursNs, rawNs, guardedNs, rawRatio, guardedRatio;
    int turn = 0;
    for (auto _ : state) {
        double o = 0, r = 0, g = 0;
        switch (turn++ % 3) {
        case 0: o = NsPerCall(ours), r = NsPerCall(raw), g = NsPerCall(guarded); break;
        case 1: r = NsPerCall(raw), g = NsPerCall(guarded), o = NsPerCall(ours); break;
        default: g = NsPerCall(guarded), o = NsPerCall(ours), r = NsPerCall(raw); break;
        }
        state.SetIterationTime((o + r + g) * kBatch * 1e-9);
        oursNs.push_back(o);
        rawNs.push_back(r);
        guardedNs.push_back(g);
        rawRatio.push_back(o / r);
        guardedRatio.push_back(o / g);
    }
    state.counters["ours_ns"] = Median(oursNs);
    state.counters["raw_ns"] = Median(rawNs);
    state.counters["guarded_ns"] = Median(guardedNs);
    state.counters["raw_ratio"] = Median(rawRatio);
    state.counters["guarded_ratio"] = Median(guardedRatio);
}

// LuaFunctionRef::Call against lua_rawgeti + lua_pcall of the same function, and against the same with what
// LuaFunctionRef promises beyond the bare call, in the plain C API: the stack is restored after a failure,
// which brings its traceback (the world's handler in slot 1, or pushed while Lua runs), and the call is
// counted so that a world disposed by the function closes when the call returns.
void BM_RefCallRounds(benchmark::State& state) {
    World& w = TheWorld();
    lua_State* L = w.env.state();
    script::LuaFunctionRef f = w.env.GetGlobalFunction("f");
    lua_getglobal(L, "f");
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    auto ours = [&f] { f.Call(int64_t{1}); };
    auto raw = [L, ref] {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushinteger(L, 1);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) lua_pop(L, 1);
    };
    auto guarded = [L, ref] {
        NativeCallScope counted;
        int base = lua_gettop(L);
        lua_Debug ar;
        benchmark::DoNotOptimize(lua_getstack(L, 0, &ar));
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushinteger(L, 1);
        if (lua_pcall(L, 1, 0, 1) != LUA_OK) lua_settop(L, base);
    };
    MeasureRounds(state, ours, raw, guarded);
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

// SendEvent against lua_getglobal + lua_getfield + lua_pcall of EvtMgr.Send, and against the same with
// what SendEvent promises, in the plain C API: a failure brings its traceback (the handler the world keeps
// in stack slot 1) and leaves the stack as it was. A metamethod that raises during the lookups reaches the
// world's panic handler either way, which throws script::Error instead of ending the process. The call is
// counted from before the lookups, which may run Lua code that disposes the world.
void BM_SendEventRounds(benchmark::State& state) {
    World& w = TheWorld();
    lua_State* L = w.env.state();
    auto ours = [&w] { script::SendEvent(&w.env, "OnTick", int32_t{1}); };
    auto raw = [L] {
        lua_getglobal(L, "EvtMgr");
        lua_getfield(L, -1, "Send");
        lua_pushstring(L, "OnTick");
        lua_pushinteger(L, 1);
        if (lua_pcall(L, 2, 0, 0) != LUA_OK) lua_pop(L, 1);
        lua_pop(L, 1);
    };
    auto guarded = [L] {
        NativeCallScope counted;
        int base = lua_gettop(L);
        if (lua_getglobal(L, "EvtMgr") == LUA_TTABLE && lua_getfield(L, -1, "Send") == LUA_TFUNCTION) {
            lua_pushstring(L, "OnTick");
            lua_pushinteger(L, 1);
            lua_pcall(L, 2, 0, 1);
        }
        lua_settop(L, base);
    };
    MeasureRounds(state, ours, raw, guarded);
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

BENCHMARK(BM_RefCallRounds)->UseManualTime();
BENCHMARK(BM_SendEventRounds)->UseManualTime();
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
    reporter.Paired("LuaFunctionRef call / raw lua_pcall", "BM_RefCallRounds", "raw_ratio", "ours_ns", "raw_ns", 1.2, false);
    reporter.Paired("LuaFunctionRef call / raw, same guarantees", "BM_RefCallRounds", "guarded_ratio", "ours_ns",
                    "guarded_ns", 1.2, false);
    reporter.Paired("EvtMgr Send / raw lookup and lua_pcall", "BM_SendEventRounds", "raw_ratio", "ours_ns", "raw_ns", 1.2,
                    false);
    reporter.Paired("EvtMgr Send / raw, same guarantees", "BM_SendEventRounds", "guarded_ratio", "ours_ns", "guarded_ns",
                    1.2, false);
    reporter.Cost("bound static call / raw lua_CFunction", "BM_BoundStatic", "BM_RawStatic", 1.2);
    reporter.Cost("bound static call / raw, same guarantees", "BM_BoundStatic", "BM_RawGuardedStatic", 1.2);
    reporter.Cost("bound method call / raw userdata method", "BM_BoundMethod", "BM_RawMethod", 1.2);
    reporter.Cost("bound method call / raw, same guarantees", "BM_BoundMethod", "BM_RawGuardedMethod", 1.2);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

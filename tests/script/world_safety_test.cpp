// A world's life against scripts that try to end it from inside, or to misuse the binding's objects
// through the debug library. Run under the sanitizers: a fault shows as a memory error.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/core.h"
#include "script/env.h"
#include "script/event.h"
#include "tests/support/engine_fixture.h"

namespace {

// The owner that a script can drop through the global function drop().
std::shared_ptr<script::Env>* owner = nullptr;

// Resets the fixture's shared pointer while Lua code of that same world is still running below
// this call, so the world cannot be closed on the spot. owner must point at a live pointer when a
// script calls this; a second call finds it empty and changes nothing.
int Drop(lua_State* L) {
    return script::Guard(L, "drop", [] {
        owner->reset();
        return 0;
    });
}

class WorldSafetyTest : public testsupport::EngineFixture {
protected:
    // owner gets the address of the member, not a copy of the shared pointer, because a copy would
    // be a second owner and keep the world alive after drop().
    WorldSafetyTest() {
        world = std::make_shared<script::Env>();
        owner = &world;
        lua_register(world->state(), "drop", Drop);
    }
    ~WorldSafetyTest() override { owner = nullptr; }

    // Runs the code as a chunk and returns the message of the script::Error it raises; other
    // exception types pass through to the test.
    std::string ErrorOf(const std::string& code) {
        try {
            world->Execute(code, "=test");
        } catch (const script::Error& e) {
            return e.message();
        }
        return "no error";
    }

    std::shared_ptr<script::Env> world;
};

TEST_F(WorldSafetyTest, AWorldDroppedByItsOwnLookupClosesAfterTheLookup) {
    // The fixture's world is already in this count, so its close shows as open - 1 however many
    // other worlds are open.
    const int64_t open = script::Env::OpenWorldCount();
    // The host looks EvtMgr up; the global table's metamethod drops the last owner of the world.
    world->Execute(R"(
        setmetatable(_G, {__index = function(t, k) if k == 'EvtMgr' then drop() end end})
    )");
    // A raw pointer adds no owner, so the reset inside drop() really is the last one. It must not
    // be used once SendEvent has returned.
    script::Env* raw = world.get();
    script::SendEvent(raw, "OnCutDownTimeEnd", std::string("a"));
    EXPECT_EQ(world, nullptr);
    EXPECT_EQ(script::Env::OpenWorldCount(), open - 1) << "closed once the lookup returned";
}

TEST_F(WorldSafetyTest, AWorldDroppedByAFinalizerDuringItsCloseIsClosedOnce) {
    const int64_t open = script::Env::OpenWorldCount();
    // The global KEEP holds the table reachable, so its finalizer waits for the close instead of
    // running in an earlier collection. A second close of the same world would show below as open
    // - 2.
    world->Execute("KEEP = setmetatable({}, {__gc = function() drop() end})");
    script::Env* raw = world.get();
    raw->Dispose();  // the close runs the finalizer, which destroys the Env itself
    EXPECT_EQ(world, nullptr);
    EXPECT_EQ(script::Env::OpenWorldCount(), open - 1);
}

TEST_F(WorldSafetyTest, AWorldDisposedFromAFinalizerOfACollectionNativeCodeStartedClosesLater) {
    const int64_t open = script::Env::OpenWorldCount();
    // Nothing refers to this table once the chunk ends, so the full collection below finalizes it
    // and drops the world while lua_gc is still at work on its state.
    world->Execute(R"(
        setmetatable({}, {__gc = function() drop() end})
    )");
    // The collection runs from native code: no protected call of ours is below the finalizer.
    lua_gc(world->state(), LUA_GCCOLLECT);
    EXPECT_EQ(world, nullptr);
    EXPECT_EQ(script::Env::OpenWorldCount(), open) << "not closed under the collection";
    // The collection has returned by now, so the state that was set aside can be closed.
    script::Env::CloseDisposed();
    EXPECT_EQ(script::Env::OpenWorldCount(), open - 1);
}

TEST_F(WorldSafetyTest, FailedLookupsNeverUseUpTheWorld) {
    // A strict global table and no EvtMgr: every event the host sends fails inside a protected call.
    world->Execute("setmetatable(_G, {__index = function(_, k) error('undeclared ' .. k, 2) end})");
    int failures = 0;
    // The many rounds let whatever a failed lookup might leave behind, such as a stack slot, pile
    // up until it shows.
    for (int i = 0; i < 400; ++i) {
        try {
            script::SendEvent(world.get(), "Tick");
        } catch (const script::Error& e) {
            // The exact comparison works because level 2 blames the caller of the metamethod,
            // which is native code without a line, so Lua puts no position before the message.
            if (e.message() == "undeclared EvtMgr") ++failures;
        }
    }
    EXPECT_EQ(failures, 400);
    world->Execute("rawset(_G, 'EvtMgr', {Send = function(name) rawset(_G, 'got', name) end})");
    script::SendEvent(world.get(), "After");
    // rawget goes round the strict __index, which would raise its own error for a missing 'got'
    // before the assert could judge it.
    world->Execute("assert(rawget(_G, 'got') == 'After')");
}

TEST_F(WorldSafetyTest, ListIterationTakesAnyControlValue) {
    world->SetGlobal("list", std::vector<int32_t>{10, 20, 30});
    // Calls the iterator directly with positions that a loop would not pass, including the largest
    // integer, where adding one wraps round. From index 1 it must still step to 2, the last of
    // three, and a normal loop must still sum 10 + 20 + 30.
    world->Execute(R"(
        local f, s = pairs(list)
        assert(f(s, math.maxinteger) == nil)
        assert(f(s, math.mininteger) == nil)
        assert(f(s, -2) == nil)
        assert(f(s, 1) == 2)
        local n = 0
        for i, v in pairs(list) do n = n + v end
        assert(n == 60)
    )");
}

TEST_F(WorldSafetyTest, FinalizersCalledByScriptsRunOnceAndLeaveNoObject) {
    world->SetGlobal("list", std::vector<int32_t>{1, 2});
    // Each finalizer runs twice on its own object, and the one for Bytes also gets a number and a
    // vector, which it must leave alone; v.z is checked for that at the end.
    world->Execute(R"(
        b = Native.Bytes(4)
        v = Native.Vector3(1, 2, 3)
        local gc = debug.getmetatable(b).__gc
        gc(b); gc(b); gc(42); gc(v)
        local lgc = debug.getmetatable(list).__gc
        lgc(list); lgc(list)
    )");
    EXPECT_NE(ErrorOf("return b[0]").find("attempt to use a finalized Bytes"), std::string::npos) << ErrorOf("return b[0]");
    EXPECT_NE(ErrorOf("return #list").find("finalized list"), std::string::npos) << ErrorOf("return #list");
    // With the globals gone, the collector meets objects whose contents a script has already
    // released, and must not release them again.
    world->Execute("b = nil; list = nil; collectgarbage('collect'); assert(v.z == 3)");
}

TEST_F(WorldSafetyTest, ObjectsGivenAnotherKindsMetatableAreRefused) {
    // fresh is made after the registry swap, so it shows whether a new object can be misled by
    // what the registry now holds. The swap is skipped unless both metatables are found there by
    // name.
    world->Execute(R"(
        bytes = Native.Bytes(4)
        vec = Native.Vector3(1, 2, 3)
        debug.setmetatable(vec, debug.getmetatable(bytes))
        debug.setmetatable(bytes, debug.getmetatable(Native.Vector3(0, 0, 0)))
        -- swap whatever the registry holds under the binding's metatables, too
        local reg, byName = debug.getregistry(), {}
        for k, t in pairs(reg) do
            if type(t) == 'table' and rawget(t, '__name') then byName[rawget(t, '__name')] = k end
        end
        if byName.Bytes and byName.Vector3 then
            reg[byName.Bytes], reg[byName.Vector3] = reg[byName.Vector3], reg[byName.Bytes]
        end
        fresh = Native.Bytes(2)
    )");
    for (const char* code : {"return vec[0]", "vec[0] = 1", "return #vec", "return bytes.x", "bytes.y = 5",
                             "return fresh.x", "return fresh[0]", "return tostring(vec)"}) {
        SCOPED_TRACE(code);
        // Both wordings count as a refusal: a failed type check says "expected", and an operation
        // the value does not support says "attempt".
        std::string error = ErrorOf(code);
        EXPECT_NE(error, "no error");
        EXPECT_TRUE(error.find("expected") != std::string::npos || error.find("attempt") != std::string::npos) << error;
    }
    world->Execute("collectgarbage('collect')");
}

}  // namespace

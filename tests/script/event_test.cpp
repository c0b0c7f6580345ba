#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "script/bind.h"
#include "script/event.h"
#include "tests/script/lua_fixture.h"

namespace {

class EventTest : public scripttest::LuaFixture {};

TEST_F(EventTest, SendCallsEvtMgrSendAsAPlainFunction) {
    Run(R"(
        events = {}
        EvtMgr = {Send = function(...)
            local a = table.pack(...)
            events[#events + 1] = a.n .. ":" .. tostring(a[1]) .. ":" .. (math.type(a[2]) or type(a[2]))
        end}
    )");
    script::SendEvent(&env, "OnApplicationQuit");
    script::SendEvent(&env, "UpdateAIhelpRedPoint", int32_t{3});
    script::SendEvent(&env, "OnApplicationPause", true);
    script::SendEvent(&env, "OnCutDownTimeEnd", std::string("spin"));
    Run("log = table.concat(events, ' ')");
    EXPECT_EQ(String("log"), "1:OnApplicationQuit:nil 2:UpdateAIhelpRedPoint:integer 2:OnApplicationPause:boolean "
                             "2:OnCutDownTimeEnd:string");
    EXPECT_EQ(lua_gettop(env.state()), initialTop);
    EXPECT_EQ(env.LiveRefCount(), 0) << "the table and the function are not kept";
}

TEST_F(EventTest, NothingHappensWithoutWorldTableOrFunction) {
    EXPECT_NO_THROW(script::SendEvent(nullptr, "E"));
    EXPECT_NO_THROW(script::SendEvent(&env, "E", 1)) << "no EvtMgr";
    Run("EvtMgr = function() called = true end");
    EXPECT_NO_THROW(script::SendEvent(&env, "E"));
    Run("EvtMgr = {}");
    EXPECT_NO_THROW(script::SendEvent(&env, "E"));
    Run("EvtMgr = {Send = 'not a function'}");
    EXPECT_NO_THROW(script::SendEvent(&env, "E"));
    EXPECT_FALSE(Bool("called"));
    EXPECT_EQ(lua_gettop(env.state()), initialTop);
    EXPECT_EQ(env.LiveRefCount(), 0);
    env.Dispose();
    EXPECT_NO_THROW(script::SendEvent(&env, "E", 2)) << "a disposed world";
    EXPECT_TRUE(env.IsDisposed());
}

TEST_F(EventTest, LookupsGoThroughMetatablesAndErrorsComeBack) {
    Run(R"(
        local Base = {Send = function(name) got = name end}
        EvtMgr = setmetatable({}, {__index = Base})
    )");
    script::SendEvent(&env, "Inherited");
    EXPECT_EQ(String("got"), "Inherited");
    Run("EvtMgr = {Send = function(name) error('handler failed: ' .. name) end}");
    try {
        script::SendEvent(&env, "Bad");
        FAIL() << "no error";
    } catch (const script::Error& e) {
        EXPECT_EQ(e.message(), "test:1: handler failed: Bad");
    }
    EXPECT_EQ(lua_gettop(env.state()), initialTop);

    // A global table that refuses unknown names: a missing EvtMgr is looked up inside the protected call.
    Run(R"(
        EvtMgr = {Send = function(name) got = name end}
        setmetatable(_G, {__index = function(_, k) error('undeclared ' .. k, 2) end})
    )");
    script::SendEvent(&env, "Strict");
    EXPECT_EQ(String("got"), "Strict");
    Run("rawset(_G, 'EvtMgr', nil)");
    try {
        script::SendEvent(&env, "Missing");
        FAIL() << "no error";
    } catch (const script::Error& e) {
        EXPECT_EQ(e.message(), "undeclared EvtMgr");
    }
    EXPECT_EQ(lua_gettop(env.state()), initialTop);
    // The world goes on: events reach a new EvtMgr, and call failures still bring their traceback.
    Run("rawset(_G, 'EvtMgr', {Send = function(name) got = name end})");
    script::SendEvent(&env, "After");
    EXPECT_EQ(String("got"), "After");
    Run("function fails() error('late') end");
    try {
        env.GetGlobalFunction("fails").Call();
        FAIL() << "no error";
    } catch (const script::Error& e) {
        EXPECT_NE(e.traceback().find("fails"), std::string::npos) << e.traceback();
    }
}

// The world keeps what sends look up at the bottom of the main thread's stack: native code's own values
// above it, a cleared stack, one emptied by an error outside every protected call, or one cut down below
// those slots must neither misdirect an event nor leave the stack other than it was.
TEST_F(EventTest, EventsArriveWhateverNativeCodeDidToTheStack) {
    Run("got = {} EvtMgr = {Send = function(name) got[#got + 1] = name end}");
    lua_State* L = env.state();
    lua_newtable(L);
    lua_pushliteral(L, "Send");
    const int top = lua_gettop(L);
    script::SendEvent(&env, "above");
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_TRUE(lua_istable(L, top - 1));
    EXPECT_STREQ(lua_tostring(L, top), "Send");

    lua_settop(L, 0);
    script::SendEvent(&env, "cleared");
    EXPECT_EQ(lua_gettop(L), initialTop);

    lua_pushliteral(L, "raised outside");
    EXPECT_THROW(lua_error(L), script::Error);
    script::SendEvent(&env, "after the error");
    EXPECT_EQ(lua_gettop(L), initialTop);

    lua_settop(L, 1);  // only the message handler left
    script::SendEvent(&env, "handler only");
    EXPECT_EQ(lua_gettop(L), 1);
    Run("EvtMgr.Send = function(name) error('failed ' .. name) end");
    try {
        script::SendEvent(&env, "x");
        FAIL() << "no error";
    } catch (const script::Error& e) {
        EXPECT_EQ(e.message(), "test:1: failed x");
        EXPECT_NE(e.traceback().find("stack traceback"), std::string::npos) << e.traceback();
    }
    EXPECT_EQ(lua_gettop(L), 1);
    lua_settop(L, 0);
    Run("result = table.concat(got, ',')");
    EXPECT_EQ(String("result"), "above,cleared,after the error,handler only");
    EXPECT_EQ(lua_gettop(L), initialTop);
}

// Native code that Lua called sends an event: the lookups run no metamethod outside the protected call,
// and what fails comes back to that native code.
struct Sender {
    script::Env* env;
    std::string error;
    void Send(const std::string& name) {
        try {
            script::SendEvent(env, std::string_view(name));
        } catch (const script::Error& e) {
            error = e.message();
        }
    }
};

TEST_F(EventTest, EventsSentFromInsideLua) {
    auto sender = std::make_shared<Sender>(Sender{&env, {}});
    script::Class<Sender>(env, "Sender").Method("Send", &Sender::Send);
    env.SetGlobal("sender", sender);
    Run(R"(
        got = {}
        EvtMgr = {Send = function(name) got[#got + 1] = name end}
        sender:Send("plain")
        EvtMgr = setmetatable({}, {__index = {Send = function(name) got[#got + 1] = name end}})
        sender:Send("inherited")
        EvtMgr = nil
        sender:Send("none")
        setmetatable(_G, {__index = function(_, k) error('undeclared ' .. k, 2) end})
        sender:Send("strict")
        result = table.concat(got, ",")
    )");
    EXPECT_EQ(String("result"), "plain,inherited");
    EXPECT_NE(sender->error.find("undeclared EvtMgr"), std::string::npos) << sender->error;
    EXPECT_EQ(lua_gettop(env.state()), initialTop);
}

struct NotBound {};

struct Disposer {
    script::Env* env;
    void Dispose() { env->Dispose(); }
};

// However a send ends, it leaves the stack as it found it and no call counted: a world it disposed is
// closed once it returns, and any other world closes at once when disposed afterwards.
TEST_F(EventTest, ASendLeavesNothingBehindHoweverItEnds) {
    const struct {
        const char* name;
        const char* send;  // EvtMgr.Send's body
        bool pushable;     // false: a payload that cannot be pushed
        const char* error;  // part of the error that comes back; null for none
        bool disposes;
    } cases[] = {
        {"returns", "got = p", true, nullptr, false},
        {"raises", "got = p; error('boom')", true, "boom", false},
        {"payload cannot be pushed", "got = p", false, "", false},
        {"disposes its world", "got = p; disposer:Dispose()", true, nullptr, true},
        {"disposes its world and raises", "got = p; disposer:Dispose(); error('late')", true, "late", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t openBefore = script::Env::OpenWorldCount();
        int64_t afterSend = 0;
        {
            script::Env world;
            const int64_t open = script::Env::OpenWorldCount();
            script::Class<Disposer>(world, "Disposer").Method("Dispose", &Disposer::Dispose);
            world.SetGlobal("disposer", std::make_shared<Disposer>(Disposer{&world}));
            world.Execute(std::string("EvtMgr = {Send = function(name, p) ") + c.send + " end}");
            lua_State* L = world.state();
            const int top = lua_gettop(L);
            std::string error;
            bool failed = false;
            try {
                if (c.pushable) script::SendEvent(&world, "E", int32_t{7});
                else script::SendEvent(&world, "E", std::make_shared<NotBound>());
            } catch (const std::exception& e) {
                failed = true;
                error = e.what();
            }
            EXPECT_EQ(failed, c.error != nullptr) << error;
            if (c.error) {
                EXPECT_NE(error.find(c.error), std::string::npos) << error;
            }
            if (c.disposes) {
                EXPECT_EQ(script::Env::OpenWorldCount(), open - 1) << "closed once the send returned";
            } else {
                EXPECT_EQ(lua_gettop(L), top);
                lua_getglobal(L, "got");
                EXPECT_EQ(lua_tointeger(L, -1), c.pushable ? 7 : 0) << "Send ran only with its payload";
                lua_pop(L, 1);
                world.Dispose();
                EXPECT_EQ(script::Env::OpenWorldCount(), open - 1) << "no call left counted: closed at once";
            }
            afterSend = script::Env::OpenWorldCount();
        }
        EXPECT_EQ(afterSend, openBefore);
    }
}

TEST_F(EventTest, LookUpGivesTheSendFunctionOrNothing) {
    EXPECT_TRUE(script::LookUpEventSend(nullptr).IsEmpty());
    for (const char* setup : {"EvtMgr = nil", "EvtMgr = function() end", "EvtMgr = {}", "EvtMgr = {Send = 1}"}) {
        SCOPED_TRACE(setup);
        Run(setup);
        EXPECT_TRUE(script::LookUpEventSend(&env).IsEmpty());
        EXPECT_EQ(lua_gettop(env.state()), initialTop);
    }
    // One lookup, several sends: a handler that replaces EvtMgr.Send does not change where the second goes.
    Run(R"(
        got = {}
        EvtMgr = setmetatable({}, {__index = {Send = function(name, p)
            got[#got + 1] = name .. "=" .. tostring(p)
            EvtMgr = {Send = function(name) got[#got + 1] = "replaced " .. name end}
        end}})
    )");
    {
        script::LuaFunctionRef send = script::LookUpEventSend(&env);
        ASSERT_TRUE(send.IsCallable());
        send.Call("first", 1);
        send.Call("second", "two");
    }
    Run("result = table.concat(got, ',')");
    EXPECT_EQ(String("result"), "first=1,second=two");
    EXPECT_EQ(env.LiveRefCount(), 0);
    // A lookup that raises comes back as an error and leaves the stack as it was.
    Run("setmetatable(_G, {__index = function(_, k) error('undeclared ' .. k, 2) end}); rawset(_G, 'EvtMgr', nil)");
    try {
        script::LookUpEventSend(&env);
        FAIL() << "no error";
    } catch (const script::Error& e) {
        EXPECT_EQ(e.message(), "undeclared EvtMgr");
    }
    EXPECT_EQ(lua_gettop(env.state()), initialTop);
    env.Dispose();
    EXPECT_TRUE(script::LookUpEventSend(&env).IsEmpty());
}

}  // namespace

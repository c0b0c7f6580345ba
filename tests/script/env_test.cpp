/*
 * Checks a script world from native code: its lifetime, the errors its chunks raise, where require
 * looks for modules, and values passed as globals. Most tests run a Lua chunk that leaves its
 * findings in globals and then read them back through the fixture's typed getters, so a chunk's
 * locals stay out of reach. The store tests call UseStore before they require anything, because a
 * module that has loaded is cached by name. Disposal comes late in a test, since running a chunk
 * afterwards throws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "engine/log.h"
#include "script/env.h"
#include "tests/script/lua_fixture.h"

namespace {

class EnvTest : public scripttest::LuaFixture {
protected:
    // A script store as the host will have one: exact keys to text.
    void UseStore(std::map<std::string, std::string> store) {
        store_ = std::move(store);
        // The searcher captures this, so it must not be asked once the fixture's members are gone.
        // It reads store_ at each lookup rather than holding a copy of the text.
        env.SetStoreSearcher([this](const std::string& key) -> script::Bytes {
            // Noted before the search, so misses are recorded too and a test can prove that a key
            // was not asked for.
            lookups_.push_back(key);
            auto it = store_.find(key);
            // Null means no such entry, and require then moves on to the Lua file searcher.
            if (it == store_.end()) return nullptr;
            return script::MakeBytes(it->second);
        });
    }
    std::map<std::string, std::string> store_;
    std::vector<std::string> lookups_;
};

TEST_F(EnvTest, LifeOfAWorld) {
    EXPECT_FALSE(env.IsDisposed());
    EXPECT_GT(env.MemoryKB(), 1.0);
    // The global keeps the string from being collected. 200000 bytes are about 195 KB, so the
    // bound of 150 below leaves some slack.
    Run("big = string.rep('x', 200000)");
    double withString = env.MemoryKB();
    EXPECT_GT(withString, 150.0);
    uint64_t generation = env.generation();
    script::Env other;
    EXPECT_NE(other.generation(), generation);
    env.Dispose();
    env.Dispose();
    EXPECT_TRUE(env.IsDisposed());
    EXPECT_EQ(env.MemoryKB(), 0);
    EXPECT_EQ(env.generation(), generation) << "a disposed world keeps its identity";
    EXPECT_EQ(env.state(), nullptr);
    EXPECT_THROW(Run("x = 1"), script::Error);
}

TEST_F(EnvTest, ErrorsOfChunksComeBackAsScriptErrors) {
    EXPECT_EQ(ErrorOf("x = = 1"), "test:1: unexpected symbol near '='");
    try {
        // The newline puts the failing index on the chunk's second line, hence "test:2:" in the
        // message.
        Run("local t = nil\nreturn t.field");
        FAIL();
    } catch (const script::Error& e) {
        EXPECT_EQ(e.message(), "test:2: attempt to index a nil value (local 't')");
        EXPECT_NE(e.traceback().find("stack traceback:"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(e.traceback()), std::string::npos) << "what() has both";
    }
    Run("survived = true");
    EXPECT_TRUE(Bool("survived"));
}

TEST_F(EnvTest, NoNativeModulesFromDisk) {
    Run(R"(
        cpath = package.cpath
        loadlib = package.loadlib
        searchers = #package.searchers
        ok, err = pcall(require, "socket.core")
    )");
    EXPECT_EQ(String("cpath"), "");
    EXPECT_FALSE(Bool("loadlib"));
    EXPECT_EQ(Integer("searchers"), 3) << "preload, the script store, Lua files";
    EXPECT_FALSE(Bool("ok"));
    // A failed require lists what each searcher tried, so a .so path here would reveal a C
    // searcher.
    EXPECT_EQ(String("err").find(".so'"), std::string::npos) << "no C searcher asked: " << String("err");
}

TEST_F(EnvTest, StoreSearcherComesAfterPreloadAndBeforeFiles) {
    testsupport::TempDir dir;
    // "shared" exists both here and in the store, so its result tells which searcher went first;
    // "fileonly" can come from the file alone.
    std::ofstream(dir / "shared.lua") << "return 'from a file'";
    std::ofstream(dir / "fileonly.lua") << "return 'file only'";
    UseStore({{"shared", "return 'from the store'"},
              {"lpeg", "return 'not the real lpeg'"},
              {"Games/Main.lua", "local key = ...; return {key = key}"}});
    lua_State* L = env.state();
    lua_getglobal(L, "package");
    // Set through the C API, so the path needs no escaping as Lua source.
    lua_pushstring(L, ((dir / "?.lua").string()).c_str());
    lua_setfield(L, -2, "path");
    lua_pop(L, 1);
    Run(R"(
        shared = require "shared"
        fileonly = require "fileonly"
        lpegKind = type(require "lpeg")
        main = require("Games/Main.lua").key
        ok, err = pcall(require, "games/main.lua")
    )");
    EXPECT_EQ(String("shared"), "from the store");
    EXPECT_EQ(String("fileonly"), "file only");
    EXPECT_EQ(String("lpegKind"), "table") << "built-in modules win over store keys";
    EXPECT_EQ(String("main"), "Games/Main.lua") << "the chunk receives its key";
    EXPECT_FALSE(Bool("ok")) << "keys are exact";
    EXPECT_NE(String("err").find("no script store entry 'games/main.lua'"), std::string::npos) << String("err");
    EXPECT_EQ(std::count(lookups_.begin(), lookups_.end(), "lpeg"), 0);
}

TEST_F(EnvTest, StoreChunksAreTextOnly) {
    // string.dump gives precompiled bytecode, which the text loader has to refuse.
    Run("binary = string.dump(function() return 1 end)");
    std::string binary = String("binary");
    UseStore({{"bin", binary}, {"broken", "return = 1"}, {"bom", "\xEF\xBB\xBFreturn 'bom stripped'"}});
    EXPECT_NE(ErrorOf("require 'bin'").find("attempt to load a binary chunk"), std::string::npos);
    std::string broken = ErrorOf("require 'broken'");
    EXPECT_NE(broken.find("error loading module 'broken' from the script store"), std::string::npos) << broken;
    EXPECT_NE(broken.find("broken:1:"), std::string::npos) << "chunks are named by their key: " << broken;
    Run("bom = require 'bom'");
    EXPECT_EQ(String("bom"), "bom stripped");
    // A failed load leaves its error message on the stack, which the pop below removes.
    EXPECT_EQ(script::LoadText(env.state(), binary, "x"), LUA_ERRSYNTAX);
    lua_pop(env.state(), 1);
}

TEST_F(EnvTest, PrintWritesToTheEngineLog) {
    Run("print('hello', 42, nil, true)");
    engine::Log::Dispatch();
    EXPECT_TRUE(log->Contains("hello\t42\tnil\ttrue"));
}

TEST_F(EnvTest, GlobalsFromNative) {
    env.SetGlobal("answer", int64_t{42});
    env.SetGlobal("name", std::string("reel"));
    env.SetGlobal("pos", engine::Vector2(1, 2));
    // 42 == 42.0 holds in Lua, so math.type is needed to show that the integer did not become a
    // float.
    Run("ok = answer == 42 and math.type(answer) == 'integer' and name == 'reel' and pos.y == 2");
    EXPECT_TRUE(Bool("ok"));
    EXPECT_TRUE(env.GetGlobalFunction("print").IsCallable());
    env.Dispose();
    EXPECT_THROW(env.SetGlobal("late", 1), script::Error);
    EXPECT_TRUE(env.GetGlobalFunction("print").IsEmpty());
}

}  // namespace

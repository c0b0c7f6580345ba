/*
 * Plays whole program starts against one cache file in a temporary folder and checks which Lua
 * chunks load from that file and which are compiled from text. What passes from one start to the
 * next is that file and the map of script texts; the cache object and the Lua state are new each
 * time. A start reads the file, runs the entry script, saves, and waits for the write, and
 * counters or file contents are read after that wait. Other tests drive the same steps by hand, or
 * damage the file between two starts.
 */
#include "script/chunk_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "script/env.h"
#include "script/lua.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// What one start of a world saw: the cache's counters and the entry script's result (or its error).
struct StartResult {
    int64_t hits = 0;
    int64_t misses = 0;
    size_t stored = 0;  // entries in the file as the start read it
    std::string result;
    std::string error;
    std::string traceback;
};

class ChunkCacheTest : public testsupport::EngineFixture {
protected:
    fs::path file() const { return dir / "data" / "chunks.bin"; }

    // A start: the cache read from its file, a new world with the store, the entry script (which leaves
    // its answer in the global `result`), then the save that follows start-up, waited for.
    StartResult Start(const std::string& entry = kEntry) {
        script::ChunkCache cache(file());
        StartResult r;
        r.stored = cache.storedCount();
        {
            // The cache lives on the stack, so this shared pointer gets a deleter that does
            // nothing. The inner block ends the environment, and its hold on the pointer, while
            // the cache still exists.
            auto shared = std::shared_ptr<script::ChunkCache>(&cache, [](script::ChunkCache*) {});
            script::Env env;
            env.SetChunkCache(shared);
            env.SetStoreSearcher([this](const std::string& key) -> script::Bytes {
                auto it = store.find(key);
                return it == store.end() ? nullptr : script::MakeBytes(it->second);
            });
            try {
                env.ExecuteCached(entry, "@Entry.lua");
                lua_State* L = env.state();
                lua_getglobal(L, "result");
                // lua_tostring gives null for nil or a table, which leaves the result empty. The
                // text is copied before the pop, because the pointer is good only while the value
                // stays on the stack.
                if (const char* s = lua_tostring(L, -1)) r.result = s;
                lua_pop(L, 1);
            } catch (const script::Error& e) {
                r.error = e.message();
                r.traceback = e.traceback();
            }
            // Runs after a script error too, so chunks compiled before the failure still reach the
            // file; the error test gets its hits in the second start this way.
            env.SaveChunks();
        }
        // Without this wait, the next start or a damage step could read the file before the write
        // has finished.
        cache.WaitForWrite();
        r.hits = cache.hits();
        r.misses = cache.misses();
        return r;
    }

    // The callback may change or resize the bytes, and the whole file is rewritten from them. A
    // failed assertion leaves this helper alone; the calling test runs on.
    void Damage(const std::function<void(std::string&)>& how) {
        std::string bytes = testsupport::ReadFile(file());
        ASSERT_FALSE(bytes.empty());
        how(bytes);
        testsupport::WriteFile(file(), bytes);
    }

    // Each module adds its own letter, so the answer tells which texts ran: 'a', 'b' and 'c' .. 1
    // give "abc1". One start asks for four chunks: this text and three modules.
    static constexpr const char* kEntry = "result = require('a').v .. require('b').v .. require('c').v";
    testsupport::TempDir dir{"reelhost-chunks"};
    // Module b begins with a UTF-8 byte order mark, which must not stop it from compiling. Module
    // c builds its value from a local, so an edit of that number shows in the result.
    std::map<std::string, std::string> store = {
        {"a", "return { v = 'a' }"},
        {"b", "\xEF\xBB\xBFlocal t = { v = 'b' }\nreturn t"},
        {"c", "local x = 1\nreturn { v = 'c' .. x }"},
    };
};

TEST_F(ChunkCacheTest, ALaterStartLoadsTheDumpsAndAChangedTextIsCompiledAgain) {
    StartResult first = Start();
    EXPECT_EQ(first.result, "abc1");
    EXPECT_EQ(first.hits, 0);
    EXPECT_EQ(first.misses, 4) << "the entry script and three modules";
    ASSERT_TRUE(fs::exists(file()));

    StartResult second = Start();
    EXPECT_EQ(second.result, "abc1");
    EXPECT_EQ(second.stored, 4u);
    EXPECT_EQ(second.hits, 4);
    EXPECT_EQ(second.misses, 0);

    // The key stays "c" and the text alone differs, so a match by name would wrongly give "abc1"
    // here.
    store["c"] = "local x = 2\nreturn { v = 'c' .. x }";
    StartResult changed = Start();
    EXPECT_EQ(changed.result, "abc2") << "the old dump of c must not run";
    EXPECT_EQ(changed.hits, 3);
    EXPECT_EQ(changed.misses, 1);

    StartResult after = Start();
    EXPECT_EQ(after.result, "abc2");
    EXPECT_EQ(after.hits, 4);
    EXPECT_EQ(after.stored, 4u) << "the new dump of c replaced the old one";

    // All found: nothing is written.
    const auto written = fs::last_write_time(file());
    Start();
    EXPECT_EQ(fs::last_write_time(file()), written);
}

TEST_F(ChunkCacheTest, ASaveInSharesWritesTheFileOnceEveryChunkIsIn) {
    {
        auto cache = std::make_shared<script::ChunkCache>(file());
        script::Env env;
        env.SetChunkCache(cache);
        env.SetStoreSearcher([this](const std::string& key) { return script::MakeBytes(store.at(key)); });
        env.ExecuteCached(kEntry, "@Entry.lua");
        // A share of three leaves one of the four chunks over, hence false; the next call takes
        // the fourth and returns true.
        EXPECT_FALSE(env.SaveChunks(3)) << "four chunks were compiled";
        // Waiting first makes the missing file mean that no write was started, not that one is
        // still under way.
        cache->WaitForWrite();
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_TRUE(env.SaveChunks(3));
        cache->WaitForWrite();
        EXPECT_TRUE(fs::exists(file()));
        EXPECT_TRUE(env.SaveChunks(3)) << "nothing left";
    }
    StartResult next = Start();
    EXPECT_EQ(next.hits, 4);
    EXPECT_EQ(next.result, "abc1");
}

TEST_F(ChunkCacheTest, EntriesNoStartAskedForLeaveTheFileAtTheNextWrite) {
    Start();
    // A start that needs only a, plus one new script: the rewrite keeps what it used.
    store["d"] = "return { v = 'd' }";
    // One hit and two misses: the misses cause a rewrite, and that rewrite drops what this start
    // did not ask for.
    StartResult fewer = Start("result = require('a').v .. require('d').v");
    EXPECT_EQ(fewer.result, "ad");
    EXPECT_EQ(fewer.hits, 1);
    EXPECT_EQ(fewer.misses, 2) << "its own entry text is new, and d";
    StartResult next = Start("result = require('a').v .. require('d').v");
    EXPECT_EQ(next.stored, 3u) << "a, d and that entry script; b, c and the first entry script are gone";
    EXPECT_EQ(next.hits, 3);
}

TEST_F(ChunkCacheTest, DamagedFilesAndEntriesAreIgnoredAndRebuilt) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        // Zero where the damage makes the whole file unusable, three where it touches just the
        // last entry and the other entries still load.
        int64_t hits;  // of the four chunks, in the start that reads the damaged file
    };
    // The XOR masks are not zero, so the chosen byte is sure to change whatever it held.
    const Case cases[] = {
        {"empty file", [](std::string& b) { b.clear(); }, 0},
        {"cut inside the header", [](std::string& b) { b.resize(20); }, 0},
        {"cut inside the index", [](std::string& b) { b.resize(60); }, 0},
        {"a byte of the index", [](std::string& b) { b[40] ^= 0x20; }, 0},
        {"another magic", [](std::string& b) { b[0] = 'X'; }, 0},
        {"the last chunk cut short", [](std::string& b) { b.pop_back(); }, 3},
        {"a byte of the last chunk", [](std::string& b) { b[b.size() - 2] ^= 0x01; }, 3},
        {"not a cache at all", [](std::string& b) { b = std::string(b.size(), '\xff'); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case begins with a file built from nothing, so damage from the case before cannot
        // affect its counts. In the first round there is no file, and remove then just returns
        // false.
        fs::remove(file());
        Start();
        Damage(c.damage);
        StartResult damaged = Start();
        EXPECT_EQ(damaged.result, "abc1") << damaged.error;
        EXPECT_EQ(damaged.hits, c.hits);
        EXPECT_EQ(damaged.hits + damaged.misses, 4);
        // The damaged start had at least one miss, so its save wrote the file again; four hits
        // here show that the new file is whole.
        StartResult rebuilt = Start();
        EXPECT_EQ(rebuilt.result, "abc1");
        EXPECT_EQ(rebuilt.hits, 4) << "the damage was rebuilt";
    }
}

TEST_F(ChunkCacheTest, ErrorsFromADumpReadAsFromTheText) {
    store["bad"] = "local t = {}\nfunction t.run()\n  error('boom')\nend\nreturn t";
    const std::string entry = "local m = require('bad')\n\nm.run()";
    StartResult compiled = Start(entry);
    StartResult cached = Start(entry);
    // The entry script and module bad both come from the file, so the comparisons below really set
    // a dump against text.
    EXPECT_EQ(cached.hits, 2);
    EXPECT_EQ(compiled.error, "bad:3: boom");
    EXPECT_EQ(cached.error, compiled.error);
    EXPECT_EQ(cached.traceback, compiled.traceback);
    EXPECT_NE(cached.traceback.find("Entry.lua:3:"), std::string::npos) << cached.traceback;
}

TEST_F(ChunkCacheTest, StoreTextIsNeverTakenAsBinary) {
    Start();
    // The store offers binary chunks as script text: a plain dump, and the very bytes the cache holds for a
    // module of that name. Neither loads, whatever the cache holds.
    std::string plain;
    {
        script::Env env;
        env.Execute("dumped = string.dump(load('return { v = 42 }'))");
        lua_getglobal(env.state(), "dumped");
        plain = lua_tostring(env.state(), -1);
        lua_pop(env.state(), 1);
    }
    std::string cachedBytes;
    {
        const std::string bytes = testsupport::ReadFile(file());
        // The file ends with its last entry's dump.
        size_t at = bytes.rfind(LUA_SIGNATURE);
        // Stops the test when no dump is found, since substr would throw on npos.
        ASSERT_NE(at, std::string::npos);
        cachedBytes = bytes.substr(at);
    }
    // The entry script requires a first, so the refusal of the replaced text is the error that
    // ends the start.
    for (const std::string& binary : {plain, cachedBytes}) {
        store["a"] = binary;
        StartResult r = Start();
        EXPECT_NE(r.error.find("attempt to load a binary chunk"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("error loading module 'a' from the script store"), std::string::npos) << r.error;
    }
}

TEST_F(ChunkCacheTest, WithoutAUsableFileScriptsRunFromText) {
    // A cache without a file, and one whose folder cannot be made (a file stands in its place).
    testsupport::WriteFile(dir / "blocked", "a file");
    for (const fs::path& where : {fs::path(), dir / "blocked" / "chunks.bin"}) {
        SCOPED_TRACE(where.string());
        // The second round would show hits if the first had managed to store anything.
        for (int start = 0; start < 2; ++start) {
            script::ChunkCache cache(where);
            auto shared = std::shared_ptr<script::ChunkCache>(&cache, [](script::ChunkCache*) {});
            script::Env env;
            env.SetChunkCache(shared);
            env.ExecuteCached("result = 'ran'", "@Entry.lua");
            // With nowhere to write, saving and waiting must still return normally.
            env.SaveChunks();
            cache.WaitForWrite();
            EXPECT_EQ(cache.hits(), 0);
            lua_getglobal(env.state(), "result");
            EXPECT_STREQ(lua_tostring(env.state(), -1), "ran");
            lua_pop(env.state(), 1);
        }
    }
}

}  // namespace

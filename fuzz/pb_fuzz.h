#pragma once
// The round trip of the "pb" targets: for each message type, bytes that decode must encode, and the
// encoding must decode to exactly the same table.

#include <string>
#include <vector>

#include <google/protobuf/stubs/logging.h>

#include "fuzz/check.h"
#include "fuzz/lua_values.h"
#include "script/env.h"

namespace fuzz {

class PbWorld {
public:
    PbWorld() {
        // libprotobuf logs every malformed message it meets; thousands a second would only slow the run.
        google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char*, int, const std::string&) {});
        L_ = env_.state();
        lua_getglobal(L_, "require");
        lua_pushstring(L_, "pb");
        FUZZ_CHECK(lua_pcall(L_, 1, 1, 0) == LUA_OK);
        module_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    }
    lua_State* state() const { return L_; }

    // pb.load(set): true when the set loaded.
    bool Load(std::string_view set) {
        lua_settop(L_, 0);
        Function("clear");
        FUZZ_CHECK(lua_pcall(L_, 0, 0, 0) == LUA_OK);
        Function("load");
        lua_pushlstring(L_, set.data(), set.size());
        FUZZ_CHECK(lua_pcall(L_, 1, 2, 0) == LUA_OK);
        const bool loaded = lua_toboolean(L_, 1);
        if (!loaded) FUZZ_CHECK(lua_type(L_, 2) == LUA_TSTRING);
        lua_settop(L_, 0);
        lua_gc(L_, LUA_GCCOLLECT);
        return loaded;
    }

    void RoundTrip(const std::string& type, std::string_view bytes) {
        Check(type, bytes);
        lua_settop(L_, 0);
        // Garbage left for later would look like a leak to libFuzzer's per-input check, and cost a scan.
        lua_gc(L_, LUA_GCCOLLECT);
    }

private:
    void Check(const std::string& type, std::string_view bytes) {
        lua_settop(L_, 0);
        lua_pushstring(L_, type.c_str());                    // 1
        lua_pushlstring(L_, bytes.data(), bytes.size());     // 2
        Function("decode");
        lua_pushvalue(L_, 1);
        lua_pushvalue(L_, 2);
        FUZZ_CHECK(lua_pcall(L_, 2, 2, 0) == LUA_OK);        // 3, 4
        if (lua_isnil(L_, 3)) {
            FUZZ_CHECK(lua_type(L_, 4) == LUA_TSTRING);
            return;
        }
        lua_settop(L_, 3);
        Function("encode");
        lua_pushvalue(L_, 1);
        lua_pushvalue(L_, 3);
        if (lua_pcall(L_, 2, 1, 0) != LUA_OK) {              // 4
            std::fprintf(stderr, "%s: a decoded value does not encode: %s\n", type.c_str(), lua_tostring(L_, -1));
            std::abort();
        }
        Function("decode");
        lua_pushvalue(L_, 1);
        lua_pushvalue(L_, 4);
        FUZZ_CHECK(lua_pcall(L_, 2, 2, 0) == LUA_OK);        // 5, 6
        FUZZ_CHECK(lua_istable(L_, 5));
        FUZZ_CHECK(SameValue(L_, 3, 5));
    }

    void Function(const char* name) {
        lua_rawgeti(L_, LUA_REGISTRYINDEX, module_);
        lua_getfield(L_, -1, name);
        lua_remove(L_, -2);
    }
    script::Env env_;
    lua_State* L_;
    int module_ = LUA_NOREF;
};

}  // namespace fuzz

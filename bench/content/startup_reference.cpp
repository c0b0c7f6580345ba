// The start-up benchmark's reference: a fresh Lua state with the standard libraries that loads
// (luaL_loadfile) and runs each file named in the list file, then says so on stderr, as the host's entry
// script does once it has run the same files.
#include <cstdio>
#include <fstream>
#include <string>

#include "script/lua.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: startup_reference LIST\n");
        return 2;
    }
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::ifstream list(argv[1]);
    std::string path;
    int ran = 0;
    while (std::getline(list, path)) {
        if (path.empty()) continue;
        if (luaL_loadfile(L, path.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            std::fprintf(stderr, "startup_reference: %s\n", lua_tostring(L, -1));
            return 1;
        }
        lua_pop(L, 1);
        ++ran;
    }
    std::fprintf(stderr, "bench: entry ran %d\n", ran);
    lua_close(L);
    return 0;
}

#pragma once
// The Lua 5.4 C API, for script/ and *_bind.cpp files only. The library is Debian's C++ build: a Lua
// error unwinds C++ frames as an exception, so destructors run.

#include <lua.hpp>

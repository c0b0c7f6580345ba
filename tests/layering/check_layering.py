#!/usr/bin/env python3
"""Checks the includes of the source tree against the layers of DESIGN.md.

Each folder may include only the folders below it; sockets/ includes nothing of ours (its Lua bindings in
sockets/lua/ are a target of their own); inside engine/, core (the folder's own files) <- media <- web and
ui <- content. Only *_bind.cpp files, script/ and sockets/lua/ reach the Lua headers, directly or through
our own headers. Prints one line per include that breaks a rule and exits 1, or exits 0.

Usage: check_layering.py ROOT
"""
import os
import re
import sys

ENGINE = ["engine", "engine/media", "engine/ui", "engine/web", "engine/content"]
BELOW_SCRIPT = ["script"] + ENGINE

# What each area may include besides itself; an area is a folder, the longest one that holds the file.
ALLOWED = {
    "engine": [],
    "engine/media": ["engine"],
    "engine/ui": ["engine", "engine/media"],
    "engine/web": ["engine", "engine/media"],
    "engine/content": ["engine", "engine/media", "engine/web"],
    "script": ENGINE,
    "platform": ENGINE,
    "sockets": [],
    "sockets/lua": ["sockets"] + BELOW_SCRIPT,
    "scriptutil": BELOW_SCRIPT,
    "netclient": BELOW_SCRIPT,
    "view": ["scriptutil"] + BELOW_SCRIPT,
    "services": ["scriptutil", "platform"] + BELOW_SCRIPT,
    "host": ["services", "view", "netclient", "scriptutil", "platform", "sockets/lua"] + BELOW_SCRIPT,
    "tools": ENGINE,
    "app": None,  # everything
}

LUA_HEADERS = {"lua.h", "lauxlib.h", "lualib.h", "lua.hpp", "luaconf.h"}
LUA_WRAPPER = "script/lua.h"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_EXTENSIONS = (".cpp", ".h", ".hpp", ".cc")


def area_of(path):
    best = None
    for area in ALLOWED:
        if path == area or path.startswith(area + "/"):
            if best is None or len(area) > len(best):
                best = area
    return best


def may_reach_lua(path):
    return path.startswith("script/") or path.startswith("sockets/lua/") or path.endswith("_bind.cpp")


def read_includes(root, path):
    out = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                out.append((number, m.group(1) == "<", m.group(2)))
    return out


def sources(root):
    for top in sorted(ALLOWED):
        if "/" in top:
            continue  # inside a top folder, walked with it
        base = os.path.join(root, top)
        for folder, dirs, files in os.walk(base):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_EXTENSIONS):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def check(root):
    includes = {}

    def of(path):
        if path not in includes:
            includes[path] = read_includes(root, path) if os.path.isfile(os.path.join(root, path)) else []
        return includes[path]

    lua_chain = {}

    def chain_to_lua(path, seen=()):
        """The chain of our headers from path to the Lua headers, or None."""
        if path in lua_chain:
            return lua_chain[path]
        if path in seen:
            return None
        found = None
        for _, angled, name in of(path):
            if angled and os.path.basename(name) in LUA_HEADERS or not angled and name == LUA_WRAPPER:
                found = [name]
                break
            if not angled and area_of(name) is not None:
                sub = chain_to_lua(name, seen + (path,))
                if sub is not None:
                    found = [name] + sub
                    break
        lua_chain[path] = found
        return found

    problems = []
    for path in sources(root):
        area = area_of(path)
        allowed = ALLOWED[area]
        for number, angled, name in of(path):
            where = f"{path}:{number}: #include {'<' + name + '>' if angled else chr(34) + name + chr(34)}"
            if angled:
                if os.path.basename(name) in LUA_HEADERS and not may_reach_lua(path):
                    problems.append(f"{where}: only *_bind.cpp files and script/ include the Lua headers")
                continue
            target = area_of(name)
            if target is None:
                continue  # not ours
            if allowed is not None and target != area and target not in allowed:
                problems.append(f"{where}: {area}/ may include only "
                                f"{', '.join(a + '/' for a in [area] + allowed)}")
                continue
            if not may_reach_lua(path):
                chain = [name] + (chain_to_lua(name) or []) if name != LUA_WRAPPER else [name]
                if chain[-1] == LUA_WRAPPER or os.path.basename(chain[-1]) in LUA_HEADERS:
                    problems.append(f"{where}: reaches the Lua headers ({' -> '.join(chain)}); only *_bind.cpp "
                                    f"files and script/ include them")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    problems = check(argv[1])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

/*
 * Sets up one Lua world over the UI fixture and lets tests drive it with source text. The
 * constructor runs a Lua prelude that defines recorder and the __calls list, which Calls reads
 * back through the Lua stack. Eval and ErrorOf go through Run and hand their result over in the
 * global __eval.
 */
#include "tests/support/lua_ui_fixture.h"

#include "script/lua.h"
#include "scriptutil/timer_manager_bind.h"
#include "view/register_types.h"
#include "view/view_bind.h"

namespace testsupport {

namespace {
// math.type gives nil for a non-number, so type(v) takes over. select("#") counts trailing nils,
// which #{...} could lose.
constexpr const char* kRecorder = R"lua(
    __calls = {}
    local function describe(v)
        local t = math.type(v) or type(v)
        if t == "userdata" then
            local s = tostring(v)
            if s:sub(1, 1) == "(" then return string.format("(%g,%g)", v.x, v.y) end
            return s:match("^(%S+)") or s
        elseif t == "table" or t == "function" then
            return t
        end
        return tostring(v)
    end
    function recorder(name)
        return function(...)
            local n = select("#", ...)
            local parts = {}
            for i = 1, n do parts[i] = describe((select(i, ...))) end
            __calls[#__calls + 1] = name .. "(" .. table.concat(parts, ",") .. ")"
        end
    end
)lua";
}  // namespace

LuaUiFixture::LuaUiFixture() : env(std::make_shared<script::Env>()) {
    view::RegisterTypes();
    view::BindView(*env);
    scriptutil::BindTimerManager(*env);
    env->Execute(kRecorder, "=recorder");
}

LuaUiFixture::~LuaUiFixture() {
    // The world goes before the scene, as a restart disposes it while views still exist.
    env->Dispose();
}

void LuaUiFixture::Run(std::string_view code) { env->Execute(code, "=test"); }

std::string LuaUiFixture::Eval(std::string_view expression) {
    Run("__eval = tostring(" + std::string(expression) + ")");
    lua_State* L = env->state();
    lua_getglobal(L, "__eval");
    // The text is copied before the pop, after which Lua may collect it.
    std::string value = lua_tostring(L, -1);
    lua_pop(L, 1);
    return value;
}

std::string LuaUiFixture::ErrorOf(std::string_view code) {
    // On success pcall returns just true, so select(2, ...) yields nothing and the "or" supplies
    // 'no error'.
    return Eval("select(2, pcall(function() " + std::string(code) + " end)) or 'no error'");
}

LuaUiFixture::Strings LuaUiFixture::Calls() {
    lua_State* L = env->state();
    lua_getglobal(L, "__calls");
    Strings out;
    const lua_Integer n = luaL_len(L, -1);
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, -1, i);
        out.emplace_back(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return out;
}

// Recorders look up the global __calls when called, so those already handed out write to the new
// table.
void LuaUiFixture::ClearCalls() { Run("__calls = {}"); }

}  // namespace testsupport

// What Lua sees of the log console beyond its registered fields and methods: the world it reports on.
#include "host/main.h"
#include "host/main_bind.h"
#include "host/test_log.h"
#include "script/bind.h"
#include "script/env.h"

namespace host {

void BindTestLog(script::Env& env) {
    // As Main.LuaState: a view that does not keep the world alive. Writing one sets the world the
    // memory readout follows (nil: none).
    script::Class<TestLog>(env, "TestLog")
        .Property(
            "LuaState",
            [](TestLog& t) -> std::shared_ptr<Main::WorldView> {
                if (!t.LuaState) return nullptr;
                Main* main = Main::Find();
                if (main && main->SharedLuaState() == t.LuaState) return main->LuaStateView();
                return std::make_shared<Main::WorldView>(Main::WorldView{t.LuaState});
            },
            [](TestLog& t, std::shared_ptr<Main::WorldView> view) {
                t.LuaState = view ? view->world.lock() : nullptr;
            });
}

}  // namespace host

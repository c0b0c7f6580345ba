// Lua waiters of Main: delays, animation states and sound ends that call Lua back once.
#include "engine/log.h"
#include "host/main.h"

namespace host {

void Main::RemoveAllMainLuaCallBack() {
    for (auto& [key, functions] : MainLuaCallBack)
        for (auto& f : functions)
            if (!f.IsEmpty()) f.Release();
    MainLuaCallBack.clear();
    engine::LogError("Main RemoveAllMainLuaCallBack-------------");
}

}  // namespace host

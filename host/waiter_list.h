#pragma once
// Firing one list of Main's waiter registry: the list leaves the registry first, then its functions are
// called in order and each released after its call. A function of a disposed world is dropped unheard.
// When a call raises, the error goes on to the caller, and the functions not yet called are released
// while it unwinds. Main thread only.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/ordered_map.h"
#include "host/one_shot.h"
#include "script/function_ref.h"

namespace host {

using WaiterRegistry = engine::OrderedMap<int32_t, std::vector<script::LuaFunctionRef>>;

// The functions taken out of the registry; whatever is left when it goes is released uncalled.
class TakenWaiters {
public:
    // The list under key, out of the registry; found() is false when there was none.
    static TakenWaiters Take(WaiterRegistry& registry, int32_t key) {
        auto it = registry.find(key);
        if (it == registry.end()) return TakenWaiters(false, {});
        std::vector<script::LuaFunctionRef> functions = std::move(it->second);
        registry.erase(it);
        return TakenWaiters(true, std::move(functions));
    }
    TakenWaiters(const TakenWaiters&) = delete;
    TakenWaiters& operator=(const TakenWaiters&) = delete;
    ~TakenWaiters() { ReleaseAll(); }

    // Calls each function with args, releasing it after its call; nil entries are skipped.
    template <typename... Args>
    void CallAll(const Args&... args) {
        for (; next_ < functions_.size(); ++next_) {
            script::LuaFunctionRef& f = functions_[next_];
            if (!LiveFunction(f)) continue;
            // Released before a raise leaves the loop, too.
            struct ReleaseAfter {
                script::LuaFunctionRef& f;
                ~ReleaseAfter() { f.Release(); }
            } releaseAfter{f};
            f.Call(args...);
        }
    }
    bool found() const { return found_; }
    void ReleaseAll() {
        for (auto& f : functions_)
            if (!f.IsEmpty()) f.Release();
        functions_.clear();
        next_ = 0;
    }

private:
    TakenWaiters(bool found, std::vector<script::LuaFunctionRef> functions)
        : found_(found), functions_(std::move(functions)) {}
    bool found_;
    std::vector<script::LuaFunctionRef> functions_;
    size_t next_ = 0;
};

}  // namespace host

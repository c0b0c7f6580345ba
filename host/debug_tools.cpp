/*
 * Logs figures about the log console and the Lua world. A leak check takes two calls:
 * StartLeakCheck records the world's reference count and memory, and ReportLeaks logs the
 * difference from that record. A null or disposed world yields a zero snapshot or a short notice.
 */
#include "host/debug_tools.h"

#include <algorithm>

#include "engine/log.h"
#include "host/test_log.h"
#include "script/env.h"

namespace host {

namespace {
bool Alive(const script::Env* world) { return world && !world->IsDisposed(); }
}  // namespace

void OpenDebugPanel(const TestLog& console) {
    engine::LogInfo("DebugPanel: {} pages, {} error pages, Lua {}", console.OldText.size() + 1,
                    console.ErrorText.size() + 1,
                    console.LuaState && !console.LuaState->IsDisposed()
                        ? std::to_string(static_cast<int64_t>(console.LuaState->MemoryKB())) + "Kb"
                        : std::string("none"));
}

LeakSnapshot StartLeakCheck(const script::Env* world) {
    if (!Alive(world)) return {};
    return {world->LiveRefCount(), static_cast<int64_t>(world->MemoryKB())};
}

void ReportLeaks(const script::Env* world, const LeakSnapshot& snapshot, int limit) {
    if (!Alive(world)) {
        engine::LogInfo("LeakReport: no Lua world");
        return;
    }
    // The difference is signed: 120 references now against 100 in the snapshot logs as +20. A zero
    // snapshot makes the report show the current totals.
    const int64_t refs = world->LiveRefCount() - snapshot.PotentialLeakCount;
    const int64_t memory = static_cast<int64_t>(world->MemoryKB()) - snapshot.memoryKB;
    // Two measures only, so the limit never cuts this report short.
    const int shown = std::min(limit, 2);
    engine::LogInfo("LeakReport: {} of 2 measures: native references {:+}, memory {:+}Kb", shown, refs, memory);
}

}  // namespace host

#pragma once
// Stand-ins for the two tools the log console opens: an in-app debug panel and a Lua memory-leak
// checker. Neither draws anything; each logs what it would show. Main thread only.

#include <cstdint>

namespace script {
class Env;
}

namespace host {

class TestLog;

// What the leak checker keeps of a world: the references native code holds into it (each a potential
// leak, since Lua cannot collect what they keep) and the world's memory.
struct LeakSnapshot {
    int64_t PotentialLeakCount = 0;
    int64_t memoryKB = 0;
};

// Logs "DebugPanel: " with the console's pages and the world's memory.
void OpenDebugPanel(const TestLog& console);
// The snapshot of world (empty without one).
LeakSnapshot StartLeakCheck(const script::Env* world);
// Logs "LeakReport: " with what changed since the snapshot, naming at most limit changes.
void ReportLeaks(const script::Env* world, const LeakSnapshot& snapshot, int limit);

}  // namespace host

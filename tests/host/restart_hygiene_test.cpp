// A thousand restarts of a world that fills every slot the host has: afterwards nothing of an old world
// is held, the Lua memory of a world stays where it was after the first restart and the process's own
// heap stays where it was after a warm-up.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <vector>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/test_log.h"
#include "script/bind.h"
#include "script/env.h"
#include "scriptutil/timer_manager.h"
#include "services/sdk_util.h"
#include "sockets/tcp/tcp_server_provider.h"
#include "tests/host/host_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define HYGIENE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HYGIENE_ASAN 1
#endif
#endif
#if defined(HYGIENE_ASAN)
// The sanitizer runtime's count of live bytes (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace hosttest {
namespace {

constexpr const char* kEntry = "Assets/Games/PreDownLoad/SuperRes/Lua/EntryPoint.lua";
constexpr int kRestarts = 1000;
// The native heap is compared from here on: by then first-use caches and buffers have their working size.
constexpr int kWarmRestarts = 200;

constexpr const char* kEntryScript = R"(
ON = {}
EvtMgr = { Send = function(name, ...) local h = ON[name]; if h then h(...) end end }
local frames = 0
function SetDeltaTime(dt) frames = frames + 1 end
local tick = function() if WANT_RESTART then WANT_RESTART = false; Main.ReStart = true end end
Main:AddUpdate(tick)
Main:AddUpdate(tick)
Main:AddUpdate(function() frames = frames + 1 end)
-- Countdowns that end over and over, also across restarts.
ON.OnCutDownTimeEnd = function(name) Main.CutDownTime[name] = 0.05 end
Main.CutDownTime["hygiene.short"] = 0.05
Main.CutDownTime["hygiene.long"] = 0.5
function Waiter() end
-- Timers of every kind in every world; the entries that the last world's timers left are stopped first.
Timer:StopAllTimer()
TICKS = 0
Timer:AddTimerEvent(0.01, function() TICKS = TICKS + 1 end, Waiter, -1)
Timer:AddTimerEvent(0.01, Waiter, Waiter, 1)
Timer:AddTimerEvent(1000, Waiter, Waiter, 3)
Timer:StopTimer(Timer:AddTimerEvent(0.01, Waiter, Waiter, -1))
Timer:AddTimerEvent(0, function() Timer:AddTimerEvent(0.01, Waiter, Waiter, 2) end, nil, -1)
Net.OnConnected = Waiter
Net.OnDisconnected = Waiter
Net.OnMsgRec = function(message) end
-- A socket server and a client of it, every callback slot filled; the test connects the client.
local NetTool = Native.Talvern.Net.NetTool
SERVER = NetTool.CreateTcpSever(4096, 2)
SERVER.AcceptedCallback = function(token) ACCEPTED = token end
SERVER.DisconnectedCallback = Waiter
SERVER.ReceivedCallback = function(token, text) end
SERVER.ReceivedOffsetCallback = Waiter
SERVER.SentCallback = Waiter
assert(SERVER:Start(0, "127.0.0.1"))
CLIENT = NetTool.CreateTcpClient()
CLIENT.ConnectedCallback = function(token, ok) CONNECTED = ok end
CLIENT.DisconnectedCallback = Waiter
CLIENT.RecievedCallback = function(token, text) end
CLIENT.ReceivedOffsetCallback = Waiter
CLIENT.SentCallback = Waiter
POOL = NetTool.CreateTokenPoolProvider(2)
HELD = { Main, UIRoot, Main.CutDownTime, Main.LuaState, Net, Timer, GameUpdate, Updateobj, SERVER, CLIENT, POOL }
)";

struct HygieneProbe {};

// Bytes of the process's heap in use, or nothing when this build cannot tell them apart from the
// allocator's own caches.
std::optional<size_t> NativeHeapInUse() {
#if defined(HYGIENE_ASAN)
    // The sanitizer's allocator serves every allocation and counts what is live exactly; glibc's
    // figures would show only the little it allocated before the sanitizer started.
    return __sanitizer_get_current_allocated_bytes();
#else
    // glibc counts the freed chunks each thread keeps in its own cache as in use, and those caches fill
    // slowly (some 150 KB from restart 200 to 1,000 with nothing leaked), so the figure means something
    // only with them off. ctest turns them off for this program.
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (!tunables || !std::strstr(tunables, "glibc.malloc.tcache_count=0")) return std::nullopt;
    return mallinfo2().uordblks;
#endif
}

int OpenSockets() {
    // Sockets only: the runtime opens other descriptors lazily (timers, sanitizer pipes).
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code readError;
        const std::string target = std::filesystem::read_symlink(it->path(), readError).string();
        if (!readError && target.rfind("socket:", 0) == 0) ++n;
    }
    return n;
}

class RestartHygieneTest : public HostFixture {
protected:
    // What Lua cannot reach yet: the waiter registry.
    void FillNativeSlots() {
        script::Env& env = *main->LuaState();
        main->MainLuaCallBack[1].push_back(env.GetGlobalFunction("Waiter"));
        main->MainLuaCallBack[2].push_back(env.GetGlobalFunction("Waiter"));
    }

    // Runs the main-thread queue, which is how socket callbacks reach Lua, until done holds; bounded.
    // No frame is stepped, so what the frames do (the timers' tables) stays the same for every world.
    bool DrainWhileSocketsWork(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            engine->mainThread().Drain();
        }
        return true;
    }

    // The world's client connects to its server and sends; both ends see it (Lua learns the port here).
    void ConnectSockets() {
        script::Class<HygieneProbe>(*main->LuaState(), "HygieneProbe").StaticFunction("Port", [](Talvern::Net::ITcpServerProvider& s) {
            auto* tcp = dynamic_cast<Talvern::Net::Tcp::TcpServerProvider*>(&s);
            return tcp && tcp->ListeningEndPoint() ? tcp->ListeningEndPoint()->Port() : 0;
        });
        Lua("CLIENT:Connect(Native.HygieneProbe.Port(SERVER), '127.0.0.1')");
        ASSERT_TRUE(DrainWhileSocketsWork([&] { return LuaText("CONNECTED and ACCEPTED ~= nil") == "true"; }));
        Lua("CLIENT:Send(Native.Talvern.Net.SegmentOffset('hygiene'), false)");
    }

    // Every function reference the host holds belongs to the current world.
    void ExpectOnlyCurrentReferences() {
        const uint64_t now = main->LuaState()->generation();
        for (const auto& f : main->_updateLuaFunc) EXPECT_EQ(f.generation(), now);
        EXPECT_EQ(main->_setDeltaTime.generation(), now);
        for (const auto& [key, list] : main->MainLuaCallBack)
            for (const auto& f : list) EXPECT_EQ(f.generation(), now);
        for (const scriptutil::TimerInfo& t : main->Timer->timersInOrder()) {
            if (!t.function.IsEmpty()) {
                EXPECT_EQ(t.function.generation(), now);
            }
            if (!t.Endfunction.IsEmpty()) {
                EXPECT_EQ(t.Endfunction.generation(), now);
            }
        }
        EXPECT_EQ(main->UILog->LuaState, main->SharedLuaState());
        EXPECT_EQ(services::SDKUtil::LuaState, main->SharedLuaState());
    }

    // The console keeps its closed pages for the whole run (a user can page back through them): that
    // growth is by design, so it is taken out of the native heap's figure.
    size_t ConsolePageBytes() const {
        size_t bytes = 0;
        for (const std::vector<std::string>* pages : {&main->UILog->OldText, &main->UILog->ErrorText}) {
            bytes += pages->capacity() * sizeof(std::string);
            for (const std::string& page : *pages) bytes += page.capacity() + 1;
        }
        return bytes;
    }

    double CollectedMemoryKB() {
        Lua("collectgarbage('collect')");
        return main->LuaState()->MemoryKB();
    }
};

TEST_F(RestartHygieneTest, AThousandRestartsLeaveNothingOfOldWorlds) {
    WriteContent(kEntry, kEntryScript);
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));

    double baselineKB = 0, lowestKB = 0, highestKB = 0;
    size_t baselineObjects = 0, baselineHandles = 0, baselineTimers = 0;
    int baselineSockets = 0;
    std::optional<size_t> warmHeap, lastHeap;
    for (int restart = 1; restart <= kRestarts; ++restart) {
        SCOPED_TRACE(restart);
        FillNativeSlots();
        ConnectSockets();
        Step(3);  // let the countdowns, update functions and timers run
        ASSERT_GT(LuaInteger("TICKS"), 0);
        std::shared_ptr<script::Env> old = main->SharedLuaState();
        ASSERT_GT(old->LiveRefCount(), 0);

        // Half the requests come from an update function, half from outside the frame.
        if (restart % 2) Lua("WANT_RESTART = true");
        else main->ReStart = true;
        log->Clear();
        // Bounded by design, far above what a thousand restarts record; nothing here reads it.
        calls->Clear();
        Step();
        ASSERT_TRUE(old->IsDisposed());
        ASSERT_EQ(old->LiveRefCount(), 0);  // the host released all it held before disposing
        std::weak_ptr<script::Env> oldWorld = old;
        old.reset();

        ASSERT_TRUE(StepUntil([&] { return Started(); }));
        // Nothing keeps the old world once the new one exists (SDKUtil holds it until the next Init).
        ASSERT_TRUE(oldWorld.expired());
        ExpectOnlyCurrentReferences();
        if (HasFailure()) return;

        const double kb = CollectedMemoryKB();
        if (restart == kWarmRestarts || restart == kRestarts) {
            std::optional<size_t> heap = NativeHeapInUse();
            if (heap) *heap -= ConsolePageBytes();
            (restart == kWarmRestarts ? warmHeap : lastHeap) = heap;
        }
        if (restart == 1) {
            baselineKB = lowestKB = highestKB = kb;
            baselineObjects = engine->ObjectCount();
            baselineHandles = content->LiveHandleCount();
            baselineSockets = OpenSockets();
            baselineTimers = main->Timer->timersInOrder().size();
            continue;
        }
        ASSERT_NEAR(kb, baselineKB, baselineKB * 0.05);
        lowestKB = std::min(lowestKB, kb);
        highestKB = std::max(highestKB, kb);
        ASSERT_EQ(engine->ObjectCount(), baselineObjects);
        ASSERT_EQ(content->LiveHandleCount(), baselineHandles);
        // Ended timers of old worlds do not pile up.
        ASSERT_EQ(main->Timer->timersInOrder().size(), baselineTimers);
    }
    // Each world's sockets closed with it: what is open is what one world opens. The far ends of
    // closed connections close on I/O threads, so wait for them a little (bounded).
    EXPECT_TRUE(DrainWhileSocketsWork([&] { return OpenSockets() <= baselineSockets; }))
        << OpenSockets() << " sockets open, " << baselineSockets << " after the first restart";
    // What is in flight at a given moment (socket buffers, requests) moves the figure by under 1%; 2% of
    // the 1.5 to 2 MB in use is 40 to 45 bytes a restart over 800 restarts, so leaking one small object a
    // restart fails.
    if (warmHeap && lastHeap) {
        EXPECT_LE(*lastHeap, *warmHeap + *warmHeap / 50)
            << "native heap in use after " << kWarmRestarts << " restarts: " << *warmHeap << " bytes, after "
            << kRestarts << ": " << *lastHeap;
        RecordProperty("NativeHeapBytes", std::to_string(*warmHeap) + ".." + std::to_string(*lastHeap));
    } else {
        std::cout << "[ NOTE     ] the native heap was not checked: glibc's per-thread caches are on "
                     "(ctest runs this with GLIBC_TUNABLES=glibc.malloc.tcache_count=0)\n";
    }
    RecordProperty("LuaMemoryKB", std::to_string(baselineKB));
    RecordProperty("LuaMemoryKBRange", std::to_string(lowestKB) + ".." + std::to_string(highestKB));
}

// A world that keeps itself, asks for UpdateEnd while it runs (from an update function, from a lookup
// the host makes, from a finalizer of its own close): each time the host ends up with one world, the
// new one, and nothing of the old.
constexpr const char* kSelfEndingScript = R"(
frames = 0
function SetDeltaTime(dt) frames = frames + 1 end
KEEP = Main.LuaState
Main:AddUpdate(function()
    if WANT_INIT then WANT_INIT = false; Main:UpdateEnd() end
end)
Main.CutDownTime["safety"] = 0.05
-- No EvtMgr: the host's lookup at the countdown's end reaches this metamethod.
setmetatable(_G, {__index = function(t, k)
    if k == 'EvtMgr' and rawget(t, 'ARM_LOOKUP') then rawset(t, 'ARM_LOOKUP', false); Main:UpdateEnd() end
end})
FINAL = setmetatable({}, {__gc = function() if rawget(_G, 'ARM_FINAL') then Main:UpdateEnd() end end})
)";

TEST_F(RestartHygieneTest, WorldsThatEndThemselvesLeaveOneWorldAndNothingOld) {
    WriteContent(kEntry, kSelfEndingScript);
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    const int64_t openWorlds = script::Env::OpenWorldCount();
    struct Round {
        const char* name;
        std::function<void()> trigger;
        size_t startUps;  // entry scripts run before it settles
    };
    const std::vector<Round> rounds = {
        {"UpdateEnd from an update function", [&] { Lua("WANT_INIT = true"); }, 1},
        {"UpdateEnd from the host's lookup of EvtMgr", [&] { Lua("ARM_LOOKUP = true; Main.CutDownTime['safety'] = 0.05"); }, 1},
        {"UpdateEnd from a finalizer of the restart's close", [&] { Lua("ARM_FINAL = true"); main->ReStart = true; }, 2},
        {"a plain restart", [&] { main->ReStart = true; }, 1},
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (const Round& round : rounds) {
            SCOPED_TRACE(round.name);
            std::weak_ptr<script::Env> old = main->SharedLuaState();
            const uint64_t oldGeneration = main->LuaState()->generation();
            log->Clear();
            round.trigger();
            ASSERT_TRUE(StepUntil([&] { return log->Count("InitEnd---------------------------------------") >= round.startUps; }));
            Step(10);
            EXPECT_NE(main->LuaState()->generation(), oldGeneration);
            EXPECT_TRUE(old.expired()) << "nothing keeps the old world";
            EXPECT_EQ(script::Env::OpenWorldCount(), openWorlds) << "one world is open, the new one";
            EXPECT_FALSE(log->Contains("whose world was disposed")) << "the host is not wedged on old functions";
            ExpectOnlyCurrentReferences();
            Lua("assert(frames > 0, 'the new world gets its frames')");
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace hosttest

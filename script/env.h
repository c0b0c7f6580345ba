#pragma once
// One Lua 5.4 world: its standard libraries, the built-in modules "lpeg", "rapidjson" and "pb" in
// package.preload, a searcher for the host's script store right after it (before the Lua file searcher),
// no native modules from disk (package.cpath is empty, the C searchers and package.loadlib are gone), and
// the global table Native that bound classes live in (script/bind.h). `print` writes to the engine log.
//
// Disposing a world invalidates every LuaFunctionRef made in it. A world is closed only when no Lua code
// of it and no native code entered from it is running: a dispose asked for earlier waits for the last of
// them to return, and nothing closes a world during its own close. The first four slots of the main
// thread's stack belong to the world (the message handler of native-to-Lua calls, then the globals table
// and the names EvtMgr and Send that events look up): native code leaves them alone (clearing the whole
// stack is fine). The host's own lookups (EvtMgr, Send) run no metamethod outside a protected call; an
// error raised outside every protected call all the same comes back as script::Error instead of ending
// the process, and the main thread's stack then holds only those four slots. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/bytes.h"
#include "script/error.h"
#include "script/function_ref.h"
#include "script/push.h"

namespace script {

class ChunkCache;

class Env {
public:
    // Given a module name exactly as passed to require: the script's text (shared, not copied), or null.
    using StoreSearcher = std::function<Bytes(const std::string& key)>;

    Env();
    ~Env();
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    // Marks the world disposed; its state is closed at once when no Lua code of it and no native code
    // entered from it is running, else when the last of them returns (see CloseDisposed).
    void Dispose();
    bool IsDisposed() const;
    // Closes disposed worlds whose close waited for Lua code that native code did not call (a finalizer
    // run by a collection, say). Call it where no Lua code runs; a new world and the frame do.
    static void CloseDisposed();
    // Lua states of this process not closed yet (disposed ones waiting to close included).
    static int64_t OpenWorldCount();
    // Unique per world in this process, never reused.
    uint64_t generation() const;
    // Memory the world uses, in KB (0 once disposed).
    double MemoryKB() const;
    // Function references of this world not yet released.
    int64_t LiveRefCount() const;

    // Chunks from the store compile as text only, named "@" + key; a compile error raises at require.
    void SetStoreSearcher(StoreSearcher searcher);
    // Store chunks and ExecuteCached chunks load from this cache when it holds the dump of their exact text
    // under their name; the text is never taken as binary. Those compiled from text wait for SaveChunks.
    void SetChunkCache(std::shared_ptr<ChunkCache> cache);
    // Dumps up to atMost of the chunks compiled from text since the last save into the cache; once none is
    // left, the cache writes its file. True when that is done (also without a cache or once disposed).
    bool SaveChunks(size_t atMost = SIZE_MAX);

    // Runs text as one chunk in the global table; a Lua error comes back as script::Error.
    void Execute(std::string_view code, const std::string& chunkName = "=(native)");
    // Execute through the chunk cache (a leading UTF-8 byte-order mark is skipped).
    void ExecuteCached(std::string_view code, const std::string& chunkName);
    // A reference to a global function, empty when the global is not a function.
    LuaFunctionRef GetGlobalFunction(const std::string& name) const;
    template <typename T>
    void SetGlobal(const std::string& name, const T& value) {
        lua_State* L = CheckedState();
        PushArg(L, value);
        SetGlobalFromTop(name);
    }

    // For script/ and bind files: the raw state (nullptr once disposed).
    lua_State* state() const;
    // The world a state belongs to (also from its coroutines); nullptr when none.
    static Env* From(lua_State* L);

private:
    struct PendingChunk {
        std::string chunkName;
        uint64_t textHash;
        size_t textSize;
    };
    lua_State* CheckedState() const;
    void SetGlobalFromTop(const std::string& name);
    void Run(std::string_view code, const std::string& chunkName, bool cached);
    // Text or its cached dump onto the stack (or the error message); returns the Lua status.
    int LoadChunk(lua_State* L, std::string_view text, const std::string& chunkName);
    static int SearchStore(lua_State* L);

    std::shared_ptr<detail::EnvCore> core_;
    std::shared_ptr<ChunkCache> chunkCache_;
    std::vector<PendingChunk> pending_;  // their functions are in the world's registry
    size_t dumped_ = 0;                  // of pending_, already in the cache
};

// What Lua sees of a world ("LuaEnv"): a weak reference, so a world that holds its own view can still
// be closed. Bound by the host.
struct WorldView {
    std::weak_ptr<Env> world;
};

// Loads text as a chunk named "@" + name, text mode only, skipping a UTF-8 byte-order mark. On success
// the function is on the stack, otherwise the error message; returns the Lua status.
int LoadText(lua_State* L, std::string_view text, const std::string& name);

}  // namespace script

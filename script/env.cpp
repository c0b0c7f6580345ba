/*
 * Opens, runs and closes a Lua world. The constructor creates the state, stores its EnvCore where
 * Lua callbacks can reach it, opens the libraries and then lays down the fixed stack slots. Text
 * runs through Run or is loaded for require by SearchStore; with a cache set, LoadChunk tries the
 * stored dump first, then compiles the text and queues the function for SaveChunks. An error at
 * run time passes MessageHandler, which leaves the traceback in the core, and TakeError, which
 * joins it with the message. Dispose bars new use at once, but the state closes only when the core
 * is idle.
 */
#include "script/env.h"

#include <cxxabi.h>

#include <typeinfo>
#include <vector>

#include "engine/log.h"
#include "script/chunk_cache.h"
#include "script/classes.h"
#include "script/containers.h"
#include "script/core.h"
#include "script/modules/modules.h"
#include "script/values.h"

struct lua_longjmp;  // what the C++ build of Lua throws

namespace script {

// what() carries message and traceback together. The base is initialized before the members, so it
// copies the message before the moves empty the parameters.
Error::Error(std::string message, std::string traceback)
    : std::runtime_error(traceback.empty() ? message : message + "\n" + traceback),
      message_(std::move(message)),
      traceback_(std::move(traceback)) {}

namespace detail {

namespace {
// Starts at 1, so no world has generation 0.
uint64_t nextGeneration = 1;
// Raised once a state exists and lowered in Close, so a disposed world that still waits is
// counted.
int64_t openWorlds = 0;
}

// A second call, or one made by a finalizer during the close, returns at the first test. L stays
// set while lua_close runs, so closing is what tells RefSlot::Release to leave the registry alone.
void EnvCore::Close() {
    if (!L || closing) return;
    closing = true;
    // A finalizer run by lua_close may drop the last owner of this block: it stays until the close ends.
    std::shared_ptr<EnvCore> self = weak_from_this().lock();
    lua_State* state = L;
    lua_close(state);
    L = nullptr;
    closing = false;
    --openWorlds;
    // A dispose asked for during the close had nothing left to wait for.
    auto last = std::move(keepAlive);
}

namespace {
// Disposed worlds whose last native entry ended under Lua code we did not call.
std::vector<std::shared_ptr<EnvCore>>& ClosingLater() {
    static std::vector<std::shared_ptr<EnvCore>> cores;
    return cores;
}
}  // namespace

// For a core that cannot close at this point: keepAlive makes it own itself, so it outlives its
// Env until CloseDisposed gets to it.
void EnvCore::CloseLater() {
    if (!L) return;
    if (!keepAlive) keepAlive = weak_from_this().lock();
    ClosingLater().push_back(keepAlive);
}

// When busy, it only makes the core own itself, so that the block is still there for the later
// call that finds it idle.
void EnvCore::CloseWhenIdle() {
    if (!Idle()) {
        if (!keepAlive) keepAlive = weak_from_this().lock();
        return;
    }
    Close();  // may free this block: nothing after it
}

// Clearing ref makes a second release do nothing. Once the world is disposed the registry entry is
// left to go with the state, and liveRefs is not lowered.
void RefSlot::Release() {
    if (ref == LUA_NOREF || !core) return;
    if (!core->disposed && !core->closing && core->L) {
        luaL_unref(core->L, LUA_REGISTRYINDEX, ref);
        --core->liveRefs;
    }
    ref = LUA_NOREF;
}

// Runs where the error was raised, before the stack unwinds, so the traceback still shows the
// failing calls. Returns the message as a string in slot 1.
int MessageHandler(lua_State* L) {
    if (!lua_isstring(L, 1)) {
        // luaL_callmeta pushes nothing when there is no __tostring. If it returns something other
        // than a string, that result stays below the fallback text until the settop drops it.
        if (!luaL_callmeta(L, 1, "__tostring") || lua_type(L, -1) != LUA_TSTRING)
            lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        lua_replace(L, 1);
        lua_settop(L, 1);
    }
    // Level 1 leaves this handler itself out of the traceback.
    luaL_traceback(L, L, nullptr, 1);
    size_t n = 0;
    const char* tb = lua_tolstring(L, -1, &n);
    // A handler can return only one value, so the traceback travels through the core to TakeError.
    CoreOf(L)->lastTraceback.assign(tb, n);
    lua_pop(L, 1);
    return 1;
}

// Call it right after the failure, with the error value on top: it pops that value and takes the
// stored traceback.
Error TakeError(lua_State* L, int status) {
    std::string message;
    if (status == LUA_ERRMEM) message = "not enough memory";
    else if (const char* m = lua_tostring(L, -1)) message = m;
    else message = "error without a message";
    lua_pop(L, 1);
    EnvCore* core = CoreOf(L);
    std::string traceback = std::move(core->lastTraceback);
    // A moved-from string has no certain content. Clearing it keeps this traceback from showing up
    // on a later error that ran no handler, such as a syntax error.
    core->lastTraceback.clear();
    return Error(std::move(message), std::move(traceback));
}

// For use inside a catch block: compares the type of the exception being handled, so Lua's own
// throw can be told from a C++ error.
bool IsLuaUnwind() {
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t && *t == typeid(lua_longjmp*);
}

// Must be called while an exception is being handled, since the bare throw would otherwise end the
// process. Error derives from std::exception, so its handler has to come first.
void PushCurrentException(lua_State* L, const char* what) {
    try {
        throw;
    } catch (const Error& e) {
        // Pushed without luaL_where, because a Lua message normally carries its position already;
        // the traceback is not passed on.
        lua_pushlstring(L, e.message().data(), e.message().size());
    } catch (const ArgError& e) {
        // Level 1 is the function that called the running one. With index 2 and what "Move", the
        // text becomes "file.lua:10: bad argument #2 to 'Move' (...)".
        luaL_where(L, 1);
        lua_pushfstring(L, "bad argument #%d to '%s' (%s)", e.index(), what, e.what());
        lua_concat(L, 2);
    } catch (const std::exception& e) {
        luaL_where(L, 1);
        lua_pushstring(L, e.what());
        lua_concat(L, 2);
    } catch (...) {
        luaL_where(L, 1);
        lua_pushfstring(L, "unknown C++ exception in '%s'", what);
        lua_concat(L, 2);
    }
}

namespace {

// Lua's last resort for an error raised outside every protected call, which would otherwise end the
// process. Lua has already emptied the thread's stack down to the error object; the main thread gets its
// fixed slots back, and the error is thrown as script::Error into the native code that made the call.
int Panic(lua_State* L) {
    // Copied before the settop removes the error object. Throwing matters too: if a panic function
    // returns, Lua aborts the process.
    std::string message = lua_type(L, -1) == LUA_TSTRING
                              ? std::string(lua_tostring(L, -1))
                              : std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
    lua_settop(L, 0);
    if (L == CoreOf(L)->L) PushFixedSlots(L, *CoreOf(L));
    throw Error(std::move(message));
}

// print, to the engine log.
int Print(lua_State* L) {
    int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) {
        luaL_tolstring(L, i, nullptr);
        if (i > 1) luaL_addchar(&b, '\t');
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    size_t len = 0;
    const char* text = lua_tolstring(L, -1, &len);
    // Copied before the pop, after which Lua may collect the string that text points into.
    std::string line(text, len);
    lua_pop(L, 1);
    return Guard(L, "print", [&] {
        engine::Log::Write(engine::LogType::Log, std::move(line));
        return 0;
    });
}

// Where the functions compiled from text wait for Env::SaveChunks: a table in the registry.
const char kPendingChunks = 0;

// lua_dump delivers the chunk in pieces, which are appended in order; returning 0 tells it to go
// on.
int DumpWriter(lua_State*, const void* p, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
    return 0;
}

// luaL_loadbufferx does not skip the mark as the file loader does. Removes one mark at most: three
// bytes off the front, with no copy of the text.
std::string_view WithoutByteOrderMark(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

void InstallPackage(lua_State* L, lua_CFunction storeSearcher) {
    lua_getglobal(L, "package");
    lua_pushstring(L, "");
    lua_setfield(L, -2, "cpath");
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");

    lua_getfield(L, -1, "preload");
    OpenModules(L);  // fills package.preload
    lua_pop(L, 1);

    // searchers: preload, store, Lua path (the two C searchers are dropped).
    lua_getfield(L, -1, "searchers");
    // The Lua searcher is copied to slot 3 before the store searcher overwrites slot 2. The nil in
    // slot 4 ends the list, as require stops at the first nil.
    lua_rawgeti(L, -1, 2);
    lua_rawseti(L, -2, 3);
    lua_pushcfunction(L, storeSearcher);
    lua_rawseti(L, -2, 2);
    lua_pushnil(L);
    lua_rawseti(L, -2, 4);
    lua_pop(L, 2);
}

}  // namespace
}  // namespace detail

using detail::EnvCore;

void Env::CloseDisposed() {
    // The list is taken away first: closing runs finalizers, which may add cores to it, and that
    // would upset the loop. Such cores land in the new list.
    auto cores = std::move(detail::ClosingLater());
    detail::ClosingLater().clear();
    for (auto& core : cores) {
        if (core->Idle()) core->CloseWhenIdle();
        else detail::ClosingLater().push_back(core);  // still busy: left for the next time
    }
}

Env::Env() : core_(std::make_shared<EnvCore>()) {
    CloseDisposed();
    lua_State* L = luaL_newstate();
    if (!L) throw Error("cannot create a Lua world: out of memory");
    // Counted only after the state was created, so the throw above leaves the count right.
    ++detail::openWorlds;
    core_->L = L;
    core_->env = this;
    core_->generation = detail::nextGeneration++;
    *static_cast<EnvCore**>(lua_getextraspace(L)) = core_.get();
    // The core pointer goes into the extra space before any library opens. Lua copies that space
    // into each new coroutine, so those lead to the same core.
    luaL_openlibs(L);
    lua_pushcfunction(L, detail::Print);
    lua_setglobal(L, "print");
    detail::InstallPackage(L, SearchStore);
    detail::OpenValueTypes(L);
    detail::OpenContainers(L);
    detail::OpenClasses(L);
    lua_getglobal(L, "Native");
    detail::PublishValueTypes(L);
    detail::PublishContainers(L);
    // Empties the stack so that the fixed slots start at index 1.
    lua_settop(L, 0);
    // References to both names let an event lookup push them without making the strings again,
    // also where the fixed slots cannot be used, as on a coroutine.
    lua_pushliteral(L, "EvtMgr");
    core_->evtMgrName = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushliteral(L, "Send");
    core_->sendName = luaL_ref(L, LUA_REGISTRYINDEX);
    detail::PushFixedSlots(L, *core_);
    // Native code keeps the room Lua gives it above the fixed slots.
    lua_checkstack(L, LUA_MINSTACK);
    lua_atpanic(L, detail::Panic);
}

Env::~Env() {
    Dispose();
    // The core may outlive this object while it waits to close, and must not point back to it.
    core_->env = nullptr;
}

void Env::Dispose() {
    if (core_->disposed) return;
    // Set before anything is released, so finalizers run by the close already get null from
    // Env::From and state().
    core_->disposed = true;
    core_->storeSearcher = nullptr;
    pending_.clear();
    dumped_ = 0;
    // Lua code of this world, or native code it entered, may be below us on the stack: then the state is
    // closed when the last of them returns.
    std::shared_ptr<EnvCore> core = core_;
    // The local copy holds the core through the close, even if code run by it destroys this Env.
    core->CloseWhenIdle();
}

bool Env::IsDisposed() const { return core_->disposed; }
int64_t Env::OpenWorldCount() { return detail::openWorlds; }
uint64_t Env::generation() const { return core_->generation; }

double Env::MemoryKB() const {
    if (!core_->L || core_->disposed) return 0;
    // Lua reports whole KB and the remaining bytes separately: 2 and 512 give 2.5.
    return lua_gc(core_->L, LUA_GCCOUNT, 0) + lua_gc(core_->L, LUA_GCCOUNTB, 0) / 1024.0;
}

int64_t Env::LiveRefCount() const { return core_->liveRefs; }

void Env::SetStoreSearcher(StoreSearcher searcher) {
    if (!core_->disposed) core_->storeSearcher = std::move(searcher);
}

lua_State* Env::state() const { return core_->disposed ? nullptr : core_->L; }

lua_State* Env::CheckedState() const {
    if (core_->disposed || !core_->L) throw Error("the Lua world is disposed");
    return core_->L;
}

Env* Env::From(lua_State* L) {
    EnvCore* core = L ? detail::CoreOf(L) : nullptr;
    return core && !core->disposed ? core->env : nullptr;
}

// Takes the value on top of the stack and pops it.
void Env::SetGlobalFromTop(const std::string& name) {
    // A raw set: a metamethod of the global table could raise outside every protected call.
    lua_State* L = core_->L;
    lua_pushglobaltable(L);
    // The stack goes from value, globals to globals, value, then with the name to globals, name,
    // value, the order lua_rawset expects.
    lua_insert(L, -2);
    lua_pushlstring(L, name.data(), name.size());
    lua_insert(L, -2);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void Env::SetChunkCache(std::shared_ptr<ChunkCache> cache) {
    if (!core_->disposed) chunkCache_ = std::move(cache);
}

// Follows the protocol of package.searchers: a lone string says why nothing was found and ends up
// in require's error message; a loader comes with a second value that require hands on to it.
int Env::SearchStore(lua_State* L) {
    std::string name = luaL_checkstring(L, 1);
    EnvCore* core = detail::CoreOf(L);
    if (!core->storeSearcher) {
        lua_pushstring(L, "no script store");
        return 1;
    }
    Bytes text;
    Guard(L, "require", [&] {
        auto searcher = core->storeSearcher;  // a copy: the searcher may dispose the world
        text = searcher(name);
        return 0;
    });
    if (!text) {
        lua_pushfstring(L, "no script store entry '%s'", name.c_str());
        return 1;
    }
    std::string_view view(reinterpret_cast<const char*>(text->data()), text->size());
    // If the searcher disposed the world, the text still loads, but past the Env and its cache.
    // The state is still open, because this function is running in it.
    Env* env = core->disposed ? nullptr : core->env;
    int status = env ? env->LoadChunk(L, view, "@" + name) : LoadText(L, view, name);
    if (status != LUA_OK)
        return luaL_error(L, "error loading module '%s' from the script store:\n\t%s", name.c_str(), lua_tostring(L, -1));
    lua_pushstring(L, name.c_str());
    return 2;
}

// Leaves exactly one value on the stack, the function or the error message.
int Env::LoadChunk(lua_State* L, std::string_view text, const std::string& chunkName) {
    text = detail::WithoutByteOrderMark(text);
    ChunkCache* cache = chunkCache_.get();
    if (!cache) return luaL_loadbufferx(L, text.data(), text.size(), chunkName.c_str(), "t");
    // Hashed after the mark is stripped, so the same text with and without it matches one cache
    // entry.
    const uint64_t hash = ChunkCache::HashText(text);
    std::string_view chunk = cache->Find(chunkName, hash, text.size());
    if (!chunk.empty()) {
        // Mode "b" accepts only a dump and "t" below only source, so neither can pass for the
        // other.
        if (luaL_loadbufferx(L, chunk.data(), chunk.size(), chunkName.c_str(), "b") == LUA_OK) return LUA_OK;
        // A dump Lua refuses is not an error for the caller: its message is dropped, the entry
        // rejected and the text compiled instead.
        lua_pop(L, 1);
        cache->Reject(chunkName);
    }
    const int status = luaL_loadbufferx(L, text.data(), text.size(), chunkName.c_str(), "t");
    if (status != LUA_OK) return status;
    // Dumped after start-up rather than now, so a first start does not pay for it before the entry script ends.
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &detail::kPendingChunks) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &detail::kPendingChunks);
    }
    lua_pushvalue(L, -2);
    // pending_[i] belongs to slot i + 1 of the table, so the slot is computed before the push_back
    // below.
    lua_rawseti(L, -2, static_cast<lua_Integer>(pending_.size()) + 1);
    lua_pop(L, 1);
    pending_.push_back({chunkName, hash, text.size()});
    return LUA_OK;
}

bool Env::SaveChunks(size_t atMost) {
    ChunkCache* cache = chunkCache_.get();
    lua_State* L = state();
    if (!cache || !L) return true;
    if (dumped_ < pending_.size()) {
        const int top = lua_gettop(L);
        if (lua_rawgetp(L, LUA_REGISTRYINDEX, &detail::kPendingChunks) == LUA_TTABLE) {
            // Compared by subtraction because dumped_ + atMost would overflow for the default
            // SIZE_MAX. With 10 pending, 4 dumped and atMost 3, end is 7.
            const size_t end = pending_.size() - dumped_ > atMost ? dumped_ + atMost : pending_.size();
            for (; dumped_ < end; ++dumped_) {
                PendingChunk& p = pending_[dumped_];
                std::string chunk;
                // Strip is 0, so line numbers survive for error messages. A function that cannot
                // be dumped is passed over and still counts as done.
                if (lua_rawgeti(L, -1, static_cast<lua_Integer>(dumped_) + 1) == LUA_TFUNCTION &&
                    lua_dump(L, detail::DumpWriter, &chunk, 0) == 0 && !chunk.empty())
                    cache->Add(std::move(p.chunkName), p.textHash, p.textSize, std::move(chunk));
                lua_pop(L, 1);
            }
        } else {
            dumped_ = pending_.size();
        }
        lua_settop(L, top);
        // The cache file is written only by the call that finishes the last chunk.
        if (dumped_ < pending_.size()) return false;
    }
    if (!pending_.empty()) {
        // Dropping the table lets Lua collect functions held only by it, and the next chunk starts
        // again at slot 1.
        lua_pushnil(L);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &detail::kPendingChunks);
        pending_.clear();
        dumped_ = 0;
    }
    cache->Save();
    return true;
}

void Env::Execute(std::string_view code, const std::string& chunkName) { Run(code, chunkName, false); }

void Env::ExecuteCached(std::string_view code, const std::string& chunkName) { Run(code, chunkName, true); }

void Env::Run(std::string_view code, const std::string& chunkName, bool cached) {
    lua_State* L = CheckedState();
    // Read before depth counts this call, so the handler is chosen by what was running beforehand.
    const bool running = detail::LuaRunning(*core_);
    // Lasts until return or throw: a Dispose made by the chunk then has to wait, and the stack is
    // still there for the settop calls below.
    detail::DepthScope depth(*core_);
    int base = lua_gettop(L);
    bool pushed = false;
    int handler = detail::HandlerIndex(L, running, base, pushed);
    int status = cached ? LoadChunk(L, code, chunkName)
                        : luaL_loadbufferx(L, code.data(), code.size(), chunkName.c_str(), "t");
    if (status == LUA_OK) status = lua_pcall(L, 0, 0, handler);
    if (status != LUA_OK) {
        // Taken before the settop, which would drop the message. A compile error comes this way as
        // well.
        Error e = detail::TakeError(L, status);
        lua_settop(L, base);
        throw e;
    }
    lua_settop(L, base);
}

// Looks the name up raw, since no protected call surrounds it: a global supplied only by an
// __index metamethod gives an empty reference.
LuaFunctionRef Env::GetGlobalFunction(const std::string& name) const {
    lua_State* L = state();
    if (!L) return {};
    lua_pushglobaltable(L);
    lua_pushlstring(L, name.data(), name.size());
    lua_rawget(L, -2);
    LuaFunctionRef ref = lua_isfunction(L, -1) ? LuaFunctionRef::FromStack(L, -1) : LuaFunctionRef();
    lua_pop(L, 2);
    return ref;
}

int LoadText(lua_State* L, std::string_view text, const std::string& name) {
    text = detail::WithoutByteOrderMark(text);
    std::string chunkName = "@" + name;
    return luaL_loadbufferx(L, text.data(), text.size(), chunkName.c_str(), "t");
}

}  // namespace script

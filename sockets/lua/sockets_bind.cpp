/*
 * Exposes the socket library to a Lua world: addresses, tokens, the token pool, and the TCP server
 * and client with their factories. BindSockets first creates the world's LuaWorld and ties its end
 * to the closing of the Lua state, then registers the types. The factories hand what they make to
 * that LuaWorld, and callback properties store Lua functions there, so an event raised on an I/O
 * thread is copied at once and delivered later on the main thread. Bindings that need the world
 * carry its generation number and look it up at each use.
 */
#include "sockets/lua/sockets_bind.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "script/bind.h"
#include "script/env.h"
#include "script/lua.h"
#include "sockets/io/ip_end_point.h"
#include "sockets/io/socket.h"
#include "sockets/lock.h"
#include "sockets/lua/http_bind.h"
#include "sockets/lua/main_thread.h"
#include "sockets/lua/websocket_bind.h"
#include "sockets/net_connection_token.h"
#include "sockets/net_tool.h"
#include "sockets/object_pool.h"
#include "sockets/socket_token.h"
#include "sockets/tcp/i_tcp_client_provider.h"
#include "sockets/tcp/i_tcp_server_provider.h"
#include "sockets/tcp/tcp_server_provider.h"

namespace Talvern::Net::Lua {

namespace {

using TokenPtr = std::shared_ptr<SocketToken>;
using SegmentPtr = std::shared_ptr<SegmentToken>;

// What each callback type hands to Lua: the connection's own token object, copied bytes and texts.
auto CopyToken = [](const TokenPtr& token) { return std::make_tuple(token); };
auto CopyConnected = [](const TokenPtr& token, bool connected) { return std::make_tuple(token, connected); };
auto CopyText = [](const TokenPtr& token, const std::string& text) { return std::make_tuple(token, text); };
// The copy has to happen here, on the raising thread: the posted call runs after the event, when
// the provider's shared block may hold other bytes.
auto CopySegmentEvent = [](const SegmentPtr& segment) { return std::make_tuple(CopySegment(segment)); };

// A world closed without EndWorld ends its socket state as it closes: a finalizer in its registry.
constexpr const char* kWorldEndKey = "Talvern.Net.Lua.WorldEnd";

// Finalizer of the userdata that EndWithWorld registers. After an earlier EndWorld the generation
// is no longer in the map and this does nothing. A provider's failing dispose does not throw
// through Lua's C code, since LuaWorld::End catches and reports it.
int EndOnClose(lua_State* L) {
    auto* generation = static_cast<std::uint64_t*>(lua_touserdata(L, 1));
    if (generation) EndWorld(*generation);
    return 0;
}

// Registers the finalizer once per Lua state; a second BindSockets finds the key and leaves it.
// The Lua stack ends at the height it started with on each path.
void EndWithWorld(script::Env& env) {
    lua_State* L = env.state();
    if (!L) return;
    lua_getfield(L, LUA_REGISTRYINDEX, kWorldEndKey);
    const bool present = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (present) return;
    // Holds the plain number and not a pointer to Env, so the finalizer needs nothing from Env
    // while the state closes. Lua frees the block without running a destructor, which a number
    // does not need.
    auto* generation = static_cast<std::uint64_t*>(lua_newuserdatauv(L, sizeof(std::uint64_t), 0));
    *generation = env.generation();
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, EndOnClose);
    // __gc has to be in the table before lua_setmetatable, which marks the object for finalization
    // only if the field is there by then.
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    // The registry keeps the userdata reachable until the state closes; otherwise an ordinary
    // collection could run the finalizer and end the world's sockets early.
    lua_setfield(L, LUA_REGISTRYINDEX, kWorldEndKey);
}

double Seconds(NetClock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }
// The cast goes to the clock's own tick and cuts a finer fraction toward zero, so a time set from
// Lua may not read back exactly.
NetClock::time_point FromSeconds(double s) {
    return NetClock::time_point(std::chrono::duration_cast<NetClock::duration>(std::chrono::duration<double>(s)));
}

void BindAddresses(script::Env& env) {
    script::Enum<AddressFamily>(env, "Talvern.Net.AddressFamily")
        .Value("Unspecified", AddressFamily::Unspecified)
        .Value("InterNetwork", AddressFamily::InterNetwork)
        .Value("InterNetworkV6", AddressFamily::InterNetworkV6);
    script::Class<IPAddress>(env, "Talvern.Net.IPAddress")
        .StaticFunction("Parse", [](std::string_view text) { return IPAddress::Parse(text); })
        .Property("AddressFamily", [](const IPAddress& a) { return a.Family(); })
        .Method("ToString", [](const IPAddress& a) { return a.ToString(); })
        .Method("Equals", [](const IPAddress& a, const IPAddress& b) { return a == b; });
    script::Class<IPEndPoint>(env, "Talvern.Net.IPEndPoint")
        .Constructor<IPAddress, std::int64_t>()
        .Property("Address", [](const IPEndPoint& e) { return e.Address(); })
        .Property("Port", [](const IPEndPoint& e) { return e.Port(); })
        .Property("AddressFamily", [](const IPEndPoint& e) { return e.Family(); })
        .Method("ToString", [](const IPEndPoint& e) { return e.ToString(); })
        .Method("Equals", [](const IPEndPoint& a, const IPEndPoint& b) { return a == b; });
    // Only state is bound, with no constructor or setter: Lua inspects a socket here, but sends
    // and closes through SocketToken or a provider.
    script::Class<Socket>(env, "Talvern.Net.Socket")
        .Property("Connected", [](const Socket& s) { return s.Connected(); })
        .Property("LocalEndPoint", [](const Socket& s) { return s.LocalEndPoint(); })
        .Property("RemoteEndPoint", [](const Socket& s) { return s.RemoteEndPoint(); });
}

void BindCore(script::Env& env) {
    script::Class<SocketToken>(env, "Talvern.Net.SocketToken")
        .Constructor<>()
        .Constructor<std::int32_t>()
        .Property("TokenId", [](const SocketToken& t) { return t.TokenId; })
        .Property("TokenSocket", [](const SocketToken& t) { return t.TokenSocket; })
        .Property("TokenIpEndPoint", [](const SocketToken& t) { return t.TokenIpEndPoint; })
        .Method("Close", &SocketToken::Close)
        .Method("Dispose", [](SocketToken& t) { t.Dispose(); })
        .Method("CompareTo", [](const SocketToken& a, const SocketToken& b) { return a.CompareTo(b); })
        .Method("Send", &SocketToken::Send);

    script::Class<SegmentOffset>(env, "Talvern.Net.SegmentOffset")
        .Constructor<>()
        .Constructor<ByteArray>()
        .Constructor<ByteArray, std::int32_t, std::int32_t>()
        .Property("buffer", &SegmentOffset::buffer)
        .Property("offset", &SegmentOffset::offset)
        .Property("size", &SegmentOffset::size);

    script::Class<SegmentToken>(env, "Talvern.Net.SegmentToken")
        .Constructor<>()
        .Constructor<TokenPtr>()
        .Constructor<TokenPtr, std::shared_ptr<SegmentOffset>>()
        .Constructor<TokenPtr, ByteArray>()
        .Constructor<TokenPtr, ByteArray, std::int32_t, std::int32_t>()
        .Property("sToken", &SegmentToken::sToken)
        .Property("Data", &SegmentToken::Data);

    // A script may read both fields but set only sleepInterval; signal is left to the lock itself.
    script::Class<LockParam>(env, "Talvern.Net.LockParam")
        .Constructor<>()
        .Property("signal", [](const LockParam& p) { return p.signal.load(); })
        .Property(
            "sleepInterval", [](const LockParam& p) { return p.sleepInterval.load(); },
            [](LockParam& p, std::int32_t ms) { p.sleepInterval = ms; });
    // Taking the lock blocks until it is free: a world that takes its own lock twice waits forever.
    script::Class<LockWait>(env, "Talvern.Net.LockWait")
        .Constructor<std::shared_ptr<LockParam>>()
        .Method("Dispose", [](LockWait& w) { w.Dispose(); });

    script::Class<ArrayPoolArg>(env, "Talvern.Net.ArrayPoolArg")
        .Constructor<>()
        .Constructor<std::int32_t>()
        .Property("length", &ArrayPoolArg::length);
    script::Class<Unit>(env, "Talvern.Net.Unit")
        .Property("disposed", [](const Unit& u) { return u.disposed(); })
        .Method("Dispose", [](Unit& u) { u.Dispose(); });
}

void BindConnectionTokens(script::Env& env) {
    // Equals takes its argument by pointer, so a null one gives false instead of being
    // dereferenced. GetHashCode is cast to signed 64 bits, the type of Lua's integers.
    script::Class<NetConnectionToken>(env, "Talvern.Net.NetConnectionToken")
        .Constructor<>()
        .Constructor<TokenPtr>()
        .Property(
            "Token", [](const NetConnectionToken& t) { return t.Token(); },
            [](NetConnectionToken& t, TokenPtr token) { t.Token(std::move(token)); })
        // Seconds since 1970-01-01 UTC.
        .Property(
            "ConnectionTime", [](const NetConnectionToken& t) { return Seconds(t.ConnectionTime()); },
            [](NetConnectionToken& t, double s) { t.ConnectionTime(FromSeconds(s)); })
        .Property(
            "Verification", [](const NetConnectionToken& t) { return t.Verification(); },
            [](NetConnectionToken& t, bool v) { t.Verification(v); })
        .Method("CompareTo", [](const NetConnectionToken& a, const NetConnectionToken& b) { return a.CompareTo(b); })
        .Method("Equals", [](const NetConnectionToken& a, const NetConnectionToken* b) { return b && a.Equals(*b); })
        // By the token's id and socket, in place of every object's identity hash.
        .Method("GetHashCode", [](const NetConnectionToken& t) { return static_cast<std::int64_t>(t.GetHashCode()); });

    using Pool = INetTokenPoolProvider;
    script::Class<Pool>(env, "Talvern.Net.INetTokenPoolProvider")
        .Property(
            "ConnectionTimeout", [](const Pool& p) { return p.ConnectionTimeout(); },
            [](Pool& p, std::int32_t seconds) { p.ConnectionTimeout(seconds); })
        .Property("Count", [](const Pool& p) { return p.Count(); })
        .Method("TimerEnable", &Pool::TimerEnable)
        .Method("GetTopToken", &Pool::GetTopToken)
        .Method("InsertToken", [](Pool& p, std::shared_ptr<NetConnectionToken> t) {
            // Refused before the pool sees it, so a null token becomes an error at the call
            // instead of an entry.
            if (!t) throw std::invalid_argument("InsertToken needs a NetConnectionToken");
            p.InsertToken(std::move(t));
        })
        .Method("RemoveToken", &Pool::RemoveToken)
        .Method("Clear", &Pool::Clear)
        .Method("GetTokenById", &Pool::GetTokenById)
        .Method("GetTokenBySocketToken", &Pool::GetTokenBySocketToken)
        .Method("Reader", &Pool::Reader)
        .Method("RefreshExpireToken", &Pool::RefreshExpireToken);
}

// Each callback property looks up the world by generation when it is used. With none left, reading
// gives an empty function, and assigning releases the new function and clears the delegate.
void BindTcp(script::Env& env, std::uint64_t generation) {
    script::Enum<ChannelProviderType>(env, "Talvern.Net.ChannelProviderType")
        .Value("Async", ChannelProviderType::Async)
        .Value("AsyncWait", ChannelProviderType::AsyncWait)
        .Value("Sync", ChannelProviderType::Sync);

    using Server = ITcpServerProvider;
    // Slots are keyed by the object's address, so the bound class has to be the type whose pointer
    // the factory adopts; through another base class the address could differ and the lookup would
    // miss.
    script::Class<Server> server(env, "Talvern.Net.Tcp.ITcpServerProvider");
    // Assigning f here stores it under the server's address and this name and puts a handler on
    // the delegate. An accept on an I/O thread then runs CopyToken and posts the tuple, and the
    // main thread calls f(token).
    CallbackProperty(server, generation, "AcceptedCallback", &Server::AcceptedCallback, CopyToken);
    CallbackProperty(server, generation, "DisconnectedCallback", &Server::DisconnectedCallback, CopyToken);
    CallbackProperty(server, generation, "ReceivedCallback", &Server::ReceivedCallback, CopyText);
    CallbackProperty(server, generation, "ReceivedOffsetCallback", &Server::ReceivedOffsetCallback, CopySegmentEvent);
    CallbackProperty(server, generation, "SentCallback", &Server::SentCallback, CopySegmentEvent);
    // Dispose goes through DisposeProvider: an adopted server has its Lua functions released
    // first, so events raised by the disposal find no slot. One that is not adopted is disposed
    // directly.
    server.Property("NumberOfConnections", [](const Server& s) { return s.NumberOfConnections(); })
        .Method("Close", &Server::Close)
        .Method("Start", &Server::Start)
        .Method("Stop", &Server::Stop)
        .Method("Send", &Server::Send)
        .Method("SendSync", &Server::SendSync)
        .Method("Dispose", [generation](Server& s) { DisposeProvider(generation, s); });

    using Client = ITcpClientProvider;
    script::Class<Client> client(env, "Talvern.Net.Tcp.ITcpClientProvider");
    client.Property("ChannelProviderState", [](const Client& c) { return c.ChannelProviderState(); })
        .Property("SendBufferPoolNumber", [](const Client& c) { return c.SendBufferPoolNumber(); })
        .Property("IsConnected", [](const Client& c) { return c.IsConnected(); });
    CallbackProperty(client, generation, "ConnectedCallback", &Client::ConnectedCallback, CopyConnected);
    CallbackProperty(client, generation, "DisconnectedCallback", &Client::DisconnectedCallback, CopyToken);
    CallbackProperty(client, generation, "ReceivedOffsetCallback", &Client::ReceivedOffsetCallback, CopySegmentEvent);
    // The string is both the Lua property and the slot key. The client's text callback is spelled
    // RecievedCallback and the server's ReceivedCallback, and scripts have to use each as it
    // stands.
    CallbackProperty(client, generation, "RecievedCallback", &Client::RecievedCallback, CopyText);
    CallbackProperty(client, generation, "SentCallback", &Client::SentCallback, CopySegmentEvent);
    client.Method("Connect", &Client::Connect)
        .Method("ConnectSync", &Client::ConnectSync)
        .Method("ConnectTo", &Client::ConnectTo)
        .Method("Disconnect", &Client::Disconnect)
        // Runs on the caller's thread, so the action is called directly, once per receive.
        .Method("ReceiveSync", &Client::ReceiveSync)
        .Method("Send", &Client::Send)
        .Method("SendSync", &Client::SendSync)
        .Method("Dispose", [generation](Client& c) { DisposeProvider(generation, c); });
}

void BindNetTool(script::Env& env, std::uint64_t generation) {
    // The strings are the names scripts call, spelling included. Omitted arguments come from
    // Defaults: CreateTcpClient() runs with 4096 and 8, CreateTcpSever() with 4096 and 32.
    script::Class<NetTool>(env, "Talvern.Net.NetTool")
        .StaticFunction(
            "CreateTokenPoolProvider",
            [generation](std::int64_t period) {
                // No Dispose is bound for a pool, so once adopted it is held until the world ends,
                // even when Lua drops its own reference.
                auto pool = NetTool::CreateTokenPoolProvider(period);
                // The sweep stops with the world; the registry's sockets belong to their servers.
                return AdoptProvider(generation, pool, [pool] { pool->TimerEnable(false); });
            },
            script::Defaults(std::int64_t{60}))
        .StaticFunction(
            "CreateTcpClient",
            [generation](std::int64_t chunkBufferSize, std::int64_t sendConcurrentSize) {
                // With no dispose given, AdoptProvider uses the client's own Dispose, run by Lua's
                // Dispose or at the world's end, whichever comes first.
                return AdoptProvider(generation, NetTool::CreateTcpClient(chunkBufferSize, sendConcurrentSize));
            },
            script::Defaults(std::int64_t{4096}, std::int64_t{8}))
        .StaticFunction(
            "CreateTcpSever",
            [generation](std::int64_t chunkBufferSize, std::int64_t maxNumberOfConnections) {
                auto server = NetTool::CreateTcpSever(chunkBufferSize, maxNumberOfConnections);
                // Disposing stops listening; the world's end closes the connections still open too.
                return AdoptProvider(generation, server, [server] {
                    // Runs for Lua's own Dispose too, since that goes through the adopted entry.
                    // Listening stops first, so no new connection comes in while the open ones are
                    // closed.
                    server->Dispose();
                    // CloseConnections is reached through the concrete class; a server of another
                    // type is only disposed.
                    if (auto* tcp = dynamic_cast<Tcp::TcpServerProvider*>(server.get())) tcp->CloseConnections();
                });
            },
            script::Defaults(std::int64_t{4096}, std::int64_t{32}))
        .StaticFunction("GetLoacalIpv4", &NetTool::GetLoacalIpv4)
        .StaticFunction("GetLoacalIpv6", &NetTool::GetLoacalIpv6)
        .StaticFunction("GetOutSideIP", &NetTool::GetOutSideIP);
}

}  // namespace

void BindSockets(script::Env& env) {
    const std::uint64_t generation = env.generation();
    // Comes first because it throws, before anything is registered, when the world is disposed or
    // no engine runs. The factories depend on it too: AdoptProvider keeps nothing for a generation
    // without a world.
    LuaWorld::Of(env);
    EndWithWorld(env);
    BindAddresses(env);
    BindCore(env);
    BindConnectionTokens(env);
    BindTcp(env, generation);
    BindNetTool(env, generation);
    BindHttp(env);
    BindWebSocket(env);
}

}  // namespace Talvern::Net::Lua

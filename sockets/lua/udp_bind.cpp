/*
 * Registers the UDP client and server interfaces and NetTool's UDP factories with the script
 * environment. Callback properties go through CallbackProperty, which stores and reads the Lua
 * function under the same provider and property name. The copy function given with each one
 * matches the callback's arguments and turns them into a tuple of values for Lua. Methods are
 * bound directly to the interface, so they run on the calling thread.
 */
#include "sockets/lua/udp_bind.h"

#include <tuple>

#include "script/bind.h"
#include "sockets/lua/posted_callback.h"
#include "sockets/net_tool.h"
#include "sockets/udp/i_udp_client_provider.h"
#include "sockets/udp/i_udp_server_provider.h"

namespace Talvern::Net::Lua {
namespace {

auto CopySegment = [](const std::shared_ptr<SegmentToken>& s) { return std::make_tuple(CopySegmentBytes(s)); };
// The tuple holds the text by value, so it does not refer to the caller's string once the callback
// has returned.
auto CopyText = [](const std::shared_ptr<SocketToken>& t, const std::string& text) { return std::make_tuple(t, text); };
auto CopyToken = [](const std::shared_ptr<SocketToken>& t) { return std::make_tuple(t); };

// A callback property: Lua assigns a function (nil clears it) and reads back the one it assigned.
template <typename T, typename Slot, typename Copy>
void CallbackProperty(script::Class<T>& c, const std::string& name, Slot slot, Copy copy) {
    // Both accessors outlive this call, so they capture the name by value. It is the key for
    // reading as well as writing: using different names would make Lua read back nothing or
    // another slot's function. The slot is a member function pointer, called on the provider at
    // the moment of assignment.
    c.Property(
        name, [name](T& p) { return AssignedFunction(&p, name); },
        [name, slot, copy](T& p, script::LuaFunctionRef f) { AssignCallback((p.*slot)(), &p, name, std::move(f), copy); });
}

}  // namespace

void BindUdp(script::Env& env) {
    using Client = IUdpClientProvider;
    script::Class<Client> client(env, "Talvern.Net.Udp.IUdpClientProvider");
    CallbackProperty(client, "ReceivedCallbackHandler", &Client::ReceivedCallbackHandler, CopyText);
    CallbackProperty(client, "ReceivedOffsetHandler", &Client::ReceivedOffsetHandler, CopySegment);
    CallbackProperty(client, "SentCallbackHandler", &Client::SentCallbackHandler, CopySegment);
    client.Property("SendBufferPoolNumber", [](const Client& c) { return c.SendBufferPoolNumber(); })
        .Method("Connect", &Client::Connect)
        .Method("Disconnect", &Client::Disconnect)
        // Blocks the caller's thread, so the action is called directly, once per datagram.
        .Method("ReceiveSync", &Client::ReceiveSync)
        .Method("Send", &Client::Send)
        .Method("SendSync", &Client::SendSync)
        .Method("StartReceive", &Client::StartReceive)
        .Method("Dispose", &Client::Dispose);

    using Server = IUdpServerProvider;
    script::Class<Server> server(env, "Talvern.Net.Udp.IUdpServerProvider");
    CallbackProperty(server, "DisconnectedCallbackHandler", &Server::DisconnectedCallbackHandler, CopyToken);
    CallbackProperty(server, "ReceivedCallbackHandler", &Server::ReceivedCallbackHandler, CopyText);
    // Scripts reach the property by exactly this string, which is also the key of the assigned
    // function.
    CallbackProperty(server, "ReceivedOffsetHanlder", &Server::ReceivedOffsetHanlder, CopySegment);
    CallbackProperty(server, "SentCallbackHandler", &Server::SentCallbackHandler, CopySegment);
    server.Method("Send", &Server::Send)
        .Method("SendSync", &Server::SendSync)
        .Method("Start", &Server::Start)
        .Method("Stop", &Server::Stop)
        .Method("Dispose", &Server::Dispose);

    // BindWebSocket opens a class of the same name and adds its own factories, so function names
    // must stay distinct across the two binders.
    script::Class<NetTool>(env, "Talvern.Net.NetTool")
        .StaticFunction("CreateUdpClient", &NetTool::CreateUdpClient, script::Defaults(std::int64_t{4096}, std::int64_t{8}))
        .StaticFunction("CreateUdpSever", &NetTool::CreateUdpSever,
                        script::Defaults(std::int64_t{4096}, std::int64_t{32}, false));
}

}  // namespace Talvern::Net::Lua

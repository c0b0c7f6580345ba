#pragma once
// The UDP providers' Lua surface: Native.Talvern.Net.Udp.IUdpClientProvider and IUdpServerProvider,
// and NetTool's CreateUdpClient and CreateUdpSever. Callbacks that Lua assigns are called on the main
// thread with copies of the datagram's bytes. The tokens, segments and end points they take and hand
// out are the socket library's shared types (BindSockets).

namespace script {
class Env;
}

namespace Talvern::Net::Lua {

void BindUdp(script::Env& env);

}  // namespace Talvern::Net::Lua

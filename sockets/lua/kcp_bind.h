#pragma once
// KCP's Lua surface under Native.Talvern.Net.KCP: the engine Kcp, the datagram transport KcpSocket and
// the client KcpClient. A client's listener is a Lua function called on the main thread with (client,
// bytes, offset, length) for each datagram's messages.

namespace script {
class Env;
}

namespace Talvern::Net::Lua {

void BindKcp(script::Env& env);

}  // namespace Talvern::Net::Lua

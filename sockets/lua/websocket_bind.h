#pragma once
// The WebSocket area's Lua surface: frames, handshake records, the server and client providers as
// their interfaces, WSConnectionItem, SslHelper and NetTool's two WebSocket factories.

namespace script {
class Env;
}

namespace Talvern::Net::Lua {

void BindWebSocket(script::Env& env);

}  // namespace Talvern::Net::Lua

/*
 * Prints the two handshake records as HTTP heads: CRLF-ended lines closed by the blank line that
 * ends a head.
 */
#include "sockets/websocket/handshake.h"

namespace Talvern::Net::WebSocket {

std::string AccessInfo::ToString() {
    // The default is stored in the record as well as printed, so the field is no longer empty
    // after the first call.
    if (HttpProto.empty()) HttpProto = "GET / HTTP/1.1";
    if (SecWebSocketVersion.empty()) SecWebSocketVersion = "13";
    return HttpProto + "\r\n" + "Host: " + Host + "\r\n" + "Connection: " + Connection + "\r\n" + "Upgrade: " + Upgrade +
           "\r\n" + "Origin: " + Origin + "\r\n" + "Sec-WebSocket-Version: " + SecWebSocketVersion + "\r\n" +
           "Sec-WebSocket-Key: " + SecWebSocketKey + "\r\n\r\n";
}

std::string AcceptInfo::ToString() {
    if (HttpProto.empty()) HttpProto = "HTTP/1.1 101 Switching Protocols";
    return HttpProto + "\r\n" + "Connection: " + Connection + "\r\n" + "Upgrade: " + Upgrade + "\r\n" +
           "Sec-WebSocket-Accept: " + SecWebSocketAccept + "\r\n\r\n";
}

}  // namespace Talvern::Net::WebSocket

#pragma once
// The opening handshake's records: the client's upgrade request (AccessInfo) and the server's reply
// (AcceptInfo), each printable as its head and filled from received text by the parsers of
// WebsocketFrame. Header names are matched without regard to case.

#include <string>

namespace Talvern::Net::WebSocket {

class BaseInfo {
public:
    virtual ~BaseInfo() = default;
    virtual std::string ToString() = 0;
    virtual bool IsHandShaked() const = 0;

    std::string HttpProto;  // the first line of the head
    std::string Connection = "Upgrade";
    std::string Upgrade = "websocket";
};

class AccessInfo : public BaseInfo {
public:
    // The request head; an empty HttpProto becomes "GET / HTTP/1.1" and an empty version "13".
    std::string ToString() override;
    bool IsHandShaked() const override { return !SecWebSocketKey.empty(); }

    std::string Host, Origin, SecWebSocketExtensions, SecWebSocketKey, SecWebSocketVersion;
};

class AcceptInfo : public BaseInfo {
public:
    // The reply head; an empty HttpProto becomes "HTTP/1.1 101 Switching Protocols".
    std::string ToString() override;
    bool IsHandShaked() const override { return !SecWebSocketAccept.empty(); }

    std::string SecWebSocketAccept, SecWebSocketLocation, SecWebSocketOrigin;  // the last two are not written
};

}  // namespace Talvern::Net::WebSocket

/*
 * Lets Lua use the KCP engine, its datagram transport and its client. A script makes a KcpSocket,
 * hands it with an optional function to KcpClient, then connects, sends and calls Update. Received
 * bytes come back through LuaListener, which posts the function call to the main thread. Kcp is
 * bound as well, for scripts that drive the engine themselves.
 */
#include "sockets/lua/kcp_bind.h"

#include <stdexcept>

#include "script/bind.h"
#include "sockets/kcp/kcp.h"
#include "sockets/kcp/kcp_client.h"
#include "sockets/kcp/kcp_socket.h"
#include "sockets/lua/posted_callback.h"

namespace Talvern::Net::Lua {
namespace {

using namespace Talvern::Net::KCP;

// A Lua function as the client's listener: the client calls it on an I/O thread, the bytes are copied
// there and the call goes to the main thread, in arrival order.
class LuaListener : public ISessionListener {
public:
    // The queue is fetched here, when the listener is made, so OnMessage needs no look-up on the
    // I/O thread.
    explicit LuaListener(script::LuaFunctionRef function)
        : callback_(std::make_shared<PostedCallback>(MainThreadQueueForLua(), std::move(function))) {}

    void OnMessage(const std::shared_ptr<IKcpSocket>& client, const ByteArray& buffer, std::int32_t offset,
                   std::int32_t length) override {
        // Just the message's slice is copied, which is why the offset passed on is 0: a message at
        // offset 24 with length 10 reaches Lua as a 10-byte array with 0 and 10. The range must
        // lie inside the buffer.
        auto copy = MakeByteArray(std::vector<std::uint8_t>(buffer->begin() + offset, buffer->begin() + offset + length));
        callback_->Post(client, copy, std::int32_t{0}, length);
    }

private:
    std::shared_ptr<PostedCallback> callback_;
};

// Hands its argument back so that it can wrap it in a call. Both ways for Lua to give a client its
// transport, the constructor and the socket property, go through it.
std::shared_ptr<IKcpSocket> RequireTransport(const std::shared_ptr<IKcpSocket>& transport) {
    if (!transport) throw std::invalid_argument("a KCP transport is needed");
    return transport;
}

}  // namespace

void BindKcp(script::Env& env) {
    script::Class<IKcpSocket>(env, "Talvern.Net.KCP.IKcpSocket")
        .Method("Send", [](IKcpSocket& s, const script::Bytes& buffer, std::int64_t length) {
            // Checked as 64-bit values before the cast to 32 bits; after it, a length of
            // 4294967297 would have become 1 and passed. A length below the array's size sends its
            // front part.
            if (!buffer || length < 0 || length > static_cast<std::int64_t>(buffer->size()))
                throw std::out_of_range("Send: length " + std::to_string(length) + " outside the array");
            s.Send(buffer, static_cast<std::int32_t>(length));
        })
        .Method("Connect", [](IKcpSocket& s, const std::string& host, std::int64_t port) { s.Connect(host, port); })
        .Method("Close", &IKcpSocket::Close);

    // The end points are handed over by value, so a script that changes one it has read must
    // assign it back for the socket to see the change.
    script::Class<KcpSocket>(env, "Talvern.Net.KCP.KcpSocket")
        .Base<IKcpSocket>()
        .Constructor<>()
        .Property("remotePoint", [](KcpSocket& s) { return s.remotePoint(); },
                  [](KcpSocket& s, std::optional<IPEndPoint> p) { s.setRemotePoint(std::move(p)); })
        .Property("localPoint", [](KcpSocket& s) { return s.localPoint(); },
                  [](KcpSocket& s, std::optional<IPEndPoint> p) { s.setLocalPoint(std::move(p)); });

    // As usual with KCP, received datagrams go in through Input, and Update must be called
    // regularly for data to be sent and resent; a script using this class directly has to do both.
    script::Class<Kcp>(env, "Talvern.Net.KCP.Kcp")
        .Constructor<std::uint32_t, std::shared_ptr<IKcpSocket>>()
        .Property("time", &Kcp::time)
        .Property("sendWindow", &Kcp::sendWindow)
        .Property("recWindow", &Kcp::recWindow)
        .Property("RmtWnd", &Kcp::RmtWnd)
        .Property("Mss", &Kcp::Mss)
        .Property("waitToSend", &Kcp::waitToSend)
        .Property("stream", &Kcp::stream)
        .Property("state", [](Kcp& k) { return k.state; })
        .Method("Send", [](Kcp& k, const script::Bytes& b, std::int64_t index, std::int64_t length) { return k.Send(b, index, length); })
        .Method("PeekSize", &Kcp::PeekSize)
        .Method("Recv", [](Kcp& k, const script::Bytes& b, std::int64_t index, std::int64_t length) { return k.Recv(b, index, length); })
        .Method("Input", [](Kcp& k, const script::Bytes& b, std::int64_t offset, std::int64_t size, bool regular, bool ackNoDelay) {
            return k.Input(b, offset, size, regular, ackNoDelay);
        })
        .Method("Update", &Kcp::Update)
        .Method("Check", &Kcp::Check)
        .Method("Flush", &Kcp::Flush)
        .Method("SetMtu", &Kcp::SetMtu)
        .Method("NoDelay", &Kcp::NoDelay)
        .Method("SetWIndow", &Kcp::SetWIndow)
        .Method("ReserveBytes", &Kcp::ReserveBytes);

    script::Class<KcpClient> client(env, "Talvern.Net.KCP.KcpClient");
    // Native.Talvern.Net.KCP.KcpClient(transport, listener): made through Create, which subscribes it.
    {
        lua_State* L = script::detail::StateOf(env);
        // Finds the class by its C++ type, so the registration above has to come first.
        auto& node = script::detail::NodeFor(L, typeid(KcpClient), "KcpClient");
        auto make = [](const std::shared_ptr<IKcpSocket>& transport, script::LuaFunctionRef listen) {
            std::shared_ptr<ISessionListener> listener;
            // Without a function the listener stays null, and the client is created with no one to
            // report messages to.
            if (!listen.IsEmpty()) listener = std::make_shared<LuaListener>(std::move(listen));
            return KcpClient::Create(RequireTransport(transport), std::move(listener));
        };
        bool created = false;
        auto* set = script::detail::AddCallable(L, node, "new", "Talvern.Net.KCP.KcpClient", 2,
                                                script::detail::MakeStatic(make, script::DefaultArgs<>{}), created);
        // Installed when the set is new; an existing one is already in place.
        if (created) script::detail::SetConstructor(L, node, set);
    }
    // writeDelay and ackNoDelay are atomic, hence the load, so a script can switch them while
    // another thread reads them.
    client
        .Method("Connect", [](KcpClient& c, const std::string& host, std::int64_t port) { c.Connect(host, port); })
        .Method("Send", [](KcpClient& c, const script::Bytes& data, std::int64_t index, std::int64_t length) {
            return c.Send(data, index, length);
        })
        .Method("Update", &KcpClient::Update)
        .Method("Close", &KcpClient::Close)
        .Property("socket", [](KcpClient& c) { return c.socket(); },
                  [](KcpClient& c, std::shared_ptr<IKcpSocket> s) { c.setSocket(RequireTransport(s)); })
        .Property("writeDelay", [](KcpClient& c) { return c.writeDelay.load(); }, [](KcpClient& c, bool v) { c.writeDelay = v; })
        .Property("ackNoDelay", [](KcpClient& c) { return c.ackNoDelay.load(); }, [](KcpClient& c, bool v) { c.ackNoDelay = v; });
}

}  // namespace Talvern::Net::Lua

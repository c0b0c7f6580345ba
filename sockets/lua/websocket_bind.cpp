/*
 * Exposes the WebSocket frames, handshake records, providers and factories to Lua, and carries
 * provider callbacks from I/O threads to the main thread. Assigning a function to a callback
 * property runs the setter in Slot, which installs a native delegate made by OnMainThread and then
 * records the function in SlotTable for later reads. When the provider fires, the delegate copies
 * the arguments and posts them, and the main thread calls Lua if the function is still callable.
 * Byte segments are copied before posting, because their buffer is valid only during the callback.
 */
#include "sockets/lua/websocket_bind.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/engine.h"
#include "script/bind.h"
#include "sockets/net_tool.h"
#include "sockets/websocket/ssl_helper.h"
#include "sockets/websocket/ws_client_provider.h"
#include "sockets/websocket/ws_server_provider.h"

namespace Talvern::Net::Lua {
namespace {

using namespace Talvern::Net::WebSocket;

// The Lua functions assigned to the providers' callback slots, so that reading a slot gives its
// function back. Main thread only; entries of providers that are gone are dropped as new ones come.
struct SlotTable {
    struct Entry {
        // Weak, so that the table never keeps a provider alive. Expiry also marks the entry as
        // stale when the address is used again.
        std::weak_ptr<void> owner;
        std::map<std::string, script::LuaFunctionRef> functions;
    };
    // Keyed by the address of the interface, which is the same pointer Slot passes to Get and Set.
    std::unordered_map<const void*, Entry> entries;

    script::LuaFunctionRef Get(const void* provider, const std::string& slot) {
        auto it = entries.find(provider);
        // A new provider may sit at the address of one that is gone. Without the expiry check it
        // would report the old provider's functions as its own.
        if (it == entries.end() || it->second.owner.expired()) return {};
        auto f = it->second.functions.find(slot);
        return f == it->second.functions.end() ? script::LuaFunctionRef{} : f->second;
    }
    // Keeps the new function; the old one is released here, on the main thread.
    void Set(const void* provider, const std::shared_ptr<void>& owner, const std::string& slot, script::LuaFunctionRef function) {
        // Dead entries go before the lookup below. If provider A set OnSent and was destroyed, and
        // B now has the same address and sets OnReceived, A's entry is erased first and B starts
        // with no OnSent. Sweeping after the lookup would let B inherit it.
        for (auto it = entries.begin(); it != entries.end();)
            it = it->second.owner.expired() ? entries.erase(it) : std::next(it);
        auto& entry = entries[provider];
        entry.owner = owner;
        // A first assignment creates an empty reference here. Clearing a slot stores an empty
        // function in the same way, so a later read gives an empty one.
        auto& held = entry.functions[slot];
        held.Release();
        held = std::move(function);
    }
};

SlotTable& Slots() {
    // Created at the first use and shared by the slots of both the server and the client
    // interface.
    static SlotTable table;
    return table;
}

// Hands a call to the main thread: I/O threads never touch Lua. What the call needs (texts, copied
// bytes, tokens) travels in the closure; the function is called only while its world lives.
template <typename... Args>
auto OnMainThread(script::LuaFunctionRef function) {
    // Held through a shared pointer so that copying the delegate or posting a call on an I/O
    // thread only counts references and does not copy the Lua reference itself.
    auto shared = std::make_shared<script::LuaFunctionRef>(std::move(function));
    // Looked up once, while Lua is assigning the function, and not on the I/O thread that later
    // fires the callback. With no engine at that time the delegate stays installed but drops its
    // calls.
    engine::Engine* engine = engine::Engine::TryCurrent();
    return [shared, engine](auto&&... args) {
        if (!engine) return;
        // make_tuple stores values, not references: strings are copied and shared pointers gain an
        // owner. The arguments therefore outlive the I/O callback, which may return long before
        // the main thread gets to the call.
        engine->mainThread().Post([shared, values = std::make_tuple(args...)] {
            // Tested when the posted call runs, not when it is queued, since the world can end
            // between the two.
            if (!shared->IsCallable()) return;
            std::apply([&](const auto&... v) { shared->Call(v...); }, values);
        });
    };
}

// Bytes a callback views are valid only while it runs: the main thread gets its own copy.
std::shared_ptr<SegmentToken> Copied(const std::shared_ptr<SegmentToken>& s) {
    // With no bytes to copy, the segment is passed on as it is, so Lua can receive nil or a
    // segment without data.
    if (!s || !s->Data || !s->Data->buffer) return s;
    const auto& d = *s->Data;
    // Takes just the viewed part: offset 2 and size 3 copy bytes 2, 3 and 4 into a new array of
    // three. The range must lie inside the buffer. The new segment keeps the original token, so
    // Lua can still tell which connection it belongs to.
    auto bytes = MakeByteArray(std::vector<std::uint8_t>(d.buffer->begin() + d.offset, d.buffer->begin() + d.offset + d.size));
    return std::make_shared<SegmentToken>(s->sToken, std::make_shared<SegmentOffset>(bytes));
}

// The provider behind an interface, as the owner its slots live with.
std::shared_ptr<void> OwnerOf(IWSServerProvider& p) {
    // The interface has no shared_from_this in reach, so the concrete class supplies the owner.
    // Another implementation gives null: its delegates still work, but Slot records nothing and
    // reads return an empty function. A concrete provider must already be held by a shared
    // pointer.
    auto* concrete = dynamic_cast<WSServerProvider*>(&p);
    return concrete ? std::shared_ptr<void>(concrete->shared_from_this()) : nullptr;
}
std::shared_ptr<void> OwnerOf(IWSClientProvider& p) {
    auto* concrete = dynamic_cast<WSClientProvider*>(&p);
    return concrete ? std::shared_ptr<void>(concrete->shared_from_this()) : nullptr;
}

// Adds one callback property. The getter and setter keep the name as a bare pointer, so it must be
// a string literal or live as long as the binding. The get argument returns the provider's
// delegate, and wrap turns a Lua function into a callable with that delegate's signature.
template <typename I, typename Builder, typename GetDelegate, typename Wrap>
void Slot(Builder& builder, const char* name, GetDelegate get, Wrap wrap) {
    builder.Property(
        name, [name](I& p) { return Slots().Get(&p, name); },
        [name, get, wrap](I& p, script::LuaFunctionRef function) {
            auto& delegate = get(p);
            // An empty function clears the delegate instead of wrapping it, so I/O threads do not
            // post calls that have nothing to run.
            if (function.IsEmpty())
                delegate.Clear();
            else
                delegate = wrap(function);
            // Must come after wrap, which takes its own copy: the function is moved away here. An
            // empty function is recorded too, so that the slot stops reading back the previous
            // one.
            if (auto owner = OwnerOf(p)) Slots().Set(&p, owner, name, std::move(function));
        });
}

// The four callbacks that both interfaces share. OnAccepted and OnConnected exist on one side each
// and are added in BindWebSocket.
template <typename I, typename Builder>
void CallbackSlots(Builder& b) {
    // The reference return type matters: a plain auto would return a copy of the delegate, and
    // Slot would then fail to reach the one inside the provider.
    Slot<I>(b, "OnDisconnected", [](I& p) -> auto& { return p.OnDisconnected(); }, [](script::LuaFunctionRef f) {
        auto post = OnMainThread(std::move(f));
        return [post](const std::shared_ptr<SocketToken>& t) { post(t); };
    });
    Slot<I>(b, "OnReceived", [](I& p) -> auto& { return p.OnReceived(); }, [](script::LuaFunctionRef f) {
        auto post = OnMainThread(std::move(f));
        return [post](const std::shared_ptr<SocketToken>& t, const std::string& text) { post(t, text); };
    });
    Slot<I>(b, "OnReceivedBytes", [](I& p) -> auto& { return p.OnReceivedBytes(); }, [](script::LuaFunctionRef f) {
        auto post = OnMainThread(std::move(f));
        // The copy is made here, on the firing thread and before the post. Inside the posted call
        // it would read a buffer that may already have been reused.
        return [post](const std::shared_ptr<SegmentToken>& s) { post(Copied(s)); };
    });
    Slot<I>(b, "OnSent", [](I& p) -> auto& { return p.OnSent(); }, [](script::LuaFunctionRef f) {
        auto post = OnMainThread(std::move(f));
        // Sent segments get the same treatment, for the buffer is again only lent for the length
        // of the callback.
        return [post](const std::shared_ptr<SegmentToken>& s) { post(Copied(s)); };
    });
}

}  // namespace

// Registers the value types first, then the provider interfaces, then the helpers and factories.
// DataFrame comes before WebsocketFrame, which names it as its base.
void BindWebSocket(script::Env& env) {
    script::Enum<OpCodeType>(env, "Talvern.Net.WebSocket.OpCodeType")
        .Value("Attach", OpCodeType::Attach)
        .Value("Text", OpCodeType::Text)
        .Value("Bin", OpCodeType::Bin)
        .Value("Close", OpCodeType::Close)
        .Value("Bing", OpCodeType::Bing)
        .Value("Bong", OpCodeType::Bong);

    script::Class<DataFrame>(env, "Talvern.Net.WebSocket.DataFrame")
        .Constructor<>()
        .Property("IsEof", &DataFrame::IsEof)
        .Property("Rsv1", &DataFrame::Rsv1)
        .Property("Rsv2", &DataFrame::Rsv2)
        .Property("Rsv3", &DataFrame::Rsv3)
        .Property("OpCode", &DataFrame::OpCode)
        .Property("Mask", &DataFrame::Mask)
        .Property("PayloadLength", &DataFrame::PayloadLength)
        .Property("MaskKey", &DataFrame::MaskKey)
        .Property("Payload", &DataFrame::Payload)
        .Method("EncodingToBytes", &DataFrame::EncodingToBytes)
        .Method("DecodingFromBytes", [](DataFrame& f, const std::shared_ptr<SegmentOffset>& data, bool isMaskResolve) {
            // A nil segment gives false without touching the frame, the same result type a script
            // already checks after a decode.
            return data && f.DecodingFromBytes(*data, isMaskResolve);
        });

    script::Class<AccessInfo>(env, "Talvern.Net.WebSocket.AccessInfo")
        .Constructor<>()
        .Property("HttpProto", &AccessInfo::HttpProto)
        .Property("Connection", &AccessInfo::Connection)
        .Property("Upgrade", &AccessInfo::Upgrade)
        .Property("Host", &AccessInfo::Host)
        .Property("Origin", &AccessInfo::Origin)
        .Property("SecWebSocketExtensions", &AccessInfo::SecWebSocketExtensions)
        .Property("SecWebSocketKey", &AccessInfo::SecWebSocketKey)
        .Property("SecWebSocketVersion", &AccessInfo::SecWebSocketVersion)
        .Method("ToString", [](AccessInfo& a) { return a.ToString(); })
        .Method("IsHandShaked", [](const AccessInfo& a) { return a.IsHandShaked(); });

    script::Class<AcceptInfo>(env, "Talvern.Net.WebSocket.AcceptInfo")
        .Constructor<>()
        .Property("HttpProto", &AcceptInfo::HttpProto)
        .Property("Connection", &AcceptInfo::Connection)
        .Property("Upgrade", &AcceptInfo::Upgrade)
        .Property("SecWebSocketAccept", &AcceptInfo::SecWebSocketAccept)
        .Property("SecWebSocketLocation", &AcceptInfo::SecWebSocketLocation)
        .Property("SecWebSocketOrigin", &AcceptInfo::SecWebSocketOrigin)
        .Method("ToString", [](AcceptInfo& a) { return a.ToString(); })
        .Method("IsHandShaked", [](const AcceptInfo& a) { return a.IsHandShaked(); });

    // ToSegmentFrame has three forms, told apart by their arguments: text alone, a segment with an
    // op code, or raw bytes with an op code. Parsed handshake records are returned by value in
    // C++, so each is moved into a shared object that Lua can own.
    script::Class<WebsocketFrame>(env, "Talvern.Net.WebSocket.WebsocketFrame")
        .Base<DataFrame>()
        .Constructor<>()
        .StaticProperty("acceptMask", [] { return std::string(WebsocketFrame::acceptMask); })
        .Method("ToSegmentFrame", [](WebsocketFrame& f, const std::string& content) { return f.ToSegmentFrame(content); })
        .Method("ToSegmentFrame", [](WebsocketFrame& f, const std::shared_ptr<SegmentOffset>& data, OpCodeType code) {
            // A nil segment still builds a frame with the given op code, from an empty ByteArray.
            return data ? f.ToSegmentFrame(*data, code) : f.ToSegmentFrame(ByteArray(), code);
        })
        .Method("ToSegmentFrame", [](WebsocketFrame& f, script::Bytes buf, OpCodeType code) { return f.ToSegmentFrame(buf, code); })
        .Method("GetHandshakePackage",
                [](WebsocketFrame& f, const SegmentOffset& seg) { return std::make_shared<AccessInfo>(f.GetHandshakePackage(seg)); })
        .Method("RspAcceptedFrame", [](WebsocketFrame& f, const AccessInfo& access) { return f.RspAcceptedFrame(access); })
        .Method("ParseAcceptedFrame",
                [](WebsocketFrame& f, const std::string& msg) { return std::make_shared<AcceptInfo>(f.ParseAcceptedFrame(msg)); });

    // Host has a getter only. Scripts change Proto, Domain and Port instead.
    script::Class<WSConnectionItem>(env, "Talvern.Net.WebSocket.WSConnectionItem")
        .Constructor<>()
        .Constructor<std::string>()
        .Property("Proto", &WSConnectionItem::Proto)
        .Property("Domain", &WSConnectionItem::Domain)
        .Property("Port", &WSConnectionItem::Port)
        .Property("Host", [](const WSConnectionItem& i) { return i.Host(); });

    // Kept in a variable because Slot and CallbackSlots add properties to the same class object
    // before the methods are chained on.
    script::Class<IWSServerProvider> server(env, "Talvern.Net.WebSocket.IWSServerProvider");
    Slot<IWSServerProvider>(server, "OnAccepted", [](IWSServerProvider& p) -> auto& { return p.OnAccepted(); },
                            [](script::LuaFunctionRef f) {
                                auto post = OnMainThread(std::move(f));
                                return [post](const std::shared_ptr<SocketToken>& t) { post(t); };
                            });
    CallbackSlots<IWSServerProvider>(server);
    // The two forms of Send differ in their first argument: a segment token carries its own
    // connection and bytes, while text needs the connection token beside it.
    server.Method("Close", [](IWSServerProvider& p, const std::shared_ptr<SocketToken>& t) { p.Close(t); })
        .Method("Send", [](IWSServerProvider& p, const std::shared_ptr<SegmentToken>& s, bool waiting) { return p.Send(s, waiting); })
        .Method("Send", [](IWSServerProvider& p, const std::shared_ptr<SocketToken>& t, const std::string& content, bool waiting) {
            return p.Send(t, content, waiting);
        })
        .Method("Start", [](IWSServerProvider& p, std::int64_t port, const std::string& ip) { return p.Start(port, ip); })
        .Method("Stop", [](IWSServerProvider& p) { p.Stop(); })
        .Method("Dispose", [](IWSServerProvider& p) { p.Dispose(); });

    script::Class<IWSClientProvider> client(env, "Talvern.Net.WebSocket.IWSClientProvider");
    // Read-only, and asked of the provider directly at each read, so it can change before the
    // posted OnConnected call reaches Lua.
    client.Property("IsConnected", [](const IWSClientProvider& p) { return p.IsConnected(); });
    Slot<IWSClientProvider>(client, "OnConnected", [](IWSClientProvider& p) -> auto& { return p.OnConnected(); },
                            [](script::LuaFunctionRef f) {
                                auto post = OnMainThread(std::move(f));
                                // The success flag travels by value in the same tuple as the
                                // token, so Lua sees the result of that attempt and not the
                                // provider's state at the time of the call.
                                return [post](const std::shared_ptr<SocketToken>& t, bool ok) { post(t, ok); };
                            });
    CallbackSlots<IWSClientProvider>(client);
    // Connect takes a URL or a prepared WSConnectionItem, and Send takes bytes or text. The
    // argument types select the overload.
    client.Method("Connect", [](IWSClientProvider& p, const std::string& url) { return p.Connect(url); })
        .Method("Connect", [](IWSClientProvider& p, const WSConnectionItem& item) { return p.Connect(item); })
        .Method("Send", [](IWSClientProvider& p, const std::shared_ptr<SegmentOffset>& data, bool waiting) { return p.Send(data, waiting); })
        .Method("Send", [](IWSClientProvider& p, const std::string& msg, bool waiting) { return p.Send(msg, waiting); })
        .Method("SendPing", [](IWSClientProvider& p) { p.SendPing(); })
        .Method("SendPong", [](IWSClientProvider& p, const std::shared_ptr<SegmentOffset>& buf) { p.SendPong(buf); })
        .Method("Dispose", [](IWSClientProvider& p) { p.Dispose(); });

    script::Class<SslHelper>(env, "Talvern.Net.WebSocket.SslHelper")
        .Constructor<std::string>()
        .Property("certificate", &SslHelper::certificate)
        .Property("bufSize", &SslHelper::bufSize)
        .Method("DeCryptFromServer", [](SslHelper& h, script::Bytes buffer, std::int32_t offset, std::int32_t size) {
            return h.DeCryptFromServer(buffer, offset, size);
        })
        .Method("EnCryptFromServer", [](SslHelper& h) { return h.EnCryptFromServer(); })
        .Method("DeCryptFromClient", [](SslHelper& h) { return h.DeCryptFromClient(); })
        .Method("EnCryptFromClient", [](SslHelper& h) { return h.EnCryptFromClient(); });

    // The same class name is used in BindUdp for the UDP factories. Each binder contributes only
    // its own functions.
    script::Class<NetTool>(env, "Talvern.Net.NetTool")
        .StaticFunction("CreateWSClient", &NetTool::CreateWSClient, script::Defaults(std::int64_t{4096}, std::int64_t{8}))
        .StaticFunction("CreateWSSever", &NetTool::CreateWSSever, script::Defaults(std::int64_t{4096}, std::int64_t{32}));
}

}  // namespace Talvern::Net::Lua

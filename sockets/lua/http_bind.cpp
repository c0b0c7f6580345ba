/*
 * Gives Lua the HTTP headers, URIs, bodies, request handlers, server and gzip helpers. Most
 * entries are thin adapters that convert arguments or refuse a null one before using it. The part
 * with state is hOnReceived: setting it wraps the Lua function in a shared receiver, which the
 * server's callback holds. A request then passes from that callback through CopyForLua into a task
 * on the main thread, where the function runs. Classes are registered before the extra
 * constructors that are added to them.
 */
#include "sockets/lua/http_bind.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "engine/engine.h"
#include "script/bind.h"
#include "sockets/http/http_gzip.h"
#include "sockets/http/http_header.h"
#include "sockets/http/http_payload.h"
#include "sockets/http/http_server.h"
#include "sockets/http/http_uri.h"
#include "sockets/net_tool.h"

namespace Talvern::Net::Lua {
namespace {

using namespace Talvern::Net::Http;
using ParamTable = std::map<std::string, std::string>;

// The Lua function in a server's hOnReceived. Requests arrive on I/O threads: each is copied there
// (its header, query and body bytes, which the receive buffer only lends) and the call is posted to
// the main thread. The server's callback owns the receiver; the table below only finds it again for
// reads of the property (main thread only).
struct LuaReceiver {
    script::LuaFunctionRef function;
    // Must be set whenever function is, because the destructor and the server's callback use it
    // without a null check. It is a plain pointer, so the queue has to outlive the receiver.
    engine::MainThreadQueue* queue = nullptr;

    // The server may end on any thread: the function is released on the main thread.
    ~LuaReceiver() {
        // The function is moved into the task, so it outlives this object until the main thread
        // gets to it; the lambda is mutable because Release changes what it captured.
        if (!function.IsEmpty()) queue->Post([f = std::move(function)]() mutable { f.Release(); });
    }
};

// Built at first use, so it does not depend on the order in which static objects are initialised.
// The weak pointers keep no receiver alive: once the server's callback and the tasks still queued
// are gone, the entry is merely expired, and a later SetReceiver removes it.
std::unordered_map<const IHttpServerProvider*, std::weak_ptr<LuaReceiver>>& Receivers() {
    static std::unordered_map<const IHttpServerProvider*, std::weak_ptr<LuaReceiver>> receivers;
    return receivers;
}

// Builds a payload with its own header, parameter map and body, so the script can keep it after
// the receive buffer has moved on. Token is taken over as it is, because it stands for the
// connection and not for borrowed bytes. A part that the original lacks stays null in the copy.
std::shared_ptr<HttpPayload> CopyForLua(const HttpPayload& p) {
    auto copy = std::make_shared<HttpPayload>();
    copy->Token = p.Token;
    if (p.Header) copy->Header = std::make_shared<HttpHeader>(*p.Header);
    if (p.HttpUri) {
        // The text is given without a map; the next line adds a separate map object when the
        // original has one.
        copy->HttpUri = std::make_shared<Http::HttpUri>(p.HttpUri->uri, nullptr);
        if (p.HttpUri->uriParams) copy->HttpUri->uriParams = std::make_shared<UriParamMap>(*p.HttpUri->uriParams);
    }
    if (p.stream) {
        // A copy of the stream object is rewound and read, so the original's position stays where
        // it was. Starting at 0 takes in the whole body even if part of it was read already. With
        // 10 bytes and the original at 4, the new stream holds all 10 and is then set to 4 as
        // well.
        auto stream = *p.stream;
        stream.SetPosition(0);
        auto bytes = MakeByteArray(stream.ReadToEnd());
        const auto size = static_cast<std::int32_t>(bytes->size());
        copy->stream = std::make_shared<HttpBodyStream>(std::move(bytes), 0, size);
        copy->stream->SetPosition(p.stream->Position());
    }
    return copy;
}

// Gives an empty function when the server has no entry or its receiver is gone. The second case
// matters when a new server gets the address of a dead one: the old entry is found, but its weak
// pointer no longer locks.
script::LuaFunctionRef ReceiverOf(IHttpServerProvider& server) {
    auto it = Receivers().find(&server);
    if (it == Receivers().end()) return {};
    auto receiver = it->second.lock();
    return receiver ? receiver->function : script::LuaFunctionRef{};
}

// Replaces or clears a server's Lua function. The old one is released at once instead of with its
// last reference, because tasks already queued still hold the old receiver; the IsCallable check
// in the task is there for them.
void SetReceiver(IHttpServerProvider& server, script::LuaFunctionRef function) {
    auto& receivers = Receivers();
    if (auto it = receivers.find(&server); it != receivers.end()) {
        if (auto old = it->second.lock()) old->function.Release();
        receivers.erase(it);
    }
    // Servers that ended without clearing the property leave expired entries behind; sweeping them
    // at each set keeps the table from growing with dead servers.
    std::erase_if(receivers, [](const auto& entry) { return entry.second.expired(); });
    // Clearing comes before the engine is looked up, so it also works when no engine is running.
    if (function.IsEmpty()) {
        server.hOnReceived() = nullptr;
        return;
    }
    auto* engine = engine::Engine::TryCurrent();
    if (!engine) throw std::runtime_error("hOnReceived needs a running engine to call Lua on its main thread");
    auto receiver = std::make_shared<LuaReceiver>();
    receiver->function = std::move(function);
    // Taken once, when the property is set, so the callback needs no look-up of the engine on an
    // I/O thread.
    receiver->queue = &engine->mainThread();
    receivers[&server] = receiver;
    server.hOnReceived() = [receiver](const std::shared_ptr<HttpPayload>& payload) {
        if (!payload) return;
        auto copy = CopyForLua(*payload);
        // The task holds the receiver too, so it stays valid if the server ends or gets another
        // function before the main thread runs the task.
        receiver->queue->Post([receiver, copy] {
            if (receiver->function.IsCallable()) receiver->function.Call(copy);
        });
    };
}

// No map gives no value, while a map without entries gives an empty table, so a script can tell
// them apart. emplace keeps the first of equal keys: entries a=1 and then a=2 leave a as 1.
std::optional<ParamTable> ParamsOf(const Http::HttpUri& uri) {
    if (!uri.uriParams) return std::nullopt;
    ParamTable table;
    for (const auto& [k, v] : uri.uriParams->Entries()) table.emplace(k, v);
    return table;
}

// A constructor overload made by a function (for arguments the class's own constructors do not
// take as Lua gives them); T must be bound at `path` already.
template <typename T, typename F>
void ConstructWith(script::Env& env, const std::string& path, F make) {
    lua_State* L = script::detail::StateOf(env);
    // The class name is what follows the last dot: "Talvern.Net.Http.HttpUri" gives "HttpUri".
    // With no dot, npos + 1 wraps to 0 and the whole path is used.
    auto& node = script::detail::NodeFor(L, typeid(T), path.substr(path.rfind('.') + 1).c_str());
    bool created = false;
    auto* set = script::detail::AddCallable(L, node, "new", path, 2, script::detail::MakeStatic(std::move(make), script::DefaultArgs<>{}),
                                           created);
    // An overload set that existed before is already the class's constructor; a newly made one
    // still has to be installed.
    if (created) script::detail::SetConstructor(L, node, set);
}

// The parameter type admits optional text members of HttpHeader and nothing else, so passing a
// field of another type fails to compile.
template <typename Builder>
void TextField(Builder& b, const char* name, std::optional<std::string> HttpHeader::*field) {
    b.Property(name, field);
}

}  // namespace

void BindHttp(script::Env& env) {
    script::Enum<HttpOption>(env, "Talvern.Net.Http.HttpOption")
        .Value("GET", HttpOption::GET)
        .Value("POST", HttpOption::POST)
        .Value("PUT", HttpOption::PUT)
        .Value("DELETE", HttpOption::DELETE)
        .Value("HEAD", HttpOption::HEAD)
        .Value("TRACE", HttpOption::TRACE)
        .Value("PATCH", HttpOption::PATCH)
        .Value("OPTIONS", HttpOption::OPTIONS);
    // These are names for convenience: Response and ToHeaderString take a plain integer, so a
    // script can also pass a code that has no name here.
    script::Enum<HttpStatusCode>(env, "Talvern.Net.Http.HttpStatusCode")
        .Value("OK", HttpStatusCode::OK)
        .Value("Moved", HttpStatusCode::Moved)
        .Value("NotModified", HttpStatusCode::NotModified)
        .Value("Proxy", HttpStatusCode::Proxy)
        .Value("Bad", HttpStatusCode::Bad)
        .Value("Unauthorized", HttpStatusCode::Unauthorized)
        .Value("Forbidden", HttpStatusCode::Forbidden)
        .Value("NotFound", HttpStatusCode::NotFound)
        .Value("NotAllowed", HttpStatusCode::NotAllowed)
        .Value("TooLarge", HttpStatusCode::TooLarge)
        .Value("InternalError", HttpStatusCode::InternalError)
        .Value("BadGateway", HttpStatusCode::BadGateway)
        .Value("Unavailable", HttpStatusCode::Unavailable)
        .Value("NotSupported", HttpStatusCode::NotSupported);

    // Kept in a variable, unlike most classes below, because the TextField calls go on adding to
    // it after the chain ends.
    script::Class<HttpHeader> header(env, "Talvern.Net.Http.HttpHeader");
    header.Constructor<std::string>()
        .Property("Protocol", &HttpHeader::Protocol)
        .Property("Option", &HttpHeader::Option)
        .Property("RelativeUri", &HttpHeader::RelativeUri)
        .Property("StreamPosition", &HttpHeader::StreamPosition)
        .Property("ContentLength", &HttpHeader::ContentLength)
        .Method("ToHeaderString", [](const HttpHeader& h, std::int32_t code) { return h.ToHeaderString(code); });
    TextField(header, "Host", &HttpHeader::Host);
    TextField(header, "Connection", &HttpHeader::Connection);
    TextField(header, "UserAgent", &HttpHeader::UserAgent);
    TextField(header, "Accept", &HttpHeader::Accept);
    TextField(header, "CacheControl", &HttpHeader::CacheControl);
    TextField(header, "ContentType", &HttpHeader::ContentType);
    TextField(header, "AcceptEncoding", &HttpHeader::AcceptEncoding);
    TextField(header, "AcceptLanguage", &HttpHeader::AcceptLanguage);
    TextField(header, "Referer", &HttpHeader::Referer);
    TextField(header, "Cookie", &HttpHeader::Cookie);
    TextField(header, "SecFetchUser", &HttpHeader::SecFetchUser);
    TextField(header, "SecFetchMode", &HttpHeader::SecFetchMode);
    TextField(header, "SecFetchSite", &HttpHeader::SecFetchSite);
    TextField(header, "SecFetchDest", &HttpHeader::SecFetchDest);
    TextField(header, "Extensions", &HttpHeader::Extensions);
    TextField(header, "DNT", &HttpHeader::DNT);
    // Stands beside the constructor from text. Lua holds a segment by shared pointer while
    // HttpHeader is built from the segment itself, so it is checked and dereferenced here.
    ConstructWith<HttpHeader>(env, "Talvern.Net.Http.HttpHeader", [](std::shared_ptr<SegmentOffset> segment) {
        if (!segment) throw std::invalid_argument("HttpHeader needs a segment");
        return std::make_shared<HttpHeader>(*segment);
    });

    // uriParams reaches Lua as a copy of the map (a table-like map object), none without a query.
    script::Class<Http::HttpUri>(env, "Talvern.Net.Http.HttpUri")
        .Constructor<std::string>()
        .Property("uri", &Http::HttpUri::uri)
        .Property("uriParams", [](const Http::HttpUri& u) { return ParamsOf(u); })
        .Method("ToUriParamString", &Http::HttpUri::ToUriParamString);
    // From Lua the map is a table, so its entries come in key order.
    ConstructWith<Http::HttpUri>(env, "Talvern.Net.Http.HttpUri", [](std::string base, ParamTable keyValues) {
        auto map = std::make_shared<UriParamMap>();
        for (auto& [k, v] : keyValues) map->Add(k, v);
        return std::make_shared<Http::HttpUri>(std::move(base), std::move(map));
    });

    // Bound without a constructor: a script gets a stream from a payload's stream property.
    script::Class<HttpBodyStream>(env, "Talvern.Net.Http.HttpBodyStream")
        .Property("Length", &HttpBodyStream::Length)
        .Property("Position", &HttpBodyStream::Position, &HttpBodyStream::SetPosition)
        .Method("ReadByte", &HttpBodyStream::ReadByte)
        .Method("Read", [](HttpBodyStream& s, script::Bytes buffer, std::int32_t offset, std::int32_t count) {
            // Refused before the dereference below. The bytes go into the script's own array, and
            // what Read returns is handed back.
            if (!buffer) throw std::invalid_argument("Read needs a byte array");
            return s.Read(*buffer, offset, count);
        })
        .Method("ReadToEnd", [](HttpBodyStream& s) { return script::MakeBytes(s.ReadToEnd()); });

    script::Class<HttpPayload>(env, "Talvern.Net.Http.HttpPayload")
        .Constructor<>()
        .Property("Token", &HttpPayload::Token)
        .Property("Header", &HttpPayload::Header)
        .Property("HttpUri", &HttpPayload::HttpUri)
        .Property("stream", &HttpPayload::stream);

    // Wrapped so that Lua may leave out the last arguments: Response("ok") passes code 200 and the
    // type text/plain;charset=utf-8.
    auto response = [](HttpGet& h, std::string content, std::int32_t code, std::string type) { return h.Response(content, code, type); };
    auto getDo = [](const HttpGet& h, std::shared_ptr<SegmentToken> piece) {
        if (!piece) throw std::invalid_argument("GetDo needs a segment token");
        return h.GetDo(*piece);
    };
    script::Class<HttpGet>(env, "Talvern.Net.Http.HttpGet")
        .Constructor<std::shared_ptr<HttpHeader>>()
        .Property("header", &HttpGet::header)
        .Method("GetDo", getDo)
        .Method("Response", response, script::Defaults(std::int32_t{200}, std::string("text/plain;charset=utf-8")))
        .Method("Request", &HttpGet::Request);
    // Adds just a constructor; GetDo, Response, Request and header come from the HttpGet base
    // registered above.
    script::Class<HttpPost>(env, "Talvern.Net.Http.HttpPost").Base<HttpGet>().Constructor<std::shared_ptr<HttpHeader>>();

    // An interface, so it has no constructor here; NetTool's CreateHttpSever below is bound for
    // making a server. Send takes either a segment token or a socket token with a byte array, and
    // Start without an argument uses port 80.
    script::Class<IHttpServerProvider>(env, "Talvern.Net.Http.IHttpServerProvider")
        .Property("hOnReceived", &ReceiverOf, &SetReceiver)
        .Property("Port", &IHttpServerProvider::Port)
        .Method("Disconnect", &IHttpServerProvider::Disconnect)
        .Method("Send", [](IHttpServerProvider& s, std::shared_ptr<SegmentToken> segment) { return s.Send(segment); })
        .Method("Send", [](IHttpServerProvider& s, std::shared_ptr<SocketToken> token, script::Bytes data) { return s.Send(token, data); })
        .Method("Start", [](IHttpServerProvider& s, std::int64_t port) { return s.Start(port); }, script::Defaults(std::int64_t{80}));

    script::Class<NetTool>(env, "Talvern.Net.NetTool")
        .StaticFunction("CreateHttpSever", &NetTool::CreateHttpSever, script::Defaults(std::int64_t{64}, std::int64_t{4096}));

    // The text form comes first: a Lua string given alone is text (its UTF-8 bytes either way).
    script::Class<HttpGzip>(env, "Talvern.Net.Http.HttpGzip")
        .Constructor<>()
        .StaticFunction("ZipToBytes", [](std::string content, std::string encoding) {
            return script::MakeBytes(HttpGzip::ZipToBytes(content, encoding));
        }, script::Defaults(std::string("UTF-8")))
        .StaticFunction("ZipToBytes", [](script::Bytes content) {
            if (!content) throw std::invalid_argument("ZipToBytes needs a byte array");
            return script::MakeBytes(HttpGzip::ZipToBytes(*content));
        })
        .StaticFunction("UnzipToBytes", [](script::Bytes content) {
            if (!content) throw std::invalid_argument("UnzipToBytes needs a byte array");
            return script::MakeBytes(HttpGzip::UnzipToBytes(*content));
        })
        .StaticFunction("UnzipToString", [](script::Bytes content, std::string encoding) {
            if (!content) throw std::invalid_argument("UnzipToString needs a byte array");
            // The default encoding matches that of ZipToBytes, so a script that names none zips
            // and unzips text with the same one.
            return HttpGzip::UnzipToString(*content, encoding);
        }, script::Defaults(std::string("UTF-8")));
}

}  // namespace Talvern::Net::Lua

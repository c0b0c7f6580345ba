#pragma once
// Minimal bindings of the shared socket types that the datagram providers take and hand out (end
// points, tokens, segments), for these tests; the host's world binds the full ones. Also
// Native.Test.OnMainThread(), true on the thread that made the fixture.

#include <thread>

#include "script/bind.h"
#include "sockets/io/ip_end_point.h"
#include "sockets/socket_token.h"

namespace socketsluatest {

struct TestHooks {};

inline void BindSharedTypes(script::Env& env) {
    using namespace Talvern::Net;
    static std::thread::id main;
    main = std::this_thread::get_id();
    script::Class<IPAddress>(env, "Talvern.Net.IPAddress").StaticFunction("Parse", [](std::string_view t) { return IPAddress::Parse(t); });
    script::Class<IPEndPoint>(env, "Talvern.Net.IPEndPoint")
        .Constructor<IPAddress, std::int64_t>()
        .Property("Port", [](const IPEndPoint& e) { return e.Port(); })
        .Method("ToString", [](const IPEndPoint& e) { return e.ToString(); });
    script::Class<SocketToken>(env, "Talvern.Net.SocketToken").Property("TokenIpEndPoint", &SocketToken::TokenIpEndPoint);
    script::Class<SegmentOffset>(env, "Talvern.Net.SegmentOffset")
        .Constructor<ByteArray>()
        .Property("buffer", &SegmentOffset::buffer)
        .Property("offset", &SegmentOffset::offset)
        .Property("size", &SegmentOffset::size);
    script::Class<SegmentToken>(env, "Talvern.Net.SegmentToken")
        .Property("sToken", &SegmentToken::sToken)
        .Property("Data", &SegmentToken::Data);
    script::Class<TestHooks>(env, "Test").StaticFunction("OnMainThread", [] { return std::this_thread::get_id() == main; });
}

}  // namespace socketsluatest

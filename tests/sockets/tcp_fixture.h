#pragma once
// A TCP server under test with every callback recorded, and blocking loopback clients.

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sockets/tcp/tcp_server_provider.h"
#include "tests/sockets/loopback.h"

namespace sockettest {

using Talvern::Net::Tcp::TcpServerProvider;

struct ServerEvents {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> log;  // "accepted 3", "received 3", "disconnected 3", in order
    std::vector<std::shared_ptr<SocketToken>> accepted, disconnected;
    std::vector<int> sentSizes;
    std::vector<std::shared_ptr<SocketToken>> sentBy;  // SentCallback's connections, in order
    std::string text;  // everything ReceivedCallback decoded

    void Record(const std::string& what, const std::shared_ptr<SocketToken>& t) {
        std::lock_guard lock(mutex);
        log.push_back(what + " " + std::to_string(t ? t->TokenId : -1));
        if (what == "accepted") accepted.push_back(t);
        if (what == "disconnected") disconnected.push_back(t);
        cv.notify_all();
    }
    template <typename Pred>
    bool Wait(Pred pred, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, deadline, [&] { return pred(*this); });
    }
    std::size_t Accepted() {
        std::lock_guard lock(mutex);
        return accepted.size();
    }
    std::size_t Disconnected() {
        std::lock_guard lock(mutex);
        return disconnected.size();
    }
    std::string Text() {
        std::lock_guard lock(mutex);
        return text;
    }
    int LastIndexOf(const std::string& entry) {
        std::lock_guard lock(mutex);
        for (int i = static_cast<int>(log.size()) - 1; i >= 0; --i)
            if (log[static_cast<std::size_t>(i)] == entry) return i;
        return -1;
    }
};

// Records every callback; with echo, sends each received piece straight back (waiting for free send
// arguments).
inline void Attach(const std::shared_ptr<TcpServerProvider>& server, const std::shared_ptr<ServerEvents>& events,
                   bool echo = false) {
    std::weak_ptr<TcpServerProvider> weak = server;
    server->AcceptedCallback() = [events](const std::shared_ptr<SocketToken>& t) { events->Record("accepted", t); };
    server->DisconnectedCallback() = [events](const std::shared_ptr<SocketToken>& t) { events->Record("disconnected", t); };
    server->ReceivedCallback() = [events](const std::shared_ptr<SocketToken>& t, const std::string& s) {
        {
            std::lock_guard lock(events->mutex);
            events->text += s;
        }
        events->Record("received", t);
    };
    server->SentCallback() = [events](const std::shared_ptr<SegmentToken>& s) {
        std::lock_guard lock(events->mutex);
        events->sentSizes.push_back(s->Data->size);
        events->sentBy.push_back(s->sToken);
        events->cv.notify_all();
    };
    if (echo)
        server->ReceivedOffsetCallback() = [weak](const std::shared_ptr<SegmentToken>& s) {
            if (auto sv = weak.lock()) sv->Send(s, true);
        };
}

inline int ServerPort(const std::shared_ptr<TcpServerProvider>& server) { return server->ListeningEndPoint()->Port(); }

inline std::shared_ptr<Socket> Client(int port) {
    auto c = Socket::Create(AddressFamily::InterNetwork, SocketType::Stream);
    c->Connect(IPEndPoint(IPAddress::Loopback(), port), 5000);
    c->SetReceiveTimeout(20000);
    return c;
}

// Reads exactly n bytes (fails the test on an early end).
inline ByteArray ReadExactly(const std::shared_ptr<Socket>& s, int n) {
    auto in = MakeByteArray(static_cast<std::size_t>(n));
    int got = 0;
    while (got < n) {
        const int r = s->Receive(in, got, n - got);
        if (r <= 0) {
            ADD_FAILURE() << "stream ended after " << got << " of " << n << " bytes";
            break;
        }
        got += r;
    }
    return in;
}

// Whether e is how a client learns that the server closed its connection at once (a reset, also one
// after the server's FIN): a client over the server's limit may see it already on its connect or its
// first send when the server's close comes first.
inline bool ClosedByPeer(const SocketException& e) {
    const SocketError code = e.SocketErrorCode();
    return code == SocketError::Shutdown || code == SocketError::ConnectionReset ||
           code == SocketError::ConnectionAborted;
}

// True when the peer has closed: a read gives 0 bytes or a reset.
inline bool PeerClosed(const std::shared_ptr<Socket>& s) {
    auto in = MakeByteArray(4096);
    try {
        for (;;)
            if (s->Receive(in, 0, 4096) == 0) return true;
    } catch (const SocketException& e) {
        return e.SocketErrorCode() == SocketError::ConnectionReset;
    }
}

}  // namespace sockettest

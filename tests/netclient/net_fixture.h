#pragma once
// A test engine with the NetWork singleton, C++ functions in its three Lua slots that record what
// they get, and a game-server peer on loopback.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/network.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/game_server_peer.h"

namespace nettest {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::GameServerPeer;
using testsupport::PeerConnection;
using testsupport::PeerFrame;

inline Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

class NetFixture : public testsupport::EngineFixture {
protected:
    NetFixture() {
        net = netclient::NetWork::Instance();
        net->OnConnected = netclient::MakeCallback([this] { ++connected; });
        net->OnDisconnected = netclient::MakeCallback([this] { ++disconnected; });
        net->OnMsgRec = netclient::MakeCallback(
            [this](const std::shared_ptr<netclient::DataPackage>& m) { received.push_back(*m); });
    }

    // Steps frames of dt seconds (0 by default, so that waiting adds no game time) until done holds or
    // five seconds of real time have gone.
    bool StepUntil(const std::function<bool()>& done, float dt = 0) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            engine->Step(dt);
            std::this_thread::sleep_for(200us);
        }
        return true;
    }

    // Connects to peer and waits for OnConnected.
    std::unique_ptr<PeerConnection> ConnectTo(GameServerPeer& peer) {
        const int before = connected;
        net->Connect("127.0.0.1", peer.port());
        auto connection = peer.Accept();
        EXPECT_TRUE(connection) << "the peer saw no connection";
        EXPECT_TRUE(StepUntil([&] { return connected > before; })) << "no OnConnected";
        return connection;
    }

    // Waits until n more messages than now were delivered.
    bool WaitDelivered(size_t n) {
        const size_t target = received.size() + n;
        return StepUntil([&] { return received.size() >= target; });
    }

    GameServerPeer peer;
    netclient::NetWork* net = nullptr;
    int connected = 0;
    int disconnected = 0;
    std::vector<netclient::DataPackage> received;
};

}  // namespace nettest

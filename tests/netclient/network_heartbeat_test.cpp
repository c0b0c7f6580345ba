// The heartbeat and its check, counted in scaled frame time.
#include "netclient/frame.h"
#include "tests/netclient/net_fixture.h"

namespace nettest {
namespace {

constexpr float kDt = 1.0f / 60.0f;
constexpr int32_t kMarker = 5000001;

class NetWorkHeartbeat : public NetFixture {
protected:
    // The next frame the peer reads is a heartbeat (true) or the marker sent now (false): frames keep
    // their order, so a marker shows that no heartbeat went out before it.
    bool HeartbeatCameFirst(PeerConnection& server) {
        net->Send(kMarker, {}, 0, 0, false);
        auto frame = server.Read();
        EXPECT_TRUE(frame);
        if (!frame) return false;
        if (frame->id == kMarker) return false;
        EXPECT_EQ(frame->id, netclient::frame::kHeartbeatId);
        auto marker = server.Read();
        EXPECT_TRUE(marker && marker->id == kMarker);
        return true;
    }
};

TEST_F(NetWorkHeartbeat, EveryHeartDurationWhileOnAndNoneWhileOff) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    const float start = engine->time().time();
    auto stepTo = [&](float seconds) {
        while (engine->time().time() - start < seconds) Step(1, kDt);
    };
    stepTo(9.8f);
    EXPECT_FALSE(HeartbeatCameFirst(*server));
    stepTo(10.2f);
    EXPECT_TRUE(HeartbeatCameFirst(*server));
    stepTo(19.8f);
    EXPECT_FALSE(HeartbeatCameFirst(*server));
    stepTo(20.2f);
    EXPECT_TRUE(HeartbeatCameFirst(*server));

    // Paused (the host clears SendHeart): no heartbeats at all.
    net->SendHeart = false;
    stepTo(60);
    EXPECT_FALSE(HeartbeatCameFirst(*server));

    // Scaled time: at half speed ten game seconds take twenty.
    net->SendHeart = true;
    engine->time().SetTimeScale(0.5f);
    const int64_t frames = engine->time().frameCount();
    while (!HeartbeatCameFirst(*server)) Step(60, kDt);
    const float realSeconds = static_cast<float>(engine->time().frameCount() - frames) * kDt;
    EXPECT_GE(realSeconds, 19.0f);
    EXPECT_LE(realSeconds, 22.0f);
}

TEST_F(NetWorkHeartbeat, ARepliedHeartbeatResetsTheCheckAndSilenceDisconnects) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    net->HeartDuration = 1000;
    net->CheckHeart = true;
    net->checkHeartDuration = 3;
    const float start = engine->time().time();
    while (engine->time().time() - start < 2) Step(1, kDt);

    server->Send(netclient::frame::kHeartbeatReplyId, {});
    ASSERT_TRUE(WaitDelivered(1)) << "the reply reaches Lua as well";
    const float replied = engine->time().time();
    EXPECT_EQ(net->LastHeartbeatTime, replied);

    // Silent from now on: three seconds after the reply the check ends the connection, and Lua hears
    // of it in the same update.
    float endedAt = 0;
    for (int i = 0; i < 600 && disconnected == 0; ++i) {
        ASSERT_FALSE(log->Contains("心跳超时"));
        Step(1, kDt);
        if (log->Contains("心跳超时")) endedAt = engine->time().time();
    }
    ASSERT_EQ(disconnected, 1);
    EXPECT_NEAR(endedAt - replied, 3.0f, 0.1f);
    EXPECT_TRUE(log->Contains("Disconnect------------------------------_client.Tcpclient != null(心跳超时)"));
    EXPECT_FALSE(net->IsConnected());
    EXPECT_FALSE(net->SendHeart);
    EXPECT_TRUE(server->WaitClosed());
}

TEST_F(NetWorkHeartbeat, WithoutTheCheckASilentServerStaysConnected) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    Step(60 * 60, kDt);
    EXPECT_TRUE(net->IsConnected());
    EXPECT_EQ(disconnected, 0);
    EXPECT_FALSE(log->Contains("心跳超时"));
}

}  // namespace
}  // namespace nettest

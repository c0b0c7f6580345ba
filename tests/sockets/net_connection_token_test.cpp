#include "sockets/net_connection_token.h"

#include <gtest/gtest.h>

#include "tests/sockets/tcp_fixture.h"

using namespace Talvern::Net;
using namespace sockettest;
using namespace std::chrono_literals;

namespace {

// A registry whose clock the test moves.
struct Registry {
    std::shared_ptr<TokenConnectionManager> m = TokenConnectionManager::Create(600);  // no real sweep here
    std::atomic<long> offset{0};
    Registry() {
        m->TimerEnable(false);
        m->SetClock([this] { return NetClock::now() + std::chrono::seconds(offset.load()); });
    }
};

std::shared_ptr<SocketToken> Token(int id) { return std::make_shared<SocketToken>(id); }

}  // namespace

TEST(NetConnectionToken, ComparesByTokenIdAndHandlesAMissingToken) {
    NetConnectionToken none, a(Token(3)), b(Token(3)), c(Token(4));
    EXPECT_FALSE(none.Verification());
    EXPECT_EQ(none.ConnectionTime(), NetClock::time_point::min());
    EXPECT_TRUE(a.Verification());
    EXPECT_TRUE(a.Equals(b));
    EXPECT_LT(a.CompareTo(c), 0);
    EXPECT_LT(none.CompareTo(a), 0);
    EXPECT_EQ(none.CompareTo(NetConnectionToken()), 0);
    EXPECT_FALSE(none.Equals(NetConnectionToken()));
    EXPECT_EQ(none.GetHashCode(), 0u);
}

TEST(TokenConnectionManager, SweepsUnverifiedAndIdleTokensAndRefreshRestartsTheIdleTime) {
    Registry r;
    auto [client, server] = ConnectedPair();
    auto st = Token(1);
    st->TokenSocket = server;
    auto idle = std::make_shared<NetConnectionToken>(st);
    auto kept = std::make_shared<NetConnectionToken>(Token(2));
    auto unverified = std::make_shared<NetConnectionToken>();
    r.m->InsertToken(idle);
    r.m->InsertToken(kept);
    r.m->InsertToken(unverified);
    r.m->Sweep();
    EXPECT_EQ(r.m->Count(), 2);  // the unverified one went at once

    r.offset = 59;
    EXPECT_TRUE(r.m->RefreshConnectionToken(kept->Token()));
    EXPECT_FALSE(r.m->RefreshConnectionToken(Token(9)));
    r.offset = 60;  // idle exactly ConnectionTimeout: swept and closed
    r.m->Sweep();
    EXPECT_EQ(r.m->Count(), 1);
    EXPECT_EQ(r.m->GetTopToken(), kept);
    EXPECT_TRUE(PeerClosed(client));
    r.offset = 118;
    r.m->Sweep();
    EXPECT_EQ(r.m->Count(), 1);
    r.offset = 119;
    r.m->Sweep();
    EXPECT_EQ(r.m->Count(), 0);
}

// TimeoutChange sets the period (with its floor) and restarts the sweeps, even after TimerEnable(false).
TEST(TokenConnectionManager, TimeoutChangeSetsThePeriodAndRestartsTheSweeps) {
    auto m = TokenConnectionManager::Create(60);
    EXPECT_EQ(m->Period(), 60);
    for (const auto& [asked, period] : std::vector<std::pair<int, int>>{{1, 2}, {-4, 2}, {3, 3}, {45, 45}}) {
        SCOPED_TRACE(asked);
        m->TimeoutChange(asked);
        EXPECT_EQ(m->Period(), period);
    }
    m->TimerEnable(false);
    m->InsertToken(std::make_shared<NetConnectionToken>());  // unverified: the next sweep drops it
    m->TimeoutChange(0);  // a sweep every 1000 ms from now
    EXPECT_TRUE(WaitUntil([&] { return m->Count() == 0; }, 5s));
}

TEST(TokenConnectionManager, LookupsRemovalsAndClear) {
    Registry r;
    auto older = std::make_shared<NetConnectionToken>(Token(5));
    auto newer = std::make_shared<NetConnectionToken>(Token(5));
    auto blank = std::make_shared<NetConnectionToken>();
    r.m->InsertToken(older);
    r.m->InsertToken(newer);
    r.m->InsertToken(blank);
    EXPECT_EQ(r.m->GetTokenById(5), older);
    EXPECT_EQ(r.m->GetTokenBySocketToken(Token(5)), older);
    EXPECT_EQ(r.m->GetTokenById(0), nullptr);  // the entry without a token never matches
    EXPECT_EQ(r.m->Snapshot(), (std::vector<std::shared_ptr<NetConnectionToken>>{older, newer, blank}));
    {
        int n = 0;
        for (auto& t : r.m->ReadNext()) n += t ? 1 : 0;
        EXPECT_EQ(n, 3);
    }
    EXPECT_TRUE(r.m->RemoveToken(newer, false));  // the older of the two equal ones goes
    EXPECT_EQ(r.m->GetTopToken(), newer);
    EXPECT_TRUE(r.m->RemoveToken(blank, true));
    EXPECT_EQ(r.m->Count(), 1);

    auto [client, server] = ConnectedPair();
    auto st = Token(8);
    st->TokenSocket = server;
    EXPECT_FALSE(r.m->RemoveToken(std::make_shared<NetConnectionToken>(st), true));  // not registered, still closed
    EXPECT_TRUE(PeerClosed(client));

    auto [c2, s2] = ConnectedPair();
    auto open = Token(6);
    open->TokenSocket = s2;
    r.m->InsertToken(std::make_shared<NetConnectionToken>(open));
    r.m->Clear(false);
    EXPECT_EQ(r.m->Count(), 0);
    EXPECT_FALSE(s2->IsDisposed());
}

// The real timer, at the shortest period (a sweep every 1000 ms): a silent server connection is closed
// and the server reports its end; disabled, the timer sweeps nothing; dropped, it stops.
TEST(TokenPoolProvider, TheTimerSweepsASilentConnection) {
    auto server = TcpServerProvider::Create(4, 1024);
    auto events = std::make_shared<ServerEvents>();
    Attach(server, events);
    ASSERT_TRUE(server->Start(0, "127.0.0.1"));
    auto client = Client(ServerPort(server));
    ASSERT_TRUE(events->Wait([](auto& e) { return e.accepted.size() == 1; }));

    std::atomic<long> offset{0};  // outlives the provider, whose timer reads it
    auto provider = std::make_shared<NetTokenPoolProvider>(0);
    EXPECT_EQ(provider->Manager().Period(), 2);
    provider->Manager().SetClock([&] { return NetClock::now() + std::chrono::seconds(offset.load()); });
    provider->InsertToken(std::make_shared<NetConnectionToken>(events->accepted[0]));
    provider->TimerEnable(false);
    offset = 3600;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(provider->Count(), 1);
    provider->TimerEnable(true);
    ASSERT_TRUE(events->Wait([](auto& e) { return e.disconnected.size() == 1; }));
    // The sweep closes, then drops: the server may report the end before the entry is gone.
    EXPECT_TRUE(WaitUntil([&] { return provider->Count() == 0; }));
    EXPECT_TRUE(PeerClosed(client));
    provider.reset();  // joins the timer thread
}

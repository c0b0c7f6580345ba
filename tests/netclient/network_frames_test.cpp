// Frames as they travel between NetWork and the game server: layout, cipher flags, limits and ids.
#include "netclient/frame.h"
#include "tests/netclient/net_fixture.h"

namespace nettest {
namespace {

using testsupport::kPeerBit31;
using testsupport::kPeerEnciphered;

// Each test plays both ends of a connection: net is the client under test, and ConnectTo hands
// back the peer's end as server. What net->Send queues is read back with server->Read as word, id,
// minor order, order and body. What the server writes reaches the callback while the test steps,
// so each check on received follows a WaitDelivered or StepUntil. Tests that encipher first send a
// key and wait for its delivery, because a body sent before that would travel in the clear.
class NetWorkFrames : public NetFixture {};

TEST_F(NetWorkFrames, KeyThenEncipheredBothWays) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    const Bytes key = B("a key chosen at run time");
    server->SendKey(key);
    ASSERT_TRUE(WaitDelivered(1));
    EXPECT_EQ(received.back().Id(), 5000007) << "the key message reaches Lua too";
    EXPECT_EQ(received.back().Content(), key);
    ASSERT_TRUE(net->rc4());

    // Sending: bit 30 and 12 + 5 in the low bits; minor order before order on the wire.
    net->Send(5000001, B("hello"), /*Order=*/7, /*MinOrder=*/3, true);
    auto frame = server->Read();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->word, 0x40000000u | 17u);
    EXPECT_EQ(frame->id, 5000001);
    EXPECT_EQ(frame->minOrder, 3);
    EXPECT_EQ(frame->order, 7);
    // Checked both ways: the body differs from the plain text on the wire, and the peer's own
    // cipher turns it back into the same five bytes.
    EXPECT_NE(frame->body, B("hello"));
    EXPECT_EQ(server->Plain(*frame), B("hello"));

    // Receiving: either top bit deciphers, neither counts toward the length.
    struct Case {
        uint32_t flags;
        const char* plain;
    };
    const Case cases[] = {{kPeerEnciphered, "bit 30"}, {kPeerBit31, "bit 31 alone"},
                          {kPeerEnciphered | kPeerBit31, "both bits"}};
    for (const Case& c : cases) server->SendEnciphered(5000002, B(c.plain), /*minOrder=*/4, /*order=*/9, c.flags);
    server->Send(5000003, B("plain"), 4, 9);
    ASSERT_TRUE(WaitDelivered(4));
    for (size_t i = 0; i < 4; ++i) {
        // Counts back from the end, so the key record delivered earlier is stepped over: with five
        // records held, i = 0 reads index 1.
        const netclient::DataPackage& m = received[received.size() - 4 + i];
        // The fourth message has no entry in cases, so the test on i also keeps the index inside
        // the array.
        EXPECT_EQ(m.Content(), B(i < 3 ? cases[i].plain : "plain")) << i;
        EXPECT_EQ(m.MinOrder(), 4);
        EXPECT_EQ(m.Order(), 9);
        EXPECT_FALSE(m.IsEncryption()) << "received records never say enciphered";
    }
    EXPECT_FALSE(log->Contains("rc4 null"));

    // A new key replaces the cipher; a flagged key frame is deciphered with the key it brings.
    const Bytes second = B("second key");
    server->Send(5000007, second, 0, 0, kPeerEnciphered);
    ASSERT_TRUE(WaitDelivered(1));
    // The body went out as the bare key but flagged, so the client runs it through the cipher
    // built from that same key. Lua therefore sees the key enciphered with itself, while the
    // cipher is still built from the bytes as they came.
    EXPECT_EQ(received.back().Content(), testsupport::PeerCrypt(second, second));
    net->Send(5000001, B("again"), 0, 0, true);
    frame = server->Read();
    ASSERT_TRUE(frame);
    // Enciphering and deciphering are the same operation here, so PeerCrypt with the new key
    // recovers the text; with the first key still in place it would not.
    EXPECT_EQ(testsupport::PeerCrypt(second, frame->body), B("again"));
}

TEST_F(NetWorkFrames, ABurstOfMessagesArrivesInOrderAndWhole) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    const Bytes key = B("burst key");
    server->SendKey(key);
    ASSERT_TRUE(WaitDelivered(1));
    // More than one gathered write holds: empty, plain and enciphered bodies of varied sizes.
    constexpr int kMessages = 300;
    // Multiples of five are empty and the rest run up to 199 bytes: i = 1 gives 7 bytes, i = 29
    // gives 203 % 200 = 3. Each body is filled with the low byte of i, so a body attached to the
    // wrong header shows.
    auto body = [](int i) { return Bytes(static_cast<size_t>(i % 5 == 0 ? 0 : i * 7 % 200), static_cast<uint8_t>(i)); };
    // All 300 are queued before the first read, which lets frames pile up for the send thread. The
    // negative minor orders check that the field keeps its sign.
    for (int i = 0; i < kMessages; ++i) net->Send(5000000 + i, body(i), /*Order=*/i, /*MinOrder=*/-i, i % 2 == 1);
    for (int i = 0; i < kMessages; ++i) {
        auto frame = server->Read();
        ASSERT_TRUE(frame) << i;
        EXPECT_EQ(frame->id, 5000000 + i);
        EXPECT_EQ(frame->order, i);
        EXPECT_EQ(frame->minOrder, -i);
        // Bit 30 follows what the caller asked for, even with nothing to encipher: message 5 is
        // flagged yet has no body. Only a body with bytes in it is passed through Plain.
        const bool enciphered = i % 2 == 1 && !body(i).empty();
        EXPECT_EQ((frame->word & kPeerEnciphered) != 0, i % 2 == 1) << i;
        EXPECT_EQ(enciphered ? server->Plain(*frame) : frame->body, body(i)) << i;
    }
}

TEST_F(NetWorkFrames, LargeBodiesAmongSmallOnesLeaveWholeAndInOrder) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    const Bytes key = B("large key");
    server->SendKey(key);
    ASSERT_TRUE(WaitDelivered(1));
    // Queued in one go, so that a large body lands behind small frames still waiting to be written, and
    // a batch goes past what the send thread keeps of its buffer.
    auto body = [](int i) {
        // Messages 39, 79, 119, 159 and 199 carry 339000 to 499000 bytes, all below the frame
        // limit; the others carry 0 to 88.
        const size_t size = i % 40 == 39 ? 300000 + static_cast<size_t>(i) * 1000 : static_cast<size_t>(i % 9 * 11);
        Bytes b(size);
        // The value depends on both the message and the position, so a piece that is lost,
        // repeated or moved within a large body changes the comparison.
        for (size_t k = 0; k < size; ++k) b[k] = static_cast<uint8_t>(i * 3 + k);
        return b;
    };
    constexpr int kMessages = 200;
    for (int i = 0; i < kMessages; ++i) net->Send(5000000 + i, body(i), /*Order=*/i, /*MinOrder=*/1, i % 3 == 0);
    for (int i = 0; i < kMessages; ++i) {
        auto frame = server->Read();
        ASSERT_TRUE(frame) << i;
        // Stops at the first frame out of place, since every later comparison would only repeat
        // the same failure.
        ASSERT_EQ(frame->id, 5000000 + i);
        EXPECT_EQ(frame->order, i);
        EXPECT_EQ((frame->word & kPeerEnciphered) != 0, i % 3 == 0) << i;
        const bool enciphered = i % 3 == 0 && !body(i).empty();
        EXPECT_EQ(enciphered ? server->Plain(*frame) : frame->body, body(i)) << i;
    }
}

TEST_F(NetWorkFrames, AReceivedFloodArrivesInOrderAndWhole) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    const Bytes key = B("flood key");
    server->SendKey(key);
    ASSERT_TRUE(WaitDelivered(1));
    // One stream of empty, small and enciphered bodies, with bodies larger than one read of the
    // connection between them, written in one go so that frames straddle the reads.
    auto body = [](int i) {
        // The test for large bodies comes first, so message 0 has 70000 bytes although it is also
        // a multiple of seven. Message 7 is empty, and message 1 has 31 bytes.
        const size_t size = i % 97 == 0 ? 70000 + static_cast<size_t>(i) * 13 : static_cast<size_t>(i % 7 == 0 ? 0 : i * 31 % 300);
        Bytes b(size);
        for (size_t k = 0; k < size; ++k) b[k] = static_cast<uint8_t>(i + k * 7);
        return b;
    };
    constexpr int kMessages = 1500;
    Bytes stream;
    for (int i = 0; i < kMessages; ++i) {
        const Bytes plain = body(i);
        const bool enciphered = i % 3 == 1 && !plain.empty();
        // Each body is enciphered on its own from the start of the key, so the receiver has to
        // begin the keystream afresh for every message. Carrying it on from one body to the next
        // would garble all enciphered bodies after the first.
        const Bytes frame = testsupport::EncodeFrame(5100000 + i, enciphered ? testsupport::PeerCrypt(key, plain) : plain,
                                                     /*minOrder=*/-i, /*order=*/i, enciphered ? kPeerEnciphered : 0);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // The peer writes from its own thread so that this one can go on stepping and taking
    // deliveries while the write is still under way.
    std::thread writer([&] { server->SendRaw(stream); });
    // The result is kept and asserted only after the join: a failed ASSERT returns at once, and
    // destroying a thread that is still joinable ends the process.
    const bool all = WaitDelivered(kMessages);
    writer.join();
    ASSERT_TRUE(all) << received.size();
    for (int i = 0; i < kMessages; ++i) {
        const netclient::DataPackage& m = received[received.size() - kMessages + static_cast<size_t>(i)];
        ASSERT_EQ(m.Id(), 5100000 + i);
        EXPECT_EQ(m.Order(), i);
        EXPECT_EQ(m.MinOrder(), -i);
        EXPECT_EQ(m.Content(), body(i)) << i;
    }
    EXPECT_FALSE(log->Contains("rc4 null"));
    EXPECT_TRUE(net->IsConnected());
}

TEST_F(NetWorkFrames, RecordsKeptAfterDeliveryStayWholeWhileLaterOnesArrive) {
    // Lua keeps a record and its body until it collects them, and may hand a body to code that lets go
    // of it on another thread: neither may be reused for a later message while it is still held.
    auto held = std::make_shared<std::vector<std::shared_ptr<netclient::DataPackage>>>();
    auto& kept = *held;  // the callback outlives this body when an assertion ends it early
    net->OnMsgRec =
        netclient::MakeCallback([held](const std::shared_ptr<netclient::DataPackage>& m) { held->push_back(m); });
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    auto body = [](int i) { return Bytes(static_cast<size_t>(i % 11 * 9), static_cast<uint8_t>(i)); };
    auto sendWave = [&](int first, int count) {
        Bytes stream;
        for (int i = first; i < first + count; ++i) {
            const Bytes frame = testsupport::EncodeFrame(5200000 + i, body(i), /*minOrder=*/0, /*order=*/i, 0);
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        server->SendRaw(stream);
        // Reading the size after the send relies on the callback running only while this thread
        // steps; a record pushed before this line would be counted twice.
        const size_t target = kept.size() + static_cast<size_t>(count);
        return StepUntil([&] { return kept.size() >= target; });
    };
    constexpr int kWave = 600;
    ASSERT_TRUE(sendWave(0, kWave));
    // Every other record goes now, on this thread; the bodies of every third go on a thread that ends.
    std::vector<script::Bytes> elsewhere;
    for (int i = 0; i < kWave; ++i) {
        const auto at = static_cast<size_t>(i);
        // The body has to be taken before the reset below, which leaves the slot null. For
        // multiples of six both lines apply, so the body outlives its record; for i = 3 the record
        // stays and shares its body with the other thread.
        if (i % 3 == 0) elsewhere.push_back(kept[at]->ContentBytes());
        if (i % 2 == 0) kept[at].reset();
    }
    // The bodies move into the thread and are let go there. The join makes sure this is over
    // before the second wave, which is when anything freed could be used again.
    std::thread([moved = std::move(elsewhere)]() mutable { moved.clear(); }).join();
    ASSERT_TRUE(sendWave(kWave, kWave));
    ASSERT_EQ(kept.size(), 2u * kWave);
    for (int i = 0; i < 2 * kWave; ++i) {
        SCOPED_TRACE(i);
        const auto& m = kept[static_cast<size_t>(i)];
        // A reset empties the slot without removing it, so index and order still match and the
        // released ones can simply be skipped.
        if (i < kWave && i % 2 == 0) continue;
        ASSERT_TRUE(m);
        EXPECT_EQ(m->Id(), 5200000 + i);
        EXPECT_EQ(m->Order(), i);
        EXPECT_EQ(m->Content(), body(i));
    }
}

TEST_F(NetWorkFrames, ARecordLetGoOfIsFilledAgainOnlyWhenNothingElseHoldsItOrItsBody) {
    // Per message the callback keeps a different part of what it got, or changes it and keeps nothing;
    // every message must still arrive whole, and nothing kept may change when later ones arrive.
    struct Seen {
        // Copies taken at the moment of the call, so they show what arrived whatever later happens
        // to the record.
        int32_t id, order, minOrder;
        bool enciphered;
        Bytes body;
    };
    // One list for each way of holding on: the whole record, only its body, a copy of the record,
    // or the body that was put in place of the received one.
    struct Kept {
        std::vector<Seen> seen;
        std::vector<std::shared_ptr<netclient::DataPackage>> records;
        std::vector<std::pair<int, script::Bytes>> bodies;
        std::vector<std::pair<int, netclient::DataPackage>> copies;
        std::vector<script::Bytes> replaced;
    };
    auto kept = std::make_shared<Kept>();
    // Bodies larger than a kept array every so often, and empty ones.
    auto body = [](int i) {
        // Message 5 has 5005 bytes and message 1 has 7; multiples of 90 outside the large sizes
        // have none. Large and small bodies alternate, so a record filled again has to change its
        // size in both directions.
        const size_t size = i % 13 == 5 ? 5000 + static_cast<size_t>(i) : static_cast<size_t>(i * 7 % 90);
        Bytes b(size);
        for (size_t k = 0; k < size; ++k) b[k] = static_cast<uint8_t>(i * 3 + k);
        return b;
    };
    auto mine = [](int i) { return script::MakeBytes("replaced " + std::to_string(i)); };
    net->OnMsgRec = netclient::MakeCallback([kept, mine](const std::shared_ptr<netclient::DataPackage>& m) {
        // Must come before the switch, because cases 3 and 4 change the record.
        kept->seen.push_back({m->Id(), m->Order(), m->MinOrder(), m->IsEncryption(), m->Content()});
        // The sender puts the message number in the order field. It is read here once, before case
        // 4 overwrites it.
        const int i = m->Order();
        switch (i % 6) {
            case 0: kept->records.push_back(m); break;
            case 1: kept->bodies.emplace_back(i, m->ContentBytes()); break;
            // Nothing is kept, so this record is free to be filled again.
            case 2: break;
            case 3:
                // The test and the record now hold the same bytes. Writing a later message into
                // them would show in the last loop of this test.
                kept->replaced.push_back(mine(i));
                m->SetContent(kept->replaced.back());
                break;
            case 4:
                // Leaves every field and the body altered but holds on to nothing: anything the
                // next fill fails to overwrite would turn up in a later message.
                m->SetId(1);
                m->SetOrder(-1);
                m->SetMinOrder(-1);
                m->SetIsEncryption(true);
                if (!m->Content().empty()) m->Content()[0] ^= 0xFF;
                m->Content().push_back(7);
                break;
            // Copies the record itself, so its body must stay as it was even after the original
            // has gone.
            case 5: kept->copies.emplace_back(i, *m); break;
        }
    });
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    constexpr int kMessages = 900;
    Bytes stream;
    for (int i = 0; i < kMessages; ++i) {
        const Bytes frame = testsupport::EncodeFrame(5300000 + i, body(i), /*minOrder=*/i + 1, /*order=*/i, 0);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    server->SendRaw(stream);
    ASSERT_TRUE(StepUntil([&] { return kept->seen.size() >= size_t{kMessages}; })) << kept->seen.size();
    // The wait ends at 900 or more, so this rules out a surplus as well.
    ASSERT_EQ(kept->seen.size(), size_t{kMessages});
    for (int i = 0; i < kMessages; ++i) {
        SCOPED_TRACE(i);
        const Seen& s = kept->seen[static_cast<size_t>(i)];
        EXPECT_EQ(s.id, 5300000 + i);
        EXPECT_EQ(s.order, i);
        EXPECT_EQ(s.minOrder, i + 1);
        EXPECT_FALSE(s.enciphered);
        EXPECT_EQ(s.body, body(i));
    }
    ASSERT_EQ(kept->records.size(), size_t{kMessages / 6});
    for (const auto& m : kept->records) {
        SCOPED_TRACE(m->Order());
        // Kept records were not changed by the callback, so their own order still tells which
        // message they must hold.
        EXPECT_EQ(m->Id(), 5300000 + m->Order());
        EXPECT_EQ(m->Content(), body(m->Order()));
    }
    for (const auto& [i, b] : kept->bodies) EXPECT_EQ(*b, body(i)) << i;
    for (const auto& [i, m] : kept->copies) {
        EXPECT_EQ(m.Order(), i);
        EXPECT_EQ(m.Content(), body(i)) << i;
    }
    ASSERT_EQ(kept->replaced.size(), size_t{kMessages / 6});
    // Case 3 takes messages 3, 9, 15 and so on, so entry k belongs to message 6k + 3.
    for (size_t k = 0; k < kept->replaced.size(); ++k) EXPECT_EQ(*kept->replaced[k], *mine(static_cast<int>(k * 6 + 3))) << k;
}

TEST_F(NetWorkFrames, BeforeTheKeyBodiesTravelAsTheyAre) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    // Enciphering is asked for but no key has come, so the body goes out unchanged and the word is
    // just 12 + 5.
    net->Send(5000001, B("early"), 0, 0, true);
    auto frame = server->Read();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->word, 17u) << "no cipher: bit 30 clear";
    EXPECT_EQ(frame->body, B("early"));
    Step();
    EXPECT_TRUE(log->Contains("SendThreadFunc rc4 null"));

    server->Send(5000002, B("abc"), 0, 0, kPeerEnciphered);
    ASSERT_TRUE(WaitDelivered(1));
    EXPECT_EQ(received.back().Content(), B("abc"));
    // The two binary lines are the word before and after the flag is removed: 0x4000000F has bit
    // 30 set, and what is left is 15, the 12 header bytes plus three of body.
    EXPECT_TRUE(log->Contains("ReceiveThreadFunc rc4 null\n"
                              "01000000000000000000000000001111\n"
                              "00000000000000000000000000001111"));
    EXPECT_TRUE(net->IsConnected());
}

TEST_F(NetWorkFrames, HeartbeatIsSixteenBytes) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    net->HeartDuration = 0;  // the next update sends one
    Step();
    // Set high again at once, so that later steps add no second heartbeat.
    net->HeartDuration = 1000;
    // Little endian: length 12, so a header without a body, then id 0x003D0902, which is 4000002,
    // then both orders as zero.
    const Bytes expected = {0x0c, 0, 0, 0, 0x02, 0x09, 0x3d, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(server->ReadRaw(16), expected);
}

TEST_F(NetWorkFrames, LengthLimits) {
    struct Case {
        const char* name;
        uint32_t word;
        bool accepted;
    };
    // The length counts the 12 header bytes, so the valid range is 12 to 0x4FFFFF, or 5242879,
    // which leaves at most 5242867 for the body. The last case has bit 31 set to show that it is
    // taken off before the limit is applied.
    const Case cases[] = {
        {"empty body", 12, true},
        {"largest", 0x4FFFFF, true},
        {"below the header", 11, false},
        {"one past the largest", 0x500000, false},
        {"top bit does not count", 0x80000000u | 0x500000u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->Clear();
        received.clear();
        // The counter runs on across the cases, so each one waits for a rise above its own
        // starting value.
        const int before = disconnected;
        auto server = ConnectTo(peer);
        ASSERT_TRUE(server);
        const uint32_t length = c.word & 0x3FFFFFFF;
        if (c.accepted) {
            Bytes body(length - 12, 0x5A);
            server->SendRaw(testsupport::EncodeFrame(5000001, body, 0, 0, 0, c.word));
            ASSERT_TRUE(WaitDelivered(1));
            EXPECT_EQ(received.back().Content(), body);
            net->Disconnect("next case");
            ASSERT_TRUE(StepUntil([&] { return disconnected > before; }));
        } else {
            // Only the four length bytes are sent. The client must refuse on those alone, without
            // waiting for the rest of a header.
            Bytes word;
            testsupport::PutWord(word, c.word);
            server->SendRaw(word);
            ASSERT_TRUE(StepUntil([&] { return disconnected > before; }));
            // The text gives the length without the flag bits, so the last two cases both report
            // 5242880.
            const std::string text = "长度超长或太短:" + std::to_string(length);
            EXPECT_EQ(log->Count(text), 2u) << "logged, then given to Disconnect";
            EXPECT_TRUE(log->Contains("Disconnect------------------------------_client.Tcpclient != null(" + text + ")"));
            EXPECT_TRUE(server->WaitClosed());
            EXPECT_TRUE(received.empty());
        }
    }
}

TEST_F(NetWorkFrames, OnlyIdsInTheDeliveredRangeReachLua) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    // Both ends of the range, 5000000 and 6000000, are delivered; their outer neighbours and the
    // heartbeat's own id are not.
    for (int32_t id : {4999999, 5000000, 6000000, 6000001, 4000002}) server->Send(id, B("x"));
    server->Send(5000001, B("last"));
    // Waits for the closing message rather than a count, because some are dropped. Frames keep
    // their order, so once it is here the earlier ones have been dealt with.
    ASSERT_TRUE(StepUntil([&] { return !received.empty() && received.back().Id() == 5000001; }));
    std::vector<int32_t> ids;
    for (const auto& m : received) ids.push_back(m.Id());
    EXPECT_EQ(ids, (std::vector<int32_t>{5000000, 6000000, 5000001}));
    for (const char* id : {"4999999", "6000001", "4000002"})
        EXPECT_EQ(log->Count(std::string("规定范围外的ID：") + id), 1u) << id;
    EXPECT_TRUE(net->IsConnected());
}

TEST_F(NetWorkFrames, ADrippedFrameArrivesWhole) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    Bytes bytes = testsupport::EncodeFrame(5000001, B("one byte at a time"), 1, 2);
    // A second frame follows directly, so a reader that took one byte too many or too few for the
    // first would misread this one.
    Bytes next = testsupport::EncodeFrame(5000002, B("then the rest"), 3, 4);
    bytes.insert(bytes.end(), next.begin(), next.end());
    server->Drip(bytes);
    ASSERT_TRUE(WaitDelivered(2));
    EXPECT_EQ(received[0].Content(), B("one byte at a time"));
    EXPECT_EQ(received[0].MinOrder(), 1);
    EXPECT_EQ(received[0].Order(), 2);
    EXPECT_EQ(received[1].Content(), B("then the rest"));
}

TEST_F(NetWorkFrames, ABodyLongerThanAFrameHoldsIsDropped) {
    auto server = ConnectTo(peer);
    ASSERT_TRUE(server);
    const size_t largest = netclient::frame::kMaxBody;
    net->Send(5000001, Bytes(largest + 1, 1), 0, 0, false);
    // Looked for without a step in between: the refusal is already logged when Send returns.
    EXPECT_TRUE(log->Contains("dropped"));
    net->Send(5000002, Bytes(largest, 2), 0, 0, false);
    // An empty frame behind the largest one shows that the stream is still aligned after it.
    net->Send(5000003, {}, 0, 0, false);
    auto frame = server->Read();
    ASSERT_TRUE(frame);
    // The first frame to arrive is the second one sent, so the oversized body left no header or
    // partial bytes behind.
    EXPECT_EQ(frame->id, 5000002);
    EXPECT_EQ(frame->word, 0x4FFFFFu);
    frame = server->Read();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id, 5000003);
    EXPECT_TRUE(net->IsConnected());
    EXPECT_EQ(disconnected, 0);
}

}  // namespace
}  // namespace nettest

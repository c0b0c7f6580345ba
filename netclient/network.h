#pragma once
// NetWork: the game's one connection to its game server, reached from Lua as the global Net. Lua sets
// the three functions, connects, sends, disconnects and reconnects when told of a disconnection; the
// host never reconnects by itself. NetWork keeps the heartbeat and its check and, once per frame on the
// main thread, hands received messages and connection changes to Lua.
//
// A component on its own scene object "NetWorkManager" that survives scene loads, made on first use
// through Instance(). Every member is for the main thread; the link threads (link.h) reach it only
// through LinkHost, whose calls lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/component.h"
#include "netclient/callback.h"
#include "netclient/data_package.h"
#include "netclient/link.h"
#include "netclient/rc4.h"

namespace netclient {

class NetWork : public engine::Component, private LinkHost {
    ENGINE_TYPE(NetWork, engine::Component)
public:
    using DataPackage = netclient::DataPackage;

    NetWork() = default;
    ~NetWork() override;

    // The singleton: made, with its "NetWorkManager" object kept across scene loads, when none exists or
    // the last one was destroyed.
    static NetWork* Instance();

    // Called with each delivered message, with no arguments on a completed connect, with no arguments
    // when a disconnection was flagged.
    CallbackPtr OnMsgRec;
    CallbackPtr OnConnected;
    CallbackPtr OnDisconnected;

    // Raised by any thread, read and cleared by the per-frame update; a Connect that makes a new link
    // clears them, as they can only concern earlier links then.
    std::atomic<bool> DisconnectedReconnect{false};
    std::atomic<bool> MsgConnected{false};

    bool SendHeart = true;          // heartbeats are sent (the frame pump clears it while paused)
    bool CheckHeart = false;        // a missing heartbeat reply disconnects
    float checkHeartDuration = 10;  // seconds without a reply before the check disconnects
    float HeartDuration = 10;       // seconds between heartbeats
    float LastHeartbeatTime = 0;    // game time of the last heartbeat reply

    bool IsConnected() const;
    bool IsConnecting() const;
    // Messages received and not yet delivered (for tests and diagnostics).
    size_t ReceivedCount() const;

    // The body cipher: cleared by Connect, set when the key message arrives; Lua may replace it.
    std::shared_ptr<RC4> rc4() const;
    void SetRc4(std::shared_ptr<RC4> cipher);

    // Begins connecting and returns at once; OnConnected or OnDisconnected tells the outcome.
    void Connect(const std::string& ip, int32_t port);
    // Ends the current connection; Message goes into the log.
    void Disconnect(const std::string& Message);
    // Queues one message. Note the order: Order before MinOrder. A body longer than the frame limit is
    // refused with an error and dropped.
    void Send(int32_t id, std::vector<uint8_t> data, int32_t Order, int32_t MinOrder, bool IsEncryption);
    // Seconds from 1970 to the local wall-clock time read as if it were UTC, rounded half to even.
    static int64_t GetTimeStamp();
    void ClearAllLuaFunction();

    void Update() override;
    void OnDestroy() override;

private:
    std::shared_ptr<Link> CurrentLink() const;
    // Ends the current link when it is expected (any link when expected is null); returns it, or null
    // when there was nothing to end. Logs either way.
    std::shared_ptr<Link> EndLink(const Link* expected, const std::string& message);
    // Disconnect, then flag the disconnection for Lua (the link's own report is then spent).
    void DisconnectAndReport(const std::string& message);
    void Deliver();
    void ReapLinks(bool wait);

    bool LinkConnected(Link& link) override;
    void DisconnectLink(Link& link, const std::string& message) override;
    void ReportDisconnected(Link& link) override;
    void InstallCipher(Link& link, std::shared_ptr<RC4> cipher) override;
    std::shared_ptr<RC4> Cipher() const override { return rc4(); }

    float _curCheckHeartDuration = 0;
    float _curHeartDuration = 0;

    mutable std::mutex mutex_;                   // guards the links
    std::shared_ptr<Link> current_;              // the link of the last Connect, until it is ended
    std::atomic<Link*> currentLink_{nullptr};    // current_, for the main thread's reads without the lock
    std::vector<std::shared_ptr<Link>> retired_; // ended links whose threads may still be finishing
    int32_t newestLinkId_ = 0;
    // Swapped under a lock of its own: this library's std::atomic<std::shared_ptr> lets go of its lock
    // with a relaxed store after a load, which leaves a reader unordered with the next writer.
    mutable std::mutex cipherMutex_;
    std::shared_ptr<RC4> rc4_;
};

// GetTimeStamp for a given moment, in the process's time zone.
int64_t LocalTimeStamp(std::chrono::system_clock::time_point now);

// Touches every engine type of the library.
void RegisterTypes();

}  // namespace netclient

#pragma once
// Connection tokens and their registry with an idle time-out: scripts wrap accepted connections in
// NetConnectionToken, insert them, refresh them when the connection shows life, and a periodic sweep
// on a timer thread closes and drops every connection never verified or idle too long.
//
// Times are stored and compared in UTC (system_clock): local time is only what callers are shown.
// Entries without a Token never match a lookup, hash to 0 and sort first.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sockets/lock.h"
#include "sockets/socket_token.h"

namespace Talvern::Net {

using NetClock = std::chrono::system_clock;

class NetConnectionToken {
public:
    NetConnectionToken() = default;  // no token, the earliest time, not verified
    // Verified, refreshed now.
    explicit NetConnectionToken(std::shared_ptr<SocketToken> sToken);

    // Properties: any thread may read and write them.
    std::shared_ptr<SocketToken> Token() const;
    void Token(std::shared_ptr<SocketToken> token);
    NetClock::time_point ConnectionTime() const { return NetClock::time_point(NetClock::duration(connectionTime_.load())); }
    void ConnectionTime(NetClock::time_point t) { connectionTime_ = t.time_since_epoch().count(); }
    bool Verification() const { return verification_.load(); }
    void Verification(bool v) { verification_ = v; }

    // By Token's TokenId; a missing token sorts before any other, two missing are equal.
    std::int32_t CompareTo(const NetConnectionToken& item) const;
    bool Equals(const NetConnectionToken& other) const;
    std::size_t GetHashCode() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<SocketToken> token_;
    std::atomic<NetClock::rep> connectionTime_{NetClock::time_point::min().time_since_epoch().count()};
    std::atomic<bool> verification_{false};
};

// A thread that calls its task every period, first after `due`; restartable and stoppable. The task
// holds its owner only weakly; a timer destroyed on its own thread lets that thread finish alone.
class PeriodicTimer {
public:
    explicit PeriodicTimer(std::function<void()> task);
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;
    void Change(std::chrono::milliseconds due, std::chrono::milliseconds period);
    void Stop();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

class TokenConnectionManager : public std::enable_shared_from_this<TokenConnectionManager> {
    struct Private {};

public:
    static constexpr std::int32_t DefaultPeriod = 60;
    static constexpr std::int32_t DefaultConnectionTimeout = 60;

    // period below 3 becomes 2 (seconds); the sweep runs every period / 2, first after that long.
    static std::shared_ptr<TokenConnectionManager> Create(std::int64_t period = DefaultPeriod);
    TokenConnectionManager(Private, std::int64_t period);
    ~TokenConnectionManager();

    std::int32_t Count() const { return count_.load(); }
    std::int32_t ConnectionTimeout() const { return connectionTimeout_.load(); }
    void ConnectionTimeout(std::int32_t seconds) { connectionTimeout_ = seconds; }
    std::int32_t Period() const { return period_.load(); }

    void TimerEnable(bool isContinue);
    void TimeoutChange(std::int64_t period);
    std::shared_ptr<NetConnectionToken> GetTopToken();
    // The registered tokens, oldest first, holding the lock until the range is destroyed: call nothing
    // of this manager meanwhile.
    class Range {
    public:
        explicit Range(TokenConnectionManager& m) : wait_(m.lockParam), list_(&m.list) {}
        auto begin() const { return list_->begin(); }
        auto end() const { return list_->end(); }

    private:
        LockWait wait_;
        const std::list<std::shared_ptr<NetConnectionToken>>* list_;
    };
    Range ReadNext() { return Range(*this); }
    // The same tokens as a copy taken under the lock, for callers outside the library.
    std::vector<std::shared_ptr<NetConnectionToken>> Snapshot();

    void InsertToken(std::shared_ptr<NetConnectionToken> ncToken);
    bool RemoveToken(const std::shared_ptr<NetConnectionToken>& ncToken, bool isClose);
    bool RemoveToken(const std::shared_ptr<SocketToken>& sToken);
    std::shared_ptr<NetConnectionToken> GetTokenById(std::int32_t Id);
    std::shared_ptr<NetConnectionToken> GetTokenBySocketToken(const std::shared_ptr<SocketToken>& sToken);
    void Clear(bool isClose);
    bool RefreshConnectionToken(const std::shared_ptr<SocketToken>& sToken);

    // One sweep now (the timer's task).
    void Sweep();
    // The clock the sweep and refreshes read (tests move it).
    void SetClock(std::function<NetClock::time_point()> clock);

private:
    NetClock::time_point Now() const;
    void Restart();

    std::list<std::shared_ptr<NetConnectionToken>> list;
    LockParam lockParam;
    std::atomic<std::int32_t> period_;
    std::atomic<std::int32_t> connectionTimeout_{DefaultConnectionTimeout};
    std::atomic<std::int32_t> count_{0};
    mutable std::mutex clockMutex_;
    std::function<NetClock::time_point()> clock_;
    std::unique_ptr<PeriodicTimer> timeoutThreading;
};

class INetTokenPoolProvider {
public:
    virtual ~INetTokenPoolProvider() = default;
    virtual std::int32_t ConnectionTimeout() const = 0;
    virtual void ConnectionTimeout(std::int32_t seconds) = 0;
    virtual std::int32_t Count() const = 0;
    virtual void TimerEnable(bool isContinue) = 0;
    virtual std::shared_ptr<NetConnectionToken> GetTopToken() = 0;
    virtual void InsertToken(std::shared_ptr<NetConnectionToken> ncToken) = 0;
    virtual bool RemoveToken(const std::shared_ptr<NetConnectionToken>& ncToken, bool isClose) = 0;
    virtual void Clear(bool isClose) = 0;
    virtual std::shared_ptr<NetConnectionToken> GetTokenById(std::int32_t Id) = 0;
    virtual std::shared_ptr<NetConnectionToken> GetTokenBySocketToken(const std::shared_ptr<SocketToken>& sToken) = 0;
    virtual std::vector<std::shared_ptr<NetConnectionToken>> Reader() = 0;
    virtual bool RefreshExpireToken(const std::shared_ptr<SocketToken>& sToken) = 0;
};

// The scripts' door to a TokenConnectionManager. Dropping the provider stops the sweep.
class NetTokenPoolProvider : public INetTokenPoolProvider {
public:
    explicit NetTokenPoolProvider(std::int64_t taskExecutePeriod) : tokenManager(TokenConnectionManager::Create(taskExecutePeriod)) {}
    static std::shared_ptr<NetTokenPoolProvider> CreateProvider(std::int64_t taskExecutePeriod) {
        return std::make_shared<NetTokenPoolProvider>(taskExecutePeriod);
    }
    std::int32_t ConnectionTimeout() const override { return tokenManager->ConnectionTimeout(); }
    void ConnectionTimeout(std::int32_t seconds) override { tokenManager->ConnectionTimeout(seconds); }
    std::int32_t Count() const override { return tokenManager->Count(); }
    void TimerEnable(bool isContinue) override { tokenManager->TimerEnable(isContinue); }
    std::shared_ptr<NetConnectionToken> GetTopToken() override { return tokenManager->GetTopToken(); }
    void InsertToken(std::shared_ptr<NetConnectionToken> ncToken) override { tokenManager->InsertToken(std::move(ncToken)); }
    bool RemoveToken(const std::shared_ptr<NetConnectionToken>& ncToken, bool isClose) override {
        return tokenManager->RemoveToken(ncToken, isClose);
    }
    void Clear(bool isClose) override { tokenManager->Clear(isClose); }
    std::shared_ptr<NetConnectionToken> GetTokenById(std::int32_t Id) override { return tokenManager->GetTokenById(Id); }
    std::shared_ptr<NetConnectionToken> GetTokenBySocketToken(const std::shared_ptr<SocketToken>& sToken) override {
        return tokenManager->GetTokenBySocketToken(sToken);
    }
    std::vector<std::shared_ptr<NetConnectionToken>> Reader() override { return tokenManager->Snapshot(); }
    bool RefreshExpireToken(const std::shared_ptr<SocketToken>& sToken) override {
        return tokenManager->RefreshConnectionToken(sToken);
    }
    TokenConnectionManager& Manager() { return *tokenManager; }

private:
    std::shared_ptr<TokenConnectionManager> tokenManager;
};

}  // namespace Talvern::Net

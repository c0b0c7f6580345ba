#include "netclient/network.h"

#include <ctime>
#include <utility>

#include "engine/engine.h"
#include "engine/log.h"
#include "netclient/frame.h"

namespace netclient {

ENGINE_DEFINE_TYPE(NetWork, "NetWork", [](engine::TypeBuilder<NetWork>& t) {
    t.Field("SendHeart", &NetWork::SendHeart);
    t.Field("CheckHeart", &NetWork::CheckHeart);
    t.Field("checkHeartDuration", &NetWork::checkHeartDuration);
    t.Field("HeartDuration", &NetWork::HeartDuration);
    t.Field("LastHeartbeatTime", &NetWork::LastHeartbeatTime);
})

namespace {

engine::Handle<NetWork> _instance;
std::atomic<int32_t> nextLinkId{1};

void CallWithoutArguments(const CallbackPtr& slot) {
    // A copy, so that the function may clear its own slot while it runs.
    if (CallbackPtr f = slot) f->Call();
}

}  // namespace

void RegisterTypes() { NetWork::StaticType(); }

NetWork* NetWork::Instance() {
    if (NetWork* network = _instance.get()) return network;
    auto& engine = engine::Engine::Current();
    engine::SceneObject* object = engine.CreateObject("NetWorkManager");
    auto* network = object->AddComponent<NetWork>();
    engine.DontDestroyOnLoad(object);
    _instance = network;
    return network;
}

NetWork::~NetWork() {
    // OnDestroy has normally ended everything; this covers a component freed without it.
    std::shared_ptr<Link> current;
    {
        std::lock_guard lock(mutex_);
        current = std::move(current_);
        currentLink_ = nullptr;
    }
    if (current) current->Stop();
    current.reset();
    ReapLinks(true);
}

bool NetWork::IsConnected() const {
    std::lock_guard lock(mutex_);
    return current_ && current_->IsConnected();
}

bool NetWork::IsConnecting() const {
    std::lock_guard lock(mutex_);
    return current_ && current_->IsConnecting();
}

std::shared_ptr<RC4> NetWork::rc4() const {
    std::lock_guard lock(cipherMutex_);
    return rc4_;
}

void NetWork::SetRc4(std::shared_ptr<RC4> cipher) {
    std::shared_ptr<RC4> old;
    {
        std::lock_guard lock(cipherMutex_);
        old = std::exchange(rc4_, std::move(cipher));
    }
}

size_t NetWork::ReceivedCount() const {
    std::shared_ptr<Link> link = CurrentLink();
    return link ? link->ReceivedCount() : 0;
}

std::shared_ptr<Link> NetWork::CurrentLink() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void NetWork::Connect(const std::string& ip, int32_t port) {
    std::shared_ptr<Link> link;
    {
        std::lock_guard lock(mutex_);
        if (current_ && current_->IsConnected()) {
            MsgConnected = true;
            return;
        }
        if (current_ && current_->IsConnecting()) return;
        // A link that is current but neither connecting nor connected is only waiting to be ended.
        if (current_) {
            current_->DropQueues();
            current_->Stop();
            retired_.push_back(std::move(current_));
            currentLink_ = nullptr;
        }
    }
    try {
        link = std::make_shared<Link>(static_cast<LinkHost&>(*this), nextLinkId.fetch_add(1));
        {
            std::lock_guard lock(mutex_);
            current_ = link;
            currentLink_ = link.get();
            newestLinkId_ = link->hashCode();
            // Reports still pending concern earlier links; Lua has moved on to this one. Under the lock,
            // so an old link's late report is either dropped here or refused by ReportDisconnected.
            MsgConnected = false;
            DisconnectedReconnect = false;
            SetRc4(nullptr);
        }
        link->Start(ip, port);
    } catch (const std::exception& e) {
        DisconnectAndReport(std::string("ConnectThreadFunc ") + e.what());
    }
}

std::shared_ptr<Link> NetWork::EndLink(const Link* expected, const std::string& message) {
    std::shared_ptr<Link> ended;
    int32_t receiveThread = 0;
    {
        std::lock_guard lock(mutex_);
        if (current_ && (!expected || current_.get() == expected)) {
            ended = std::move(current_);
            currentLink_ = nullptr;
            receiveThread = ended->receiveThreadId();
            ended->DropQueues();
            ended->Stop();
            retired_.push_back(ended);
        }
    }
    // Logged outside the lock: a log subscriber may call back into the connection.
    if (!ended) {
        engine::LogError("Disconnect------------------------------({})", message);
        return nullptr;
    }
    engine::LogError("Disconnect------------------------------_client.Tcpclient != null({})", message);
    if (receiveThread != 0) engine::LogError("ManagedThreadId:{}clientHashCode:{}", receiveThread, ended->hashCode());
    return ended;
}

void NetWork::Disconnect(const std::string& Message) { EndLink(nullptr, Message); }

void NetWork::DisconnectAndReport(const std::string& message) {
    if (auto ended = EndLink(nullptr, message)) ended->MarkReported();
    DisconnectedReconnect = true;
}

void NetWork::Send(int32_t id, std::vector<uint8_t> data, int32_t Order, int32_t MinOrder, bool IsEncryption) {
    if (data.size() > frame::kMaxBody) {
        // A longer body would run into the cipher flag of the length word, or past what the server reads.
        engine::LogError("Send: the body of message {} has {} bytes, more than the {} a frame holds; dropped", id,
                         data.size(), frame::kMaxBody);
        return;
    }
    // No lock: only the main thread lets go of links (ReapLinks), so the current one outlives this call.
    Link* link = currentLink_.load(std::memory_order_acquire);
    if (link && link->IsConnected()) {
        link->Post(id, Order, MinOrder, data, IsEncryption);
        return;
    }
    DisconnectAndReport("Socket Not Connected!");
}

int64_t LocalTimeStamp(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(time_point_cast<system_clock::duration>(floor<std::chrono::seconds>(now)));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    const int64_t nanos = duration_cast<nanoseconds>(now.time_since_epoch()).count() +
                          int64_t{local.tm_gmtoff} * 1'000'000'000;
    int64_t whole = nanos / 1'000'000'000;
    int64_t rest = nanos % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --whole;
    }
    if (rest > 500'000'000 || (rest == 500'000'000 && (whole & 1) != 0)) ++whole;
    return whole;
}

int64_t NetWork::GetTimeStamp() { return LocalTimeStamp(std::chrono::system_clock::now()); }

void NetWork::ClearAllLuaFunction() {
    for (CallbackPtr* slot : {&OnConnected, &OnDisconnected, &OnMsgRec}) {
        if (CallbackPtr held = std::move(*slot)) held->Release();
        *slot = nullptr;
    }
}

void NetWork::Update() {
    ReapLinks(false);
    auto& time = engine::Engine::Current().time();
    const float dt = time.deltaTime();
    if (IsConnected() && SendHeart) {
        if (_curHeartDuration < HeartDuration) {
            _curHeartDuration += dt;
        } else {
            Send(frame::kHeartbeatId, {}, 0, 0, false);
            _curHeartDuration = 0;
        }
        if (CheckHeart) {
            if (_curCheckHeartDuration < checkHeartDuration) {
                _curCheckHeartDuration += dt;
            } else {
                _curCheckHeartDuration = 0;
                DisconnectAndReport("心跳超时");
            }
        }
    }
    Deliver();
    if (MsgConnected.exchange(false)) {
        SendHeart = true;
        CallWithoutArguments(OnConnected);
    }
    if (DisconnectedReconnect.exchange(false)) {
        SendHeart = false;
        _curCheckHeartDuration = 0;
        _curHeartDuration = 0;
        CallWithoutArguments(OnDisconnected);
    }
}

void NetWork::Deliver() {
    std::shared_ptr<Link> link = CurrentLink();
    if (!link) return;
    // What arrives while delivering waits for the next frame, so a flood cannot hold the frame up.
    size_t budget = link->ReceivedCount();
    // Kept across messages: when nothing else held on to it, TakeReceived fills it again.
    std::shared_ptr<DataPackage> message;
    // Held across messages (the function may clear its own slot while it runs), read again when the
    // slot changes.
    CallbackPtr f;
    while (budget-- > 0) {
        // OnMsgRec may have disconnected or reconnected: the link's queues were dropped then, and the
        // rest of its messages are gone.
        if (!link->TakeReceived(message)) return;
        const int32_t id = message->Id();
        if (id == frame::kHeartbeatReplyId) {
            LastHeartbeatTime = engine::Engine::Current().time().time();
            _curCheckHeartDuration = 0;
        }
        if (id >= frame::kFirstDeliveredId && id <= frame::kLastDeliveredId) {
            if (f != OnMsgRec) f = OnMsgRec;
            if (f) f->Call(message);
        } else {
            engine::LogError("规定范围外的ID：{}", id);
        }
    }
}

void NetWork::OnDestroy() {
    ClearAllLuaFunction();
    Disconnect("OnDestroy");
    ReapLinks(true);
}

void NetWork::ReapLinks(bool wait) {
    std::vector<std::shared_ptr<Link>> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = retired_.begin(); it != retired_.end();) {
            if (wait || (*it)->Finished()) {
                done.push_back(std::move(*it));
                it = retired_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock: a finishing thread may still be inside one of the LinkHost calls.
    for (auto& link : done) link->Join();
}

bool NetWork::LinkConnected(Link& link) {
    std::lock_guard lock(mutex_);
    if (current_.get() != &link || link.stopped()) return false;
    MsgConnected = true;
    return true;
}

void NetWork::DisconnectLink(Link& link, const std::string& message) { EndLink(&link, message); }

void NetWork::ReportDisconnected(Link& link) {
    std::lock_guard lock(mutex_);
    if (link.hashCode() == newestLinkId_ && link.MarkReported()) DisconnectedReconnect = true;
}

void NetWork::InstallCipher(Link& link, std::shared_ptr<RC4> cipher) {
    std::lock_guard lock(mutex_);
    if (current_.get() == &link) SetRc4(std::move(cipher));
}

}  // namespace netclient

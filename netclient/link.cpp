#include "netclient/link.h"

#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/log.h"
#include "netclient/frame.h"
#include "netclient/network_stream.h"

namespace netclient {

namespace {

constexpr int kSendTimeoutSeconds = 120;

// Frames queued together leave in one gathered write of up to this many: the peer reads the same
// bytes, and a burst of small messages costs a system call per burst instead of per message.
constexpr size_t kFramesPerWrite = 64;

// 0 once connected, ECANCELED when woken through wakeFd, else the connect's error.
int ConnectSocket(int fd, const addrinfo& address, int wakeFd, const std::atomic<bool>& closed) {
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0)
        if (errno != EINTR) return errno;
    if (fds[1].revents != 0 || closed.load()) return ECANCELED;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

}  // namespace

int32_t Link::CurrentThreadId() {
    static std::atomic<int32_t> next{1};
    thread_local int32_t id = next.fetch_add(1);
    return id;
}

Link::Link(LinkHost& host, int32_t hashCode) : host_(host), hashCode_(hashCode) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Link::~Link() {
    Stop();
    Join();
    if (fd_ >= 0) ::close(fd_);
    ::close(wakeFd_);
}

void Link::Start(const std::string& host, int32_t port) {
    if (port < 0 || port > 65535) throw std::invalid_argument("port " + std::to_string(port) + " is out of range");
    ++running_;
    try {
        runThread_ = std::thread([this, host, port] {
            Run(host, port);
            --running_;
        });
    } catch (...) {
        --running_;
        throw;
    }
}

void Link::StartConnected(int fd) {
    {
        std::lock_guard lock(socketMutex_);
        fd_ = fd;
    }
    ++running_;
    try {
        runThread_ = std::thread([this] {
            Serve();
            --running_;
        });
    } catch (...) {
        --running_;
        throw;
    }
}

void Link::Stop() {
    {
        std::lock_guard lock(socketMutex_);
        if (closed_.exchange(true)) return;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    { std::lock_guard lock(sendMutex_); }  // the send thread is either waiting or sees closed_
    sendReady_.notify_all();
}

void Link::Join() {
    if (runThread_.joinable()) runThread_.join();
    // The run thread made the send thread; it has been joined, so sendThread_ is settled.
    if (sendThread_.joinable()) sendThread_.join();
}

void Link::Post(DataPackage message) {
    {
        std::lock_guard lock(sendMutex_);
        sendQueue_.push_back(std::move(message));
    }
    sendReady_.notify_one();
}

bool Link::TakeReceived(DataPackage& out) {
    std::lock_guard lock(receiveMutex_);
    if (receiveQueue_.empty()) return false;
    out = std::move(receiveQueue_.front());
    receiveQueue_.pop_front();
    return true;
}

size_t Link::ReceivedCount() const {
    std::lock_guard lock(receiveMutex_);
    return receiveQueue_.size();
}

void Link::DropQueues() {
    std::deque<DataPackage> sends, receives;
    {
        std::lock_guard lock(sendMutex_);
        sends.swap(sendQueue_);
    }
    std::lock_guard lock(receiveMutex_);
    receives.swap(receiveQueue_);
}

namespace {

std::atomic<Link::Lookup> lookup{&::getaddrinfo};

// A lookup in flight. Shared by the link and the lookup's thread, which may outlive the link.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int rc = 0;
    int error = 0;
    addrinfo* found = nullptr;
    ~PendingLookup() {
        if (found) ::freeaddrinfo(found);
    }
};

}  // namespace

void Link::SetLookup(Lookup l) { lookup = l ? l : &::getaddrinfo; }

addrinfo* Link::Resolve(const std::string& host, int32_t port, std::string& error) {
    auto pending = std::make_shared<PendingLookup>();
    std::thread([pending, host, service = std::to_string(port), resolve = lookup.load()] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        int rc = resolve(host.c_str(), service.c_str(), &hints, &found);
        int saved = errno;
        std::lock_guard lock(pending->mutex);
        pending->rc = rc;
        pending->error = saved;
        pending->found = rc == 0 ? found : nullptr;
        pending->finished = true;
        pending->done.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    // Stop does not know this wait: look at the closed flag a few times a second.
    while (!pending->done.wait_for(lock, std::chrono::milliseconds(20), [&] { return pending->finished; }))
        if (closed_.load()) {
            error.clear();
            return nullptr;
        }
    if (pending->rc != 0) {
        error = pending->rc == EAI_SYSTEM ? std::strerror(pending->error) : ::gai_strerror(pending->rc);
        return nullptr;
    }
    return std::exchange(pending->found, nullptr);
}

bool Link::Open(const std::string& host, int32_t port, std::string& error) {
    addrinfo* found = Resolve(host, port, error);
    if (!found) return false;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    error = "no address to connect to";
    for (const addrinfo* address = found; address; address = address->ai_next) {
        int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            error = std::strerror(errno);
            continue;
        }
        {
            std::lock_guard lock(socketMutex_);
            if (closed_.load()) {
                ::close(fd);
                error.clear();
                return false;
            }
            fd_ = fd;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const timeval timeout{kSendTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        int result = ConnectSocket(fd, *address, wakeFd_, closed_);
        if (result == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return true;
        }
        {
            std::lock_guard lock(socketMutex_);
            fd_ = -1;
        }
        ::close(fd);
        if (result == ECANCELED) {
            error.clear();
            return false;
        }
        error = std::strerror(result);
    }
    return false;
}

void Link::Run(std::string host, int32_t port) {
    try {
        std::string error;
        if (!Open(host, port, error)) {
            // An empty error means the link was stopped while connecting: nothing to report.
            if (!error.empty()) Fail("OnConnect " + error);
            Stop();
            return;
        }
    } catch (const std::exception& e) {
        Fail(std::string("OnConnect ") + e.what());
        Stop();
        return;
    }
    Serve();
}

void Link::Serve() {
    try {
        connected_ = true;
        if (!host_.LinkConnected(*this)) {
            Stop();
            return;
        }
        ++running_;
        try {
            sendThread_ = std::thread([this] {
                SendLoop();
                --running_;
            });
        } catch (...) {
            --running_;
            throw;
        }
        engine::LogInfo("OnConnect--------------------------------clientHashCode:{}", hashCode_);
        receiveThreadId_ = CurrentThreadId();
    } catch (const std::exception& e) {
        Fail(std::string("OnConnect ") + e.what());
        Stop();
        return;
    }
    NetworkStream stream(fd_, closed_);
    ReceiveLoop(stream);
    // Whatever ended the receive loop also ends the send loop.
    Stop();
}

void Link::Fail(const std::string& message) {
    // A connect that failed is reported like the connection's other failures, so Lua can try again.
    engine::LogError("{}", message);
    host_.DisconnectLink(*this, message);
    host_.ReportDisconnected(*this);
}

void Link::ReceiveLoop(NetworkStream& stream) {
    uint8_t lengthWord[4];
    std::vector<uint8_t> frameBytes;
    try {
        for (;;) {
            if (closed_.load()) break;  // stopped from outside; reported unless that was done already
            if (!NetworkStreamExtensions::ReadExactly(stream, lengthWord, 4)) {
                host_.DisconnectLink(*this, fmt::format("读出长度时异常 ManagedThreadId:{}clientHashCode:{}",
                                                        CurrentThreadId(), hashCode_));
                break;
            }
            const uint32_t word = frame::GetU32(lengthWord);
            const uint32_t length = frame::LengthOf(word);
            if (!frame::LengthAccepted(length)) {
                std::string text = fmt::format("长度超长或太短:{}", length);
                engine::LogError("{}", text);
                host_.DisconnectLink(*this, text);
                break;
            }
            frameBytes.resize(length);
            if (!NetworkStreamExtensions::ReadExactly(stream, frameBytes, static_cast<int32_t>(length))) {
                host_.DisconnectLink(*this, "读出包体时异常");
                break;
            }
            const int32_t id = frame::GetI32(frameBytes.data());
            const int32_t minOrder = frame::GetI32(frameBytes.data() + 4);
            const int32_t order = frame::GetI32(frameBytes.data() + 8);
            std::vector<uint8_t> body(frameBytes.begin() + frame::kCountedHeader, frameBytes.end());
            // The key itself travels as it is; a flagged key frame is deciphered with the key it brings.
            if (id == frame::kKeyMessageId) host_.InstallCipher(*this, std::make_shared<RC4>(body));
            if (word != length) {
                if (auto cipher = host_.Cipher())
                    cipher->Crypt(body);
                else
                    engine::LogError("ReceiveThreadFunc rc4 null\n{:032b}\n{:032b}", word, length);
            }
            std::lock_guard lock(receiveMutex_);
            receiveQueue_.emplace_back(id, order, minOrder, std::move(body), false);
        }
    } catch (const std::exception& e) {
        engine::LogError("Receive Exception:{}", e.what());
        // A connection that no longer reads is over; Lua hears of it like any other failure.
        host_.DisconnectLink(*this, std::string("Receive Exception:") + e.what());
    }
    host_.ReportDisconnected(*this);
}

void Link::SendLoop() {
    NetworkStream stream(fd_, closed_);
    std::deque<DataPackage> batch;
    std::vector<std::array<uint8_t, frame::kHeaderSize>> headers(kFramesPerWrite);
    std::vector<iovec> pieces;
    pieces.reserve(2 * kFramesPerWrite);
    try {
        for (;;) {
            {
                std::unique_lock lock(sendMutex_);
                sendReady_.wait(lock, [&] { return closed_.load() || !sendQueue_.empty(); });
                if (closed_.load()) return;
                batch.swap(sendQueue_);
            }
            size_t frames = 0;
            for (DataPackage& message : batch) {
                if (closed_.load()) return;
                uint8_t* header = headers[frames].data();
                PrepareFrame(message, header);
                pieces.push_back({header, frame::kHeaderSize});
                std::vector<uint8_t>& body = message.Content();
                if (!body.empty()) pieces.push_back({body.data(), body.size()});
                if (++frames == kFramesPerWrite) {
                    stream.Write(pieces.data(), static_cast<int>(pieces.size()));
                    pieces.clear();
                    frames = 0;
                }
            }
            if (!pieces.empty()) stream.Write(pieces.data(), static_cast<int>(pieces.size()));
            pieces.clear();
            batch.clear();
        }
    } catch (const std::exception& e) {
        if (closed_.load()) return;  // a write cut short by a stop
        engine::LogError("Send Exception:{}", e.what());
        // A connection that can no longer write is over; Lua hears of it like any other failure.
        host_.DisconnectLink(*this, std::string("Send Exception:") + e.what());
        host_.ReportDisconnected(*this);
    }
}

void Link::PrepareFrame(DataPackage& message, uint8_t* header) {
    std::vector<uint8_t>& body = message.Content();
    bool enciphered = false;
    if (message.IsEncryption()) {
        if (auto cipher = host_.Cipher()) {
            cipher->Crypt(body);
            enciphered = true;
        } else {
            engine::LogError("SendThreadFunc rc4 null");
        }
    }
    frame::EncodeHeader(header, body.size(), enciphered, message.Id(), message.MinOrder(), message.Order());
}

}  // namespace netclient

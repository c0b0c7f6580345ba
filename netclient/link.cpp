#include "netclient/link.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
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
#include "netclient/block_cache.h"
#include "netclient/frame.h"
#include "netclient/network_stream.h"

namespace netclient {

namespace {

constexpr int kSendTimeoutSeconds = 120;

// Frames queued together leave in one write of up to this many: the peer reads the same bytes, and a
// burst of small messages costs a system call per burst instead of per message.
constexpr size_t kFramesPerWrite = 64;

// The send thread's buffer is let go after a batch larger than this.
constexpr size_t kKeptSendBytes = 1 << 20;

// How often an idle send thread looks for more before it sleeps.
constexpr int kLooksBeforeSleep = 16;

// The receive thread reads up to this much at a time; a larger frame gets a chunk of its own.
constexpr size_t kReadChunk = 64 * 1024;
// Drained chunks kept for the receive thread to fill again.
constexpr size_t kSpareChunks = 8;
// How far ahead of the message being taken the main thread asks for received bytes.
constexpr size_t kPrefetchAhead = 512;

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

void SendBuffer::Grow(size_t more) {
    const size_t capacity = std::max({size_ + more, 2 * capacity_, size_t{4096}});
    auto bytes = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
}

void Link::Post(int32_t id, int32_t order, int32_t minOrder, std::span<const uint8_t> body, bool encipher) {
    bool wake;
    {
        std::lock_guard lock(sendMutex_);
        if (sendBytes_.empty()) sendQueued_.store(true, std::memory_order_relaxed);
        if (encipher) sendAsks_.push_back(sendBytes_.size());
        uint8_t* p = sendBytes_.Extend(frame::kHeaderSize + body.size());
        frame::EncodeHeader(p, body.size(), false, id, minOrder, order);
        if (!body.empty()) std::memcpy(p + frame::kHeaderSize, body.data(), body.size());
        if (++sendPieceFrames_ == kFramesPerWrite) {
            sendPieceFrames_ = 0;
            sendCuts_.push_back(sendBytes_.size());
        }
        wake = sendWaiting_;
    }
    if (wake) sendReady_.notify_one();
}

inline const uint8_t* Link::NextReceived() {
    if (dropped_.load(std::memory_order_acquire)) {
        taken_.clear();
        takenChunk_ = takenAt_ = takenFrames_ = 0;
        return nullptr;
    }
    if (takenChunk_ == taken_.size() || takenAt_ == taken_[takenChunk_].size) return NextChunk();
    const Chunk& chunk = taken_[takenChunk_];
    const uint8_t* p = chunk.bytes.get() + takenAt_;
    // The receive thread wrote these bytes on another core: ask for the ones after this frame early.
    if (takenAt_ + kPrefetchAhead < chunk.size) __builtin_prefetch(p + kPrefetchAhead);
    takenAt_ += 4 + size_t{frame::GetU32(p)};
    --takenFrames_;
    return p;
}

const uint8_t* Link::NextChunk() {
    while (takenChunk_ < taken_.size() && takenAt_ == taken_[takenChunk_].size) {
        ++takenChunk_;
        takenAt_ = 0;
    }
    if (takenChunk_ == taken_.size()) {
        std::lock_guard lock(receiveMutex_);
        for (Chunk& chunk : taken_)
            if (chunk.capacity == kReadChunk && spares_.size() < kSpareChunks) spares_.push_back(std::move(chunk));
        taken_.clear();
        taken_.swap(receiveQueue_);
        takenChunk_ = takenAt_ = 0;
        takenFrames_ = std::exchange(queuedFrames_, 0);
        if (taken_.empty()) return nullptr;
    }
    const uint8_t* p = taken_[takenChunk_].bytes.get() + takenAt_;
    takenAt_ += 4 + size_t{frame::GetU32(p)};
    --takenFrames_;
    return p;
}

namespace {
// The record, the body's holder and its array are made here and, after Lua lets go of them, mostly
// freed on the main thread: they come from its block cache instead of the general allocator.
script::Bytes BodyOf(const uint8_t* p) {
    std::vector<uint8_t> body = SpareArray();
    body.assign(p + frame::kHeaderSize, p + 4 + frame::GetU32(p));
    return std::allocate_shared<std::vector<uint8_t>>(BlockCache<std::vector<uint8_t>>{}, std::move(body));
}
}  // namespace

bool Link::TakeReceived(DataPackage& out) {
    const uint8_t* p = NextReceived();
    if (!p) return false;
    out = DataPackage(frame::GetI32(p + 4), frame::GetI32(p + 12), frame::GetI32(p + 8), BodyOf(p), false);
    return true;
}

bool Link::TakeReceived(std::shared_ptr<DataPackage>& out) {
    const uint8_t* p = NextReceived();
    if (!p) return false;
    const int32_t id = frame::GetI32(p + 4), order = frame::GetI32(p + 12), minOrder = frame::GetI32(p + 8);
    if (!SoleOwner(out)) {
        out = std::allocate_shared<DataPackage>(BlockCache<DataPackage>{}, id, order, minOrder, BodyOf(p), false);
        return true;
    }
    // Nothing else holds the last record: it takes this message, and so does its body's array when
    // that too is held by the record alone (and is not a large one, which would stay at its peak).
    DataPackage& record = *out;
    record.SetId(id);
    record.SetOrder(order);
    record.SetMinOrder(minOrder);
    record.SetIsEncryption(false);
    const script::Bytes& body = record.ContentBytes();
    if (SoleOwner(body) && body->capacity() <= kLargestReusedBody)
        body->assign(p + frame::kHeaderSize, p + 4 + frame::GetU32(p));
    else
        record.SetContent(BodyOf(p));
    return true;
}

size_t Link::ReceivedCount() const {
    if (dropped_.load(std::memory_order_acquire)) return 0;
    std::lock_guard lock(receiveMutex_);
    return takenFrames_ + queuedFrames_;
}

void Link::DropQueues() {
    SendBuffer sends;
    std::vector<size_t> asks, cuts;
    std::vector<Chunk> receives;
    {
        std::lock_guard lock(sendMutex_);
        sends.swap(sendBytes_);
        asks.swap(sendAsks_);
        cuts.swap(sendCuts_);
        sendPieceFrames_ = 0;
    }
    std::lock_guard lock(receiveMutex_);
    receives.swap(receiveQueue_);
    queuedFrames_ = 0;
    dropped_.store(true, std::memory_order_release);
}

Link::Chunk Link::TakeSpare(size_t capacity) {
    if (capacity <= kReadChunk) {
        std::lock_guard lock(receiveMutex_);
        if (!spares_.empty()) {
            Chunk chunk = std::move(spares_.back());
            spares_.pop_back();
            chunk.size = chunk.frames = 0;
            return chunk;
        }
        capacity = kReadChunk;
    }
    Chunk chunk;
    chunk.bytes = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    chunk.capacity = capacity;
    return chunk;
}

void Link::Publish(Chunk chunk) {
    if (chunk.frames == 0) return;
    std::lock_guard lock(receiveMutex_);
    if (dropped_.load(std::memory_order_relaxed)) return;  // set under this lock
    queuedFrames_ += chunk.frames;
    receiveQueue_.push_back(std::move(chunk));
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
    // Frames are read in large pieces and checked and deciphered where they lie; the whole frames
    // before begin go to the main thread as one chunk.
    Chunk chunk = TakeSpare(kReadChunk);
    size_t begin = 0, end = 0;  // the first frame not yet checked, the end of what was read
    // Hands over the frames checked so far, keeping the rest in a chunk of at least capacity bytes.
    auto handOver = [&](size_t capacity) {
        capacity = std::max(capacity, end - begin);
        if (chunk.frames == 0 && chunk.capacity >= capacity) return;
        Chunk next = TakeSpare(capacity);
        std::memcpy(next.bytes.get(), chunk.bytes.get() + begin, end - begin);
        end -= begin;
        begin = 0;
        Publish(std::exchange(chunk, std::move(next)));
    };
    // Reads until count bytes from begin are held; what was checked so far goes to the main thread
    // before a read that may wait. After the hand-over begin is 0 and the chunk holds count bytes.
    auto hold = [&](size_t count) {
        if (end - begin >= count) return true;
        handOver(count);
        std::span<uint8_t> room(chunk.bytes.get(), chunk.capacity);
        while (end < count) {
            int32_t read = 0;
            if (!NetworkStreamExtensions::ReadSome(stream, room, static_cast<int32_t>(end),
                                                   static_cast<int32_t>(chunk.capacity - end), read))
                return false;
            end += static_cast<size_t>(read);
        }
        return true;
    };
    // Messages read before the connection is ended are queued first, as they arrived.
    auto endWith = [&](const std::string& message) {
        handOver(0);
        host_.DisconnectLink(*this, message);
    };
    try {
        for (;;) {
            if (closed_.load()) break;  // stopped from outside; reported unless that was done already
            if (!hold(4)) {
                endWith(fmt::format("读出长度时异常 ManagedThreadId:{}clientHashCode:{}", CurrentThreadId(), hashCode_));
                break;
            }
            const uint32_t word = frame::GetU32(chunk.bytes.get() + begin);
            const uint32_t length = frame::LengthOf(word);
            if (!frame::LengthAccepted(length)) {
                std::string text = fmt::format("长度超长或太短:{}", length);
                engine::LogError("{}", text);
                endWith(text);
                break;
            }
            const size_t whole = 4 + size_t{length};
            if (!hold(whole)) {
                endWith("读出包体时异常");
                break;
            }
            uint8_t* p = chunk.bytes.get() + begin;
            std::span<uint8_t> body(p + frame::kHeaderSize, p + whole);
            // The key itself travels as it is; a flagged key frame is deciphered with the key it brings.
            if (frame::GetI32(p + 4) == frame::kKeyMessageId) host_.InstallCipher(*this, std::make_shared<RC4>(body));
            if (word != length) {
                if (auto cipher = host_.Cipher())
                    cipher->Crypt(body);
                else
                    engine::LogError("ReceiveThreadFunc rc4 null\n{:032b}\n{:032b}", word, length);
                frame::PutU32(p, length);
            }
            begin += whole;
            chunk.size = begin;
            ++chunk.frames;
        }
    } catch (const std::exception& e) {
        engine::LogError("Receive Exception:{}", e.what());
        // A connection that no longer reads is over; Lua hears of it like any other failure.
        endWith(std::string("Receive Exception:") + e.what());
    }
    handOver(0);
    host_.ReportDisconnected(*this);
}

void Link::SendLoop() {
    NetworkStream stream(fd_, closed_);
    SendBuffer batch;
    std::vector<size_t> asks, cuts;
    try {
        for (;;) {
            {
                std::unique_lock lock(sendMutex_);
                // A burst of sends often goes on: look again a few times before sleeping, which
                // would cost the next Send a wake-up.
                // The looks read a flag instead of taking the lock, which Send would then wait for.
                if (sendBytes_.empty()) {
                    lock.unlock();
                    for (int look = 0; look < kLooksBeforeSleep && !closed_.load() &&
                                       !sendQueued_.load(std::memory_order_relaxed);
                         ++look)
                        std::this_thread::yield();
                    lock.lock();
                }
                while (!closed_.load() && sendBytes_.empty()) {
                    sendWaiting_ = true;
                    sendReady_.wait(lock);
                    sendWaiting_ = false;
                }
                if (closed_.load()) return;
                batch.swap(sendBytes_);
                asks.swap(sendAsks_);
                cuts.swap(sendCuts_);
                sendPieceFrames_ = 0;
                sendQueued_.store(false, std::memory_order_relaxed);
            }
            // The cipher is looked up once per batch, and only when a message asks for it. Only the
            // frames that ask are looked at here: the cuts say where each write ends, so the rest of
            // the batch is not read before the socket copies it.
            if (!asks.empty()) {
                std::shared_ptr<RC4> cipher = host_.Cipher();
                for (size_t at : asks) {
                    uint8_t* p = batch.data() + at;
                    Encipher(p, 4 + size_t{frame::LengthOf(frame::GetU32(p))}, cipher.get());
                }
            }
            size_t from = 0;
            auto writeTo = [&](size_t to) {
                iovec piece{batch.data() + from, to - from};
                stream.Write(&piece, 1);
                from = to;
            };
            for (size_t cut : cuts) {
                if (closed_.load()) return;
                writeTo(cut);
            }
            if (from < batch.size()) {
                if (closed_.load()) return;
                writeTo(batch.size());
            }
            batch.clear();
            asks.clear();
            cuts.clear();
            // After a burst of large bodies the buffer is not kept at its peak.
            if (batch.capacity() > kKeptSendBytes) batch.Release();
        }
    } catch (const std::exception& e) {
        if (closed_.load()) return;  // a write cut short by a stop
        engine::LogError("Send Exception:{}", e.what());
        // A connection that can no longer write is over; Lua hears of it like any other failure.
        host_.DisconnectLink(*this, std::string("Send Exception:") + e.what());
        host_.ReportDisconnected(*this);
    }
}

void Link::Encipher(uint8_t* p, size_t whole, RC4* cipher) {
    if (!cipher) {
        engine::LogError("SendThreadFunc rc4 null");
        return;
    }
    cipher->Crypt(std::span<uint8_t>(p + frame::kHeaderSize, p + whole));
    frame::PutU32(p, frame::GetU32(p) | frame::kEncipheredBit);
}

}  // namespace netclient

#pragma once
// One connection to the game server: made by each Connect, it owns its socket, its worker threads and
// its two queues. Its first thread resolves the address, connects and then runs the receive loop; once
// connected it starts the send thread. A link only ever acts on the connection through LinkHost, which
// ignores a link that is no longer the current one, so an old link cannot touch a newer connection.
//
// Stop is cooperative and may be called from any thread: it marks the link closed, shuts the socket down
// and wakes both threads, which then end by themselves; Join (main thread) waits for them. The socket is
// closed only when the link is destroyed, after both threads have ended.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "netclient/data_package.h"
#include "netclient/rc4.h"

struct addrinfo;

namespace netclient {

class Link;
class NetworkStream;

// What a link's threads may do to the connection that made it. Called from the link's own threads.
class LinkHost {
public:
    virtual ~LinkHost() = default;
    // The connect completed; false when the link was stopped or replaced meanwhile.
    virtual bool LinkConnected(Link& link) = 0;
    // Disconnects the connection when link is its current one; otherwise only logs.
    virtual void DisconnectLink(Link& link, const std::string& message) = 0;
    // Asks for OnDisconnected, unless a newer link has been made since this one or this link's end was
    // reported already.
    virtual void ReportDisconnected(Link& link) = 0;
    // The key message arrived: installs its cipher when link is the current one.
    virtual void InstallCipher(Link& link, std::shared_ptr<RC4> cipher) = 0;
    virtual std::shared_ptr<RC4> Cipher() const = 0;
};

// Frames on their way to the send thread, back to back. Appending makes room without filling it first,
// and the whole buffer changes hands by swap, so its array is kept (and reused) across batches.
class SendBuffer {
public:
    // size bytes at the end, for the caller to write.
    uint8_t* Extend(size_t size) {
        if (capacity_ - size_ < size) Grow(size);
        uint8_t* p = bytes_.get() + size_;
        size_ += size;
        return p;
    }
    uint8_t* data() { return bytes_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    // Lets go of the array as well.
    void Release() {
        bytes_.reset();
        size_ = capacity_ = 0;
    }
    void swap(SendBuffer& other) noexcept {
        bytes_.swap(other.bytes_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    void Grow(size_t more);

    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

class Link {
public:
    Link(LinkHost& host, int32_t hashCode);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // The number that the log texts give as the client's hash code; links are numbered in creation order.
    int32_t hashCode() const { return hashCode_; }

    // Begins connecting to (host, port); throws std::invalid_argument for a port outside 0 to 65535 and
    // std::system_error when the thread cannot be started.
    void Start(const std::string& host, int32_t port);
    // Serves a socket that is already connected (one end of a socket pair in the fuzz targets): the
    // same receive and send loops as after a connect. The link owns fd from here on.
    void StartConnected(int fd);
    void Stop();
    bool stopped() const { return closed_.load(); }

    bool IsConnecting() const { return !closed_.load() && !connected_.load(); }
    bool IsConnected() const { return !closed_.load() && connected_.load(); }
    // True the first time only: a link's end is reported to Lua at most once.
    bool MarkReported() { return !reported_.exchange(true); }
    // The thread id of the receive loop once it runs, else 0.
    int32_t receiveThreadId() const { return receiveThreadId_.load(); }

    // Queues one frame for the send thread (the body is copied); encipher asks for the body cipher.
    // Main thread.
    void Post(int32_t id, int32_t order, int32_t minOrder, std::span<const uint8_t> body, bool encipher);
    // The next received message, in order. What the receive thread queued is taken in one swap and
    // then handed out from this side. Main thread only.
    bool TakeReceived(DataPackage& out);
    // A record in out that nothing else holds is filled again rather than replaced.
    bool TakeReceived(std::shared_ptr<DataPackage>& out);
    size_t ReceivedCount() const;
    // Lets go of both queues; TakeReceived finds nothing from then on. Any thread.
    void DropQueues();

    // Both threads have ended (or never started).
    bool Finished() const { return running_.load() == 0; }
    void Join();

    // Per-process numbers for the worker threads, for the log texts.
    static int32_t CurrentThreadId();

    // The name lookup, getaddrinfo's shape; tests put in one that hangs. Set it while no link runs.
    using Lookup = int (*)(const char* host, const char* service, const ::addrinfo* hints, ::addrinfo** found);
    static void SetLookup(Lookup lookup);

private:
    void Run(std::string host, int32_t port);
    // Once connected: starts the send thread, then runs the receive loop until the connection ends.
    void Serve();
    // Resolves and connects; on failure sets error, or leaves it empty when the link was stopped.
    bool Open(const std::string& host, int32_t port, std::string& error);
    // Resolves on a thread of its own, so that Stop never waits for a lookup that hangs; null when
    // the link was stopped first (error empty) or the lookup failed (error set).
    ::addrinfo* Resolve(const std::string& host, int32_t port, std::string& error);
    // Logs message, ends the connection with it when this link is current, and reports the end.
    void Fail(const std::string& message);

    // Received bytes travel to the main thread in chunks of whole frames, already checked and
    // deciphered; the main thread cuts each message out when it takes it, so a message costs no lock,
    // and its arrays are made (and, after Lua, freed) on one thread. Drained chunks go back as spares.
    struct Chunk {
        std::unique_ptr<uint8_t[]> bytes;
        size_t capacity = 0;
        size_t size = 0;    // whole frames, each length word holding the plain length
        size_t frames = 0;
    };

    void ReceiveLoop(NetworkStream& stream);
    // The next received frame for TakeReceived (its length word plain), or null.
    const uint8_t* NextReceived();
    // NextReceived when the chunks of the last swap are used up: drops them and takes what is queued.
    const uint8_t* NextChunk();
    // A chunk that can be filled (a spare, or a new one of at least capacity bytes).
    Chunk TakeSpare(size_t capacity);
    // Hands the whole frames of chunk to the main thread, one lock for all of them.
    void Publish(Chunk chunk);
    void SendLoop();
    // Enciphers the frame at p (whole bytes) in place and flags its length word; with no cipher, logs.
    static void Encipher(uint8_t* p, size_t whole, RC4* cipher);

    LinkHost& host_;
    const int32_t hashCode_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> reported_{false};
    std::atomic<int32_t> receiveThreadId_{0};
    std::atomic<int> running_{0};

    std::mutex socketMutex_;  // guards fd_ against Stop while the connect replaces it
    int fd_ = -1;
    int wakeFd_ = -1;  // an eventfd that interrupts a pending connect

    std::mutex sendMutex_;
    std::condition_variable sendReady_;
    // Frames waiting for the send thread, back to back as they go on the wire (length words plain,
    // no cipher flag), and where those that ask for the cipher start. Copied in on the main thread and
    // swapped with the send thread's buffers, so a Send makes no array that another thread frees.
    SendBuffer sendBytes_;
    std::vector<size_t> sendAsks_;
    // Where each write of up to kFramesPerWrite frames ends, and the frames queued since the last cut.
    std::vector<size_t> sendCuts_;
    size_t sendPieceFrames_ = 0;
    bool sendWaiting_ = false;  // the send thread sleeps on sendReady_
    // sendBytes_ holds frames: written under sendMutex_, read without it by the send thread's looks,
    // which take the lock only once there is something to take.
    std::atomic<bool> sendQueued_{false};

    mutable std::mutex receiveMutex_;
    std::vector<Chunk> receiveQueue_;
    size_t queuedFrames_ = 0;
    std::vector<Chunk> spares_;
    std::atomic<bool> dropped_{false};
    // Main thread: the chunks of the last swap, and where the next message starts.
    std::vector<Chunk> taken_;
    size_t takenChunk_ = 0;
    size_t takenAt_ = 0;
    size_t takenFrames_ = 0;  // messages of taken_ not yet handed out

    std::thread runThread_;
    std::thread sendThread_;
};

}  // namespace netclient

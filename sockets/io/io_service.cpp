#include "sockets/io/io_service.h"

#include <exception>
#include <string>

#include <asio/post.hpp>

#include "sockets/io/socket.h"
#include "sockets/net_log.h"

namespace Talvern::Net {
namespace {
thread_local const IoService* currentService = nullptr;
}

IoService::IoService(int threads) : work_(asio::make_work_guard(context_)) {
    if (threads <= 0) {
        const int hw = static_cast<int>(std::thread::hardware_concurrency());
        threads = hw > 4 ? hw : 4;
    }
    runners_.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) runners_.emplace_back([this] { Run(); });
}

IoService::~IoService() {
    work_.reset();
    context_.stop();
    for (auto& t : runners_) t.join();
    std::vector<std::shared_ptr<Socket>> live;
    {
        std::lock_guard lock(socketsMutex_);
        for (auto& [key, weak] : sockets_)
            if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->DropPending();
}

void IoService::Track(const std::shared_ptr<Socket>& socket) {
    std::lock_guard lock(socketsMutex_);
    sockets_[socket.get()] = socket;
}

void IoService::Untrack(const Socket* socket) {
    std::lock_guard lock(socketsMutex_);
    sockets_.erase(socket);
}

IoService& IoService::Default() {
    static IoService service;
    return service;
}

void IoService::Post(std::function<void()> work) { asio::post(context_, std::move(work)); }

bool IoService::OnRunnerThread() const { return currentService == this; }

void IoService::ReportCaught(std::exception_ptr error) {
    ++caught_;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        NetLogError(std::string("I/O runner caught an exception: ") + e.what());
    } catch (...) {
        NetLogError("I/O runner caught an unknown exception");
    }
}

void IoService::Run() {
    currentService = this;
    for (;;) {
        try {
            context_.run();
            return;
        } catch (...) {
            ReportCaught(std::current_exception());
        }
    }
}

}  // namespace Talvern::Net

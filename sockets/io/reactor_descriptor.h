#pragma once
// A descriptor on its loop's reactor, served by operations of our own: a wait for readiness, and a
// stream read that the reactor makes once the descriptor is readable. A read that takes less than its
// window tells the reactor that the descriptor is drained, so the next read is queued for the next
// edge instead of first failing with would-block (asio's descriptor read never says so, and its
// public wait costs an epoll_ctl each time). The reactor sets the descriptor back to "try first" under
// the descriptor's own lock whenever an edge comes, so data arriving after that short read still wakes
// the queued read.
//
// Handlers run on the loop's runners; an operation pending when the loop's context is destroyed is
// destroyed with its handler, never called. One owner serialises the calls (the socket, under its lock).

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

// The context first: the reactor's header relies on what it declares.
#include <asio/io_context.hpp>
#include <asio/detail/reactor.hpp>
#include <asio/detail/reactor_op.hpp>
#include <asio/error.hpp>
#include <asio/recycling_allocator.hpp>

namespace Talvern::Net {

class ReactorDescriptor {
public:
    enum class Wait { Read, Write };

    // Owns fd from here on: Close (or the destructor) closes it.
    ReactorDescriptor(asio::io_context& context, int fd);
    ~ReactorDescriptor();
    ReactorDescriptor(const ReactorDescriptor&) = delete;
    ReactorDescriptor& operator=(const ReactorDescriptor&) = delete;

    bool Registered() const { return registered_; }
    // Joins the reactor, once: 0, or the errno of the failure.
    int Register();
    // handler(const asio::error_code&) once the descriptor is ready that way, or with
    // operation_aborted when it is closed first.
    template <typename Handler>
    void AsyncWait(Wait wait, Handler&& handler);
    // handler(const asio::error_code&, std::size_t) with what one recv into the window (size > 0) took:
    // eof at 0 bytes, the system error of a failed recv, operation_aborted when closed first.
    template <typename Handler>
    void AsyncReadSome(void* data, std::size_t size, Handler&& handler);
    // Aborts the pending operations (their handlers run on the loop, never in here), leaves the
    // reactor and closes the descriptor. Later calls do nothing.
    void Close();

private:
    using Op = asio::detail::reactor_op;
    template <typename Handler, bool Read>
    class HandlerOp;

    static Op::status PerformWait(Op*) { return Op::done; }
    static Op::status PerformRead(int fd, void* data, std::size_t size, asio::error_code& ec, std::size_t& n);
    void Start(int type, Op* op, bool speculative);

    asio::detail::reactor& reactor_;
    asio::detail::reactor::per_descriptor_data data_ = nullptr;
    int fd_;
    bool registered_ = false;
};

// The reactor's operation pattern: it calls complete with an owner to run the handler, or without one
// (at shutdown) only to destroy it; either way the handler is moved out before the memory goes back,
// since the handler may own what holds this operation.
template <typename Handler, bool Read>
class ReactorDescriptor::HandlerOp : public Op {
public:
    HandlerOp(int fd, void* data, std::size_t size, Handler&& handler)
        : Op(asio::error_code(), Read ? &HandlerOp::Perform : &ReactorDescriptor::PerformWait, &HandlerOp::Complete),
          fd_(fd),
          data_(data),
          size_(size),
          handler_(std::move(handler)) {}

    static HandlerOp* Make(int fd, void* data, std::size_t size, Handler&& handler) {
        Allocator allocator;
        HandlerOp* memory = allocator.allocate(1);
        return new (memory) HandlerOp(fd, data, size, std::move(handler));
    }

private:
    using Allocator = asio::recycling_allocator<HandlerOp>;
    static_assert(std::is_nothrow_move_constructible_v<Handler>, "a handler must move without throwing");

    static status Perform(Op* base) {
        auto* op = static_cast<HandlerOp*>(base);
        return PerformRead(op->fd_, op->data_, op->size_, op->ec_, op->bytes_transferred_);
    }

    static void Complete(void* owner, asio::detail::operation* base, const asio::error_code&, std::size_t) {
        auto* op = static_cast<HandlerOp*>(base);
        Handler handler(std::move(op->handler_));
        const asio::error_code ec = op->ec_;
        const std::size_t n = op->bytes_transferred_;
        op->~HandlerOp();
        Allocator().deallocate(op, 1);
        if (!owner) return;
        if constexpr (Read)
            handler(ec, n);
        else
            handler(ec);
    }

    int fd_;
    void* data_;
    std::size_t size_;
    Handler handler_;
};

template <typename Handler>
void ReactorDescriptor::AsyncWait(Wait wait, Handler&& handler) {
    static_assert(std::is_rvalue_reference_v<Handler&&> && !std::is_const_v<std::remove_reference_t<Handler>>);
    using Made = HandlerOp<std::decay_t<Handler>, false>;
    // Allocated before the handler is taken: a failure leaves it with the caller.
    Op* op = Made::Make(fd_, nullptr, 0, std::move(handler));
    // A wait never tries first, as asio's own: it is what the caller asks for after its own try.
    Start(wait == Wait::Read ? asio::detail::reactor::read_op : asio::detail::reactor::write_op, op, false);
}

template <typename Handler>
void ReactorDescriptor::AsyncReadSome(void* data, std::size_t size, Handler&& handler) {
    static_assert(std::is_rvalue_reference_v<Handler&&> && !std::is_const_v<std::remove_reference_t<Handler>>);
    using Made = HandlerOp<std::decay_t<Handler>, true>;
    Op* op = Made::Make(fd_, data, size, std::move(handler));
    Start(asio::detail::reactor::read_op, op, true);
}

}  // namespace Talvern::Net

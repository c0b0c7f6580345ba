#include "sockets/io/reactor_descriptor.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace Talvern::Net {

ReactorDescriptor::ReactorDescriptor(asio::io_context& context, int fd)
    : reactor_(asio::use_service<asio::detail::reactor>(static_cast<asio::execution_context&>(context))), fd_(fd) {}

ReactorDescriptor::~ReactorDescriptor() { Close(); }

int ReactorDescriptor::Register() {
    if (registered_) return 0;
    reactor_.init_task();  // the loop runs the reactor from the first registration on
    if (const int err = reactor_.register_descriptor(fd_, data_)) {
        reactor_.cleanup_descriptor_data(data_);
        return err;
    }
    registered_ = true;
    return 0;
}

void ReactorDescriptor::Start(int type, Op* op, bool speculative) {
    reactor_.start_op(type, fd_, data_, op, false, speculative);
}

ReactorDescriptor::Op::status ReactorDescriptor::PerformRead(int fd, void* data, std::size_t size,
                                                             asio::error_code& ec, std::size_t& n) {
    for (;;) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got > 0) {
            n = static_cast<std::size_t>(got);
            // Less than the window: the stream held no more, so the next read waits for an edge.
            return n < size ? Op::done_and_exhausted : Op::done;
        }
        n = 0;
        if (got == 0) {
            // The end stays readable and brings no further edge: a later read must try first.
            ec = asio::error::eof;
            return Op::done;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Op::not_done;
        ec = asio::error_code(errno, asio::error::get_system_category());
        return Op::done;
    }
}

void ReactorDescriptor::Close() {
    if (fd_ < 0) return;
    // Closing takes the descriptor out of the epoll set by itself (it is never duplicated).
    if (registered_) reactor_.deregister_descriptor(fd_, data_, true);
    ::close(fd_);
    if (registered_) reactor_.cleanup_descriptor_data(data_);
    registered_ = false;
    fd_ = -1;
}

}  // namespace Talvern::Net

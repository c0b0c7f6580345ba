#pragma once
// Socket errors: the code an asynchronous operation leaves in its argument, and the exceptions the
// blocking calls raise.

#include <stdexcept>
#include <string>

namespace Talvern::Net {

enum class SocketError {
    Success = 0,
    OperationAborted,   // the socket was closed while the operation was pending
    WouldBlock,
    InProgress,
    TimedOut,
    ConnectionRefused,
    ConnectionReset,
    ConnectionAborted,
    NotConnected,
    IsConnected,
    Shutdown,           // sending after the sending side was shut down, or to a peer that has gone
    HostUnreachable,
    NetworkUnreachable,
    NetworkDown,
    AddressAlreadyInUse,
    AddressNotAvailable,
    AddressFamilyNotSupported,
    AccessDenied,
    InvalidArgument,
    MessageSize,
    NoBufferSpaceAvailable,
    TooManyOpenSockets,
    NotSocket,
    OperationNotSupported,
    Interrupted,
    Other,
};

const char* SocketErrorName(SocketError error);
SocketError SocketErrorFromErrno(int err);

// Errors that leave the connection usable: everything else marks a socket not connected.
inline bool IsTransientSocketError(SocketError error) {
    return error == SocketError::Success || error == SocketError::WouldBlock || error == SocketError::InProgress ||
           error == SocketError::TimedOut || error == SocketError::Interrupted;
}

class SocketException : public std::runtime_error {
public:
    SocketException(SocketError error, int nativeError, const std::string& what);
    explicit SocketException(SocketError error, const std::string& context = {});
    // From errno, with the operation's name as context.
    static SocketException FromErrno(int err, const std::string& context);

    SocketError SocketErrorCode() const { return error_; }
    int NativeErrorCode() const { return nativeError_; }

private:
    SocketError error_;
    int nativeError_;
};

// Raised by every call on a socket (or socket argument) that has already been closed.
class SocketDisposedException : public std::logic_error {
public:
    explicit SocketDisposedException(const std::string& what) : std::logic_error(what) {}
};

}  // namespace Talvern::Net

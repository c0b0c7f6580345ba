/*
 * Turns errno values into SocketError codes, codes into names, and both into the message text of
 * SocketException. An errno goes through SocketErrorFromErrno first, and the resulting code
 * through SocketErrorName, so a message shows the same code that the exception carries. The
 * functions share no state, and each result depends on the arguments, apart from the system's own
 * error text.
 */
#include "sockets/io/socket_error.h"

#include <cerrno>
#include <cstring>

namespace Talvern::Net {

// Returns string literals, so the pointer stays valid for the whole run and must not be freed. The
// switch has no default, which lets a compiler with enum warnings on point out a newly added code
// that has no name here.
const char* SocketErrorName(SocketError error) {
    switch (error) {
        case SocketError::Success: return "Success";
        case SocketError::OperationAborted: return "OperationAborted";
        case SocketError::WouldBlock: return "WouldBlock";
        case SocketError::InProgress: return "InProgress";
        case SocketError::TimedOut: return "TimedOut";
        case SocketError::ConnectionRefused: return "ConnectionRefused";
        case SocketError::ConnectionReset: return "ConnectionReset";
        case SocketError::ConnectionAborted: return "ConnectionAborted";
        case SocketError::NotConnected: return "NotConnected";
        case SocketError::IsConnected: return "IsConnected";
        case SocketError::Shutdown: return "Shutdown";
        case SocketError::HostUnreachable: return "HostUnreachable";
        case SocketError::NetworkUnreachable: return "NetworkUnreachable";
        case SocketError::NetworkDown: return "NetworkDown";
        case SocketError::AddressAlreadyInUse: return "AddressAlreadyInUse";
        case SocketError::AddressNotAvailable: return "AddressNotAvailable";
        case SocketError::AddressFamilyNotSupported: return "AddressFamilyNotSupported";
        case SocketError::AccessDenied: return "AccessDenied";
        case SocketError::InvalidArgument: return "InvalidArgument";
        case SocketError::MessageSize: return "MessageSize";
        case SocketError::NoBufferSpaceAvailable: return "NoBufferSpaceAvailable";
        case SocketError::TooManyOpenSockets: return "TooManyOpenSockets";
        case SocketError::NotSocket: return "NotSocket";
        case SocketError::OperationNotSupported: return "OperationNotSupported";
        case SocketError::Interrupted: return "Interrupted";
        case SocketError::Other: return "Other";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; without it the
    // function would end with no return value.
    return "Other";
}

// Expects a positive errno: a negated one such as -ECONNRESET matches no case and becomes Other.
// Several values may share a code, so the errno can't be recovered from the result.
// IsTransientSocketError judges by these codes, so moving an errno to another code can change
// whether it counts as transient.
SocketError SocketErrorFromErrno(int err) {
    switch (err) {
        case 0: return SocketError::Success;
        case ECANCELED: return SocketError::OperationAborted;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the two values differ, since equal case labels in one switch are an
        // error.
        case EWOULDBLOCK:
#endif
            return SocketError::WouldBlock;
        case EINPROGRESS:
        case EALREADY: return SocketError::InProgress;
        case ETIMEDOUT: return SocketError::TimedOut;
        case ECONNREFUSED: return SocketError::ConnectionRefused;
        case ECONNRESET: return SocketError::ConnectionReset;
        case ECONNABORTED: return SocketError::ConnectionAborted;
        case ENOTCONN: return SocketError::NotConnected;
        case EISCONN: return SocketError::IsConnected;
        case EPIPE:
        case ESHUTDOWN: return SocketError::Shutdown;
        case EHOSTUNREACH:
        case EHOSTDOWN: return SocketError::HostUnreachable;
        case ENETUNREACH: return SocketError::NetworkUnreachable;
        case ENETDOWN: return SocketError::NetworkDown;
        case EADDRINUSE: return SocketError::AddressAlreadyInUse;
        case EADDRNOTAVAIL: return SocketError::AddressNotAvailable;
        case EAFNOSUPPORT:
        case EPFNOSUPPORT: return SocketError::AddressFamilyNotSupported;
        case EACCES:
        case EPERM: return SocketError::AccessDenied;
        case EINVAL: return SocketError::InvalidArgument;
        case EMSGSIZE: return SocketError::MessageSize;
        case ENOBUFS:
        case ENOMEM: return SocketError::NoBufferSpaceAvailable;
        case EMFILE:
        case ENFILE: return SocketError::TooManyOpenSockets;
        case ENOTSOCK:
        case EBADF: return SocketError::NotSocket;
        case EOPNOTSUPP:
        case EPROTONOSUPPORT:
        case ESOCKTNOSUPPORT: return SocketError::OperationNotSupported;
        case EINTR: return SocketError::Interrupted;
        default: return SocketError::Other;
    }
}

// The other constructor and FromErrno both end here; the text is stored as given, with no code
// name added.
SocketException::SocketException(SocketError error, int nativeError, const std::string& what)
    : std::runtime_error(what), error_(error), nativeError_(nativeError) {}

// A native error of 0 means no errno was supplied. TimedOut with context "Receive" reads "Receive:
// TimedOut"; with no context it reads "socket error: TimedOut".
SocketException::SocketException(SocketError error, const std::string& context)
    : SocketException(error, 0,
                      context.empty() ? std::string("socket error: ") + SocketErrorName(error)
                                      : context + ": " + SocketErrorName(error)) {}

// Keeps err as the native code, so the detail lost in the mapping survives: EPIPE and ESHUTDOWN
// both give Shutdown but stay distinguishable.
SocketException SocketException::FromErrno(int err, const std::string& context) {
    return SocketException(SocketErrorFromErrno(err), err,
                           context + ": " + SocketErrorName(SocketErrorFromErrno(err)) + " (" + std::strerror(err) + ")");
}

}  // namespace Talvern::Net

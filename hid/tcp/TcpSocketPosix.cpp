// Sockets on Linux and macOS: non-blocking descriptors, every wait a poll with a deadline.
#include "hid/tcp/TcpSocketSystem.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// After the system headers, which declare what it uses.
#include "hid/tcp/ResolvedAddresses.h"

namespace tavisk {

namespace {

// A peer that has gone away must fail the send, not kill the process with SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
// Without the send flag, the SO_NOSIGPIPE option set in PrepareSocket does the same job where the
// system has it.
constexpr int SEND_FLAGS = 0;
#endif

int Fd(socket_handle handle)
{
    return static_cast<int>(handle);
}

// poll takes an int of milliseconds: a longer wait is clamped rather than wrapped to a negative
// (endless) one.
int RemainingMs(const CSocketDeadline& deadline)
{
    // The cast drops fractions: with 0.4 ms left the result is 0, and poll looks once without
    // waiting.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.Remaining());
    return left.count() < INT_MAX ? static_cast<int>(left.count()) : INT_MAX;
}

// Must directly follow the system call, before anything else can change errno. A result of 0 falls
// through to Failed, which is how recv reports that the peer closed; `moved` is set only for
// Moved.
ESocketTransfer Transferred(ssize_t n, size_t& moved)
{
    if (n > 0) {
        moved = static_cast<size_t>(n);
        return ESocketTransfer::Moved;
    }
    if (n < 0 && errno == EINTR)
        return ESocketTransfer::Interrupted;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return ESocketTransfer::WouldBlock;
    return ESocketTransfer::Failed;
}

} // namespace

void ForEachSocketAddress(const std::string& host, uint16_t port, bool passive,
                          const std::function<bool(const addrinfo&)>& tryAddress)
{
    // An addrinfo is valid only inside `tryAddress`, because the list is freed when the walk ends;
    // keep no pointer to one.
    WalkResolvedAddresses(host, port, passive, tryAddress);
}

socket_handle OpenSocket(const addrinfo& address)
{
    const int fd = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    return fd < 0 ? NO_SOCKET : static_cast<socket_handle>(fd);
}

void CloseSocket(socket_handle handle)
{
    close(Fd(handle));
}

// On failure the handle stays open, and closing it is up to the caller.
bool PrepareSocket(socket_handle handle, bool noDelay)
{
    const int fd = Fd(handle);
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return false;
    // F_SETFL replaces the status flags as a set, so the present ones are read first and
    // O_NONBLOCK is added to them.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    const int on = 1;
#ifdef SO_NOSIGPIPE
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    if (noDelay && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        return false;
    return true;
}

// A signal does not cut the wait short.
ESocketWait WaitForSocket(socket_handle handle, ESocketWaitFor what, const CSocketDeadline& deadline)
{
    const short events = what == ESocketWaitFor::Readable ? POLLIN : POLLOUT;
    for (;;) {
        // The remaining time is worked out again on each pass, so repeated signals can't restart
        // the full wait.
        pollfd entry{Fd(handle), events, 0};
        const int ready = poll(&entry, 1, RemainingMs(deadline));
        // poll also returns a positive count for an error or a hang-up. That counts as Ready, and
        // the caller's next call on the socket then brings the actual outcome to light.
        if (ready >= 0)
            return ready > 0 ? ESocketWait::Ready : ESocketWait::TimedOut;
        if (errno != EINTR)
            return ESocketWait::Failed;
    }
}

ESocketConnect StartConnect(socket_handle handle, const addrinfo& address)
{
    if (connect(Fd(handle), address.ai_addr, address.ai_addrlen) == 0)
        return ESocketConnect::Connected;
    // A connect interrupted by a signal carries on in the background, so it is waited for like one
    // in progress; calling connect again would not start it afresh.
    return errno == EINPROGRESS || errno == EINTR ? ESocketConnect::InProgress : ESocketConnect::Failed;
}

bool ConnectSucceeded(socket_handle handle)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so this gives a true answer only once per attempt.
    return getsockopt(Fd(handle), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool BindAndListen(socket_handle handle, const addrinfo& address, int backlog)
{
    const int on = 1;
    // SO_REUSEADDR has to be set before bind. It lets a restarted listener take its port again
    // while old connections on it are still in TIME_WAIT. The && chain stops at the first step
    // that fails.
    return setsockopt(Fd(handle), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        bind(Fd(handle), address.ai_addr, address.ai_addrlen) == 0 && listen(Fd(handle), backlog) == 0;
}

bool BoundPort(socket_handle handle, uint16_t& port)
{
    // sockaddr_storage is large enough for either address family, and the family the system fills
    // in decides how the port is read. Ports are in network byte order: 8080 is stored as the
    // bytes 1F 90, which ntohs turns into the host's order.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (getsockname(Fd(handle), reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0)
        return false;
    port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return true;
}

ETcpAccept AcceptPending(socket_handle listener, socket_handle& accepted)
{
    const int fd = accept(Fd(listener), nullptr, nullptr);
    if (fd >= 0) {
        accepted = static_cast<socket_handle>(fd);
        return ETcpAccept::Accepted;
    }
    // These errors concern one pending connection or the moment, not the listener, so they count
    // as Timeout and the caller can simply accept again. Other errors are reported as Failed.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED ? ETcpAccept::Timeout
                                                                                               : ETcpAccept::Failed;
}

ESocketTransfer SendSome(socket_handle handle, const uint8_t* data, size_t length, size_t& moved)
{
    // The system may take fewer than `length` bytes; `moved` tells how many, and sending the rest
    // is left to the loop in SendAll.
    return Transferred(send(Fd(handle), data, length, SEND_FLAGS), moved);
}

ESocketTransfer ReceiveSome(socket_handle handle, uint8_t* buffer, size_t length, size_t& moved)
{
    // Returns what has arrived so far, up to `length`, so one call can yield part of a report or
    // several at once.
    return Transferred(recv(Fd(handle), buffer, length, 0), moved);
}

} // namespace tavisk

// Sockets on Linux and macOS: non-blocking descriptors, every wait a poll with a deadline.
#include "hid/TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A peer that has gone away must fail the send, not kill the process with SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
// Without MSG_NOSIGNAL the signal is held back per socket instead, by SO_NOSIGPIPE in
// PrepareSocket where the system defines it.
constexpr int SEND_FLAGS = 0;
#endif

constexpr int LISTEN_BACKLOG = 8;

// Undoes the widening to uintptr_t under which m_Handle keeps a descriptor; callers first make
// sure the handle is a valid one.
int Fd(uintptr_t handle)
{
    return static_cast<int>(handle);
}

// A fixed end time rather than a length, so a wait repeated after a signal or a false wake-up gets
// only what is left of the time-out.
class CDeadline {
public:
    explicit CDeadline(uint32_t ms) : m_End(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
    int RemainingMs() const
    {
        using std::chrono::milliseconds;
        const auto left = std::chrono::duration_cast<milliseconds>(m_End - std::chrono::steady_clock::now());
        // poll takes a negative time-out as "wait without end", so a deadline already passed must
        // give 0, which checks once and returns.
        if (left.count() <= 0)
            return 0;
        // The milliseconds come from a uint32_t and can exceed an int: 3000000000 is cut to
        // 2147483647 instead of turning negative.
        return left.count() < INT_MAX ? static_cast<int>(left.count()) : INT_MAX;
    }

private:
    std::chrono::steady_clock::time_point m_End;
};

// Waits for `events` until the deadline; a signal does not cut the wait short.
// 1 ready, 0 timed out, -1 failed.
int PollUntil(int fd, short events, const CDeadline& deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, deadline.RemainingMs());
        // poll also counts an error or a hang-up as ready, so 1 promises only that the next call
        // has something to report; recv, accept or SO_ERROR then tells what it was.
        if (ready >= 0)
            return ready > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

// Descriptors are not inherited by child processes, never block, and carry no Nagle delay:
// every report is sent the moment it is written.
bool PrepareSocket(int fd, bool noDelay)
{
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return false;
    // The present flags are read first so that O_NONBLOCK is added to them and does not replace
    // them.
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

// The caller owns the list and releases it with freeaddrinfo. A failed lookup gives null, which
// the callers' loops treat as a list without addresses.
addrinfo* Resolve(const std::string& host, uint16_t port, bool passive)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0)
        return nullptr;
    return list;
}

// Gives a connected descriptor that the caller then owns, or -1 with the descriptor already
// closed.
int ConnectOne(const addrinfo& address, uint32_t timeoutMs)
{
    const int fd = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (fd < 0)
        return -1;
    if (!PrepareSocket(fd, true)) {
        close(fd);
        return -1;
    }
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return fd;
    // A non-blocking connect normally returns before it is done, and one interrupted by a signal
    // carries on in the background, so both are waited for instead of calling connect again.
    if (errno == EINPROGRESS || errno == EINTR) {
        const CDeadline deadline(timeoutMs);
        int error = 0;
        socklen_t length = sizeof error;
        // Writable means only that the attempt has ended; SO_ERROR is 0 when it succeeded and
        // holds the reason when it did not.
        if (PollUntil(fd, POLLOUT, deadline) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
            error == 0)
            return fd;
    }
    close(fd);
    return -1;
}

} // namespace

CTcpSocket::~CTcpSocket()
{
    Close();
}

CTcpSocket::CTcpSocket(CTcpSocket&& other) noexcept : m_Handle(other.m_Handle)
{
    // One object owns a descriptor at a time: without this the source's destructor would close the
    // one just moved.
    other.m_Handle = INVALID_HANDLE;
}

CTcpSocket& CTcpSocket::operator=(CTcpSocket&& other) noexcept
{
    if (this != &other) {
        Close();
        m_Handle = other.m_Handle;
        other.m_Handle = INVALID_HANDLE;
    }
    return *this;
}

void CTcpSocket::Close()
{
    if (m_Handle != INVALID_HANDLE)
        close(Fd(m_Handle));
    m_Handle = INVALID_HANDLE;
}

// Tries the resolved addresses in order and keeps the first that connects. The time-out holds for
// each address, not for the whole call: two silent ones at 1000 ms take about 2000 ms, and the
// name lookup comes on top.
bool CTcpSocket::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs)
{
    Close();
    addrinfo* list = Resolve(host, port, false);
    for (const addrinfo* address = list; address != nullptr; address = address->ai_next) {
        const int fd = ConnectOne(*address, timeoutMs);
        if (fd >= 0) {
            m_Handle = static_cast<uintptr_t>(fd);
            break;
        }
    }
    if (list != nullptr)
        freeaddrinfo(list);
    return IsOpen();
}

// Loops because send may take only part of the data. The time-out limits each wait for buffer room
// and starts anew after progress. Any failure closes the socket, since an unknown part of the data
// may be out and the stream could not be continued at a known place.
bool CTcpSocket::SendAll(const uint8_t* data, size_t length, uint32_t timeoutMs)
{
    size_t sent = 0;
    while (IsOpen() && sent < length) {
        const ssize_t n = send(Fd(m_Handle), data + sent, length - sent, SEND_FLAGS);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            PollUntil(Fd(m_Handle), POLLOUT, CDeadline(timeoutMs)) == 1)
            continue;
        Close();
    }
    return IsOpen() && sent == length;
}

// Gives whatever has arrived, from one byte up to `capacity`, so a message may need several calls.
// A time-out leaves the socket open for another try; an error or the peer's close closes it here.
ETcpReceive CTcpSocket::Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received)
{
    received = 0;
    if (!IsOpen())
        return ETcpReceive::Closed;
    const CDeadline deadline(timeoutMs);
    for (;;) {
        const int ready = PollUntil(Fd(m_Handle), POLLIN, deadline);
        if (ready == 0)
            return ETcpReceive::Timeout;
        if (ready > 0) {
            const ssize_t n = recv(Fd(m_Handle), buffer, capacity, 0);
            if (n > 0) {
                received = static_cast<size_t>(n);
                return ETcpReceive::Data;
            }
            // Readiness can turn out false by the time recv runs; the wait then goes on against
            // the same deadline.
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
        }
        // Reached when the poll failed, when recv failed, or when it returned 0 because the peer
        // ended the connection.
        Close();
        return ETcpReceive::Closed;
    }
}

CTcpListener::~CTcpListener()
{
    Close();
}

void CTcpListener::Close()
{
    if (m_Handle != CTcpSocket::INVALID_HANDLE)
        close(Fd(m_Handle));
    m_Handle = CTcpSocket::INVALID_HANDLE;
    m_Port = 0;
}

// Listens on the first resolved address for which every step succeeds; a descriptor that fails one
// is closed before the next address is tried.
bool CTcpListener::Listen(const std::string& host, uint16_t port)
{
    Close();
    addrinfo* list = Resolve(host, port, true);
    for (const addrinfo* address = list; address != nullptr && !IsOpen(); address = address->ai_next) {
        const int fd = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1;
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        // SO_REUSEADDR must come before bind: it lets a restarted listener take its port again
        // while old connections linger. getsockname comes last because with port 0 the system
        // picks the number, and m_Port must hold the real one.
        if (PrepareSocket(fd, false) && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            bind(fd, address->ai_addr, address->ai_addrlen) == 0 && listen(fd, LISTEN_BACKLOG) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
            m_Handle = static_cast<uintptr_t>(fd);
            m_Port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                                                 : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
        } else {
            close(fd);
        }
    }
    if (list != nullptr)
        freeaddrinfo(list);
    return IsOpen();
}

// Timeout means "nothing this time, call again", Failed that the listener or the new socket is
// unusable. `client` is replaced only on success, so a connection it already holds survives the
// other results.
ETcpAccept CTcpListener::Accept(CTcpSocket& client, uint32_t timeoutMs)
{
    if (!IsOpen())
        return ETcpAccept::Failed;
    const int ready = PollUntil(Fd(m_Handle), POLLIN, CDeadline(timeoutMs));
    if (ready == 0)
        return ETcpAccept::Timeout;
    if (ready < 0)
        return ETcpAccept::Failed;
    const int fd = accept(Fd(m_Handle), nullptr, nullptr);
    // The waiting connection can vanish between the poll and accept; that is no fault of the
    // listener and counts as nothing having come.
    if (fd < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED
            ? ETcpAccept::Timeout
            : ETcpAccept::Failed;
    // On Linux an accepted descriptor does not inherit O_NONBLOCK from the listener, so it is
    // prepared like any other.
    if (!PrepareSocket(fd, true)) {
        close(fd);
        return ETcpAccept::Failed;
    }
    client.Close();
    client.m_Handle = static_cast<uintptr_t>(fd);
    return ETcpAccept::Accepted;
}

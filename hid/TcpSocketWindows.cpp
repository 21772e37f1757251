// Sockets on Windows: Winsock 2, non-blocking sockets, every wait a select with a deadline.
#include "hid/TcpSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>

namespace {

constexpr int LISTEN_BACKLOG = 8;

// Winsock must be started once per process before the first socket call; it is never stopped,
// the process's end releases it.
bool SocketsStarted()
{
    // The initialiser of a local static runs once even when several threads arrive together. Its
    // result is kept, so a failed start is not tried again and later lookups fail too.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Turns the stored uintptr_t back into Winsock's own type; callers check for INVALID_HANDLE
// beforehand.
SOCKET Sock(uintptr_t handle)
{
    return static_cast<SOCKET>(handle);
}

// An end time fixed at construction, turned into the form select wants: 1500000 us left become 1 s
// and 500000 us.
class CDeadline {
public:
    explicit CDeadline(uint32_t ms) : m_End(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
    timeval Remaining() const
    {
        using std::chrono::microseconds;
        const auto left = std::chrono::duration_cast<microseconds>(m_End - std::chrono::steady_clock::now());
        // A passed deadline becomes zero, with which select checks once and returns at once; a
        // negative time is not valid for it.
        const long long us = left.count() > 0 ? left.count() : 0;
        timeval tv;
        tv.tv_sec = static_cast<long>(us / 1000000);
        tv.tv_usec = static_cast<long>(us % 1000000);
        return tv;
    }

private:
    std::chrono::steady_clock::time_point m_End;
};

enum class EWaitFor { Read, Write };

// 1 ready, 0 timed out, -1 failed. A failed non-blocking connect is reported in the
// exception set, not the write set, so both are watched.
int WaitUntil(SOCKET s, EWaitFor what, const CDeadline& deadline)
{
    // select overwrites the sets with its answer, so they are built anew for each wait.
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (what == EWaitFor::Read)
        FD_SET(s, &readable);
    else
        FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv = deadline.Remaining();
    // Winsock ignores the first argument, which on other systems is the highest descriptor plus
    // one.
    const int ready = select(0, &readable, &writable, &failed, &tv);
    if (ready == SOCKET_ERROR)
        return -1;
    if (ready == 0)
        return 0;
    // The exception set is looked at first: a socket that is in it counts as failed even when it
    // is readable or writable as well.
    return FD_ISSET(s, &failed) ? -1 : 1;
}

// Sockets are not inherited by child processes, never block, and carry no Nagle delay: every
// report is sent the moment it is written.
bool PrepareSocket(SOCKET s, bool noDelay)
{
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long nonBlocking = 1;
    // FIONBIO is an unsigned value that the headers pass as a long.
    if (ioctlsocket(s, static_cast<long>(static_cast<int>(FIONBIO)), &nonBlocking) != 0)
        return false;
    const BOOL on = TRUE;
    // The listener passes false because it sends nothing itself; the sockets it accepts are
    // prepared separately with true.
    if (noDelay &&
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return false;
    return true;
}

addrinfo* Resolve(const std::string& host, uint16_t port, bool passive)
{
    // Connect and Listen both resolve before they create a socket, so starting Winsock here puts
    // it ahead of their first socket call. A failed start looks like a failed lookup: null, and no
    // address to try.
    if (!SocketsStarted())
        return nullptr;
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

// Gives a connected socket that the caller then owns, or INVALID_SOCKET with the socket already
// closed.
SOCKET ConnectOne(const addrinfo& address, uint32_t timeoutMs)
{
    const SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET)
        return INVALID_SOCKET;
    if (!PrepareSocket(s, true)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0)
        return s;
    // Winsock reports a non-blocking connect still under way as WSAEWOULDBLOCK; any other error is
    // final for this address.
    if (WSAGetLastError() == WSAEWOULDBLOCK) {
        int error = 0;
        int length = sizeof error;
        if (WaitUntil(s, EWaitFor::Write, CDeadline(timeoutMs)) == 1 &&
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0)
            return s;
    }
    closesocket(s);
    return INVALID_SOCKET;
}

// send and recv take an int length, so a larger size_t is cut to 1 GiB: of 3 GiB the first send is
// offered 1073741824 bytes, and the loop in SendAll brings the rest.
int ChunkOf(size_t length)
{
    constexpr size_t MOST = 1u << 30;
    return static_cast<int>(length < MOST ? length : MOST);
}

} // namespace

CTcpSocket::~CTcpSocket()
{
    Close();
}

CTcpSocket::CTcpSocket(CTcpSocket&& other) noexcept : m_Handle(other.m_Handle)
{
    // Leaves the moved-from object empty, so that only the new owner closes the socket.
    other.m_Handle = INVALID_HANDLE;
}

CTcpSocket& CTcpSocket::operator=(CTcpSocket&& other) noexcept
{
    // Without this check, moving an object onto itself would close its own socket.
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
        closesocket(Sock(m_Handle));
    // Resetting the handle makes a second Close harmless, which matters as the destructor calls it
    // again after an explicit one.
    m_Handle = INVALID_HANDLE;
}

// Drops any connection already held, then takes the first address that answers. Each address gets
// the full time-out, so a host with several silent ones takes that many times as long; the lookup
// is not limited by it.
bool CTcpSocket::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs)
{
    Close();
    addrinfo* list = Resolve(host, port, false);
    for (const addrinfo* address = list; address != nullptr; address = address->ai_next) {
        const SOCKET s = ConnectOne(*address, timeoutMs);
        if (s != INVALID_SOCKET) {
            m_Handle = static_cast<uintptr_t>(s);
            break;
        }
    }
    if (list != nullptr)
        freeaddrinfo(list);
    return IsOpen();
}

// True only when all bytes were handed to the system, not when the peer has read them. The
// time-out applies to each wait for room in the send buffer. On failure the socket is closed,
// because part of the data may already be out.
bool CTcpSocket::SendAll(const uint8_t* data, size_t length, uint32_t timeoutMs)
{
    size_t sent = 0;
    while (IsOpen() && sent < length) {
        const int n = send(Sock(m_Handle), reinterpret_cast<const char*>(data + sent), ChunkOf(length - sent), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK &&
            WaitUntil(Sock(m_Handle), EWaitFor::Write, CDeadline(timeoutMs)) == 1)
            continue;
        // Closing also ends the loop, through IsOpen in its condition.
        Close();
    }
    return IsOpen() && sent == length;
}

// Returns with the first bytes that come, possibly fewer than a whole message. `received` is 0
// unless the result is Data, and only a time-out leaves an open socket open without data.
ETcpReceive CTcpSocket::Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received)
{
    received = 0;
    if (!IsOpen())
        return ETcpReceive::Closed;
    const CDeadline deadline(timeoutMs);
    for (;;) {
        const int ready = WaitUntil(Sock(m_Handle), EWaitFor::Read, deadline);
        if (ready == 0)
            return ETcpReceive::Timeout;
        if (ready > 0) {
            const int n = recv(Sock(m_Handle), reinterpret_cast<char*>(buffer), ChunkOf(capacity), 0);
            if (n > 0) {
                received = static_cast<size_t>(n);
                return ETcpReceive::Data;
            }
            // The socket was reported readable but had nothing to give; the next wait uses what
            // remains of the same deadline.
            if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
                continue;
        }
        // A failed wait, a recv error and the peer's orderly end (recv gives 0) all finish the
        // connection here.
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
        closesocket(Sock(m_Handle));
    m_Handle = CTcpSocket::INVALID_HANDLE;
    m_Port = 0;
}

// Takes the first resolved address that can be bound and listened on. Port 0 asks the system for a
// free port, and m_Port then holds the one it chose, read back with getsockname.
bool CTcpListener::Listen(const std::string& host, uint16_t port)
{
    Close();
    addrinfo* list = Resolve(host, port, true);
    for (const addrinfo* address = list; address != nullptr && !IsOpen(); address = address->ai_next) {
        const SOCKET s = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (s == INVALID_SOCKET)
            continue;
        sockaddr_storage bound{};
        int boundLength = sizeof bound;
        // No SO_REUSEADDR: on Windows it would let another program take over a port in use.
        if (PrepareSocket(s, false) && bind(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0 &&
            listen(s, LISTEN_BACKLOG) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
            m_Handle = static_cast<uintptr_t>(s);
            // Both address families store the port in network byte order but in different
            // structures, so the family that was bound decides which one is read.
            m_Port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                                                 : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
        } else {
            closesocket(s);
        }
    }
    if (list != nullptr)
        freeaddrinfo(list);
    return IsOpen();
}

// Waits for one connection and hands it to `client`, whose former connection is closed only once
// the new one is ready. After Timeout the caller can simply call again.
ETcpAccept CTcpListener::Accept(CTcpSocket& client, uint32_t timeoutMs)
{
    if (!IsOpen())
        return ETcpAccept::Failed;
    const int ready = WaitUntil(Sock(m_Handle), EWaitFor::Read, CDeadline(timeoutMs));
    if (ready == 0)
        return ETcpAccept::Timeout;
    if (ready < 0)
        return ETcpAccept::Failed;
    const SOCKET s = accept(Sock(m_Handle), nullptr, nullptr);
    // A peer that gave up before it was accepted shows as WSAECONNRESET; the listener still works,
    // so this counts as nobody having come.
    if (s == INVALID_SOCKET)
        return WSAGetLastError() == WSAEWOULDBLOCK || WSAGetLastError() == WSAECONNRESET ? ETcpAccept::Timeout
                                                                                          : ETcpAccept::Failed;
    // The listener was prepared without TCP_NODELAY, so the accepted socket must have it set here
    // or small reports could be held back.
    if (!PrepareSocket(s, true)) {
        closesocket(s);
        return ETcpAccept::Failed;
    }
    client.Close();
    client.m_Handle = static_cast<uintptr_t>(s);
    return ETcpAccept::Accepted;
}

// Sockets on Windows: Winsock 2, non-blocking sockets, every wait a select with a deadline.
#include "hid/tcp/TcpSocketSystem.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

// After the system headers, which declare what it uses.
#include "hid/tcp/ResolvedAddresses.h"

namespace tavisk {

namespace {

// Winsock must be started once per process before the first socket call; it is never stopped,
// the process's end releases it.
bool SocketsStarted()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET Sock(socket_handle handle)
{
    return static_cast<SOCKET>(handle);
}

timeval RemainingTime(const CSocketDeadline& deadline)
{
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(deadline.Remaining()).count();
    timeval tv;
    tv.tv_sec = static_cast<long>(us / 1000000);
    tv.tv_usec = static_cast<long>(us % 1000000);
    return tv;
}

// send and recv take an int of bytes.
int ChunkOf(size_t length)
{
    constexpr size_t MOST = 1u << 30;
    return static_cast<int>(length < MOST ? length : MOST);
}

ESocketTransfer Transferred(int n, size_t& moved)
{
    if (n > 0) {
        moved = static_cast<size_t>(n);
        return ESocketTransfer::Moved;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
        return ESocketTransfer::WouldBlock;
    return ESocketTransfer::Failed;
}

} // namespace

void ForEachSocketAddress(const std::string& host, uint16_t port, bool passive,
                          const std::function<bool(const addrinfo&)>& tryAddress)
{
    if (!SocketsStarted())
        return;
    WalkResolvedAddresses(host, port, passive, tryAddress);
}

socket_handle OpenSocket(const addrinfo& address)
{
    const SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    return s == INVALID_SOCKET ? NO_SOCKET : static_cast<socket_handle>(s);
}

void CloseSocket(socket_handle handle)
{
    closesocket(Sock(handle));
}

bool PrepareSocket(socket_handle handle, bool noDelay)
{
    const SOCKET s = Sock(handle);
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long nonBlocking = 1;
    // FIONBIO is an unsigned value that the headers pass as a long.
    if (ioctlsocket(s, static_cast<long>(static_cast<int>(FIONBIO)), &nonBlocking) != 0)
        return false;
    const BOOL on = TRUE;
    if (noDelay &&
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return false;
    return true;
}

// A failed non-blocking connect is reported in the exception set, not the write set, so both
// are watched.
ESocketWait WaitForSocket(socket_handle handle, ESocketWaitFor what, const CSocketDeadline& deadline)
{
    const SOCKET s = Sock(handle);
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (what == ESocketWaitFor::Readable)
        FD_SET(s, &readable);
    else
        FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv = RemainingTime(deadline);
    const int ready = select(0, &readable, &writable, &failed, &tv);
    if (ready == SOCKET_ERROR)
        return ESocketWait::Failed;
    if (ready == 0)
        return ESocketWait::TimedOut;
    return FD_ISSET(s, &failed) ? ESocketWait::Failed : ESocketWait::Ready;
}

ESocketConnect StartConnect(socket_handle handle, const addrinfo& address)
{
    if (connect(Sock(handle), address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0)
        return ESocketConnect::Connected;
    return WSAGetLastError() == WSAEWOULDBLOCK ? ESocketConnect::InProgress : ESocketConnect::Failed;
}

bool ConnectSucceeded(socket_handle handle)
{
    int error = 0;
    int length = sizeof error;
    return getsockopt(Sock(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
        error == 0;
}

// No SO_REUSEADDR: on Windows it would let another program take over a port in use.
bool BindAndListen(socket_handle handle, const addrinfo& address, int backlog)
{
    return bind(Sock(handle), address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0 &&
        listen(Sock(handle), backlog) == 0;
}

bool BoundPort(socket_handle handle, uint16_t& port)
{
    sockaddr_storage bound{};
    int boundLength = sizeof bound;
    if (getsockname(Sock(handle), reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0)
        return false;
    port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return true;
}

ETcpAccept AcceptPending(socket_handle listener, socket_handle& accepted)
{
    const SOCKET s = accept(Sock(listener), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
        accepted = static_cast<socket_handle>(s);
        return ETcpAccept::Accepted;
    }
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAECONNRESET ? ETcpAccept::Timeout : ETcpAccept::Failed;
}

ESocketTransfer SendSome(socket_handle handle, const uint8_t* data, size_t length, size_t& moved)
{
    return Transferred(send(Sock(handle), reinterpret_cast<const char*>(data), ChunkOf(length), 0), moved);
}

ESocketTransfer ReceiveSome(socket_handle handle, uint8_t* buffer, size_t length, size_t& moved)
{
    return Transferred(recv(Sock(handle), reinterpret_cast<char*>(buffer), ChunkOf(length), 0), moved);
}

} // namespace tavisk

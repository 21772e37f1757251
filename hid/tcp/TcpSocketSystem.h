#pragma once
// The system calls under CTcpSocket and CTcpListener, one step each: TcpSocketPosix.cpp and
// TcpSocketWindows.cpp make them on their platform's sockets, and TcpSocket.cpp builds the
// loops, the deadlines and the walk over resolved addresses on them once, for every platform.
#include "hid/tcp/TcpSocket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct addrinfo; // one address a host name resolves to, as the system describes it

namespace tavisk {

// The moment every wait of one operation ends by.
class CSocketDeadline {
public:
    explicit CSocketDeadline(uint32_t ms) : m_End(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
    // Zero once the deadline has passed, never negative.
    std::chrono::steady_clock::duration Remaining() const
    {
        const auto left = m_End - std::chrono::steady_clock::now();
        return left.count() > 0 ? left : std::chrono::steady_clock::duration::zero();
    }

private:
    std::chrono::steady_clock::time_point m_End;
};

// Resolves host:port (an address to listen on when `passive`) and offers each address in turn to
// `tryAddress` until it takes one (returns true). Offers none when the name does not resolve.
void ForEachSocketAddress(const std::string& host, uint16_t port, bool passive,
                          const std::function<bool(const addrinfo&)>& tryAddress);

// A stream socket of the address's family; NO_SOCKET when the system gives none.
socket_handle OpenSocket(const addrinfo& address);
void CloseSocket(socket_handle handle);

// Sockets are not inherited by child processes, never block, and carry no Nagle delay (when
// `noDelay`): every report is sent the moment it is written.
bool PrepareSocket(socket_handle handle, bool noDelay);

enum class ESocketWaitFor { Readable, Writable };
enum class ESocketWait { Ready, TimedOut, Failed };

// Waits until the socket is readable or writable, or the deadline passes.
ESocketWait WaitForSocket(socket_handle handle, ESocketWaitFor what, const CSocketDeadline& deadline);

enum class ESocketConnect {
    Connected,  // at once
    InProgress, // wait for the socket to become writable, then ask ConnectSucceeded
    Failed,
};

ESocketConnect StartConnect(socket_handle handle, const addrinfo& address);
// Whether a connection that was in progress was made (the socket's pending error is none).
bool ConnectSucceeded(socket_handle handle);

// Binds the socket to the address and listens with room for `backlog` pending connections.
bool BindAndListen(socket_handle handle, const addrinfo& address, int backlog);
// The port the socket is bound to (the system's choice when port 0 was asked for).
bool BoundPort(socket_handle handle, uint16_t& port);

// Takes one pending connection into `accepted`. Timeout when it went away before it was taken.
ETcpAccept AcceptPending(socket_handle listener, socket_handle& accepted);

enum class ESocketTransfer {
    Moved,       // `moved` bytes (at least one) went out or came in
    Interrupted, // a signal cut the call short: call again at once
    WouldBlock,  // no room or no bytes yet: wait, then call again
    Failed,      // the call failed, or (receiving) the peer closed the connection
};

// One send or receive call of at most `length` bytes.
ESocketTransfer SendSome(socket_handle handle, const uint8_t* data, size_t length, size_t& moved);
ESocketTransfer ReceiveSome(socket_handle handle, uint8_t* buffer, size_t length, size_t& moved);

} // namespace tavisk

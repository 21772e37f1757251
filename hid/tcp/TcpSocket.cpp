// What the sockets do on every platform: the walk over resolved addresses, the deadlines and the
// send and receive loops. The system calls themselves are in TcpSocketPosix.cpp and
// TcpSocketWindows.cpp.
#include "hid/tcp/TcpSocket.h"

#include "hid/tcp/TcpSocketSystem.h"

namespace tavisk {

namespace {

constexpr int LISTEN_BACKLOG = 8;

// Returns a connected socket that the caller then owns, or NO_SOCKET with nothing left open. The
// socket is prepared first because only a non-blocking connect can be bounded by timeoutMs.
socket_handle ConnectOne(const addrinfo& address, uint32_t timeoutMs)
{
    const socket_handle handle = OpenSocket(address);
    if (handle == NO_SOCKET)
        return NO_SOCKET;
    if (PrepareSocket(handle, true)) {
        const ESocketConnect started = StartConnect(handle, address);
        if (started == ESocketConnect::Connected)
            return handle;
        // A connect that failed also makes the socket writable, so readiness alone proves nothing
        // and ConnectSucceeded has to be asked afterwards.
        if (started == ESocketConnect::InProgress &&
            WaitForSocket(handle, ESocketWaitFor::Writable, CSocketDeadline(timeoutMs)) == ESocketWait::Ready &&
            ConnectSucceeded(handle))
            return handle;
    }
    CloseSocket(handle);
    return NO_SOCKET;
}

} // namespace

CTcpSocket::~CTcpSocket()
{
    Close();
}

CTcpSocket::CTcpSocket(CTcpSocket&& other) noexcept : m_Handle(other.m_Handle)
{
    // Ownership moves with the handle: if the source kept it, both destructors would close the
    // same socket.
    other.m_Handle = NO_SOCKET;
}

CTcpSocket& CTcpSocket::operator=(CTcpSocket&& other) noexcept
{
    // Without this test a self-assignment would close the very connection it is meant to keep.
    if (this != &other) {
        Close();
        m_Handle = other.m_Handle;
        other.m_Handle = NO_SOCKET;
    }
    return *this;
}

void CTcpSocket::Close()
{
    if (m_Handle != NO_SOCKET)
        CloseSocket(m_Handle);
    m_Handle = NO_SOCKET;
}

bool CTcpSocket::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs)
{
    Close();
    // Each address gets the full time: a name with three unreachable addresses can take 3000 ms at
    // a timeoutMs of 1000, and resolving the name comes on top. When it resolves to nothing, the
    // lambda never runs and the socket stays closed.
    ForEachSocketAddress(host, port, false, [&](const addrinfo& address) {
        m_Handle = ConnectOne(address, timeoutMs);
        return IsOpen();
    });
    return IsOpen();
}

bool CTcpSocket::SendAll(const uint8_t* data, size_t length, uint32_t timeoutMs)
{
    size_t sent = 0;
    while (IsOpen() && sent < length) {
        size_t moved = 0;
        const ESocketTransfer transfer = SendSome(m_Handle, data + sent, length - sent, moved);
        if (transfer == ESocketTransfer::Moved) {
            // The system may take only part: if 40 of 65 bytes went out, the next call sends the
            // 25 from offset 40.
            sent += moved;
            continue;
        }
        if (transfer == ESocketTransfer::Interrupted)
            continue;
        // Every wait gets a new deadline, so a slow peer that keeps making room can stretch the
        // whole call beyond timeoutMs.
        if (transfer == ESocketTransfer::WouldBlock &&
            WaitForSocket(m_Handle, ESocketWaitFor::Writable, CSocketDeadline(timeoutMs)) == ESocketWait::Ready)
            continue;
        // Part of the data may be out already, and whatever followed on this stream would be read
        // at the wrong offset, so the connection can't be used further.
        Close();
    }
    return IsOpen() && sent == length;
}

// `capacity` must be at least 1, because a receive of 0 bytes is taken for the peer's close.
ETcpReceive CTcpSocket::Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received)
{
    received = 0;
    if (!IsOpen())
        return ETcpReceive::Closed;
    const CSocketDeadline deadline(timeoutMs);
    // The receive is tried before the wait: an answer is usually there already, and a wait is
    // another system call (under Wine, another round trip to its server process). A receive
    // with no time to wait is only a look.
    for (;;) {
        size_t moved = 0;
        const ESocketTransfer transfer = ReceiveSome(m_Handle, buffer, capacity, moved);
        if (transfer == ESocketTransfer::Moved) {
            received = moved;
            return ETcpReceive::Data;
        }
        if (transfer == ESocketTransfer::Interrupted)
            continue;
        if (transfer == ESocketTransfer::WouldBlock) {
            if (timeoutMs == 0)
                return ETcpReceive::Timeout;
            // The deadline was fixed before the loop, so a wake-up that brings no bytes waits only
            // for the time that remains.
            const ESocketWait ready = WaitForSocket(m_Handle, ESocketWaitFor::Readable, deadline);
            if (ready == ESocketWait::TimedOut)
                return ETcpReceive::Timeout;
            if (ready == ESocketWait::Ready)
                continue;
        }
        // Reached when the receive failed, the peer closed, or the wait itself failed.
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
    if (m_Handle != NO_SOCKET)
        CloseSocket(m_Handle);
    m_Handle = NO_SOCKET;
    m_Port = 0;
}

bool CTcpListener::Listen(const std::string& host, uint16_t port)
{
    Close();
    // The first address that can be bound is the only one listened on, even if the host resolves
    // to several.
    ForEachSocketAddress(host, port, true, [&](const addrinfo& address) {
        const socket_handle handle = OpenSocket(address);
        if (handle == NO_SOCKET)
            return false;
        // The port is read into a local so that m_Handle and m_Port change together, and only once
        // every step has succeeded.
        uint16_t bound = 0;
        if (PrepareSocket(handle, false) && BindAndListen(handle, address, LISTEN_BACKLOG) &&
            BoundPort(handle, bound)) {
            m_Handle = handle;
            m_Port = bound;
            return true;
        }
        CloseSocket(handle);
        return false;
    });
    return IsOpen();
}

ETcpAccept CTcpListener::Accept(CTcpSocket& client, uint32_t timeoutMs)
{
    if (!IsOpen())
        return ETcpAccept::Failed;
    const ESocketWait ready = WaitForSocket(m_Handle, ESocketWaitFor::Readable, CSocketDeadline(timeoutMs));
    if (ready == ESocketWait::TimedOut)
        return ETcpAccept::Timeout;
    if (ready == ESocketWait::Failed)
        return ETcpAccept::Failed;
    socket_handle accepted = NO_SOCKET;
    // The connection may have gone since the wait ended. The listener doesn't block, so this
    // returns Timeout instead of hanging until another client comes.
    const ETcpAccept taken = AcceptPending(m_Handle, accepted);
    if (taken != ETcpAccept::Accepted)
        return taken;
    // The accepted socket is a new one and needs its own preparation; the listener's settings
    // can't be relied on to carry over.
    if (!PrepareSocket(accepted, true)) {
        CloseSocket(accepted);
        return ETcpAccept::Failed;
    }
    // `client` loses its earlier connection only here, so a time-out or failure leaves it as it
    // was.
    client.Close();
    client.m_Handle = accepted;
    return ETcpAccept::Accepted;
}

} // namespace tavisk

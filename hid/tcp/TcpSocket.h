#pragma once
// The one choke point for socket calls: a connected TCP stream and a listener, with every wait
// bounded. TcpSocket.cpp implements it once for every platform, over the system calls of
// TcpSocketSystem.h that TcpSocketPosix.cpp and TcpSocketWindows.cpp make; the build picks one.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavisk {

using socket_handle = uintptr_t; // a file descriptor or a SOCKET
constexpr socket_handle NO_SOCKET = UINTPTR_MAX;

enum class ETcpReceive {
    Data,    // at least one byte was received
    Timeout, // nothing arrived in time; the socket stays open
    Closed,  // the peer closed the connection or the socket failed; the socket is now closed
};

class CTcpSocket {
public:
    CTcpSocket() = default;
    ~CTcpSocket();
    CTcpSocket(CTcpSocket&& other) noexcept;
    CTcpSocket& operator=(CTcpSocket&& other) noexcept;
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    // Connects to host:port (any address the name resolves to), waiting at most timeoutMs for
    // each address. Sets TCP_NODELAY. Closes whatever this socket held before.
    bool Connect(const std::string& host, uint16_t port, uint32_t timeoutMs);

    bool IsOpen() const { return m_Handle != NO_SOCKET; }
    void Close();

    // Sends all `length` bytes, waiting at most timeoutMs for room in the send buffer each time.
    // On failure the socket is closed.
    bool SendAll(const uint8_t* data, size_t length, uint32_t timeoutMs);

    // Waits at most timeoutMs for bytes and receives up to `capacity` of them.
    ETcpReceive Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, size_t& received);

    // The system's socket, for a test that asks the system about it; NO_SOCKET when closed.
    socket_handle Handle() const { return m_Handle; }

private:
    friend class CTcpListener;
    socket_handle m_Handle = NO_SOCKET;
};

enum class ETcpAccept { Accepted, Timeout, Failed };

class CTcpListener {
public:
    CTcpListener() = default;
    ~CTcpListener();
    CTcpListener(const CTcpListener&) = delete;
    CTcpListener& operator=(const CTcpListener&) = delete;

    // Listens on host:port; port 0 lets the system choose a free one (see Port()).
    bool Listen(const std::string& host, uint16_t port);
    uint16_t Port() const { return m_Port; }
    bool IsOpen() const { return m_Handle != NO_SOCKET; }
    void Close();

    // Waits at most timeoutMs for one connection and hands it over in `client` (TCP_NODELAY set).
    ETcpAccept Accept(CTcpSocket& client, uint32_t timeoutMs);

private:
    socket_handle m_Handle = NO_SOCKET;
    uint16_t m_Port = 0;
};

} // namespace tavisk

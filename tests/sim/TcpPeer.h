#pragma once
// The far end of an emulator link inside a test: listens on a free loopback port, accepts
// connections one after the other on its own thread and runs a script on each. Every wait is
// bounded, and the thread is always joined.
#include "hid/tcp/TcpSocket.h"

#if defined(__linux__)
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavisk {

// Safety bound for waits between the test and its peer; never the thing a test asserts.
constexpr uint32_t PEER_WAIT_MS = 5000;

// A one-way signal between the test thread and the peer thread.
class CGate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Open = true;
        m_Changed.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        return m_Changed.wait_for(guard, std::chrono::milliseconds(PEER_WAIT_MS), [this] { return m_Open; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Open = false;
};

class CTcpPeer {
public:
    // `session` counts the accepted connections from 0.
    using script = std::function<void(CTcpSocket& connection, int session)>;

    explicit CTcpPeer(script run, int sessions = 1) : m_Script(std::move(run)), m_Sessions(sessions)
    {
        m_Listening = m_Listener.Listen("127.0.0.1", 0);
        if (m_Listening)
            m_Thread = std::thread([this] { Serve(); });
    }
    ~CTcpPeer() { Join(); }

    // Waits until every session's script has finished; what they recorded may be read after.
    void Join()
    {
        if (m_Thread.joinable())
            m_Thread.join();
    }
    CTcpPeer(const CTcpPeer&) = delete;
    CTcpPeer& operator=(const CTcpPeer&) = delete;

    bool Listening() const { return m_Listening; }
    uint16_t Port() const { return m_Listener.Port(); }

private:
    void Serve()
    {
        for (int session = 0; session < m_Sessions; ++session) {
            CTcpSocket connection;
            if (m_Listener.Accept(connection, PEER_WAIT_MS) != ETcpAccept::Accepted)
                break;
            m_Script(connection, session);
        }
        m_Listener.Close();
    }

    CTcpListener m_Listener;
    bool m_Listening = false;
    script m_Script;
    int m_Sessions;
    std::thread m_Thread;
};

// Waits until the other end closes the connection; bytes that come are ignored.
inline bool AwaitClose(CTcpSocket& connection)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(PEER_WAIT_MS);
    while (std::chrono::steady_clock::now() < end) {
        uint8_t buffer[256];
        size_t received = 0;
        if (connection.Receive(buffer, sizeof buffer, 100, received) == ETcpReceive::Closed)
            return true;
    }
    return false;
}

// Waits until the other end has acknowledged every byte sent so far on `connection`: they wait in
// its system's receive queue then, not on their way. Linux tells how many bytes are still
// unacknowledged; elsewhere (Wine runs on Linux sockets, where loopback delivers within the send)
// the send itself is taken as delivery.
inline bool AwaitDelivered(const CTcpSocket& connection)
{
#if defined(__linux__)
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(PEER_WAIT_MS);
    while (std::chrono::steady_clock::now() < end) {
        int unacknowledged = 0;
        if (::ioctl(static_cast<int>(connection.Handle()), SIOCOUTQ, &unacknowledged) != 0)
            return false;
        if (unacknowledged == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
#else
    return connection.IsOpen();
#endif
}

// Receives exactly `count` bytes, or fewer when the connection ends or the bound passes.
inline std::vector<uint8_t> ReceiveExactly(CTcpSocket& connection, size_t count)
{
    std::vector<uint8_t> bytes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(PEER_WAIT_MS);
    while (bytes.size() < count && std::chrono::steady_clock::now() < end) {
        uint8_t buffer[256];
        size_t received = 0;
        const size_t want = std::min(sizeof buffer, count - bytes.size());
        const ETcpReceive result = connection.Receive(buffer, want, 100, received);
        if (result == ETcpReceive::Closed)
            break;
        bytes.insert(bytes.end(), buffer, buffer + received);
    }
    return bytes;
}

} // namespace tavisk

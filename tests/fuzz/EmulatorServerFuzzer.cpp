// tavisk-emulator's server taking arbitrary bytes from a peer: requests whole, split or joined
// in any way, garbage and partial reports, then the peer going away. The server must answer
// only in whole 65-byte reports and end each session when the peer does. It serves on loopback
// from its own thread, as tavisk-emulator does, for the whole fuzzing run; the controller and
// its flash live on from session to session as they do there.
//
// Input: the first byte sets the size (1 + byte) of the pieces the rest is sent in.
#include "fuzz/FuzzBytes.h"
#include "fuzz/FuzzCheck.h"
#include "sim/EmulatorServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavisk {

namespace {

constexpr uint32_t REPLY_WAIT_MS = 2000;

class CServedController {
public:
    CServedController() : m_Controller(controller_config{.recordReports = false}), m_Server(m_Controller, "")
    {
        FUZZ_CHECK(m_Server.Listen(emulator_address{"127.0.0.1", 0}), "cannot listen on loopback");
        m_Server.SetNotice([this](const std::string& text) {
            if (text.find(" ended ") == std::string::npos)
                return;
            std::lock_guard<std::mutex> guard(m_Lock);
            ++m_Ended;
            m_Changed.notify_all();
        });
        m_Thread = std::thread([this] { FUZZ_CHECK(m_Server.Run(m_Stop), "the server's listener failed"); });
    }
    ~CServedController()
    {
        m_Stop = true;
        m_Thread.join();
    }

    uint16_t Port() const { return m_Server.Port(); }

    uint32_t SessionsEnded()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Ended;
    }

    // Whether the session that was the `count`-th to begin ends within the wait.
    bool WaitForEnd(uint32_t count)
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        return m_Changed.wait_for(guard, std::chrono::milliseconds(REPLY_WAIT_MS), [&] { return m_Ended >= count; });
    }

private:
    CVirtualController m_Controller;
    CEmulatorServer m_Server;
    std::atomic<bool> m_Stop{false};
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    uint32_t m_Ended = 0;
    std::thread m_Thread;
};

CServedController& Served()
{
    static CServedController served;
    return served;
}

// The peer, on plain POSIX sockets because it needs what the product never does: to stop
// sending while it still listens (shutdown), so that the server's last answers are all read.
class CPeer {
public:
    explicit CPeer(uint16_t port) : m_Fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        FUZZ_CHECK(m_Fd >= 0, "no socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FUZZ_CHECK(::connect(m_Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
                   "cannot reach the server on loopback");
    }
    ~CPeer() { ::close(m_Fd); }

    // False once the server has closed the connection.
    bool Send(const uint8_t* data, size_t count)
    {
        while (count > 0) {
            const ssize_t sent = ::send(m_Fd, data, count, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            count -= static_cast<size_t>(sent);
        }
        return true;
    }

    void StopSending() { ::shutdown(m_Fd, SHUT_WR); }

    // Everything the server sends until it closes the connection.
    std::vector<uint8_t> ReceiveToEnd()
    {
        std::vector<uint8_t> all;
        for (;;) {
            uint8_t chunk[4096];
            const ssize_t got = ::recv(m_Fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return all;
            all.insert(all.end(), chunk, chunk + got);
        }
    }

private:
    int m_Fd;
};

} // namespace

} // namespace tavisk

using namespace tavisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CServedController& served = Served();
    const uint32_t endedBefore = served.SessionsEnded();
    CFuzzBytes input(data, size);
    const size_t piece = 1u + input.Next();

    CPeer peer(served.Port());
    while (!input.Empty()) {
        const size_t count = std::min(piece, input.Left());
        if (!peer.Send(input.Here(), count))
            break;
        input.Skip(count);
    }
    peer.StopSending();
    // The server answers only whole requests, each with at most two reports, and closes the
    // session once the peer has stopped sending.
    const size_t replied = peer.ReceiveToEnd().size();
    const size_t requests = size > 0 ? (size - 1) / REPORT_LENGTH : 0;
    FUZZ_CHECK(replied % REPORT_LENGTH == 0, "the server sent %zu bytes, not whole reports", replied);
    FUZZ_CHECK(replied <= 2 * REPORT_LENGTH * requests, "%zu bytes of answers to %zu requests", replied, requests);
    FUZZ_CHECK(served.WaitForEnd(endedBefore + 1), "the session did not end when the peer closed");
    return 0;
}

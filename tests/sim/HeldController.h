#pragma once
// A virtual controller served by the test itself on a loopback port, holding one answer back
// until the test lets it go.
#include "TcpPeer.h"
#include "protocol/FrameLayout.h"
#include "sim/VirtualController.h"

#include <string>
#include <vector>

namespace tavisk {

// A virtual controller served on a loopback port by the test itself, so that the test sees every
// request it receives. Its answer to the `holdWrite`-th data write waits until Release(): the
// updater is then known to be inside that exchange. The updater connects twice: once to see that
// the controller is there, once for the session.
class CHeldController {
public:
    explicit CHeldController(uint32_t holdWrite)
        : m_HoldWrite(holdWrite), m_Peer([this](CTcpSocket& connection, int) { Serve(connection); }, 2)
    {
    }
    ~CHeldController() { Release(); }

    std::string Address() const { return "tcp:127.0.0.1:" + std::to_string(m_Peer.Port()); }
    bool AwaitHeld() { return m_Held.Wait(); }
    void Release() { m_Release.Open(); }
    // After the updater has ended: what the controller received.
    const CVirtualController& Controller()
    {
        m_Peer.Join();
        return m_Controller;
    }

private:
    void Serve(CTcpSocket& connection)
    {
        for (;;) {
            const std::vector<uint8_t> report = ReceiveExactly(connection, REPORT_LENGTH);
            if (report.size() < REPORT_LENGTH)
                return;
            const std::vector<input_report> answers = m_Controller.HandleOutputReport(report);
            if (report[1 + CMD_CODE_OFFSET] == CMD_WRITE_DATA && m_Controller.CommandCount(CMD_WRITE_DATA) == m_HoldWrite) {
                m_Held.Open();
                m_Release.Wait();
            }
            for (const input_report& answer : answers)
                connection.SendAll(answer.data(), answer.size(), PEER_WAIT_MS);
        }
    }

    const uint32_t m_HoldWrite;
    CVirtualController m_Controller;
    CGate m_Held;
    CGate m_Release;
    CTcpPeer m_Peer;
};

} // namespace tavisk

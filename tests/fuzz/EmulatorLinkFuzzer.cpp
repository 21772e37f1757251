// The emulator link's receive path against a model of its framing: the peer sends bytes in
// pieces of every length, the link hands out exactly one 65-byte report per read, keeps the
// start of a report that came only in part, hands out whole reports that came before a close
// and nothing after it. Everything stays on loopback.
//
// Input: a list of steps, one byte each (modulo STEP_COUNT) and its argument byte:
//   send N+1 bytes (a running counter, so every byte is known; a report's first byte is 0, its
//   report ID, unless N's top bit asks for a numbered report), read into a buffer of N bytes,
//   the peer closes, the link writes a report of N bytes, the link opens a new session, the
//   link closes.
#include "fuzz/FuzzBytes.h"
#include "fuzz/FuzzCheck.h"
#include "hid/tcp/EmulatorLink.h"
#include "hid/tcp/TcpSocket.h"

#include <array>
#include <deque>
#include <vector>

namespace tavisk {

namespace {

enum EStep : uint8_t { SEND, READ, PEER_CLOSE, LINK_WRITE, LINK_REOPEN, LINK_CLOSE, STEP_COUNT };

// Generous for a loopback connection that must deliver; never waited out when all is well.
constexpr uint32_t ARRIVAL_MS = 2000;

CTcpListener& Listener()
{
    static CTcpListener listener;
    if (!listener.IsOpen())
        FUZZ_CHECK(listener.Listen("127.0.0.1", 0), "cannot listen on loopback");
    return listener;
}

class CLinkModel {
public:
    CLinkModel() : m_Link(emulator_address{"127.0.0.1", Listener().Port()}) { Reopen(); }

    void Step(CFuzzBytes& input)
    {
        const auto step = static_cast<EStep>(input.Next() % STEP_COUNT);
        const uint8_t argument = input.Next();
        switch (step) {
        case SEND: Send(argument + 1u, (argument & 0x80) != 0); break;
        case READ: Read(argument); break;
        case PEER_CLOSE:
            m_Peer.Close();
            m_PeerClosed = true;
            break;
        case LINK_WRITE: Write(argument); break;
        case LINK_REOPEN: Reopen(); break;
        case LINK_CLOSE:
            m_Link.Close();
            m_LinkOpen = false;
            m_Sent.clear();
            break;
        case STEP_COUNT: break;
        }
    }

private:
    void Reopen()
    {
        FUZZ_CHECK(m_Link.Open(), "the link cannot connect to the loopback listener");
        FUZZ_CHECK(Listener().Accept(m_Peer, ARRIVAL_MS) == ETcpAccept::Accepted, "no connection arrived");
        m_LinkOpen = true;
        m_PeerClosed = false;
        m_Sent.clear();
        m_SessionBytes = 0;
    }

    void Send(uint32_t count, bool numbered)
    {
        if (m_PeerClosed || !m_LinkOpen)
            return;
        std::vector<uint8_t> bytes(count);
        for (uint8_t& byte : bytes) {
            const bool reportStart = m_SessionBytes++ % REPORT_LENGTH == 0;
            byte = reportStart && !numbered ? 0 : m_Counter++;
        }
        FUZZ_CHECK(m_Peer.SendAll(bytes.data(), bytes.size(), ARRIVAL_MS), "the peer could not send");
        m_Sent.insert(m_Sent.end(), bytes.begin(), bytes.end());
    }

    void Read(uint8_t length)
    {
        constexpr uint8_t UNTOUCHED = 0xEE;
        std::array<uint8_t, 256> buffer;
        buffer.fill(UNTOUCHED);
        // A report with a number other than 0 is not the controller's: the link skips it.
        while (m_LinkOpen && m_Sent.size() >= REPORT_LENGTH && m_Sent.front() != 0)
            m_Sent.erase(m_Sent.begin(), m_Sent.begin() + REPORT_LENGTH);
        const bool whole = m_LinkOpen && m_Sent.size() >= REPORT_LENGTH;
        // Only a read that must wait in vain is given no time.
        m_Link.SetTimeout(whole || m_PeerClosed ? ARRIVAL_MS : 0);
        const EReportRead result = m_Link.ReadReport({buffer.data(), length});
        const size_t copied = std::min<size_t>(length, REPORT_PAYLOAD_LENGTH);
        if (whole) {
            FUZZ_CHECK(result == EReportRead::Received, "%zu bytes waiting, read gave %u", m_Sent.size(), ReportReadCode(result));
            for (size_t i = 0; i < copied; ++i)
                FUZZ_CHECK(buffer[i] == m_Sent[1 + i], "payload byte %zu is 0x%02x, sent 0x%02x", i, buffer[i],
                           m_Sent[1 + i]);
            m_Sent.erase(m_Sent.begin(), m_Sent.begin() + REPORT_LENGTH);
        } else if (!m_LinkOpen || m_PeerClosed) {
            FUZZ_CHECK(result == EReportRead::LinkFailed, "read on a closed link (%zu bytes of a report) gave %u",
                       m_Sent.size(), ReportReadCode(result));
            m_LinkOpen = false;
            m_Sent.clear();
        } else {
            FUZZ_CHECK(result == EReportRead::TimedOut, "%zu bytes of a report, read gave %u", m_Sent.size(), ReportReadCode(result));
        }
        const size_t firstUntouched = result == EReportRead::Received ? copied : 0;
        for (size_t i = firstUntouched; i < buffer.size(); ++i)
            FUZZ_CHECK(buffer[i] == UNTOUCHED, "read of %u bytes (result %u) wrote byte %zu", length, ReportReadCode(result), i);
    }

    void Write(uint8_t length)
    {
        if (m_PeerClosed)
            return; // whether a send to a gone peer still succeeds is up to the system
        std::array<uint8_t, 256> data;
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(0x80 + i);
        const bool written = m_Link.WriteReport({data.data(), length});
        FUZZ_CHECK(written == m_LinkOpen, "write on a link %s gave %d", m_LinkOpen ? "open" : "closed", written);
        if (!written)
            return;
        std::vector<uint8_t> report;
        while (report.size() < REPORT_LENGTH) {
            uint8_t chunk[REPORT_LENGTH];
            size_t received = 0;
            const ETcpReceive got = m_Peer.Receive(chunk, REPORT_LENGTH - report.size(), ARRIVAL_MS, received);
            FUZZ_CHECK(got == ETcpReceive::Data, "the written report did not arrive whole (%zu bytes)", report.size());
            report.insert(report.end(), chunk, chunk + received);
        }
        FUZZ_CHECK(report[0] == 0, "report ID %u", report[0]);
        for (size_t i = 0; i < REPORT_PAYLOAD_LENGTH; ++i) {
            const uint8_t expected = i < length ? data[i] : 0;
            FUZZ_CHECK(report[1 + i] == expected, "written byte %zu is 0x%02x, not 0x%02x", i, report[1 + i],
                       expected);
        }
    }

    CEmulatorLink m_Link;
    CTcpSocket m_Peer;
    std::deque<uint8_t> m_Sent; // sent by the peer, not yet handed out as a report
    uint8_t m_Counter = 0;
    uint64_t m_SessionBytes = 0; // sent by the peer in this session, to know where reports start
    bool m_LinkOpen = false;
    bool m_PeerClosed = false;
};

} // namespace

} // namespace tavisk

using namespace tavisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzBytes input(data, size);
    CLinkModel model;
    while (!input.Empty())
        model.Step(input);
    return 0;
}

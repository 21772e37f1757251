#include "sim/EmulatorServer.h"

#include "protocol/ControllerSession.h"
#include "protocol/FrameLayout.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <thread>
#include <vector>

namespace tavisk {

namespace {
constexpr size_t RECEIVE_CHUNK = 4096;
constexpr uint32_t REPLY_SEND_TIMEOUT_MS = 5000;
} // namespace

CEmulatorServer::CEmulatorServer(CVirtualController& controller, std::string flashOut, const IClock* idleClock)
    : m_Controller(controller), m_FlashOut(std::move(flashOut)),
      m_IdleClock(idleClock != nullptr ? *idleClock : m_SteadyClock)
{
}

bool CEmulatorServer::Listen(const emulator_address& where)
{
    return m_Listener.Listen(where.host, where.port);
}

void CEmulatorServer::Notice(const std::string& text) const
{
    if (m_Notice)
        m_Notice(text);
}

bool CEmulatorServer::Run(const std::atomic<bool>& stop)
{
    while (!stop.load()) {
        CTcpSocket client;
        // A connection accepted while the last session ran comes first.
        if (m_Candidate.IsOpen()) {
            client = std::move(m_Candidate);
        } else {
            LetRefusedGo();
            switch (m_Listener.Accept(client, m_Refused.empty() ? EMULATOR_POLL_MS : EMULATOR_POLL_MS / 10)) {
            case ETcpAccept::Accepted:
                break;
            case ETcpAccept::Timeout:
                continue;
            case ETcpAccept::Failed:
                return false;
            }
        }
        std::vector<uint8_t> pending;
        while (client.IsOpen() && !stop.load()) {
            std::vector<uint8_t> firstBytes;
            CTcpSocket next = Serve(client, std::move(pending), stop, firstBytes);
            client = std::move(next);
            pending = std::move(firstBytes);
        }
    }
    return true;
}

bool CEmulatorServer::CandidateTakesOver(std::vector<uint8_t>& firstBytes)
{
    if (!m_Candidate.IsOpen() && m_Listener.Accept(m_Candidate, 0) != ETcpAccept::Accepted)
        return false;
    uint8_t chunk[RECEIVE_CHUNK];
    size_t received = 0;
    // A presence check connects and closes without a word: it takes nothing over.
    if (m_Candidate.Receive(chunk, sizeof chunk, 0, received) != ETcpReceive::Data)
        return false;
    firstBytes.assign(chunk, chunk + received);
    return true;
}

void CEmulatorServer::RefuseNewcomers()
{
    if (m_Candidate.IsOpen())
        Refuse(std::move(m_Candidate));
    for (;;) {
        CTcpSocket newcomer;
        if (m_Listener.Accept(newcomer, 0) != ETcpAccept::Accepted)
            return;
        Refuse(std::move(newcomer));
    }
}

void CEmulatorServer::Refuse(CTcpSocket client)
{
    ++m_Refusals;
    // A presence check has closed already: the send then fails, which changes nothing.
    if (!client.SendAll(reinterpret_cast<const uint8_t*>(EMULATOR_BUSY_REFUSAL.data()), EMULATOR_BUSY_REFUSAL.size(),
                        0))
        return;
    if (m_Refused.size() == EMULATOR_REFUSED_KEPT)
        m_Refused.erase(m_Refused.begin());
    m_Refused.push_back({std::move(client), m_SteadyClock.NowMs()});
}

void CEmulatorServer::LetRefusedGo()
{
    if (m_Refused.empty())
        return;
    const uint64_t now = m_SteadyClock.NowMs();
    for (refused_connection& refused : m_Refused) {
        uint8_t chunk[RECEIVE_CHUNK];
        size_t received = 0;
        // Bounded: a peer can send only so fast, and each pass reads at most one chunk.
        const bool closed = refused.socket.Receive(chunk, sizeof chunk, 0, received) == ETcpReceive::Closed;
        if (closed || now - refused.sinceMs >= EMULATOR_REFUSAL_LINGER_MS)
            refused.socket.Close();
    }
    std::erase_if(m_Refused, [](const refused_connection& refused) { return !refused.socket.IsOpen(); });
}

CTcpSocket CEmulatorServer::Serve(CTcpSocket& client, std::vector<uint8_t> pending, const std::atomic<bool>& stop,
                                  std::vector<uint8_t>& firstBytes)
{
    ++m_Sessions;
    m_Controller.BeginSession();
    m_Pace.Clear();
    const uint32_t requestsBefore = m_Controller.TotalRequests();
    bool wrote = false;
    bool open = true;
    CTcpSocket successor;
    uint64_t lastRequestMs = m_IdleClock.NowMs();
    bool spoke = !pending.empty();
    while (open && !stop.load()) {
        uint8_t chunk[RECEIVE_CHUNK];
        size_t received = 0;
        // The first bytes of a session that took over are handled before anything is received.
        const ETcpReceive result = pending.size() >= REPORT_LENGTH
            ? ETcpReceive::Data
            : client.Receive(chunk, sizeof chunk, EMULATOR_POLL_MS, received);
        LetRefusedGo();
        if (result == ETcpReceive::Timeout) {
            // One look at the time per pass: tests count the looks.
            const bool abandoned = m_IdleClock.NowMs() - lastRequestMs >= EMULATOR_IDLE_MS;
            // A connection that has not said a word yet may be a presence check about to close:
            // it holds nothing against a newcomer until it speaks.
            if (!abandoned) {
                if (spoke)
                    RefuseNewcomers();
                continue;
            }
            if (CandidateTakesOver(firstBytes)) {
                Notice("session " + std::to_string(m_Sessions) + " was silent for " +
                       std::to_string(EMULATOR_IDLE_MS) + " ms; a new connection takes over");
                successor = std::move(m_Candidate);
                break;
            }
            continue;
        }
        if (result == ETcpReceive::Closed)
            break;
        pending.insert(pending.end(), chunk, chunk + received);
        spoke = true;
        lastRequestMs = m_IdleClock.NowMs();
        size_t used = 0;
        while (open && pending.size() - used >= REPORT_LENGTH) {
            open = HandleReport(client, pending.data() + used, wrote);
            used += REPORT_LENGTH;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
        RefuseNewcomers();
    }
    client.Close();
    // Whether the controller would start the new firmware: a script tells a stopped update from
    // a finished one by it.
    Notice("session " + std::to_string(m_Sessions) + " ended after " +
           std::to_string(m_Controller.TotalRequests() - requestsBefore) + " requests" +
           (m_Controller.HeadSaved() ? "; the head is committed" : "; no head committed"));
    if (m_Pace.Chunks() >= 2) {
        Notice("session " + std::to_string(m_Sessions) + ": " + m_Pace.Describe(WRITE_READ_PAUSE_MS));
        char span[96];
        std::snprintf(span, sizeof span, "session %u: %.3f s from the first data chunk to the last", m_Sessions,
                      m_Pace.SpanMs() / 1000);
        Notice(span);
        if (m_PaceSink)
            m_PaceSink(m_Pace);
    }
    if (wrote)
        DumpFlash();
    return successor;
}

bool CEmulatorServer::HandleReport(CTcpSocket& client, const uint8_t* report, bool& wrote)
{
    const uint16_t command = ReadLe16(report + 1 + CMD_CODE_OFFSET);
    if (command == CMD_WRITE_DATA) {
        wrote = true;
        m_Pace.Note(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
    }
    const std::vector<input_report> replies =
        m_Controller.HandleOutputReport(std::span<const uint8_t>(report, REPORT_LENGTH));
    if (m_Controller.CloseRequested())
        return false;
    // All answers to one request leave in one write, as they leave a controller together. A late
    // copy of an earlier answer due at once goes ahead of them; one due later follows after its
    // delay (the session waits for it: the updater is then waiting for an answer anyway).
    // An answer held back (a slow one) comes behind whatever was sent at once.
    std::vector<uint8_t> bytes;
    std::vector<late_report> later;
    for (const late_report& late : m_Controller.TakeLateReports()) {
        if (late.delayMs == 0 && !late.ownAnswer)
            bytes.insert(bytes.end(), late.report.begin(), late.report.end());
        else
            later.push_back(late);
    }
    for (const input_report& reply : replies)
        bytes.insert(bytes.end(), reply.begin(), reply.end());
    if (!bytes.empty() && !client.SendAll(bytes.data(), bytes.size(), REPLY_SEND_TIMEOUT_MS))
        return false;
    std::stable_sort(later.begin(), later.end(),
                     [](const late_report& a, const late_report& b) { return a.delayMs < b.delayMs; });
    uint32_t waited = 0;
    for (const late_report& late : later) {
        std::this_thread::sleep_for(std::chrono::milliseconds(late.delayMs - waited));
        waited = late.delayMs;
        if (!client.SendAll(late.report.data(), late.report.size(), REPLY_SEND_TIMEOUT_MS))
            return false;
    }
    if (command == CMD_END_UPDATE && m_Controller.UpdateEnded())
        DumpFlash();
    return true;
}

void CEmulatorServer::DumpFlash()
{
    if (m_FlashOut.empty())
        return;
    const CFlashModel& flash = m_Controller.Flash();
    const uint32_t length = std::min(m_Controller.RegionLength(), flash.Capacity());
    std::vector<uint8_t> region;
    flash.Read(0, length, region);
    // Written beside the target and renamed over it, so a reader never sees half a dump.
    const std::string partial = m_FlashOut + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(region.data()), static_cast<std::streamsize>(region.size()));
        if (!out.flush()) {
            Notice("cannot write the flash dump " + partial);
            return;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, m_FlashOut, error);
    if (error)
        Notice("cannot replace the flash dump " + m_FlashOut + ": " + error.message());
}

} // namespace tavisk

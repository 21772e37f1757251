#include "sim/EmulatorServer.h"

#include "protocol/FrameLayout.h"

#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

namespace {
constexpr size_t RECEIVE_CHUNK = 4096;
constexpr uint32_t REPLY_SEND_TIMEOUT_MS = 5000;
} // namespace

CEmulatorServer::CEmulatorServer(CVirtualController& controller, std::string flashOut)
    : m_Controller(controller), m_FlashOut(std::move(flashOut))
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
        switch (m_Listener.Accept(client, EMULATOR_POLL_MS)) {
        case ETcpAccept::Accepted:
            Serve(client, stop);
            break;
        case ETcpAccept::Timeout:
            break;
        case ETcpAccept::Failed:
            return false;
        }
    }
    return true;
}

void CEmulatorServer::Serve(CTcpSocket& client, const std::atomic<bool>& stop)
{
    ++m_Sessions;
    m_Controller.BeginSession();
    const uint32_t requestsBefore = m_Controller.TotalRequests();
    bool wrote = false;
    std::vector<uint8_t> pending;
    bool open = true;
    while (open && !stop.load()) {
        uint8_t chunk[RECEIVE_CHUNK];
        size_t received = 0;
        const ETcpReceive result = client.Receive(chunk, sizeof chunk, EMULATOR_POLL_MS, received);
        if (result == ETcpReceive::Timeout)
            continue;
        if (result == ETcpReceive::Closed)
            break;
        pending.insert(pending.end(), chunk, chunk + received);
        size_t used = 0;
        while (open && pending.size() - used >= REPORT_LENGTH) {
            open = HandleReport(client, pending.data() + used, wrote);
            used += REPORT_LENGTH;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    }
    client.Close();
    Notice("session " + std::to_string(m_Sessions) + " ended after " +
           std::to_string(m_Controller.TotalRequests() - requestsBefore) + " requests");
    if (wrote)
        DumpFlash();
}

bool CEmulatorServer::HandleReport(CTcpSocket& client, const uint8_t* report, bool& wrote)
{
    const uint16_t command = ReadLe16(report + 1 + CMD_CODE_OFFSET);
    const std::vector<input_report> replies =
        m_Controller.HandleOutputReport(std::span<const uint8_t>(report, REPORT_LENGTH));
    if (command == CMD_WRITE_DATA)
        wrote = true;
    if (m_Controller.CloseRequested())
        return false;
    for (const input_report& reply : replies)
        if (!client.SendAll(reply.data(), reply.size(), REPLY_SEND_TIMEOUT_MS))
            return false;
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

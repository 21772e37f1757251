#include "sim/SimulatedConnection.h"

#include "hid/OutputReport.h"

#include <algorithm>
#include <cstring>

namespace tavisk {

CSimulatedConnection::CSimulatedConnection(CVirtualController& controller, IClock& clock)
    : m_Controller(controller), m_Clock(clock)
{
}

bool CSimulatedConnection::Open()
{
    if (!m_Present.load())
        return false;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Pending.clear();
        m_AfterNextRequest.clear();
        m_Controller.BeginSession();
    }
    m_Timeout = CONNECTION_OPEN_TIMEOUT_MS;
    m_Closed = false;
    m_Open = true;
    return true;
}

void CSimulatedConnection::SetPresent(bool present)
{
    m_Present = present;
    if (!present)
        m_Closed = true;
}

void CSimulatedConnection::InjectReport(const input_report& report)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Pending.push_back(report);
}

void CSimulatedConnection::InjectAfterNextRequest(const input_report& report)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_AfterNextRequest.push_back(report);
}

void CSimulatedConnection::DiscardPendingReports()
{
    if (!IsOpen())
        return;
    std::lock_guard<std::mutex> guard(m_Lock);
    const size_t dropped = std::min<size_t>(m_Pending.size(), DISCARD_REPORT_LIMIT);
    m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(dropped));
    m_Discarded += dropped;
}

size_t CSimulatedConnection::PendingReports() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Pending.size();
}

EReportRead CSimulatedConnection::ReadReport(std::span<uint8_t> data)
{
    ++m_ReadCalls;
    if (!IsOpen())
        return EReportRead::LinkFailed;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Reports with a report number are not the controller's: skipped, the wait goes on.
        while (!m_Pending.empty() && m_Pending.front()[0] != 0)
            m_Pending.pop_front();
        if (!m_Pending.empty()) {
            const input_report report = m_Pending.front();
            m_Pending.pop_front();
            CopyReportPayload(data, report.data() + 1);
            return EReportRead::Received;
        }
    }
    m_Clock.Sleep(m_Timeout.load());
    return EReportRead::TimedOut;
}

bool CSimulatedConnection::Deliver(const output_report& report)
{
    ++m_WriteCalls;
    if (!IsOpen())
        return false;
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Pending.insert(m_Pending.end(), m_AfterNextRequest.begin(), m_AfterNextRequest.end());
    m_AfterNextRequest.clear();
    for (const input_report& reply : m_Controller.HandleOutputReport(report))
        m_Pending.push_back(reply);
    if (m_Controller.CloseRequested()) {
        // The controller went away instead of answering: what it had queued is lost with it.
        m_Pending.clear();
        m_Closed = true;
    }
    return true;
}

bool CSimulatedConnection::WriteReport(std::span<const uint8_t> payload)
{
    output_report report;
    FillOutputReport(report, payload);
    return Deliver(report);
}

} // namespace tavisk

/*
 * Connects the update code to a virtual controller without any device, with time taken from the
 * injected clock. Deliver hands a request to the controller and files its replies in m_Pending
 * with arrival times; ReadReport and DiscardPendingReports take them from the front. Both rely on
 * that queue being sorted by arrival, which Queue ensures. m_Lock guards the queues and the
 * controller, while the open and presence flags are atomics read without it.
 */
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
        // Without this an answer held back in the last session would still delay the answers of
        // the new one.
        m_AnswersFromMs = 0;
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
    // Only Open clears this flag, so setting presence back to true does not revive the connection.
    if (!present)
        m_Closed = true;
}

// Inserts before the first reply that arrives strictly later: with 10, 20, 20, 30 queued, a new 20
// goes just before the 30, so equal times keep their order of queuing. Callers must already hold
// m_Lock; it is not recursive, so it can't be taken again here.
void CSimulatedConnection::Queue(const input_report& report, uint64_t arrivesMs)
{
    const auto later = std::find_if(m_Pending.begin(), m_Pending.end(),
                                    [&](const pending_reply& queued) { return queued.arrivesMs > arrivesMs; });
    m_Pending.insert(later, {report, arrivesMs});
}

void CSimulatedConnection::InjectReport(const input_report& report)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    Queue(report, m_Clock.NowMs());
}

void CSimulatedConnection::InjectAfterNextRequest(const input_report& report)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_AfterNextRequest.push_back(report);
}

uint32_t CSimulatedConnection::DiscardPendingReports(std::vector<report_payload>* dropped)
{
    if (!IsOpen())
        return 0;
    std::lock_guard<std::mutex> guard(m_Lock);
    const uint64_t now = m_Clock.NowMs();
    uint32_t count = 0;
    // Stops at the first reply still on its way; as the queue is sorted, none behind it has
    // arrived either. Reports with a nonzero report number are removed too, but neither counted
    // nor returned, so they don't use up the limit.
    while (!m_Pending.empty() && m_Pending.front().arrivesMs <= now && count < DISCARD_REPORT_LIMIT) {
        const input_report& report = m_Pending.front().report;
        if (report[0] == 0) {
            ++count;
            if (dropped != nullptr) {
                report_payload payload{};
                std::copy_n(report.begin() + 1, payload.size(), payload.begin());
                dropped->push_back(payload);
            }
        }
        m_Pending.pop_front();
    }
    m_Discarded += count;
    return count;
}

size_t CSimulatedConnection::PendingReports() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Pending.size();
}

// Decides the outcome under the lock, then sleeps without it, so reports can be injected during
// the wait. With a time-out of 100 at time 1000, a reply due at 1030 is taken and the sleep is 30;
// one due at 1200 stays queued and the read times out after 100. A report injected during the
// sleep is left for the next read.
EReportRead CSimulatedConnection::ReadReport(std::span<uint8_t> data)
{
    ++m_ReadCalls;
    if (!IsOpen())
        return EReportRead::LinkFailed;
    const uint32_t timeout = m_Timeout.load();
    uint64_t waitMs = timeout;
    bool received = false;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const uint64_t now = m_Clock.NowMs();
        // Reports with a report number are not the controller's: skipped, the wait goes on.
        while (!m_Pending.empty() && m_Pending.front().report[0] != 0)
            m_Pending.pop_front();
        if (!m_Pending.empty()) {
            const pending_reply next = m_Pending.front();
            if (next.arrivesMs <= now + timeout) {
                m_Pending.pop_front();
                waitMs = next.arrivesMs > now ? next.arrivesMs - now : 0;
                // Skips the report number, which is not part of the payload.
                CopyReportPayload(data, next.report.data() + 1);
                received = true;
            }
        }
    }
    // A reply that comes while the read waits ends the wait when it comes.
    if (!received || waitMs != 0)
        m_Clock.Sleep(static_cast<uint32_t>(waitMs));
    return received ? EReportRead::Received : EReportRead::TimedOut;
}

bool CSimulatedConnection::Deliver(const output_report& report)
{
    ++m_WriteCalls;
    if (!IsOpen())
        return false;
    std::lock_guard<std::mutex> guard(m_Lock);
    const uint64_t now = m_Clock.NowMs();
    // Queued first and for `now`, so they stay ahead of any answer with the same arrival time.
    for (const input_report& early : m_AfterNextRequest)
        Queue(early, now);
    m_AfterNextRequest.clear();
    const std::vector<input_report> replies = m_Controller.HandleOutputReport(report);
    // A late copy due at once goes ahead of this request's answers. The controller answers in
    // order: an answer held back (a slow one) holds back the answers to later requests.
    const std::vector<late_report> late = m_Controller.TakeLateReports();
    for (const late_report& copy : late)
        if (!copy.ownAnswer)
            Queue(copy.report, now + copy.delayMs);
    // An answer can't overtake one held back earlier: if a reply was held until 1500, the answer
    // to a request at 1100 is queued for 1500 as well, behind it.
    for (const input_report& reply : replies)
        Queue(reply, std::max(now, m_AnswersFromMs));
    // Comes after the immediate replies, so an answer held back here delays later requests but not
    // the replies just queued for this one.
    for (const late_report& held : late)
        if (held.ownAnswer) {
            // The maximum means this time never moves back within a session: a short delay after a
            // long one still waits for the long one.
            m_AnswersFromMs = std::max(now + held.delayMs, m_AnswersFromMs);
            Queue(held.report, m_AnswersFromMs);
        }
    if (m_Controller.CloseRequested()) {
        // The controller went away instead of answering: what it had queued is lost with it.
        m_Pending.clear();
        m_Closed = true;
    }
    // The request did reach the controller, so the write succeeds even if the controller then
    // closed; the next read or write reports the failure.
    return true;
}

bool CSimulatedConnection::WriteReport(std::span<const uint8_t> payload)
{
    output_report report;
    FillOutputReport(report, payload);
    return Deliver(report);
}

} // namespace tavisk

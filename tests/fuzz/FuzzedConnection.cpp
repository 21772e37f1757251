/*
 * Carries reports between the updater and the virtual controller through three queues. Each write
 * draws a fate, which decides whether the controller sees the request and where its answers go.
 * Reads take from m_Arrived only; m_Delayed joins it after a read that timed out,
 * m_AfterNextRequest at the next write. Open has to succeed before reads and writes work.
 */
#include "fuzz/FuzzedConnection.h"

#include "protocol/FlashInfo.h"
#include "protocol/FrameLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavisk {

CFuzzedConnection::CFuzzedConnection(CVirtualController& controller, IClock& clock, CFuzzBytes& fates)
    : m_Controller(controller), m_Clock(clock), m_Fates(fates), m_Show(std::getenv("TAVISK_FUZZ_SHOW") != nullptr)
{
}

bool CFuzzedConnection::Open()
{
    // m_Closed is never reset, so after the fate Close reopening fails too.
    if (m_Closed)
        return false;
    // Answers in transit do not outlive a reopen, while m_Undisturbed and the delivered base
    // offset do.
    m_Arrived.clear();
    m_Delayed.clear();
    m_AfterNextRequest.clear();
    m_Controller.BeginSession();
    m_Timeout = CONNECTION_OPEN_TIMEOUT_MS;
    m_Open = true;
    return true;
}

uint32_t CFuzzedConnection::DiscardPendingReports(std::vector<report_payload>* dropped)
{
    const auto count = static_cast<uint32_t>(m_Arrived.size());
    for (const input_report& report : m_Arrived)
        if (dropped != nullptr) {
            report_payload payload{};
            std::copy_n(report.begin() + 1, payload.size(), payload.begin());
            dropped->push_back(payload);
        }
    m_Arrived.clear();
    return count;
}

EReportRead CFuzzedConnection::ReadReport(std::span<uint8_t> data)
{
    if (!m_Open || m_Closed)
        return EReportRead::LinkFailed;
    if (m_Arrived.empty()) {
        // The wait passes on the given clock. Delayed answers join only afterwards, so this read
        // still times out and the next one gets them.
        m_Clock.Sleep(m_Timeout);
        m_Arrived.insert(m_Arrived.end(), m_Delayed.begin(), m_Delayed.end());
        m_Delayed.clear();
        return EReportRead::TimedOut;
    }
    const input_report report = m_Arrived.front();
    m_Arrived.pop_front();
    CopyReportPayload(data, report.data() + 1);
    // A flash description the updater reads as an acknowledgement is what it acts on.
    reply_frame reply;
    // A separate copy, so the parsing does not depend on the length of the caller's buffer.
    CopyReportPayload(reply.bytes, report.data() + 1);
    if (reply.prefix() == 0 && reply.marker() == FRAME_MARKER && reply.status() == 0 && reply.cmd() == CMD_FLASH_INFO)
        m_DeliveredBaseOffset = ParseFlashInfo(reply.payload()).baseOffset;
    return EReportRead::Received;
}

bool CFuzzedConnection::Deliver(const output_report& report)
{
    if (!m_Open || m_Closed)
        return false;
    // There are nine fates: byte 13 gives 4, Corrupt. Exhausted input gives 0, Deliver.
    const auto fate = static_cast<EExchangeFate>(m_Fates.Next() % static_cast<uint8_t>(EExchangeFate::Count));
    if (m_Show)
        std::fprintf(stderr, "request %u: command 0x%02x, fate %u\n", m_Requests, report[1 + CMD_CODE_OFFSET],
                     static_cast<unsigned>(fate));
    ++m_Requests;
    m_Undisturbed = m_Undisturbed && fate == EExchangeFate::Deliver;
    // Copies of an earlier answer arrive once this request has, ahead of its answers.
    m_Arrived.insert(m_Arrived.end(), m_AfterNextRequest.begin(), m_AfterNextRequest.end());
    m_AfterNextRequest.clear();
    // The write itself still succeeds; the next read or write is what fails.
    if (fate == EExchangeFate::Close) {
        m_Closed = true;
        return true;
    }
    if (fate == EExchangeFate::LoseRequest)
        return true; // written, never arrived
    std::vector<input_report> replies = m_Controller.HandleOutputReport(report);
    switch (fate) {
    case EExchangeFate::Deliver:
    case EExchangeFate::Close:
    case EExchangeFate::LoseRequest:
    case EExchangeFate::Count:
        break;
    case EExchangeFate::Delay:
        m_Delayed.insert(m_Delayed.end(), replies.begin(), replies.end());
        replies.clear();
        break;
    case EExchangeFate::Lose:
        replies.clear();
        break;
    // Only the last answer is repeated: A, B becomes A, B, B.
    case EExchangeFate::Double:
        if (!replies.empty())
            replies.push_back(replies.back());
        break;
    case EExchangeFate::LateCopy:
        if (!replies.empty())
            m_AfterNextRequest.push_back(replies.back());
        break;
    case EExchangeFate::Corrupt: {
        // The 1 skips the report ID. Both bytes are drawn even without an answer to change.
        const size_t at = 1 + m_Fates.Next() % REPORT_PAYLOAD_LENGTH;
        // At least 1, because XOR with 0 would leave the byte as it was.
        const uint8_t flip = std::max<uint8_t>(m_Fates.Next(), 1);
        if (!replies.empty())
            replies.back()[at] ^= flip;
        break;
    }
    case EExchangeFate::ForgeAck: {
        // The forged answer names this request's own command and goes ahead of the real ones, even
        // when the controller gave none.
        const uint16_t command = ReadLe16(report.data() + 1 + CMD_CODE_OFFSET);
        replies.insert(replies.begin(), MakeReplyReport(CONTROLLER_STATUS_OK, command));
        break;
    }
    }
    m_Arrived.insert(m_Arrived.end(), replies.begin(), replies.end());
    return true;
}

bool CFuzzedConnection::WriteReport(std::span<const uint8_t> payload)
{
    output_report report;
    FillOutputReport(report, payload);
    return Deliver(report);
}

} // namespace tavisk

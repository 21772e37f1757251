/*
 * Sends request frames through the port, reads replies into one shared buffer and matches received
 * reports against the command still owed. A send first drains what waits in the port, then records
 * its own command as owed. After the wait, a read sets the buffer and its result, which both the
 * accounting and the acknowledgement test rely on, so each must run before the next read.
 */
#include "protocol/ControllerSession.h"

#include "protocol/Frames.h"
#include "protocol/LogText.h"

#include <algorithm>
#include <cstring>

namespace tavisk {

// Only references are kept, so the port, clock and log must outlive the session.
CControllerSession::CControllerSession(IReportPort& port, IClock& clock, ILogSink& log)
    : m_Port(port), m_Clock(clock), m_Log(log)
{
}

// The drain runs while m_Owed still names the previous request, so a late answer to that one can
// still be taken as its own.
bool CControllerSession::SendBuilt(const cmd_frame& frame, uint32_t placedBytes, bool fullSend)
{
    // Whatever waits before the request is no answer to it: a doubled or late reply would
    // otherwise be read as this request's answer and shift every later exchange by one. It is
    // accounted for all the same.
    AccountForWaiting();
    // Counts the bytes placed, not the length announced: with a 17-byte header, two placed bytes
    // send 19, and none send 17 even if the frame announces two.
    const size_t sent = fullSend ? FRAME_LENGTH : CMD_HEADER_LENGTH + placedBytes;
    const bool written = m_Port.WriteReport(std::span<const uint8_t>(frame).first(sent));
    m_LinkLost = !written;
    if (written)
        m_Owed = ReadLe16(&frame[CMD_CODE_OFFSET]);
    return written;
}

namespace {
built_frame Build(const frame_request& request, EFrameCrc crc)
{
    return BuildFrame(request.data, request.length, request.offset, request.totalLen, request.code, request.reserved,
                      crc);
}
} // namespace

bool CControllerSession::SendFrame(const frame_request& request, bool withCrc, bool fullSend)
{
    const built_frame built = Build(request, withCrc ? EFrameCrc::OfData : EFrameCrc::None);
    return SendBuilt(built.frame, built.placedBytes, fullSend);
}

bool CControllerSession::SendShortFrame(const frame_request& request)
{
    return SendFrame(request, false, false);
}

bool CControllerSession::SendShortCrcFrame(const frame_request& request)
{
    return SendFrame(request, true, false);
}

bool CControllerSession::SendFullFrame(const frame_request& request)
{
    return SendFrame(request, false, true);
}

bool CControllerSession::SendFullCrcFrame(const frame_request& request)
{
    const built_frame built = Build(request, EFrameCrc::OfData);
    m_Log.AppendLog(ByteTraceLine(u"writebuffer:", built.frame));
    return SendBuilt(built.frame, built.placedBytes, true);
}

EReportRead CControllerSession::ReadReply()
{
    m_LastReadResult = m_Port.ReadReport(last_reply.bytes);
    m_LinkLost = m_LastReadResult == EReportRead::LinkFailed;
    return m_LastReadResult;
}

bool CControllerSession::IsAck(uint8_t code) const
{
    // The read result matters because a failed read leaves the older reply in the buffer, where an
    // earlier acknowledgement of the same command would pass the other tests.
    return m_LastReadResult == EReportRead::Received && last_reply.prefix() == 0 && last_reply.marker() == FRAME_MARKER &&
           last_reply.status() == 0 && last_reply.cmd() == code;
}

bool CControllerSession::SendCommand(const command_request& command)
{
    SendShortFrame(command.frame);
    m_Clock.Sleep(command.waitMs);
    ReadReply();
    AccountForLastRead();
    if (!IsAck(command.frame.code))
        return false;
    // A 60-byte destination gets 46 bytes and its tail stays untouched; an empty one skips the
    // copy.
    const size_t copied = std::min<size_t>(command.reply.size(), REPLY_PAYLOAD_LENGTH);
    if (copied != 0)
        std::memcpy(command.reply.data(), last_reply.payload(), copied);
    return true;
}

void CControllerSession::AccountFor(std::span<const uint8_t, FRAME_LENGTH> bytes)
{
    reply_frame reply;
    std::copy(bytes.begin(), bytes.end(), reply.bytes.begin());
    if (reply.prefix() != 0 || reply.marker() != FRAME_MARKER)
        return; // not an answer at all
    const uint16_t command = reply.cmd();
    // Counted ahead of the matching below, so a refusal counts whether it is taken, a copy or a
    // stray.
    if (command == CMD_ERASE_UNIT && reply.status() != 0)
        ++m_EraseRefusals;
    // Taking an answer clears the debt. If the same command then answers twice more, an identical
    // report is dropped below, while one differing in a single byte is recorded as out of step.
    if (m_Owed == command) {
        m_Taken[command] = reply.bytes;
        m_Owed.reset();
        return;
    }
    const auto taken = m_Taken.find(command);
    if (taken != m_Taken.end() && taken->second == reply.bytes)
        return; // a copy says what the answer taken said
    m_OutOfStep.push_back({command, reply.status()});
}

void CControllerSession::AccountForLastRead()
{
    if (m_LastReadResult == EReportRead::Received)
        AccountFor(last_reply.bytes);
}

void CControllerSession::AccountForWaiting()
{
    std::vector<report_payload> waiting;
    m_Port.DiscardPendingReports(&waiting);
    for (const report_payload& report : waiting)
        AccountFor(std::span<const uint8_t, FRAME_LENGTH>(report));
}

bool CControllerSession::OutOfStepSince(size_t mark, uint16_t command) const
{
    // With three strays and a mark of 1, the second and third are checked; clamping keeps a mark
    // beyond the end from forming an invalid iterator.
    return std::any_of(m_OutOfStep.begin() + static_cast<std::ptrdiff_t>(std::min(mark, m_OutOfStep.size())),
                       m_OutOfStep.end(), [&](const stray_answer& stray) { return stray.command == command; });
}

void CControllerSession::Listen()
{
    for (uint32_t reads = 0; reads < LISTEN_READ_LIMIT; ++reads) {
        if (ReadReply() != EReportRead::Received)
            return;
        AccountForLastRead();
    }
}

void CControllerSession::ReadAnswerTo(uint8_t code)
{
    for (uint32_t reads = 1;; ++reads) {
        ReadReply();
        AccountForLastRead();
        // Status is left out, so a refusal of this command ends the wait too. The limit of 4
        // includes the first read: if the fourth is still another command's answer, it stays in
        // the buffer and IsAck fails.
        const bool otherAnswer = m_LastReadResult == EReportRead::Received && last_reply.prefix() == 0 &&
                                 last_reply.marker() == FRAME_MARKER && last_reply.cmd() != code;
        if (!otherAnswer || reads >= STALE_ANSWER_READ_LIMIT)
            return;
    }
}

bool CControllerSession::Ask(const command_request& command)
{
    if (!SendShortFrame(command.frame))
        return false; // the request did not go out: there is no answer to read
    m_Clock.Sleep(command.waitMs);
    ReadAnswerTo(command.frame.code);
    if (m_LinkLost)
        return false;
    // Draining afterwards works on separate copies, so last_reply still holds this answer's
    // payload for the copy below.
    const bool acknowledged = IsAck(command.frame.code);
    // What waits right behind the answer is accounted for now: the sooner evidence shows, the
    // sooner the phase can be asked again.
    AccountForWaiting();
    if (!acknowledged)
        return false;
    const size_t copied = std::min<size_t>(command.reply.size(), REPLY_PAYLOAD_LENGTH);
    if (copied != 0)
        std::memcpy(command.reply.data(), last_reply.payload(), copied);
    return true;
}

} // namespace tavisk

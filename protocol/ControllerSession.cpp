#include "protocol/ControllerSession.h"

#include "protocol/Frames.h"
#include "protocol/LogText.h"

#include <algorithm>
#include <cstring>

namespace tavisk {

CControllerSession::CControllerSession(IReportPort& port, IClock& clock, ILogSink& log)
    : m_Port(port), m_Clock(clock), m_Log(log)
{
}

bool CControllerSession::SendBuilt(const cmd_frame& frame, uint32_t placedBytes, bool fullSend)
{
    // Whatever waits before the request is no answer to it: a doubled or late reply would
    // otherwise be read as this request's answer and shift every later exchange by one.
    m_Port.DiscardPendingReports();
    const size_t sent = fullSend ? FRAME_LENGTH : CMD_HEADER_LENGTH + placedBytes;
    const bool written = m_Port.WriteReport(std::span<const uint8_t>(frame).first(sent));
    m_LinkLost = !written;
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
    return m_LastReadResult == EReportRead::Received && last_reply.prefix() == 0 && last_reply.marker() == FRAME_MARKER &&
           last_reply.status() == 0 && last_reply.cmd() == code;
}

bool CControllerSession::SendCommand(const command_request& command)
{
    SendShortFrame(command.frame);
    m_Clock.Sleep(command.waitMs);
    ReadReply();
    if (!IsAck(command.frame.code))
        return false;
    const size_t copied = std::min<size_t>(command.reply.size(), REPLY_PAYLOAD_LENGTH);
    if (copied != 0)
        std::memcpy(command.reply.data(), last_reply.payload(), copied);
    return true;
}

bool CControllerSession::ReadAnswerTo(uint8_t code)
{
    bool stale = false;
    for (uint32_t reads = 1;; ++reads) {
        ReadReply();
        const bool otherAnswer = m_LastReadResult == EReportRead::Received && last_reply.prefix() == 0 &&
                                 last_reply.marker() == FRAME_MARKER && last_reply.cmd() != code;
        if (!otherAnswer)
            return stale;
        stale = true;
        if (reads >= STALE_ANSWER_READ_LIMIT)
            return stale;
    }
}

bool CControllerSession::AskOnce(const command_request& command, bool& ambiguous)
{
    SendShortFrame(command.frame);
    m_Clock.Sleep(command.waitMs);
    const bool stale = ReadAnswerTo(command.frame.code);
    if (m_LinkLost)
        return false;
    // The answer read may be a copy of an earlier answer with this request's own answer right
    // behind it, or this request's answer with a copy behind it: no telling which, unless they
    // are all the same answer (a controller that sends each answer twice), when either says it.
    std::vector<report_payload> behind;
    const uint32_t more = m_Port.DiscardPendingReports(&behind);
    const bool readOne = m_LastReadResult == EReportRead::Received;
    const bool allTheSame =
        behind.size() == more && std::all_of(behind.begin(), behind.end(), [&](const report_payload& other) {
            return readOne && std::equal(other.begin(), other.end(), last_reply.bytes.begin());
        });
    ambiguous = stale || !allTheSame;
    if (!IsAck(command.frame.code))
        return false;
    const size_t copied = std::min<size_t>(command.reply.size(), REPLY_PAYLOAD_LENGTH);
    if (copied != 0)
        std::memcpy(command.reply.data(), last_reply.payload(), copied);
    return true;
}

bool CControllerSession::AskUntilUnambiguous(const command_request& command)
{
    for (uint32_t asks = 0; asks < AMBIGUOUS_ASK_LIMIT; ++asks) {
        bool ambiguous = false;
        const bool acknowledged = AskOnce(command, ambiguous);
        m_Ambiguous = ambiguous;
        if (!ambiguous)
            return acknowledged;
        if (m_LinkLost)
            return false;
    }
    return false;
}

} // namespace tavisk

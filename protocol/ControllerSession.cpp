#include "protocol/ControllerSession.h"

#include "protocol/Frames.h"
#include "protocol/LogText.h"

#include <algorithm>
#include <cstring>

CControllerSession::CControllerSession(IReportPort& port, IClock& clock, ILogSink& log)
    : m_Port(port), m_Clock(clock), m_Log(log)
{
}

bool CControllerSession::SendBuilt(const cmd_frame& frame, uint32_t placedBytes, bool fullSend)
{
    // Whatever waits before the request is no answer to it: a doubled or late reply would
    // otherwise be read as this request's answer and shift every later exchange by one.
    m_Port.DiscardPendingReports();
    const bool written = fullSend
        ? m_Port.WriteReport(frame.data(), 0, static_cast<uint8_t>(FRAME_LENGTH))
        : m_Port.WriteSharedReport(frame.data(), static_cast<uint8_t>(CMD_HEADER_LENGTH + placedBytes));
    m_LinkLost = !written;
    return written;
}

bool CControllerSession::SendFrame(const uint8_t* data, uint32_t length, uint32_t offset, uint32_t totalLen,
                                   uint8_t code, uint16_t reserved, bool withCrc, bool fullSend)
{
    const built_frame built =
        BuildFrame(data, length, offset, totalLen, code, reserved, withCrc ? EFrameCrc::OfData : EFrameCrc::None);
    return SendBuilt(built.frame, built.placedBytes, fullSend);
}

bool CControllerSession::SendShortFrame(const uint8_t* data, uint32_t length, uint32_t offset, uint32_t totalLen,
                                        uint8_t code, uint16_t reserved)
{
    return SendFrame(data, length, offset, totalLen, code, reserved, false, false);
}

bool CControllerSession::SendShortCrcFrame(const uint8_t* data, uint32_t length, uint32_t offset,
                                           uint32_t totalLen, uint8_t code, uint16_t reserved)
{
    return SendFrame(data, length, offset, totalLen, code, reserved, true, false);
}

bool CControllerSession::SendFullFrame(const uint8_t* data, uint32_t length, uint32_t offset, uint32_t totalLen,
                                       uint8_t code, uint16_t reserved)
{
    return SendFrame(data, length, offset, totalLen, code, reserved, false, true);
}

bool CControllerSession::SendFullCrcFrame(const uint8_t* data, uint32_t length, uint32_t offset,
                                          uint32_t totalLen, uint8_t code, uint16_t reserved)
{
    const built_frame built = BuildFrame(data, length, offset, totalLen, code, reserved, EFrameCrc::OfData);
    m_Log.AppendLog(ByteTraceLine(u"writebuffer:", built.frame));
    return SendBuilt(built.frame, built.placedBytes, true);
}

uint32_t CControllerSession::ReadReply()
{
    m_LastReadResult = m_Port.ReadReport(last_reply.bytes.data(), static_cast<uint8_t>(FRAME_LENGTH));
    m_LinkLost = m_LastReadResult != REPORT_READ_OK && m_LastReadResult != REPORT_READ_TIMEOUT;
    return m_LastReadResult;
}

bool CControllerSession::IsAck(uint8_t code) const
{
    return m_LastReadResult == REPORT_READ_OK && last_reply.prefix() == 0 && last_reply.marker() == FRAME_MARKER &&
           last_reply.status() == 0 && last_reply.cmd() == code;
}

bool CControllerSession::SendCommand(uint8_t code, const uint8_t* data, uint32_t length, uint32_t offset,
                                     uint32_t totalLen, uint8_t* out, uint32_t outLen, uint32_t waitMs)
{
    SendShortFrame(data, length, offset, totalLen, code, 0);
    m_Clock.Sleep(waitMs);
    ReadReply();
    if (!IsAck(code))
        return false;
    const uint32_t copied = std::min(outLen, REPLY_PAYLOAD_LENGTH);
    if (out != nullptr && copied != 0)
        std::memcpy(out, last_reply.payload(), copied);
    return true;
}

// Sending one chunk of the image, with retries, every step traced in the update log.
#include "protocol/ControllerSession.h"
#include "protocol/LogText.h"

namespace tavisk {

bool CControllerSession::WriteDataChunk(const uint8_t* data, uint32_t offset, uint32_t length, uint32_t total)
{
    uint16_t attempts = 0;
    // Reads are counted over all attempts together: once 20 reads are spent, each resend
    // gets a single read.
    uint16_t reads = 0;
    for (;;) {
        const bool written = SendFullCrcFrame(
            {.code = CMD_WRITE_DATA, .data = data, .length = length, .offset = offset, .totalLen = total});
        m_Log.AppendLog(u"ret" + HexText(written ? 1u : 0u) + u"\r\n");
        if (written) {
            for (;;) {
                m_Clock.Sleep(WRITE_READ_PAUSE_MS);
                ReadReply();
                AccountForLastRead();
                m_Log.AppendLog(u"iResult1\r\n");
                LogReply();
                if (m_LastReadResult == EReportRead::Received && last_reply.prefix() == 0 &&
                    last_reply.marker() == FRAME_MARKER) {
                    if (IsAck(CMD_WRITE_DATA))
                        return true;
                    m_Log.AppendLog(u"cmd" + HexText(last_reply.status()) + u"---cmd_params:" +
                                    HexText(last_reply.cmd()) + u"\r\n");
                }
                ++reads;
                if (reads >= WRITE_READS)
                    break;
            }
        }
        ++attempts;
        m_Clock.Sleep(WRITE_RETRY_PAUSE_MS);
        if (attempts >= WRITE_ATTEMPTS)
            return false;
    }
}

void CControllerSession::LogReply()
{
    m_Log.AppendLog(ByteTraceLine(u"readbuffer:", last_reply.bytes));
}

} // namespace tavisk

// The commands that learn the flash layout, erase it, check it and close the update.
#include "protocol/ControllerSession.h"

#include <array>

namespace tavisk {

bool CControllerSession::ReadFlashInfo(flash_info& info)
{
    // Everything after it rests on the flash layout, and asking again changes nothing on the
    // controller: a differing second answer is settled here, before anything is erased.
    for (uint32_t asks = 0; asks < ASK_AGAIN_LIMIT; ++asks) {
        std::array<uint8_t, FLASH_INFO_LENGTH> payload{};
        const size_t mark = StepMark();
        const bool acknowledged =
            Ask({.frame = {.code = CMD_FLASH_INFO}, .reply = payload, .waitMs = FLASH_INFO_WAIT_MS});
        if (m_LinkLost)
            return false;
        if (!OutOfStepSince(mark, CMD_FLASH_INFO)) {
            if (acknowledged)
                info = ParseFlashInfo(payload.data());
            return acknowledged;
        }
        Listen();
    }
    return false;
}

bool CControllerSession::EraseUnit(uint32_t eraseFlashOffset, uint32_t eraseUnitSize)
{
    if (!SendShortCrcFrame({.code = CMD_ERASE_UNIT, .offset = eraseFlashOffset, .totalLen = eraseUnitSize}))
        return false;
    // Late answers to other requests are read past (and accounted for); the request is not
    // repeated. The first erase answer is this unit's: a refusal means the unit was not erased.
    for (uint32_t reads = 0; reads < ERASE_ACK_READ_LIMIT; ++reads) {
        ReadReply();
        AccountForLastRead();
        if (m_LinkLost)
            return false;
        if (m_LastReadResult == EReportRead::Received && last_reply.prefix() == 0 &&
            last_reply.marker() == FRAME_MARKER && last_reply.cmd() == CMD_ERASE_UNIT)
            return IsAck(CMD_ERASE_UNIT);
    }
    return false;
}

bool CControllerSession::ReadBlockCrc(uint32_t address, uint16_t& crc, uint32_t waitMs)
{
    std::array<uint8_t, 12> request{};
    WriteLe32(&request[0], address);
    WriteLe32(&request[4], FLASH_BLOCK_SIZE);
    WriteLe32(&request[8], 0);
    std::array<uint8_t, 2> reply{};
    if (!Ask({.frame = {.code = CMD_BLOCK_CRC, .data = request.data(), .length = 12, .totalLen = 12},
              .reply = reply,
              .waitMs = waitMs}))
        return false;
    crc = ReadLe16(reply.data());
    return true;
}

bool CControllerSession::SaveHead()
{
    // Only one head is saved per update: the first answer echoing it is its own.
    return Ask({.frame = {.code = CMD_SAVE_HEAD}, .waitMs = HEAD_SAVE_WAIT_MS});
}

bool CControllerSession::EndUpdate()
{
    // The pause and the end's own exchange are the last look at the line: late answers that come
    // in them are accounted for (the write result is not looked at, as ever).
    m_Clock.Sleep(END_UPDATE_DELAY_MS);
    SendShortFrame({.code = CMD_END_UPDATE});
    ReadAnswerTo(CMD_END_UPDATE);
    const bool acknowledged = IsAck(CMD_END_UPDATE);
    AccountForWaiting();
    return acknowledged;
}

} // namespace tavisk

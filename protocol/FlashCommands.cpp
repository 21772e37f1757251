// The commands that learn the flash layout, erase it, check it and close the update.
#include "protocol/ControllerSession.h"

#include <array>

namespace tavisk {

bool CControllerSession::ReadFlashInfo(flash_info& info)
{
    std::array<uint8_t, FLASH_INFO_LENGTH> payload{};
    if (!AskUntilUnambiguous({.frame = {.code = CMD_FLASH_INFO}, .reply = payload, .waitMs = FLASH_INFO_WAIT_MS}))
        return false;
    info = ParseFlashInfo(payload.data());
    return true;
}

bool CControllerSession::EraseUnit(uint32_t eraseFlashOffset, uint32_t eraseUnitSize)
{
    if (!SendShortCrcFrame({.code = CMD_ERASE_UNIT, .offset = eraseFlashOffset, .totalLen = eraseUnitSize}))
        return false;
    // Late answers to earlier requests and refusals are read past; the request is not repeated.
    for (uint32_t reads = 0; reads < ERASE_ACK_READ_LIMIT; ++reads) {
        ReadReply();
        if (IsAck(CMD_ERASE_UNIT))
            return true;
        if (m_LinkLost)
            return false;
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
    if (!AskUntilUnambiguous({.frame = {.code = CMD_BLOCK_CRC, .data = request.data(), .length = 12, .totalLen = 12},
                              .reply = reply,
                              .waitMs = waitMs}))
        return false;
    crc = ReadLe16(reply.data());
    return true;
}

bool CControllerSession::SaveHead()
{
    SendShortFrame({.code = CMD_SAVE_HEAD});
    m_Clock.Sleep(0);
    // A late answer to the last block CRC may come first; the head's own answer may follow it.
    const bool stale = ReadAnswerTo(CMD_SAVE_HEAD);
    // A refusal echoing the head command is its answer; only one head is saved per update.
    const bool ownAnswer = m_LastReadResult == EReportRead::Received && last_reply.prefix() == 0 &&
                           last_reply.marker() == FRAME_MARKER && last_reply.cmd() == CMD_SAVE_HEAD;
    m_Ambiguous = stale && !ownAnswer && !m_LinkLost;
    return IsAck(CMD_SAVE_HEAD);
}

bool CControllerSession::EndUpdate()
{
    m_Clock.Sleep(END_UPDATE_DELAY_MS);
    SendShortFrame({.code = CMD_END_UPDATE});
    ReadReply();
    return IsAck(CMD_END_UPDATE);
}

} // namespace tavisk

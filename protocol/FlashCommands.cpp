// The commands that learn the flash layout, erase it, check it and close the update.
#include "protocol/ControllerSession.h"

#include <array>

bool CControllerSession::ReadFlashInfo(flash_info& info)
{
    std::array<uint8_t, FLASH_INFO_LENGTH> payload{};
    if (!SendCommand(CMD_FLASH_INFO, nullptr, 0, 0, 0, payload.data(), FLASH_INFO_LENGTH, FLASH_INFO_WAIT_MS))
        return false;
    info = ParseFlashInfo(payload.data());
    return true;
}

bool CControllerSession::EraseUnit(uint32_t eraseFlashOffset, uint32_t eraseUnitSize)
{
    if (!SendShortCrcFrame(nullptr, 0, eraseFlashOffset, eraseUnitSize, CMD_ERASE_UNIT, 0))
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
    if (!SendCommand(CMD_BLOCK_CRC, request.data(), 12, 0, 12, reply.data(), 2, waitMs))
        return false;
    crc = ReadLe16(reply.data());
    return true;
}

bool CControllerSession::SaveHead()
{
    return SendCommand(CMD_SAVE_HEAD, nullptr, 0, 0, 0, nullptr, 0, 0);
}

bool CControllerSession::EndUpdate()
{
    m_Clock.Sleep(END_UPDATE_DELAY_MS);
    SendShortFrame(nullptr, 0, 0, 0, CMD_END_UPDATE, 0);
    ReadReply();
    return IsAck(CMD_END_UPDATE);
}

#include "protocol/Identification.h"

namespace tavisk {

namespace {
constexpr uint16_t ACCEPTED_CONTROLLER_TYPES[] = {0x2015, 0x2016, 0x2017};
// The identification request says two data bytes but carries none.
constexpr uint32_t IDENTIFY_DATA_LENGTH = 2;
} // namespace

bool IsAcceptedControllerType(uint16_t type)
{
    for (uint16_t accepted : ACCEPTED_CONTROLLER_TYPES)
        if (type == accepted)
            return true;
    return false;
}

bool CControllerSession::QueryControllerType(uint16_t& type)
{
    SendFullFrame({.code = CMD_IDENTIFY, .length = IDENTIFY_DATA_LENGTH, .totalLen = IDENTIFY_DATA_LENGTH});
    ReadReply();
    AccountForLastRead();
    if (!IsAck(CMD_IDENTIFY))
        return false;
    type = ReadLe16(last_reply.payload());
    return true;
}

} // namespace tavisk

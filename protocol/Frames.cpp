#include "protocol/Frames.h"

#include "protocol/Crc16.h"

#include <algorithm>
#include <cstring>

namespace tavisk {

built_frame BuildFrame(const uint8_t* data, uint32_t length, uint32_t offset, uint32_t totalLen,
                       uint8_t code, uint16_t reserved, EFrameCrc crc)
{
    built_frame built;
    cmd_frame& f = built.frame;
    const uint32_t dataLen = std::min(length, MAX_FRAME_DATA);
    f[CMD_MARKER_OFFSET] = FRAME_MARKER;
    WriteLe16(&f[CMD_CODE_OFFSET], code);
    WriteLe16(&f[CMD_RESERVED_OFFSET], reserved);
    WriteLe16(&f[CMD_DATA_LEN_OFFSET], static_cast<uint16_t>(dataLen));
    WriteLe32(&f[CMD_TOTAL_LEN_OFFSET], totalLen);
    WriteLe32(&f[CMD_POSITION_OFFSET], offset);
    if (data != nullptr && dataLen != 0) {
        std::memcpy(&f[CMD_DATA_OFFSET], data, dataLen);
        built.placedBytes = dataLen;
    }
    if (crc == EFrameCrc::OfData) {
        const uint16_t dataCrc = crc16_modbus(&f[CMD_DATA_OFFSET], static_cast<int32_t>(built.placedBytes));
        WriteLe16(&f[CMD_DATA_CRC_OFFSET], dataCrc);
    }
    return built;
}

} // namespace tavisk

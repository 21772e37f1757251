#pragma once
// Building request frames. Sending them is the controller session's job.
#include "protocol/FrameLayout.h"

namespace tavisk {

enum class EFrameCrc { None, OfData };

struct built_frame {
    cmd_frame frame{};
    uint32_t placedBytes = 0; // data bytes copied into the frame
};

// Zero frame with marker, code, reserved, data_len = min(length, 46), total_len and offset set;
// copies the data bytes when `data` is given. A CRC frame carries the CRC-16 of the placed bytes
// (0xFFFF when none are placed).
built_frame BuildFrame(const uint8_t* data, uint32_t length, uint32_t offset, uint32_t totalLen,
                       uint8_t code, uint16_t reserved, EFrameCrc crc);

} // namespace tavisk

#pragma once
// The request and reply frames, declared once: every encoder and decoder uses these offsets.
#include "protocol/LittleEndian.h"

#include <array>
#include <cstdint>

namespace tavisk {

constexpr uint32_t FRAME_LENGTH = 64;
constexpr uint8_t FRAME_MARKER = 5;
constexpr uint32_t MAX_FRAME_DATA = 46;

// Request frame `cmd_frame`.
constexpr uint32_t CMD_MARKER_OFFSET = 0;
constexpr uint32_t CMD_CODE_OFFSET = 1;       // u16
constexpr uint32_t CMD_RESERVED_OFFSET = 3;   // u16
constexpr uint32_t CMD_DATA_LEN_OFFSET = 5;   // u16
constexpr uint32_t CMD_DATA_CRC_OFFSET = 7;   // u16
constexpr uint32_t CMD_TOTAL_LEN_OFFSET = 9;  // u32
constexpr uint32_t CMD_POSITION_OFFSET = 13;  // u32, the frame's `offset` field
constexpr uint32_t CMD_DATA_OFFSET = 17;      // MAX_FRAME_DATA bytes
constexpr uint32_t CMD_HEADER_LENGTH = CMD_DATA_OFFSET;

// Reply frame `reply_frame`.
constexpr uint32_t REPLY_PREFIX_OFFSET = 0;
constexpr uint32_t REPLY_MARKER_OFFSET = 1;
constexpr uint32_t REPLY_STATUS_OFFSET = 2;   // u16
constexpr uint32_t REPLY_CMD_OFFSET = 4;      // u16
constexpr uint32_t REPLY_PAYLOAD_OFFSET = 18;
constexpr uint32_t REPLY_PAYLOAD_LENGTH = 46;

// The command codes the updater sends.
constexpr uint8_t CMD_WRITE_DATA = 3;
constexpr uint8_t CMD_ERASE_UNIT = 4;
constexpr uint8_t CMD_END_UPDATE = 7;
constexpr uint8_t CMD_IDENTIFY = 8;
constexpr uint8_t CMD_FLASH_INFO = 0xC1;
constexpr uint8_t CMD_SAVE_HEAD = 0xC2;
constexpr uint8_t CMD_BLOCK_CRC = 0xC3;

using cmd_frame = std::array<uint8_t, FRAME_LENGTH>;

struct reply_frame {
    std::array<uint8_t, FRAME_LENGTH> bytes{};

    uint8_t prefix() const { return bytes[REPLY_PREFIX_OFFSET]; }
    uint8_t marker() const { return bytes[REPLY_MARKER_OFFSET]; }
    uint16_t status() const { return ReadLe16(&bytes[REPLY_STATUS_OFFSET]); }
    uint16_t cmd() const { return ReadLe16(&bytes[REPLY_CMD_OFFSET]); }
    const uint8_t* payload() const { return &bytes[REPLY_PAYLOAD_OFFSET]; }
};

} // namespace tavisk

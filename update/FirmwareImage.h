#pragma once
// The .dat image: a 28-byte outer header, the firmware content, a 28-byte inner record, and how
// the content maps to controller addresses once the controller has described its flash.
#include "protocol/FlashInfo.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tavisk {

constexpr uint32_t FIRMWARE_HEADER_LENGTH = 28;
constexpr uint32_t FIRMWARE_INNER_HEADER_LENGTH = 28;
constexpr uint32_t SUPPORTED_GAMEPAD_TYPE = 0x2015;

constexpr uint32_t HEADER_VERSION_OFFSET = 0;      // u16, hundredths: 216 is 2.16
constexpr uint32_t HEADER_BETA_OFFSET = 2;         // u16
constexpr uint32_t HEADER_FILE_CONTENT_OFFSET = 8; // u32
constexpr uint32_t HEADER_PID_OFFSET = 12;         // u32

// Block numbers are 16 bits on the wire: a region longer than 65536 blocks of 4096 bytes could
// never be verified. An image promising more is refused before its content is read.
constexpr uint64_t MAX_REGION_BYTES = uint64_t{65536} * 4096;

struct kv_firmware_header {
    uint16_t version = 0;
    uint16_t beta = 0;
    uint32_t fileContent = 0; // bytes of content behind the header
    uint32_t pid = 0;         // controller type the image is built for
    std::array<uint8_t, FIRMWARE_HEADER_LENGTH> raw{};
};

// Nothing when fewer than 28 bytes are given.
std::optional<kv_firmware_header> ParseFirmwareHeader(std::span<const uint8_t> bytes);

// The header's version as people read it, in the ledger and in the desktop window alike: "2.16",
// or "2.16 beta 3".
std::string ImageVersionText(uint16_t version, uint16_t beta);

// The 28 header bytes for the given fields (reserved bytes zero); used to make images.
std::array<uint8_t, FIRMWARE_HEADER_LENGTH> MakeFirmwareHeader(uint16_t version, uint16_t beta, uint32_t fileContent,
                                                               uint32_t pid);

// The transferred region: content bytes from `baseOffset` on, at controller addresses from 0.
struct region_layout {
    uint32_t baseOffset = 0;
    uint32_t eraseUnitSize = 0;
    uint32_t totalBytes = 0;       // fileContent - baseOffset
    uint32_t eraseUnitCount = 0;   // ceil(totalBytes / eraseUnitSize)
    uint32_t verifyBlockCount = 0; // ceil(totalBytes / 4096)

    uint32_t EraseUnitAddress(uint32_t unit) const { return unit * eraseUnitSize; }
    // Block numbers are taken as 16-bit values, as the controller expects.
    static uint32_t VerifyBlockAddress(uint32_t block) { return static_cast<uint32_t>(static_cast<uint16_t>(block)) * 4096u; }
    uint64_t FileOffsetOf(uint32_t address) const
    {
        return uint64_t{FIRMWARE_HEADER_LENGTH} + baseOffset + address;
    }
    // The erase units reach to the end of the last 4096-byte block, so every byte that block's
    // CRC covers is either written or erased. When they do not (2 KiB units and a 5000-byte
    // region leave 6144..8191 as they were), the last block can never be verified.
    bool EraseCoversLastBlock() const
    {
        return uint64_t{eraseUnitCount} * eraseUnitSize >= uint64_t{verifyBlockCount} * 4096u;
    }
};

// Nothing when the flash description names no region of this image: an erase unit of 0, or a
// base offset at or past the end of the content.
std::optional<region_layout> MapRegion(uint32_t fileContent, const flash_info& info);

} // namespace tavisk

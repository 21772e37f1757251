/*
 * Converts between the raw 28-byte image header and its fields, and works out how an image's
 * content divides into erase units and verify blocks. Parsing and making share the same offsets
 * and little-endian order, so a made header parses back to the same values. The parsed content
 * length is what MapRegion later combines with the controller's flash description.
 */
#include "update/FirmwareImage.h"

#include "protocol/LittleEndian.h"

#include <algorithm>
#include <cstdio>

namespace tavisk {

std::optional<kv_firmware_header> ParseFirmwareHeader(std::span<const uint8_t> bytes)
{
    // Longer input is accepted; only the first 28 bytes are looked at.
    if (bytes.size() < FIRMWARE_HEADER_LENGTH)
        return std::nullopt;
    kv_firmware_header header;
    std::copy_n(bytes.begin(), FIRMWARE_HEADER_LENGTH, header.raw.begin());
    header.version = ReadLe16(&header.raw[HEADER_VERSION_OFFSET]);
    header.beta = ReadLe16(&header.raw[HEADER_BETA_OFFSET]);
    header.fileContent = ReadLe32(&header.raw[HEADER_FILE_CONTENT_OFFSET]);
    header.pid = ReadLe32(&header.raw[HEADER_PID_OFFSET]);
    return header;
}

std::string ImageVersionText(uint16_t version, uint16_t beta)
{
    // The longest possible text, "655.35 beta 65535", fits with room to spare.
    char text[32];
    if (beta != 0)
        std::snprintf(text, sizeof text, "%u.%02u beta %u", version / 100u, version % 100u, unsigned{beta});
    else
        std::snprintf(text, sizeof text, "%u.%02u", version / 100u, version % 100u);
    return text;
}

std::array<uint8_t, FIRMWARE_HEADER_LENGTH> MakeFirmwareHeader(uint16_t version, uint16_t beta, uint32_t fileContent,
                                                               uint32_t pid)
{
    std::array<uint8_t, FIRMWARE_HEADER_LENGTH> raw{};
    WriteLe16(&raw[HEADER_VERSION_OFFSET], version);
    WriteLe16(&raw[HEADER_BETA_OFFSET], beta);
    WriteLe32(&raw[HEADER_FILE_CONTENT_OFFSET], fileContent);
    WriteLe32(&raw[HEADER_PID_OFFSET], pid);
    return raw;
}

std::optional<region_layout> MapRegion(uint32_t fileContent, const flash_info& info)
{
    // These checks guard the arithmetic below: no division by zero, no wrapped subtraction, and at
    // least one byte to transfer.
    if (info.eraseUnitSize == 0 || info.baseOffset >= fileContent)
        return std::nullopt;
    region_layout region;
    region.baseOffset = info.baseOffset;
    region.eraseUnitSize = info.eraseUnitSize;
    region.totalBytes = fileContent - info.baseOffset;
    // 64-bit so that a region near 4 GiB does not wrap to zero units.
    region.eraseUnitCount =
        static_cast<uint32_t>((uint64_t{region.totalBytes} + info.eraseUnitSize - 1) / info.eraseUnitSize);
    // Rounded up like the erase units: 5000 bytes with 2048-byte units give 3 units and 2 blocks.
    region.verifyBlockCount = static_cast<uint32_t>((uint64_t{region.totalBytes} + 4095) / 4096);
    return region;
}

} // namespace tavisk

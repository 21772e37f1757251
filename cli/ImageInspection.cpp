/*
 * Judges whether a file is a usable firmware image and words the reason when it is not.
 * InspectImage reads only the header and the file size and records the first problem it finds as
 * the verdict; RefusalReason turns that record into a sentence.
 */
#include "cli/ImageInspection.h"

#include "update/ImageFile.h"

#include <array>
#include <cstdio>
#include <system_error>

namespace {

// Pads to four digits, so 26 becomes "0x001a".
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

} // namespace

image_inspection InspectImage(const std::filesystem::path& path)
{
    image_inspection inspection;
    // With an error code, a missing or unreadable path makes the test false instead of throwing.
    // Both early returns leave the verdict at its initial value.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return inspection;
    CImageFile file;
    if (!file.Open(path))
        return inspection;
    inspection.fileSize = std::filesystem::file_size(path, error);
    std::array<uint8_t, FIRMWARE_HEADER_LENGTH> raw{};
    // A failed read can give a negative count, which must become an empty span and not a huge
    // size.
    const int64_t got = file.Read(raw.data(), FIRMWARE_HEADER_LENGTH);
    inspection.header = ParseFirmwareHeader(std::span<const uint8_t>(raw.data(), got > 0 ? static_cast<size_t>(got) : 0));
    if (!inspection.header)
        inspection.verdict = EImageVerdict::ShorterThanHeader;
    else if (inspection.header->pid != SUPPORTED_GAMEPAD_TYPE)
        inspection.verdict = EImageVerdict::WrongType;
    else if (inspection.header->fileContent == 0)
        inspection.verdict = EImageVerdict::NoContent;
    else if (inspection.fileSize < uint64_t{FIRMWARE_HEADER_LENGTH} + inspection.header->fileContent)
        inspection.verdict = EImageVerdict::Truncated;
    else
        inspection.verdict = EImageVerdict::Accepted;
    return inspection;
}

// WrongType and Truncated read the header, so an inspection with either verdict must have one.
// Accepted gives an empty string.
std::string RefusalReason(const image_inspection& inspection, const std::filesystem::path& path)
{
    const std::string name = path.string();
    switch (inspection.verdict) {
    case EImageVerdict::Accepted:
        return {};
    case EImageVerdict::CannotOpen:
        return "cannot open the image " + name + " (missing, a folder, or no permission to read it)";
    case EImageVerdict::ShorterThanHeader:
        return "the image " + name + " is " + std::to_string(inspection.fileSize) +
               " bytes long, shorter than the 28-byte firmware header: it is not a firmware image";
    case EImageVerdict::WrongType:
        return "the image " + name + " is built for controller type " + Hex(inspection.header->pid) +
               ", but this updater writes only type " + Hex(SUPPORTED_GAMEPAD_TYPE) + " images";
    case EImageVerdict::NoContent:
        return "the image " + name + " says it holds no firmware (content length 0)";
    case EImageVerdict::Truncated:
        return "the image " + name + " is cut short: its header promises " +
               std::to_string(inspection.header->fileContent) + " bytes of firmware, the file holds only " +
               std::to_string(inspection.fileSize > FIRMWARE_HEADER_LENGTH ? inspection.fileSize - FIRMWARE_HEADER_LENGTH : 0);
    }
    return {};
}

// The last two decimal digits are the minor part: 103 becomes "1.03" and 1250 becomes "12.50".
std::string VersionText(uint16_t version)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", version / 100u, version % 100u);
    return text;
}

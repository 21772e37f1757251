/*
 * Takes an image the front end has already tried to open through the first steps of an update,
 * logging each one and ending with its parsed header. Every stop returns at once with a status
 * that says why, so a header is present only when that status is Ready. The controller type is not
 * judged here; the two functions at the end only log a mismatch that a caller has found.
 */
#include "update/ImagePreparation.h"

#include "protocol/LogText.h"

#include <array>
#include <span>

namespace tavisk {

namespace {

// Appends `line`; false when the front end asked to stop because it did not reach the log.
bool Write(const update_preparation& preparation, std::u16string_view line)
{
    // The line goes out first and the callback is asked afterwards, so its answer covers this line
    // too.
    preparation.log.AppendLog(line);
    return !preparation.lineWritten || preparation.lineWritten();
}

} // namespace

prepared_update PrepareUpdate(const update_preparation& preparation)
{
    prepared_update prepared;
    if (!Write(preparation, LOG_OPENING_FILE)) {
        prepared.status = EPreparation::LogUnwritable;
        return prepared;
    }
    IImageFile& image = preparation.image;
    if (!image.IsOpen()) {
        prepared.status = EPreparation::CannotOpen;
        return prepared;
    }
    if (!Write(preparation, LOG_FILE_OPENED)) {
        prepared.status = EPreparation::LogUnwritable;
        return prepared;
    }

    std::array<uint8_t, FIRMWARE_HEADER_LENGTH> bytes{};
    // A failed seek counts as a failed read. An empty file gives 0 instead, and so ends as
    // ShorterThanHeader.
    const int64_t got = image.Seek(0) ? image.Read(bytes.data(), FIRMWARE_HEADER_LENGTH) : -1;
    if (got < 0) {
        prepared.status = EPreparation::HeaderUnreadable;
        return prepared;
    }
    // Set before parsing, so that a caller can also tell how short a too short image was.
    prepared.headerBytes = static_cast<uint32_t>(got);
    const std::optional<kv_firmware_header> header =
        ParseFirmwareHeader(std::span<const uint8_t>(bytes.data(), static_cast<size_t>(got)));
    if (!header) {
        prepared.status =
            Write(preparation, TEXT_FILE_MISMATCH) ? EPreparation::ShorterThanHeader : EPreparation::LogUnwritable;
        return prepared;
    }
    if (!Write(preparation, LOG_READING_HEADER)) {
        prepared.status = EPreparation::LogUnwritable;
        return prepared;
    }
    prepared.status = EPreparation::Ready;
    prepared.header = header;
    return prepared;
}

void LogTypeMismatch(ILogSink& log, const kv_firmware_header& header)
{
    log.AppendLog(u"升级固件不匹配:gamepad_type:" + HexText(SUPPORTED_GAMEPAD_TYPE) + u"---pid:" + HexText(header.pid) +
                  u"\r\n");
}

void LogRefusedType(ILogSink& log, const kv_firmware_header& header, std::u16string_view startLine)
{
    log.AppendLog(startLine);
    LogTypeMismatch(log, header);
}

} // namespace tavisk

#pragma once
// Preparing an update, the same in every front end: the opening log lines, the image's header
// read and checked. Also the type check's log lines, so that a refused image reads the same in
// every log.
#include "protocol/LogSink.h"
#include "update/FirmwareImage.h"
#include "update/ImageFile.h"
#include "update/Texts.h"

#include <functional>
#include <optional>

namespace tavisk {

inline constexpr char16_t LOG_OPENING_FILE[] = u"打开文件\r\n";
inline constexpr char16_t LOG_FILE_OPENED[] = u"打开文件成功\r\n";
inline constexpr char16_t LOG_READING_HEADER[] = u"读取crc\r\n";
// The first line of every update, the type check's included.
inline constexpr char16_t LOG_STARTING_UPDATE[] = u"开始升级\r\n";
// In its place, the first line of a run that writes nothing (the command line's verify and dry
// run): "start verifying (nothing written)", "start dry run (nothing written)".
inline constexpr char16_t LOG_STARTING_VERIFY[] = u"开始校验(不写入)\r\n";
inline constexpr char16_t LOG_STARTING_DRY_RUN[] = u"开始试运行(不写入)\r\n";

enum class EPreparation {
    Ready,             // the header is read; its type is the update's first check
    CannotOpen,        // the front end could not open the image
    LogUnwritable,     // a line did not reach the log and the front end stopped there
    HeaderUnreadable,  // reading the header failed
    ShorterThanHeader, // fewer bytes than a header: no firmware image
};

struct prepared_update {
    EPreparation status = EPreparation::CannotOpen;
    std::optional<kv_firmware_header> header; // when Ready
    uint32_t headerBytes = 0;                 // how many header bytes the image gave
};

struct update_preparation {
    ILogSink& log;
    // Opened (or not) by the front end its own way (the dialog holds it without sharing) and
    // before the log is created, so that a log that names the image cannot truncate it.
    IImageFile& image;
    // Asked after each line: false stops the preparation there (the dialog, which shows why,
    // never updates with a log it cannot write). None: the lines count as written.
    std::function<bool()> lineWritten{};
};

// Writes "打开文件", then, when the image is open, "打开文件成功", reads the header from the
// start of the image and writes "读取crc" (or "文件不匹配" when the image is too short).
prepared_update PrepareUpdate(const update_preparation& preparation);

// True when the image is built for the controller type this updater writes.
inline bool IsSupportedImageType(const kv_firmware_header& header)
{
    return header.pid == SUPPORTED_GAMEPAD_TYPE;
}

// The log line of an image built for another controller type.
void LogTypeMismatch(ILogSink& log, const kv_firmware_header& header);

// The lines the update's type check writes for an image built for another type, for a front
// end that refuses it before any update starts; `startLine` is the run's first line.
void LogRefusedType(ILogSink& log, const kv_firmware_header& header,
                    std::u16string_view startLine = LOG_STARTING_UPDATE);

} // namespace tavisk

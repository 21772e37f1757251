#pragma once
// The log lines both front ends write while preparing an update, and the image type check the
// procedure starts with, so that a refused image reads the same in every log.
#include "protocol/LogSink.h"
#include "update/FirmwareImage.h"

inline constexpr char16_t LOG_OPENING_FILE[] = u"打开文件\r\n";
inline constexpr char16_t LOG_FILE_OPENED[] = u"打开文件成功\r\n";
inline constexpr char16_t LOG_READING_HEADER[] = u"读取crc\r\n";
// The first line of every update, the type check's included.
inline constexpr char16_t LOG_STARTING_UPDATE[] = u"开始升级\r\n";

// True when the image is built for the controller type this updater writes.
inline bool IsSupportedImageType(const kv_firmware_header& header)
{
    return header.pid == SUPPORTED_GAMEPAD_TYPE;
}

// The log line of an image built for another controller type.
void LogTypeMismatch(ILogSink& log, const kv_firmware_header& header);

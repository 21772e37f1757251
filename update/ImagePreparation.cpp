#include "update/ImagePreparation.h"

#include "protocol/LogText.h"

void LogTypeMismatch(ILogSink& log, const kv_firmware_header& header)
{
    log.AppendLog(u"升级固件不匹配:gamepad_type:" + HexText(SUPPORTED_GAMEPAD_TYPE) + u"---pid:" + HexText(header.pid) +
                  u"\r\n");
}

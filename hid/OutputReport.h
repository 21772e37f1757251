#pragma once
// The byte-exact 65-byte output report that both write forms put on the wire.
#include "hid/ReportPort.h"

#include <array>
#include <cstring>

using output_report = std::array<uint8_t, REPORT_LENGTH>;

// Report ID first, then `length` payload bytes (at most 64), zeros behind them.
inline void FillOutputReport(output_report& report, uint8_t reportId, const uint8_t* data, uint8_t length)
{
    report.fill(0);
    report[0] = reportId;
    const size_t copied = length > REPORT_PAYLOAD_LENGTH ? REPORT_PAYLOAD_LENGTH : length;
    if (data != nullptr && copied != 0)
        std::memcpy(report.data() + 1, data, copied);
}

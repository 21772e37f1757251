#pragma once
// The byte-exact 65-byte output report every connection puts on the wire.
#include "hid/ReportPort.h"

#include <array>
#include <cstring>

namespace tavisk {

using output_report = std::array<uint8_t, REPORT_LENGTH>;

// Report ID 0 first, then the payload (at most 64 bytes), zeros behind it.
inline void FillOutputReport(output_report& report, std::span<const uint8_t> payload)
{
    report.fill(0);
    const size_t copied = payload.size() > REPORT_PAYLOAD_LENGTH ? REPORT_PAYLOAD_LENGTH : payload.size();
    if (copied != 0)
        std::memcpy(report.data() + 1, payload.data(), copied);
}

// The first min(data.size(), 64) bytes of a report's payload into `data`.
inline void CopyReportPayload(std::span<uint8_t> data, const uint8_t* payload)
{
    const size_t copied = data.size() > REPORT_PAYLOAD_LENGTH ? REPORT_PAYLOAD_LENGTH : data.size();
    if (copied != 0)
        std::memcpy(data.data(), payload, copied);
}

} // namespace tavisk

/*
 * Builds request reports for tests and unwraps the answers. The erase, write and block checksum
 * helpers each choose the command, offset, total length and checksum kind, then go through
 * RequestReport, which builds the frame and packs it into an output report. FrameOf goes the other
 * way and drops the report's first byte.
 */
#pragma once
// Requests as the updater puts them on the wire, and the fields of the controller's answers.
#include "hid/OutputReport.h"
#include "protocol/Frames.h"
#include "sim/VirtualController.h"

#include <array>
#include <vector>

namespace tavisk {

inline output_report RequestReport(uint8_t code, const std::vector<uint8_t>& data = {}, uint32_t offset = 0,
                                   uint32_t totalLen = 0, EFrameCrc crc = EFrameCrc::None)
{
    const built_frame built = BuildFrame(data.empty() ? nullptr : data.data(),
                                         static_cast<uint32_t>(data.size()), offset, totalLen, code, 0, crc);
    output_report report;
    FillOutputReport(report, built.frame);
    return report;
}

inline output_report EraseRequest(uint32_t address, uint32_t size)
{
    return RequestReport(CMD_ERASE_UNIT, {}, address, size, EFrameCrc::OfData);
}

inline output_report WriteRequest(uint32_t position, const std::vector<uint8_t>& data, uint32_t regionLength)
{
    return RequestReport(CMD_WRITE_DATA, data, position, regionLength, EFrameCrc::OfData);
}

inline output_report BlockCrcRequest(uint32_t address, uint32_t length = 4096)
{
    // The address is in bytes 0 to 3 and the length in 4 to 7, both little-endian; the last four
    // stay zero. The 12 bytes fit one frame, hence offset 0 and total 12.
    std::vector<uint8_t> data(12, 0);
    WriteLe32(&data[0], address);
    WriteLe32(&data[4], length);
    return RequestReport(CMD_BLOCK_CRC, data, 0, 12);
}

// The reply frame of an input report.
inline reply_frame FrameOf(const input_report& report)
{
    reply_frame frame;
    std::copy(report.begin() + 1, report.end(), frame.bytes.begin());
    return frame;
}

} // namespace tavisk

#pragma once
// The three report operations every connection to the controller offers: the real HID device,
// the emulator link and the in-process virtual controller. Protocol code sees only this.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tavisk {

// What one ReadReport found.
enum class EReportRead : uint8_t {
    Received,   // a report came; its payload is copied
    TimedOut,   // nothing came within the time-out; the buffer is untouched
    LinkFailed, // not open, or the link failed; the buffer is untouched
};

// The number a Windows wait gives for each result (0, 258, 128), for log and trace lines that
// have always shown it.
constexpr uint32_t ReportReadCode(EReportRead result)
{
    switch (result) {
    case EReportRead::Received:
        return 0;
    case EReportRead::TimedOut:
        return 258;
    case EReportRead::LinkFailed:
        break;
    }
    return 128;
}

// Both directions carry 65-byte reports: report ID 0 and 64 payload bytes.
constexpr uint32_t REPORT_LENGTH = 65;
constexpr uint32_t REPORT_PAYLOAD_LENGTH = 64;
// The 64 bytes of one input report behind its report ID.
using report_payload = std::array<uint8_t, REPORT_PAYLOAD_LENGTH>;

// The most input reports one DiscardPendingReports drops: a controller that keeps sending cannot
// hold the updater there.
constexpr uint32_t DISCARD_REPORT_LIMIT = 256;

class IReportPort {
public:
    virtual ~IReportPort() = default;

    // Waits up to the connection's time-out for one input report and copies its first
    // min(data.size(), 64) payload bytes (never the report ID) to `data`. A report whose ID is not
    // 0 is not the controller's and is skipped; the wait goes on within the same time-out.
    virtual EReportRead ReadReport(std::span<uint8_t> data) = 0;

    // Writes one 65-byte report: report ID 0, the first 64 bytes at most of `payload`, zeros
    // behind them. False when the whole report did not go out.
    virtual bool WriteReport(std::span<const uint8_t> payload) = 0;

    // Reads and drops the input reports already waiting, at most DISCARD_REPORT_LIMIT, without
    // waiting for more, and says how many it dropped; with `dropped`, the payload of each whole
    // one is added to it. Replies carry no sequence number: whatever waits before a request is
    // sent (a doubled or late answer) cannot be its answer, and what waits right behind an answer
    // tells whether that answer can be told apart from others.
    virtual uint32_t DiscardPendingReports(std::vector<report_payload>* dropped = nullptr) = 0;
};

} // namespace tavisk

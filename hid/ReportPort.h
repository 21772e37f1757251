#pragma once
// The three report operations every connection to the controller offers: the real HID device,
// the emulator link and the in-process virtual controller. Protocol code sees only this.
#include <cstdint>

// Wait results of ReadReport, the values a Windows wait gives.
constexpr uint32_t REPORT_READ_OK = 0;
constexpr uint32_t REPORT_READ_CLOSED = 128;
constexpr uint32_t REPORT_READ_TIMEOUT = 258;

// Both directions carry 65-byte reports: report ID 0 and 64 payload bytes.
constexpr uint32_t REPORT_LENGTH = 65;
constexpr uint32_t REPORT_PAYLOAD_LENGTH = 64;

// The most input reports one DiscardPendingReports drops: a controller that keeps sending cannot
// hold the updater there.
constexpr uint32_t DISCARD_REPORT_LIMIT = 256;

class IReportPort {
public:
    virtual ~IReportPort() = default;

    // Waits up to the connection's time-out for one input report and copies its first `length`
    // payload bytes (never the report ID) to `data`. A report whose ID is not 0 is not the
    // controller's and is skipped; the wait goes on within the same time-out. Returns REPORT_READ_OK, REPORT_READ_TIMEOUT
    // (data untouched) or REPORT_READ_CLOSED (not open, or the link failed; data untouched).
    virtual uint32_t ReadReport(uint8_t* data, uint8_t length) = 0;

    // Writes one 65-byte report: `reportId`, then `length` bytes of `data`, zeros behind them.
    virtual bool WriteReport(const uint8_t* data, uint8_t reportId, uint8_t length) = 0;

    // Writes one 65-byte report: report ID 0, `length` bytes of `data`, zeros up to 64.
    virtual bool WriteSharedReport(const uint8_t* data, uint8_t length) = 0;

    // Reads and drops the input reports already waiting, at most DISCARD_REPORT_LIMIT, without
    // waiting for more. Replies carry no sequence number: whatever waits before a request is sent
    // (a doubled or late answer) cannot be its answer.
    virtual void DiscardPendingReports() = 0;
};

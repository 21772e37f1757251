#pragma once
// A recording of one run's wire: every report written to the controller and every report read
// from it, in order, with the time since the recording began, as JSON Lines (one object per
// line) that a person can read, grep and diff, and that tavisk-emulator can replay. The first
// line describes the run (never the image itself: its size and SHA-256 only).
#include "hid/ReportPort.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavisk {

// What the first line's "recording" key says, and the format version this program writes and reads.
constexpr std::string_view RECORDING_KIND = "tavisk wire recording";
constexpr uint32_t RECORDING_FORMAT = 1;

// Bounds a reader holds a recording to: a line longer than this is refused (the longest a writer
// makes, a drop of DISCARD_REPORT_LIMIT reports, is about 34 KiB), as is a text field of the
// header longer than RECORDING_MAX_TEXT or a recording of more lines than RECORDING_MAX_LINES.
constexpr size_t RECORDING_MAX_LINE = 64 * 1024;
constexpr size_t RECORDING_MAX_TEXT = 4096;
constexpr size_t RECORDING_MAX_LINES = 8 * 1024 * 1024;
// The deepest nesting of arrays and objects a line may have.
constexpr uint32_t RECORDING_MAX_DEPTH = 4;

// The controller as the system describes it where it was opened.
struct recorded_device {
    std::string path;
    std::optional<uint16_t> vendorId;
    std::optional<uint16_t> productId;
    std::string serial;
    std::string product;
    std::string usbLocation; // the USB device the interface belongs to, where the system tells
    std::vector<uint8_t> reportDescriptor; // where the system gives it (Linux: sysfs)
};

struct recorded_image {
    std::string path;
    uint64_t size = 0;
    std::string sha256; // lower-case hexadecimal
};

// The first line: who recorded what.
struct recording_header {
    std::string program; // "tavisk-update"
    std::string version;
    std::string startedAt; // local time as the log names it, for people; never used for timing
    std::string command;   // "flash", "verify", "info", "desktop"
    std::vector<std::string> arguments; // the command line after the program's name
    std::optional<recorded_image> image;
};

enum class ERecordedKind : uint8_t {
    Open,    // the connection was opened (ok) or could not be; with the device when it was
    Timeout, // the read time-out was set to `timeoutMs`
    Write,   // a report was written (`ok`: it all went out); `frame` holds its 64 payload bytes
    Read,    // a read ended with `read`; `frame` holds the payload when received
    Discard, // reports waiting were dropped: `count` of them, the whole ones in `frames`
    End,     // the run ended with `exitCode` and `outcome`
};

struct recorded_event {
    ERecordedKind kind = ERecordedKind::Write;
    uint64_t atUs = 0; // since the recording began; a read's when it ended, a write's when it began
    size_t line = 0;   // 1-based line of the recording
    bool ok = true;
    EReportRead read = EReportRead::Received;
    uint64_t waitedUs = 0; // how long the read waited
    report_payload frame{};
    uint32_t count = 0;
    std::vector<report_payload> frames;
    uint32_t timeoutMs = 0;
    std::optional<recorded_device> device;
    int exitCode = 0;
    std::string outcome;
};

// The name a read result has in a recording: "received", "timed-out", "link-failed".
std::string_view RecordedReadName(EReportRead read);

// Lower-case hexadecimal, two digits a byte; ParseHex refuses anything else.
std::string HexText(const uint8_t* bytes, size_t count);
std::optional<std::vector<uint8_t>> ParseHex(std::string_view text);

// The lines as the writer writes them, each ending in "\n". The report lines are made without
// allocating beyond the returned text: they are on the update's path.
std::string HeaderLine(const recording_header& header);
std::string OpenLine(uint64_t atUs, bool ok, const recorded_device* device);
std::string TimeoutLine(uint64_t atUs, uint32_t timeoutMs);
std::string EndLine(uint64_t atUs, int exitCode, std::string_view outcome);
std::string DiscardLine(uint64_t atUs, uint32_t count, const std::vector<report_payload>& frames);
// Into `line` (reused from call to call): a write or a read.
void WriteLine(std::string& line, uint64_t atUs, bool ok, const report_payload& frame);
void ReadLine(std::string& line, uint64_t atUs, EReportRead read, uint64_t waitedUs, const report_payload& frame);

} // namespace tavisk

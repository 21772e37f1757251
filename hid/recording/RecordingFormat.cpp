/*
 * Builds the text of a recording's lines in two ways. Header, open, timeout and end lines go
 * through an ordered JSON object, which escapes whatever text they carry. Write, read and discard
 * lines are put together by hand on top of BeginLine(), since they hold just numbers, fixed words
 * and hexadecimal digits, none of which needs escaping. The reader looks keys up by name, so a key
 * renamed here must be renamed there too.
 */
#include "hid/recording/RecordingFormat.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace tavisk {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Upper-case digits give -1 as well, which is how ParseHex() comes to refuse them.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void AppendNumber(std::string& line, uint64_t value)
{
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its
    // error code needs no check.
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    line.append(digits, end.ptr);
}

void AppendHex(std::string& line, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // The high half goes first: 0xA5 becomes "a5".
        line.push_back(HEX_DIGITS[bytes[i] >> 4]);
        line.push_back(HEX_DIGITS[bytes[i] & 0x0F]);
    }
}

// {"t":N,"event":"NAME" and the caller's fields; the caller closes the object.
void BeginLine(std::string& line, uint64_t atUs, std::string_view event)
{
    // Clearing keeps the string's capacity, so a line reused from call to call stops allocating
    // once it has grown.
    line.clear();
    line.append("{\"t\":");
    AppendNumber(line, atUs);
    line.append(",\"event\":\"");
    // Copied without escaping, so an event name must hold no quote or backslash.
    line.append(event);
    line.push_back('"');
}

// Keys in the order written: what a line is comes first.
using json_line = nlohmann::ordered_json;

// An indent of -1 puts the object on one line, and newlines inside texts are escaped, so the one
// added at the end is the only raw newline.
std::string JsonLine(const json_line& object)
{
    // Invalid UTF-8 in a path or a serial number is replaced, never a reason to lose the line.
    return object.dump(-1, ' ', false, json_line::error_handler_t::replace) + "\n";
}

json_line EventObject(uint64_t atUs, std::string_view event)
{
    return {{"t", atUs}, {"event", event}};
}

} // namespace

std::string_view RecordedReadName(EReportRead read)
{
    switch (read) {
    case EReportRead::Received:
        return "received";
    case EReportRead::TimedOut:
        return "timed-out";
    case EReportRead::LinkFailed:
        // Leaves the switch for the return below, which also gives a value outside the enumeration
        // a name.
        break;
    }
    return "link-failed";
}

std::string HexText(const uint8_t* bytes, size_t count)
{
    std::string text;
    text.reserve(count * 2);
    AppendHex(text, bytes, count);
    return text;
}

// An empty text gives an empty vector, not nullopt; one bad digit or an odd length refuses the
// whole text.
std::optional<std::vector<uint8_t>> ParseHex(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "a5" the halves are 10 and 5, and 10 << 4 | 5 is 165.
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::string HeaderLine(const recording_header& header)
{
    json_line line = {{"recording", RECORDING_KIND},
                           {"format", RECORDING_FORMAT},
                           {"program", header.program},
                           {"version", header.version},
                           {"startedAt", header.startedAt},
                           {"command", header.command},
                           {"arguments", header.arguments}};
    if (header.image)
        line["image"] = {{"path", header.image->path}, {"size", header.image->size}, {"sha256", header.image->sha256}};
    return JsonLine(line);
}

std::string OpenLine(uint64_t atUs, bool ok, const recorded_device* device)
{
    json_line line = EventObject(atUs, "open");
    line["ok"] = ok;
    // An unknown vendor or product id is left out, while the texts are written even when empty,
    // because ReadDevice() requires them.
    if (device != nullptr) {
        json_line described = {{"path", device->path}};
        if (device->vendorId)
            described["vendorId"] = *device->vendorId;
        if (device->productId)
            described["productId"] = *device->productId;
        described["serial"] = device->serial;
        described["product"] = device->product;
        described["usbLocation"] = device->usbLocation;
        described["reportDescriptor"] = HexText(device->reportDescriptor.data(), device->reportDescriptor.size());
        line["device"] = described;
    }
    return JsonLine(line);
}

std::string TimeoutLine(uint64_t atUs, uint32_t timeoutMs)
{
    json_line line = EventObject(atUs, "timeout");
    line["ms"] = timeoutMs;
    return JsonLine(line);
}

std::string EndLine(uint64_t atUs, int exitCode, std::string_view outcome)
{
    json_line line = EventObject(atUs, "end");
    line["exitCode"] = exitCode;
    line["outcome"] = outcome;
    return JsonLine(line);
}

std::string DiscardLine(uint64_t atUs, uint32_t count, const std::vector<report_payload>& frames)
{
    std::string line;
    BeginLine(line, atUs, "discard");
    line.append(",\"count\":");
    // Written apart from the frames because there may be fewer frames than reports dropped; the
    // reader refuses more frames than this count.
    AppendNumber(line, count);
    line.append(",\"frames\":[");
    for (size_t i = 0; i < frames.size(); ++i) {
        line.append(i == 0 ? "\"" : ",\"");
        AppendHex(line, frames[i].data(), frames[i].size());
        line.push_back('"');
    }
    line.append("]}\n");
    return line;
}

void WriteLine(std::string& line, uint64_t atUs, bool ok, const report_payload& frame)
{
    BeginLine(line, atUs, "write");
    line.append(ok ? ",\"ok\":true,\"frame\":\"" : ",\"ok\":false,\"frame\":\"");
    AppendHex(line, frame.data(), frame.size());
    line.append("\"}\n");
}

void ReadLine(std::string& line, uint64_t atUs, EReportRead read, uint64_t waitedUs, const report_payload& frame)
{
    BeginLine(line, atUs, "read");
    line.append(",\"result\":\"");
    line.append(RecordedReadName(read));
    line.append("\",\"waited\":");
    AppendNumber(line, waitedUs);
    // The other results carry no payload, and the reader asks for a frame only after "received".
    if (read == EReportRead::Received) {
        line.append(",\"frame\":\"");
        AppendHex(line, frame.data(), frame.size());
        line.push_back('"');
    }
    line.append("}\n");
}

} // namespace tavisk

/*
 * Reads a recording back into memory and checks each field it takes on the way. ParseRecording()
 * and ReadRecordingFile() split their input at newlines and hand each line to
 * CRecordingParser::Feed(), which bounds it, parses it, takes the first as the header and the rest
 * as events whose times may not run backwards. The Read functions below report a problem through
 * `why`; Refuse() adds the line number and stops the parser for good. A last line that was cut off
 * is noted in the result, not treated as an error.
 */
#include "hid/recording/RecordingReader.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace tavisk {

namespace {

using json = nlohmann::json;

// Times beyond this (about 285 years) are no recording's; it keeps every sum of times exact.
constexpr uint64_t MAX_TIME_US = uint64_t{1} << 53;
constexpr size_t MAX_ARGUMENTS = 256;
// Counted in bytes; the hexadecimal text may be twice as long.
constexpr size_t MAX_DESCRIPTOR_BYTES = 4096;
// 24 hours, which is 86,400,000 ms and fits the 32-bit field of the event.
constexpr uint32_t MAX_TIMEOUT_MS = 24 * 60 * 60 * 1000;
constexpr size_t SHA256_HEX_DIGITS = 64;
constexpr int MAX_EXIT_CODE = 255;

// Deeper nesting than the format has is refused before the line is parsed at all.
bool NestedTooDeep(std::string_view line)
{
    uint32_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : line) {
        // Brackets inside a text do not nest, so a path such as "a[b" adds no depth. Tracking the
        // backslash keeps an escaped quote from ending the text too early.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[') {
            // With a limit of 4, the object itself and three levels inside it pass; the fifth
            // opening bracket refuses the line.
            if (++depth > RECORDING_MAX_DEPTH)
                return true;
        } else if ((c == '}' || c == ']') && depth > 0)
            --depth;
    }
    // Unbalanced brackets are not judged here; the JSON parser refuses them.
    return false;
}

// A field's value, checked; `why` says what is wrong when it is not what the format has.
class CFields {
public:
    explicit CFields(const json& object) : m_Object(object) {}

    // Empty as long as no check has failed.
    const std::string& Why() const { return m_Why; }

    bool Has(const char* key) const { return m_Object.contains(key); }

    // The parser marks a number as unsigned only when it is whole, not negative and fits 64 bits,
    // so -1, 1.0 and larger numbers are all refused. On failure `value` keeps what the caller put
    // there.
    bool Unsigned(const char* key, uint64_t maximum, uint64_t& value)
    {
        const auto found = m_Object.find(key);
        if (found == m_Object.end() || !found->is_number_unsigned() || found->get<uint64_t>() > maximum)
            return Fail(std::string("'") + key + "' must be a whole number from 0 to " + std::to_string(maximum));
        value = found->get<uint64_t>();
        return true;
    }

    bool Boolean(const char* key, bool& value)
    {
        const auto found = m_Object.find(key);
        if (found == m_Object.end() || !found->is_boolean())
            return Fail(std::string("'") + key + "' must be true or false");
        value = found->get<bool>();
        return true;
    }

    // A text for people: bounded, and without control characters that could drive a terminal.
    bool Text(const char* key, std::string& value, size_t maximum = RECORDING_MAX_TEXT)
    {
        const auto found = m_Object.find(key);
        if (found == m_Object.end() || !found->is_string())
            return Fail(std::string("'") + key + "' must be a text");
        return PlainText(key, found->get_ref<const std::string&>(), maximum, value);
    }

    // Takes the text itself, not a key, so that list elements and the event's name can pass the
    // same checks as Text(). The maximum counts bytes, not characters, and `value` is set only
    // once the whole text has passed.
    bool PlainText(const std::string& name, const std::string& text, size_t maximum, std::string& value)
    {
        if (text.size() > maximum)
            return Fail("'" + name + "' is longer than " + std::to_string(maximum) + " bytes");
        for (const char c : text) {
            // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and
            // would pass for control characters without this cast.
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F)
                return Fail("'" + name + "' contains a control character");
        }
        value = text;
        return true;
    }

    bool Frame(const json& value, const std::string& name, report_payload& frame)
    {
        const std::optional<std::vector<uint8_t>> bytes =
            value.is_string() ? ParseHex(value.get_ref<const std::string&>()) : std::nullopt;
        // The size must match exactly: a report of 64 bytes needs 128 digits, and a shorter one is
        // not padded.
        if (!bytes || bytes->size() != frame.size())
            return Fail("'" + name + "' must be " + std::to_string(frame.size() * 2) +
                        " lower-case hexadecimal digits (the 64 bytes of a report)");
        std::copy(bytes->begin(), bytes->end(), frame.begin());
        return true;
    }

    bool Frame(const char* key, report_payload& frame)
    {
        const auto found = m_Object.find(key);
        if (found == m_Object.end())
            return Fail(std::string("'") + key + "' is missing");
        return Frame(*found, key, frame);
    }

    // Returns false so that a failed check can give its reason and its result in one statement.
    bool Fail(std::string why)
    {
        m_Why = std::move(why);
        return false;
    }

private:
    // Held by reference, so the JSON object must outlive the CFields made from it.
    const json& m_Object;
    std::string m_Why;
};

bool ReadImage(const json& object, recorded_image& image, std::string& why)
{
    if (!object.is_object()) {
        why = "'image' must be an object";
        return false;
    }
    CFields fields(object);
    // The chain stops at the first field that fails, so the reason kept is that field's.
    bool read = fields.Text("path", image.path) && fields.Unsigned("size", UINT64_MAX, image.size) &&
                fields.Text("sha256", image.sha256, SHA256_HEX_DIGITS);
    // Text() bounds the length only from above; a shorter digest or one with other characters is
    // caught here.
    if (read && (image.sha256.size() != SHA256_HEX_DIGITS || !ParseHex(image.sha256)))
        read = fields.Fail("'sha256' must be 64 lower-case hexadecimal digits");
    why = fields.Why();
    return read;
}

// Checks the kind first, then the format, then the other fields, so that a recording of another
// format is refused for its format and not for some field it happens to lack.
bool ReadHeader(const json& object, recording_header& header, std::string& why)
{
    CFields fields(object);
    const auto kind = object.find("recording");
    if (kind == object.end() || !kind->is_string() || kind->get_ref<const std::string&>() != RECORDING_KIND) {
        why = "the first line is not the header of a recording made by tavisk-update";
        return false;
    }
    uint64_t format = 0;
    if (!fields.Unsigned("format", UINT32_MAX, format)) {
        why = fields.Why();
        return false;
    }
    if (format != RECORDING_FORMAT) {
        why = "the recording has format " + std::to_string(format) + "; this program reads format " +
              std::to_string(RECORDING_FORMAT);
        return false;
    }
    if (!fields.Text("program", header.program) || !fields.Text("version", header.version) ||
        !fields.Text("startedAt", header.startedAt) || !fields.Text("command", header.command)) {
        why = fields.Why();
        return false;
    }
    const auto arguments = object.find("arguments");
    // The number of arguments is bounded before any is copied, and PlainText() then bounds each
    // one.
    if (arguments == object.end() || !arguments->is_array() || arguments->size() > MAX_ARGUMENTS) {
        why = "'arguments' must be a list of at most " + std::to_string(MAX_ARGUMENTS) + " texts";
        return false;
    }
    for (const json& argument : *arguments) {
        std::string text;
        if (!argument.is_string() ||
            !fields.PlainText("arguments", argument.get_ref<const std::string&>(), RECORDING_MAX_TEXT, text)) {
            // PlainText() was not called for an element that is no text, so `fields` holds no
            // reason in that case.
            why = argument.is_string() ? fields.Why() : "'arguments' must be a list of texts";
            return false;
        }
        header.arguments.push_back(text);
    }
    if (const auto image = object.find("image"); image != object.end()) {
        // The image is optional: without the key the header's image stays empty, but once the key
        // is there all its fields are required.
        header.image.emplace();
        if (!ReadImage(*image, *header.image, why))
            return false;
    }
    return true;
}

bool ReadDevice(const json& object, recorded_device& device, std::string& why)
{
    if (!object.is_object()) {
        why = "'device' must be an object";
        return false;
    }
    CFields fields(object);
    std::string descriptor;
    bool read = fields.Text("path", device.path) && fields.Text("serial", device.serial) &&
                fields.Text("product", device.product) && fields.Text("usbLocation", device.usbLocation) &&
                fields.Text("reportDescriptor", descriptor, MAX_DESCRIPTOR_BYTES * 2);
    // Both ids are optional and follow the same rule, so the loop goes over pointers to them. A
    // missing key leaves its id empty, which differs from an id of 0.
    for (const auto& [key, id] : {std::pair{"vendorId", &device.vendorId}, std::pair{"productId", &device.productId}}) {
        uint64_t value = 0;
        if (read && fields.Has(key)) {
            // The maximum of 65535 is what lets the cast below keep the whole value.
            read = fields.Unsigned(key, UINT16_MAX, value);
            *id = static_cast<uint16_t>(value);
        }
    }
    // No bytes can mean that an earlier field failed or that the digits are bad, so the next test
    // looks at `read` as well and leaves an earlier reason in place. An empty descriptor parses to
    // an empty vector and is accepted.
    const std::optional<std::vector<uint8_t>> bytes = read ? ParseHex(descriptor) : std::nullopt;
    if (read && !bytes)
        read = fields.Fail("'reportDescriptor' must be lower-case hexadecimal digits, two a byte");
    if (bytes)
        device.reportDescriptor = *bytes;
    why = fields.Why();
    return read;
}

// Fills only the fields that belong to the event's kind; the others keep their defaults. Time and
// name are checked first because every kind needs them.
bool ReadEvent(const json& object, recorded_event& event, std::string& why)
{
    CFields fields(object);
    const auto name = object.find("event");
    if (name == object.end() || !name->is_string()) {
        why = "the line has no 'event'";
        return false;
    }
    const std::string& kind = name->get_ref<const std::string&>();
    if (!fields.Unsigned("t", MAX_TIME_US, event.atUs)) {
        why = fields.Why();
        return false;
    }
    bool read = false;
    uint64_t number = 0;
    if (kind == "write") {
        event.kind = ERecordedKind::Write;
        read = fields.Boolean("ok", event.ok) && fields.Frame("frame", event.frame);
    } else if (kind == "read") {
        event.kind = ERecordedKind::Read;
        std::string result;
        // The result's name is bounded to 16 bytes; the longest valid one, "link-failed", has 11.
        read = fields.Text("result", result, 16) && fields.Unsigned("waited", MAX_TIME_US, event.waitedUs);
        if (read && result == "received")
            read = fields.Frame("frame", event.frame);
        else if (read && result == "timed-out")
            event.read = EReportRead::TimedOut;
        else if (read && result == "link-failed")
            event.read = EReportRead::LinkFailed;
        else if (read)
            read = fields.Fail("'result' must be received, timed-out or link-failed");
    } else if (kind == "discard") {
        event.kind = ERecordedKind::Discard;
        // `number` stays 0 when this fails, so the count set from it is 0 too.
        read = fields.Unsigned("count", DISCARD_REPORT_LIMIT, number);
        event.count = static_cast<uint32_t>(number);
        const auto frames = object.find("frames");
        // Fewer frames than `count` is valid, since only whole reports have one. The limit on
        // `count` thereby bounds the frames as well.
        if (read && (frames == object.end() || !frames->is_array() || frames->size() > event.count))
            read = fields.Fail("'frames' must be a list of at most 'count' reports");
        // `read` must be tested first: it is false when the list is missing, and `frames` may not
        // be dereferenced then.
        for (size_t i = 0; read && i < frames->size(); ++i) {
            report_payload frame{};
            read = fields.Frame((*frames)[i], "frames", frame);
            event.frames.push_back(frame);
        }
    } else if (kind == "open") {
        event.kind = ERecordedKind::Open;
        read = fields.Boolean("ok", event.ok);
        if (read && fields.Has("device")) {
            event.device.emplace();
            // ReadDevice() has put its reason in `why`. Going on to the end would replace it with
            // that of `fields`, which is empty here.
            if (!ReadDevice(*object.find("device"), *event.device, why))
                return false;
        }
    } else if (kind == "timeout") {
        event.kind = ERecordedKind::Timeout;
        read = fields.Unsigned("ms", MAX_TIMEOUT_MS, number);
        event.timeoutMs = static_cast<uint32_t>(number);
    } else if (kind == "end") {
        event.kind = ERecordedKind::End;
        read = fields.Unsigned("exitCode", MAX_EXIT_CODE, number) && fields.Text("outcome", event.outcome, 64);
        event.exitCode = static_cast<int>(number);
    } else {
        std::string shown;
        // The name comes from the recording, so it is shown only when it is at most 32 bytes long
        // and has no control characters.
        why = fields.PlainText("event", kind, 32, shown) ? "unknown event '" + shown + "'" : "unknown event";
        return false;
    }
    why = fields.Why();
    return read;
}

} // namespace

bool CRecordingParser::Refuse(const std::string& why)
{
    // Makes every later Feed() return false at once, so the first error is the one that stays.
    m_Failed = true;
    m_Error = "line " + std::to_string(m_Recording.lines + 1) + ": " + why;
    return false;
}

// Takes one line without its newline; `last` says that the input ended before a newline came. The
// cheap checks on size, line count and nesting run before the parser builds anything from the
// line.
bool CRecordingParser::Feed(std::string_view line, bool last)
{
    if (m_Failed)
        return false;
    if (line.size() > RECORDING_MAX_LINE)
        return Refuse("longer than " + std::to_string(RECORDING_MAX_LINE) + " bytes");
    if (m_Recording.lines >= RECORDING_MAX_LINES)
        return Refuse("the recording has more than " + std::to_string(RECORDING_MAX_LINES) + " lines");
    // With exceptions turned off, the parser answers bad JSON with a discarded value, the same
    // value used here for a line nested too deep.
    const json object = NestedTooDeep(line) ? json(json::value_t::discarded) : json::parse(line, nullptr, false);
    // The writer ends every line with its newline: a last line without one was cut short, and
    // whatever it held is no record.
    if (last && (object.is_discarded() || !object.is_object())) {
        // The line is neither counted nor stored, and the result is success: `{"t":5,"ev` at the
        // end leaves the events before it usable. A last line that is a complete object goes on
        // through the normal checks even without its newline.
        m_Recording.cutShort = true;
        return true;
    }
    // A discarded value does not tell why the line failed, so the nesting is measured again to
    // pick the message.
    if (object.is_discarded() || !object.is_object())
        return Refuse(NestedTooDeep(line) ? "nested deeper than a recording's lines are"
                                          : "not a JSON object on one line");
    std::string why;
    if (!m_HasHeader) {
        if (!ReadHeader(object, m_Recording.header, why))
            return Refuse(why);
        m_HasHeader = true;
        ++m_Recording.lines;
        return true;
    }
    recorded_event event;
    event.line = m_Recording.lines + 1;
    if (!ReadEvent(object, event, why))
        return Refuse(why);
    // Equal times are accepted; only a step backwards is refused.
    if (event.atUs < m_LastUs)
        return Refuse("its time " + std::to_string(event.atUs) + " us is earlier than the line before");
    m_LastUs = event.atUs;
    m_Recording.events.push_back(std::move(event));
    ++m_Recording.lines;
    return true;
}

// Splits a text held in memory. For "A\nB" it feeds "A" as a whole line and "B" as the last; for
// "A\nB\n" nothing remains after the second newline, so neither line counts as cut off. An empty
// line in between is refused as no JSON object.
std::optional<recording> ParseRecording(std::string_view text, std::string& error)
{
    CRecordingParser parser;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const bool last = end == std::string_view::npos;
        if (!parser.Feed(text.substr(0, last ? text.size() : end), last)) {
            error = parser.Error();
            return std::nullopt;
        }
        // Skips the newline too, which was not part of the line fed.
        text.remove_prefix(last ? text.size() : end + 1);
    }
    // Also reached when the only line was cut off, since Feed() accepts that without having a
    // header.
    if (!parser.HasHeader()) {
        error = "the recording is empty: it has no header line";
        return std::nullopt;
    }
    return std::move(parser.Result());
}

std::optional<recording> ReadRecordingFile(const std::filesystem::path& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path.string();
        return std::nullopt;
    }
    CRecordingParser parser;
    std::string line;
    char c = 0;
    bool over = false;
    // Byte by byte through the stream's buffer: a line is bounded before it is held.
    while (in.get(c)) {
        if (c != '\n') {
            // Keeps at most one byte more than the limit, which is enough for Feed() to see that
            // the line is too long. A line of 65,536 bytes passes; of a longer one 65,537 bytes
            // are held and the rest is dropped, so memory use does not follow the line's length.
            if (line.size() <= RECORDING_MAX_LINE)
                line.push_back(c);
            else
                over = true;
            continue;
        }
        // Refusal waits for the newline, so an overlong line is read to its end first, but it is
        // reported under its own number like any other refused line.
        if (!parser.Feed(over ? std::string_view(line.data(), RECORDING_MAX_LINE + 1) : line)) {
            error = path.string() + ": " + parser.Error();
            return std::nullopt;
        }
        line.clear();
        over = false;
    }
    // Anything left here came without a newline. A file that ends with one leaves nothing, and no
    // last line is fed. Feed() checks the length before the cut-off case, so an overlong rest is
    // still an error.
    if ((!line.empty() || over) && !parser.Feed(line, true)) {
        error = path.string() + ": " + parser.Error();
        return std::nullopt;
    }
    if (!parser.HasHeader()) {
        error = path.string() + ": the recording is empty: it has no header line";
        return std::nullopt;
    }
    return std::move(parser.Result());
}

} // namespace tavisk

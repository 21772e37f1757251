/*
 * Prints the recorded update attempts from a ledger as JSON Lines, CSV or an aligned table, and
 * checks two of the command's filter options. RunHistory opens the ledger, reads the rows that
 * pass the filter into memory and hands them to one writer, so a failed read leaves no partial
 * listing on the output. JSON and CSV both build each row with AsJson, while the table formats the
 * records itself. Results go to `out`, and the text of a read failure goes to `err`.
 */
#include "cli/commands/HistoryCommand.h"

#include "cli/json/JsonLines.h"
#include "cli/messages/Messages.h"
#include "cli/terminal/Utf8.h"
#include "record/LedgerTime.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tavisk {

namespace {

// The fields of --json and --csv, in this order.
constexpr std::array<const char*, 17> FIELDS = {
    // clang-format off
    "id",         "started_at",   "ended_at",     "duration_ms",   "host",          "serial",
    "device",     "controller_type", "image",     "image_size",    "image_sha256",  "image_version",
    "command",    "outcome",      "exit_code",    "failed_at",     "log"};
// clang-format on

nlohmann::json AsJson(const attempt_record& a)
{
    // The keys must cover every name in FIELDS, because WriteCsv looks its columns up here.
    // "event" is not in FIELDS, so it appears only in JSON.
    return {{"event", "attempt"},
            {"id", a.id},
            {"started_at", UtcText(a.started)},
            {"ended_at", UtcText(a.ended)},
            {"duration_ms", a.Duration().count()},
            {"host", a.host},
            {"serial", a.controllerSerial},
            {"device", a.controllerLocation},
            {"controller_type", a.controllerType},
            {"image", a.imageName},
            {"image_size", a.imageSize},
            {"image_sha256", a.imageSha256},
            {"image_version", a.imageVersion},
            {"command", a.command},
            {"outcome", a.outcome},
            {"exit_code", a.exitCode},
            {"failed_at", a.failedAt},
            {"log", a.logPath}};
}

// The last line of --json, as every command ends.
void WriteResult(std::ostream& out, EExitCode code, const std::string& message)
{
    WriteJsonLine(out, {{"event", "result"},
                        {"exitCode", ToInt(code)},
                        {"outcome", ExitCodeName(code)},
                        {"message", message},
                        {"log", ""}});
}

// RFC 4180: a field with a comma, a quote or a line end in quotes, its quotes doubled.
std::string CsvField(const std::string& text)
{
    // A plain field goes out unquoted. Otherwise a"b,c becomes "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void WriteCsv(std::ostream& out, const std::vector<attempt_record>& rows)
{
    // With no rows the header line is still written, so a reader always finds the column names.
    std::string header;
    for (const char* field : FIELDS)
        header += (header.empty() ? "" : ",") + std::string(field);
    out << header << "\r\n";
    for (const attempt_record& row : rows) {
        const nlohmann::json object = AsJson(row);
        std::string line;
        for (size_t i = 0; i < FIELDS.size(); ++i) {
            // The object is const, so looking up a key it lacks is undefined behaviour rather than
            // an insertion: a new entry in FIELDS needs its key in AsJson first.
            const nlohmann::json& value = object[FIELDS[i]];
            // Strings are taken as they are, since dump() would wrap them in JSON quotes; numbers
            // go through dump().
            line += (i == 0 ? "" : ",") + CsvField(value.is_string() ? value.get<std::string>() : value.dump());
        }
        out << line << "\r\n";
    }
}

// "9.5 s", "1 min 05 s".
std::string Seconds(std::chrono::milliseconds duration)
{
    // An end before the start, as after a clock change, counts as zero.
    const long long ms = std::max<long long>(0, duration.count());
    if (ms < 60000)
        return fmt::format("{:.1f} s", static_cast<double>(ms) / 1000);
    // Whole seconds are cut, not rounded: 125900 ms gives "2 min 05 s".
    return fmt::format("{} min {:02} s", ms / 60000, (ms / 1000) % 60);
}

// One line per attempt, the columns aligned: when it started (UTC), the outcome and exit code,
// the controller (its serial number, else where it was), the image's version and name, the
// command and the time it took. On a terminal each line is cut to its width, the controller
// first (in the middle), then the end of the line.
void WriteLines(std::ostream& out, const std::vector<attempt_record>& rows, int columns)
{
    std::vector<std::array<std::string, 6>> table;
    for (const attempt_record& a : rows) {
        std::string when = UtcText(a.started);
        // Takes the date from characters 0 to 9 and the time from 11 to 18, so this relies on the
        // fixed layout of UtcText. A text shorter than 11 characters would make substr throw.
        when = when.substr(0, 10) + " " + when.substr(11, 8) + "Z";
        const std::string controller = !a.controllerSerial.empty() ? a.controllerSerial : a.controllerLocation;
        const std::string image = (a.imageVersion.empty() ? std::string() : a.imageVersion + " ") + a.imageName;
        table.push_back({when, fmt::format("{} ({})", a.outcome, a.exitCode), controller, a.command,
                         Seconds(a.Duration()), image});
    }
    // Widths count terminal columns rather than bytes, so that text outside ASCII still lines up.
    std::array<size_t, 6> widths{};
    for (const auto& row : table)
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], DisplayColumns(row[i]));
    // The last column would make some terminals wrap.
    const size_t width = columns > 0 ? static_cast<size_t>(columns) - 1 : 0;
    constexpr size_t MIN_CONTROLLER = 12;
    if (width != 0) {
        size_t total = 0;
        for (size_t i = 0; i + 1 < widths.size(); ++i)
            total += widths[i] + 2;
        total += widths.back();
        // The controller column gives up what is missing, but never goes below MIN_CONTROLLER.
        // With 80 columns, width is 79; columns of 20, 12, 30, 6, 7 and 20 plus five gaps of 2
        // make 105. Of the 26 too many the controller gives 18, and FitColumns cuts the remaining
        // 8 off the line's end.
        if (total > width && widths[2] > MIN_CONTROLLER)
            widths[2] -= std::min(widths[2] - MIN_CONTROLLER, total - width);
    }
    for (auto& row : table) {
        row[2] = MiddleCut(row[2], widths[2]);
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The min keeps the unsigned subtraction from wrapping round if a cell is wider than
            // its column.
            if (i + 1 < row.size())
                line += std::string(widths[i] - std::min(widths[i], DisplayColumns(row[i])) + 2, ' ');
        }
        // An empty image cell would leave the padding of the column before it at the end of the
        // line.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << (width != 0 ? FitColumns(line, width) : line) << "\n";
    }
}

} // namespace

// Returns an empty optional and fills `why` when the text does not parse; on success `why` is left
// alone.
std::optional<ledger_time> ParseSince(const std::string& text, std::string& why)
{
    std::optional<ledger_time> since = ParseUtcText(text);
    if (!since)
        why = TrFormat("--since takes a date or a date and time in UTC, such as 2026-12-14 or 2026-12-14T09:30, not "
                       "'{}'",
                       text);
    return since;
}

// The match is exact, including case. The names are collected during the search, so the list is
// complete by the time it is needed for the message.
bool CheckOutcomeName(const std::string& text, std::string& why)
{
    std::string names;
    for (const exit_code_row& row : ExitCodeTable()) {
        if (text == row.name)
            return true;
        names += (names.empty() ? "" : ", ") + std::string(row.name);
    }
    why = TrFormat("--outcome takes one of {}, not '{}'", names, text);
    return false;
}

EExitCode RunHistory(const history_request& request, std::ostream& out, std::ostream& err)
{
    // Any location that does not begin with "postgres" is taken as a file path.
    const bool isFile = !request.ledger.starts_with("postgres");
    std::error_code error;
    // Reading writes nothing: a ledger file not made yet holds no attempts.
    if (isFile && !request.ledger.empty() && !std::filesystem::exists(request.ledger, error)) {
        if (request.format == EHistoryFormat::Csv)
            WriteCsv(out, {});
        if (request.format == EHistoryFormat::Json)
            WriteResult(out, EExitCode::Success, TrFormat("Attempts: {}.", 0));
        out << std::flush;
        return EExitCode::Success;
    }
    std::string why;
    std::optional<std::vector<attempt_record>> rows;
    // Opening and reading share `why`, and either failure leaves `rows` unset. A ledger without
    // matching attempts gives an empty vector instead, which is a success.
    if (std::unique_ptr<ILedger> ledger = OpenLedger(request.ledger, why))
        rows = ledger->Read(request.filter, why);
    if (!rows) {
        // The location is redacted because a database address can carry a password, and this
        // message reaches both `err` and the JSON result.
        const std::string message =
            TrFormat("cannot read the ledger {}: {}.", RedactedLedgerLocation(request.ledger), why);
        err << "tavisk-update: " << message << "\n"
            << Tr("Check --ledger (or TAVISK_LEDGER) and that the ledger can be reached.") << "\n"
            << std::flush;
        // JSON readers get their closing result line even on failure; the other formats leave
        // `out` empty.
        if (request.format == EHistoryFormat::Json)
            WriteResult(out, EExitCode::LedgerUnreadable, message);
        return EExitCode::LedgerUnreadable;
    }
    switch (request.format) {
    case EHistoryFormat::Json:
        for (const attempt_record& row : *rows)
            WriteJsonLine(out, AsJson(row));
        WriteResult(out, EExitCode::Success, TrFormat("Attempts: {}.", rows->size()));
        break;
    case EHistoryFormat::Csv:
        WriteCsv(out, *rows);
        break;
    case EHistoryFormat::Lines:
        WriteLines(out, *rows, request.columns);
        break;
    }
    out << std::flush;
    return EExitCode::Success;
}

} // namespace tavisk

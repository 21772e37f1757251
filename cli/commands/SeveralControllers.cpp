#include "cli/commands/SeveralControllers.h"

#include "cli/commands/ImageCheck.h"
#include "cli/json/JsonLines.h"
#include "cli/terminal/LiveBoard.h"
#include "cli/messages/Messages.h"
#include "cli/devices/OpenedConnection.h"
#include "cli/terminal/PrefixedLines.h"
#include "cli/terminal/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <mutex>
#include <optional>
#include <thread>

namespace tavisk {

namespace {

// Padded by display columns: headings may be Chinese.
std::string Padded(const std::string& text, size_t width)
{
    const size_t columns = DisplayColumns(text);
    return text + std::string(width > columns ? width - columns : 0, ' ') + "  ";
}

// Columns a cut log path keeps at least, even when the line then runs past the terminal's width.
constexpr size_t MIN_LOG_COLUMNS = 16;

// One row a line, the columns aligned; within `columns` when given (0: no limit) by cutting the
// log paths from the front, as the board cuts names: their ends tell them apart.
void WriteSummary(std::ostream& out, const std::vector<target_outcome>& outcomes, int columns)
{
    // The headings are for people; the outcome keys stay English, as in --json.
    std::vector<std::vector<std::string>> rows{
        {Tr("controller"), Tr("outcome"), Tr("time"), Tr("log")}};
    for (const target_outcome& outcome : outcomes)
        rows.push_back({outcome.name, ExitCodeName(outcome.code) + std::string(" (") +
                                          std::to_string(ToInt(outcome.code)) + ")",
                        FormatDuration(outcome.elapsedMs / 1000), outcome.log.string()});
    size_t widths[3] = {};
    for (const auto& row : rows)
        for (size_t column = 0; column < 3; ++column)
            widths[column] = std::max(widths[column], DisplayColumns(row[column]));
    // The last column would make some terminals wrap.
    const size_t before = widths[0] + widths[1] + widths[2] + 3 * 2;
    const size_t width = columns <= 0 ? 0 : static_cast<size_t>(columns) - 1;
    const size_t logColumns = width == 0 ? SIZE_MAX : std::max(MIN_LOG_COLUMNS, width - std::min(before, width));
    for (const auto& row : rows)
        out << Padded(row[0], widths[0]) << Padded(row[1], widths[1]) << Padded(row[2], widths[2])
            << TailColumns(row[3], logColumns) << "\n";
    out << std::flush;
}

// One controller's update on its own thread: its lines above the board (or prefixed by its name
// when there is none), its progress onto its board line.
void RunOne(const flash_request& request, flash_target& target, IControllerConnection& connection,
            several_services& services, CLiveBoard* board, size_t row, std::mutex& outputLock,
            target_outcome& outcome)
{
    flash_request own = request;
    own.logDirectory = request.logDirectory / LogFolderName(target.name);
    if (own.progress == EProgressStyle::Bar)
        own.progress = EProgressStyle::Lines;
    std::unique_ptr<std::streambuf> outLines;
    std::unique_ptr<std::streambuf> errLines;
    if (board != nullptr) {
        outLines = std::make_unique<CAboveBoardBuffer>(*board, services.out, target.name);
        errLines = std::make_unique<CAboveBoardBuffer>(*board, services.err, target.name);
    } else {
        outLines = std::make_unique<CPrefixedLineBuffer>(services.out, outputLock, target.name, request.json);
        errLines = std::make_unique<CPrefixedLineBuffer>(services.err, outputLock, target.name, false);
    }
    std::ostream out(outLines.get());
    std::ostream err(errLines.get());
    flash_services own_services{connection, *target.clock, services.language, out, err};
    own_services.interrupted = services.interrupted;
    own_services.absenceReason = target.absenceReason;
    own_services.openFailureHint = target.openFailureHint;
    own_services.logPath = &outcome.log;
    if (board != nullptr)
        own_services.phaseReport = [board, row](EUpdatePhase phase, uint64_t done, uint64_t total) {
            board->Report(row, phase, done, total);
        };
    const uint64_t start = target.clock->NowMs();
    outcome.code = RunFlash(own, own_services);
    outcome.elapsedMs = target.clock->NowMs() - start;
}

} // namespace

std::string LogFolderName(const std::string& controller)
{
    std::string name;
    for (const char c : controller)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
    const size_t start = name.find_first_not_of('_');
    return start == std::string::npos ? "controller" : name.substr(start);
}

EExitCode RunFlashSeveral(const flash_request& given, std::vector<flash_target>& targets,
                          several_services& services, std::vector<target_outcome>* outcomesOut)
{
    // The image is read once, for every controller: a file that changes while they are opened
    // cannot give two controllers two images.
    flash_request request = given;
    if (request.imageSnapshot == nullptr)
        request.imageSnapshot = std::make_shared<const image_snapshot>(ReadImageSnapshot(request.image));

    // Enumeration is the caller's; opening happens here, one controller after the other, before
    // any update starts.
    std::vector<std::unique_ptr<COpenedConnection>> opened;
    for (flash_target& target : targets) {
        opened.push_back(std::make_unique<COpenedConnection>(*target.connection));
        opened.back()->OpenNow();
    }

    std::mutex outputLock;
    std::vector<target_outcome> outcomes(targets.size());
    for (size_t i = 0; i < targets.size(); ++i)
        outcomes[i].name = targets[i].name;
    const CSteadyClock steadyClock;
    std::optional<CLiveBoard> board;
    if (request.progress == EProgressStyle::Bar && !request.json) {
        std::vector<std::string> names;
        for (const flash_target& target : targets)
            names.push_back(target.name);
        board.emplace(services.out, services.boardClock != nullptr ? *services.boardClock : steadyClock,
                      services.columns, names);
    }
    std::vector<std::thread> threads;
    for (size_t i = 0; i < targets.size(); ++i) {
        threads.emplace_back([&, i] {
            flash_target& target = targets[i];
            RunOne(request, target, *opened[i], services, board ? &*board : nullptr, i, outputLock, outcomes[i]);
            // Every line the run wrote is out by now: the outcome shows below the last of them.
            if (board)
                board->Finish(i, ShortOutcome(outcomes[i].code, request.mode));
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    const size_t failed = static_cast<size_t>(std::count_if(
        outcomes.begin(), outcomes.end(), [](const target_outcome& o) { return o.code != EExitCode::Success; }));
    // Ctrl-C stopped them: the exit code says so, as it does for one controller.
    const bool interrupted = services.interrupted != nullptr && services.interrupted->load();
    const EExitCode code = failed == 0 ? EExitCode::Success
                           : interrupted ? EExitCode::Interrupted
                                         : EExitCode::SomeFailed;
    const std::string message =
        failed == 0 ? TrFormat("All {} controllers were updated.", targets.size())
                    : TrFormat("{} of {} controllers were not updated; the summary gives each outcome.", failed,
                               targets.size());
    if (request.json) {
        nlohmann::json controllers = nlohmann::json::array();
        for (const target_outcome& outcome : outcomes)
            controllers.push_back({{"controller", outcome.name},
                                   {"exitCode", ToInt(outcome.code)},
                                   {"outcome", ExitCodeName(outcome.code)},
                                   {"milliseconds", outcome.elapsedMs},
                                   {"log", outcome.log.string()}});
        WriteJsonLine(services.out, {{"event", "result"},
                                     {"exitCode", ToInt(code)},
                                     {"outcome", ExitCodeName(code)},
                                     {"message", message},
                                     {"log", ""},
                                     {"controllers", controllers}});
    } else {
        if (request.progress != EProgressStyle::Quiet || failed != 0)
            WriteSummary(services.out, outcomes, services.columns ? services.columns() : 0);
        (failed == 0 ? services.out : services.err) << message << "\n" << std::flush;
    }
    if (outcomesOut != nullptr)
        *outcomesOut = outcomes;
    return code;
}

} // namespace tavisk

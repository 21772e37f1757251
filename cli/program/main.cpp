// tavisk-update: the command-line updater for the Tavisk controller.
#include "update/Texts.h"
#include "cli/program/CommandLine.h"
#include "cli/terminal/ConsoleView.h"
#include "cli/devices/DeviceChoice.h"
#include "cli/messages/ExitCodes.h"
#include "cli/commands/AttemptLedger.h"
#include "cli/commands/FlashCommand.h"
#include "cli/commands/HistoryCommand.h"
#include "cli/commands/ImageCheck.h"
#include "cli/commands/InfoCommand.h"
#include "cli/json/JsonLines.h"
#include "cli/commands/ListCommand.h"
#include "cli/commands/SeveralControllers.h"
#include "cli/commands/StationCommand.h"
#include "cli/station/EmulatorWatcher.h"
#include "cli/station/UsbWatcher.h"
#include "hid/tcp/EmulatorLink.h"
#include "hid/hidapi/ControllerEnumeration.h"
#include "record/LogLocation.h"
#include "cli/messages/Messages.h"
#include "cli/devices/SameController.h"
#include "cli/terminal/Utf8.h"
#include "cli/commands/WaitLimit.h"
#include "cli/commands/RecordingStart.h"
#include "cli/devices/DeviceDescription.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <ctime>
#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tavisk {

namespace {

// Set by the signal handler and handed by address to the station, several-controller and
// single-controller runs. Nothing here clears it: one signal asks the whole run to stop.
std::atomic<bool> interruptRequested{false};
// An atomic built on a lock could deadlock when the signal lands on the thread that holds that
// lock.
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

// Does nothing but set the flag, since a signal handler may call very few functions. Printing or
// closing a connection has to happen in the code that reads the flag.
extern "C" void OnInterrupt(int)
{
    interruptRequested.store(true);
}

// A reader that quits (`| head`) must not end an update halfway: output errors are ignored.
void IgnoreBrokenPipes()
{
    // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of killing the
    // process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

// Ctrl-C, SIGTERM and SIGHUP (the terminal closed, an SSH link dropped) only ask: the update
// stops after the exchange in flight. (`info` and `list` keep the default: they have nothing to
// leave half done.)
void AskToStopOnInterrupt()
{
    // The zeroed struct leaves SA_RESTART out of sa_flags, so a blocking call such as poll returns
    // with EINTR when the signal lands on its thread, rather than resuming on its own.
    struct sigaction ask {};
    ask.sa_handler = OnInterrupt;
    sigemptyset(&ask.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &ask, nullptr);
}

// The terminal's width now (it follows resizes); 0 when standard output is no terminal.
int TerminalColumns()
{
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

// Quiet wins whatever standard output is. Otherwise a terminal gets the bar, while a pipe or a
// file gets plain lines.
EProgressStyle ProgressStyle(bool quiet)
{
    if (quiet)
        return EProgressStyle::Quiet;
    return ::isatty(STDOUT_FILENO) ? EProgressStyle::Bar : EProgressStyle::Lines;
}

// This program's own file, by which its message catalogs are found.
std::filesystem::path ProgramPath(const char* invokedAs)
{
    std::error_code error;
    // The link exists only where /proc is mounted. The error_code overload reports a failure
    // instead of throwing, and argv[0] then serves, though it may be a bare name that the shell
    // found through PATH.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(invokedAs) : self;
}

std::tm LocalTimeNow()
{
    // localtime_r fills the caller's own struct. Plain localtime would return a static one that
    // threads share.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// The connection to a controller the station saw plugged in, with a clock of its own.
station_connection ConnectStationController(const controller_place& place)
{
    // A place with an emulator address is opened as --device would be, any other as a USB path.
    // The name is used in both cases, since for an emulator it is the address.
    device_options one;
    (place.address.empty() ? one.path : one.device) = place.name;
    // ChooseDevice sees the clock only by reference, so the link shares its ownership to keep it
    // alive for as long as the connection may use it.
    auto ownClock = std::make_shared<CSteadyClock>();
    station_connection link;
    link.clock = ownClock;
    std::string error;
    std::optional<device_choice> choice = ChooseDevice(one, *ownClock, error);
    // When no device can be chosen, the link goes back with its clock but without a connection.
    if (!choice)
        return link;
    link.keepAlive = choice->keepAlive;
    link.connection = std::move(choice->connection);
    link.absenceReason = choice->absenceReason;
    link.openFailureHint = choice->openFailureHint;
    return link;
}

// With --json, a run that ends before its command starts still ends with the result line.
void WriteEarlyResult(EExitCode code, const std::string& message, bool json)
{
    // Does nothing without --json. The log field is there but empty, as no command has run that
    // could have written a log.
    if (json)
        WriteJsonLine(std::cout, {{"event", "result"},
                                  {"exitCode", ToInt(code)},
                                  {"outcome", ExitCodeName(code)},
                                  {"message", message},
                                  {"log", ""}});
}

// The flag defaults to false for the call made before parsing, when --json has not been read yet.
// Returns the exit code so that main can return the call itself.
int UsageError(const std::string& message, bool json = false)
{
    std::cerr << "tavisk-update: " << message << "\n" << Tr("See `tavisk-update --help`.") << "\n";
    WriteEarlyResult(EExitCode::Usage, message, json);
    return ToInt(EExitCode::Usage);
}

// A command that is not one of ours, named as typed; empty when the command line names one
// (or only asks for help or the version).
std::string UnknownCommand(int argc, char** argv, const CLI::App& app)
{
    std::string names;
    // The empty filter asks CLI11 for all commands defined. Called without an argument it would
    // give only the parsed ones, and nothing is parsed yet. The separator is put before each name
    // but the first, as in "flash, info".
    for (const CLI::App* command : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + command->get_name();
    if (argc < 2)
        return TrFormat("no command given; the commands are {}", names);
    const std::string first = argv[1];
    // A leading dash is left to the parser, which answers --help and --version and reports a
    // mistyped option in its own words.
    if (!first.empty() && first[0] == '-')
        return {};
    for (const CLI::App* command : app.get_subcommands({}))
        if (command->get_name() == first)
            return {};
    return TrFormat("'{}' is not a command; the commands are {}", first, names);
}

// --record: the command's name and its command line, for the recording's header.
record_request RecordRequest(const command_line& line, int argc, char** argv, const std::filesystem::path& image)
{
    record_request request;
    request.file = line.recordFile;
    // A CLI11 command converts to true once it was parsed. Flash can be the fallback because main
    // asks for a recording only for info, verify and flash.
    request.command = *line.infoCommand ? "info" : *line.verifyCommand ? "verify" : "flash";
    // Starts at argv + 1, which leaves the program's own name out of the header.
    request.arguments.assign(argv + 1, argv + argc);
    request.image = image;
    request.startedAt = LocalTimeNow();
    return request;
}

} // namespace

} // namespace tavisk

using namespace tavisk;

int main(int argc, char** argv)
{
    // The language is chosen first because the checks below already build translated messages,
    // even before the command line is parsed.
    CLocaleLanguage language;
    ChooseMessageLanguage(language, ProgramPath(argv[0]));
    CLI::App app{PROGRAM_DESCRIPTION, "tavisk-update"};
    app.set_version_flag("--version", std::string("tavisk-update ") + TAVISK_VERSION);
    command_line line;
    DefineCommandLine(app, line, DefaultLogDirectory().string());
    // These are references into line, not copies: bound before app.parse, they show the parsed
    // values afterwards. Copies made here would keep the defaults.
    flash_request& flash = line.flash;
    device_targets& targets = line.targets;
    const std::string& logFile = line.logFile;
    const bool& json = line.json;

    // Runs before the parser so that a missing or mistyped command is answered with the list of
    // commands.
    if (const std::string unknown = UnknownCommand(argc, argv, app); !unknown.empty())
        return UsageError(unknown);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, the version or the error and returns 0 for the first two. Its
        // other codes are CLI11's own, so they are replaced by this program's usage code.
        const int code = app.exit(e);
        if (code == 0)
            return 0;
        // --json, when read before the mistake showed, still gets its result line.
        WriteEarlyResult(EExitCode::Usage, e.what(), json);
        return ToInt(EExitCode::Usage);
    }

    IgnoreBrokenPipes();
    CSteadyClock clock;
    CCommandRecording recording;
    // Each command returns from its own branch, so the code after the station's branch is reached
    // only by flash and verify.
    if (*line.infoCommand) {
        if (!line.recordFile.empty()) {
            std::string why;
            if (!recording.Start(RecordRequest(line, argc, argv, line.infoImage), clock, why))
                return UsageError(why, json);
        }
        const EExitCode code = RunInfo(line.infoImage, std::cout, json);
        // A warning about the recording goes to standard error and leaves the exit code as the
        // command set it.
        if (const std::string warning = recording.Finish(code); !warning.empty())
            std::cerr << "tavisk-update: " << warning << "\n";
        return ToInt(code);
    }

    if (*line.historyCommand) {
        history_request history;
        history.ledger = ChosenLedgerLocation(line.ledger);
        // --json wins when --csv is given as well.
        history.format = json ? EHistoryFormat::Json : line.csv ? EHistoryFormat::Csv : EHistoryFormat::Lines;
        history.columns = TerminalColumns();
        std::string why;
        // Stores the parsed time in the filter and tests it in one step: an unset result is a
        // mistake that why explains. An option left out skips the parse, so the filter stays
        // unset.
        if (!line.since.empty() && !(history.filter.since = ParseSince(line.since, why)))
            return UsageError(why, json);
        if (!line.outcome.empty() && !CheckOutcomeName(line.outcome, why))
            return UsageError(why, json);
        history.filter.controller = line.controller;
        history.filter.outcome = line.outcome;
        history.filter.limit = line.limit;
        return ToInt(RunHistory(history, std::cout, std::cerr));
    }

    if (*line.listCommand) {
        const device_targets& named = line.listTargets;
        // The two lists are counted together: one --device with one --path makes 2 and is refused
        // just like two of either.
        if (named.devices.size() + named.paths.size() > 1)
            return UsageError(Tr("list looks at one controller or at all of them: give --device or --path at most "
                                 "once, or neither to list every controller attached"),
                              json);
        device_options listDevice;
        listDevice.simulate = named.simulate;
        listDevice.device = named.devices.empty() ? std::string() : named.devices.front();
        listDevice.path = named.paths.empty() ? std::string() : named.paths.front();
        return ToInt(RunList(listDevice, clock, std::cout, std::cerr, SystemHidapi(), json));
    }

    if (*line.stationCommand) {
        const std::vector<std::string>& addresses = line.stationDevices;
        // All addresses are checked before the watcher exists, so one mistyped address refuses the
        // whole command instead of leaving a station that watches only some of them.
        for (const std::string& address : addresses) {
            std::string why;
            if (!ParseEmulatorAddress(address, &why))
                return UsageError("--device " + MiddleCut(address, ECHOED_COLUMNS) + ": " + why, json);
        }
        // The result holds two indexes into addresses, which lets the message quote both spellings
        // as typed.
        if (const auto same = FindSameController(addresses, false))
            return UsageError(TrFormat("--device {} and --device {} name the same controller; name each controller "
                                       "once",
                                       MiddleCut(addresses[same->first], ECHOED_COLUMNS),
                                       MiddleCut(addresses[same->second], ECHOED_COLUMNS)),
                              json);
        station_request request;
        request.image = line.stationImage;
        const log_folder folder = DefaultLogFolder();
        request.logDirectory = folder.path;
        request.ownLogDirectory = folder.own;
        // With --json standard output carries JSON lines, which drawn progress would break up.
        request.progress = json ? EProgressStyle::Quiet : ProgressStyle(false);
        request.json = json;
        std::unique_ptr<IControllerWatcher> watcher;
        // Naming addresses turns the station to emulators alone. USB is watched only when no
        // address is given.
        if (!addresses.empty()) {
            watcher = std::make_unique<CEmulatorWatcher>(addresses, clock, EmulatorAnswers);
            for (const std::string& address : addresses)
                request.watching += (request.watching.empty() ? "" : ", ") + address;
        } else {
            // A build without udev gets null here. Polling then stands in, so the watcher has a
            // source of changes either way.
            std::unique_ptr<IDeviceChanges> changes = UdevChanges();
            if (!changes)
                changes = std::make_unique<CPolledChanges>(clock);
            watcher = std::make_unique<CUsbWatcher>(std::move(changes),
                                                    [] { return AttachedControllers(SystemHidapi()); });
            request.watching = "USB"; // a name, the same in every language
        }
        // Up to here Ctrl-C ends the program at once, which is fine while nothing has started.
        // From now on it only sets the flag, which the station is given below.
        AskToStopOnInterrupt();
        station_services services{*watcher, ConnectStationController, language, std::cout, std::cerr};
        services.interrupted = &interruptRequested;
        services.columns = TerminalColumns;
        services.localTime = LocalTimeNow;
        const std::string ledger = ChosenLedgerLocation(line.ledger);
        // Read once: the station updates with these bytes and its records describe them.
        request.imageSnapshot = std::make_shared<const image_snapshot>(ReadImageSnapshot(request.image));
        // Captures request and ledger by reference. Both are locals of this block and outlive
        // RunStation, which has to return before the block ends, so keep them declared ahead of
        // the services.
        services.record = [&request, &ledger](const station_record& record) {
            RecordInLedger({StationAttempt(record, request.image, request.imageSnapshot)}, ledger, std::cerr);
        };
        return ToInt(RunStation(request, services));
    }

    // Given at all, even as "": an empty limit is a mistake, not a wait without end.
    if (line.timeoutOption->count() != 0) {
        // A limit without --wait is refused rather than ignored, so nobody believes a wait was
        // bounded when there was none.
        if (!flash.wait)
            return UsageError(Tr("--timeout only applies with --wait"), json);
        std::string why;
        flash.waitLimitMs = ParseWaitLimit(line.waitLimit, why);
        if (!flash.waitLimitMs)
            return UsageError(why, json);
        flash.waitLimitText = line.waitLimit;
    }
    flash.logFile = logFile;
    const log_folder logFolder = DefaultLogFolder();
    flash.logDirectory = logFolder.path;
    flash.ownLogDirectory = logFolder.own;
    flash.startedAt = LocalTimeNow();
    // --json silences progress with or without --quiet.
    flash.progress = json ? EProgressStyle::Quiet : ProgressStyle(line.quiet);
    flash.ledger = ChosenLedgerLocation(line.ledger);
    flash.json = json;
    // Verify shares the whole flash path below and differs by this mode. It is tested before the
    // dry run, so it wins over it, and with neither the request keeps its default mode.
    if (*line.verifyCommand)
        flash.mode = EUpdateMode::VerifyOnly;
    else if (line.dryRun)
        flash.mode = EUpdateMode::DryRun;

    if (targets.all) {
        // Every controller attached in update mode, found here, on the main thread.
        std::string why;
        const std::optional<std::vector<std::string>> attached = AllControllerPaths(SystemHidapi(), why);
        // An unset result means the search itself could not give an answer. An empty list is a
        // valid answer and is dealt with below as no controller.
        if (!attached) {
            std::cerr << "tavisk-update: " << why << "\n";
            WriteEarlyResult(EExitCode::SeveralControllers, why, json);
            return ToInt(EExitCode::SeveralControllers);
        }
        // Replaces the list, so that from here on the found controllers are treated like as many
        // --path options.
        targets.paths = *attached;
    }
    // --all takes this branch whatever it found. With one controller attached the sum is 0 + 1 =
    // 1, yet the run still follows the rules for several, so its behaviour does not change with
    // the number plugged in.
    if (targets.all || targets.devices.size() + targets.paths.size() > 1) {
        if (!line.recordFile.empty())
            return UsageError(Tr("--record records one controller: record each controller's update on its own"),
                              json);
        if (*line.verifyCommand)
            return UsageError(Tr("verify takes one controller: give --device or --path once"), json);
        if (!logFile.empty())
            return UsageError(TrFormat("--log names one file; with several controllers each gets its own log in a "
                                       "folder named after it under {}",
                                       DefaultLogDirectory().string()),
                              json);
        if (flash.wait)
            return UsageError(Tr("--wait applies to one controller only"), json);
        // Only --all can get here with both lists empty, since without it the branch needs at
        // least two names.
        if (targets.paths.empty() && targets.devices.empty()) {
            std::cerr << "tavisk-update: " << Tr("no controller in update mode is attached.") << "\n";
            WriteEarlyResult(EExitCode::NoController, Tr("no controller in update mode is attached."), json);
            return ToInt(EExitCode::NoController);
        }
        // Updated twice at once over two connections, a controller would be left half written.
        for (const auto& [names, isPath] : {std::pair{&targets.devices, false}, std::pair{&targets.paths, true}}) {
            if (const auto same = FindSameController(*names, isPath)) {
                const char* option = isPath ? "--path" : "--device";
                return UsageError(TrFormat("{} {} and {} {} name the same controller; name each controller once",
                                           option, MiddleCut((*names)[same->first], ECHOED_COLUMNS), option,
                                           MiddleCut((*names)[same->second], ECHOED_COLUMNS)),
                                  json);
            }
        }
        // The list is filled completely before RunFlashSeveral is called: a name that ChooseDevice
        // refuses ends the command while no controller has been touched by an update.
        std::vector<flash_target> several;
        for (const auto& [names, isPath] : {std::pair{&targets.devices, false}, std::pair{&targets.paths, true}}) {
            for (const std::string& name : *names) {
                device_options one;
                (isPath ? one.path : one.device) = name;
                // Each target has a clock of its own and shares its ownership, as the connection
                // was chosen with a reference to it.
                auto ownClock = std::make_shared<CSteadyClock>();
                std::string error;
                std::optional<device_choice> choice = ChooseDevice(one, *ownClock, error);
                if (!choice)
                    return UsageError(error, json);
                several.push_back({name, choice->keepAlive, std::move(choice->connection), ownClock,
                                   choice->absenceReason, choice->openFailureHint});
            }
        }
        AskToStopOnInterrupt();
        several_services services{language, std::cout, std::cerr, &interruptRequested};
        services.columns = TerminalColumns;
        return ToInt(RunFlashSeveral(flash, several, services));
    }

    // At most one name is left here, so front() is the whole choice. With none, both fields stay
    // empty and ChooseDevice decides by itself.
    device_options device;
    device.simulate = targets.simulate;
    if (!targets.devices.empty())
        device.device = targets.devices.front();
    if (!targets.paths.empty())
        device.path = targets.paths.front();
    std::string error;
    std::optional<device_choice> choice = ChooseDevice(device, clock, error);
    if (!choice) {
        // Written out instead of calling UsageError, which would add the pointer to --help.
        std::cerr << "tavisk-update: " << error << "\n";
        WriteEarlyResult(EExitCode::Usage, error, json);
        return ToInt(EExitCode::Usage);
    }
    // Created before anything is sent; a file that exists already is never replaced.
    IControllerConnection* connection = choice->connection.get();
    if (!line.recordFile.empty()) {
        std::string why;
        if (!recording.Start(RecordRequest(line, argc, argv, flash.image), clock, why))
            return UsageError(why, json);
        // From here the update talks through the recording's wrapper. The real connection stays
        // owned by choice, and recording was declared earlier in main, so both outlive the run.
        connection = &recording.Wrap(*connection, DeviceDescriber(device));
    }
    AskToStopOnInterrupt();
    flash_services services{*connection, clock, language, std::cout, std::cerr};
    services.interrupted = &interruptRequested;
    services.openFailureHint = choice->openFailureHint;
    services.absenceReason = choice->absenceReason;
    services.confirmController = choice->confirmController;
    services.columns = TerminalColumns;
    // Handed over by pointer and read again for the ledger entry, so both must stay alive past
    // RunFlash.
    flash_facts facts;
    std::filesystem::path log;
    services.facts = &facts;
    services.logPath = &log;
    // Wall-clock time, since the ledger entry needs a date. The steady clock used for the update
    // has none.
    const ledger_time started = std::chrono::system_clock::now();
    const EExitCode code = RunFlash(flash, services);
    if (const std::string warning = recording.Finish(code); !warning.empty())
        std::cerr << "tavisk-update: " << warning << "\n";
    // The attempt has ended and said so: only now is it recorded.
    RecordInLedger({FlashAttempt(flash, device.simulate ? "simulated" : device.device.empty() ? device.path : device.device,
                                 facts, started, std::chrono::system_clock::now(), code, log)},
                   flash.ledger, std::cerr);
    // The code was fixed when RunFlash returned: neither a recording warning nor the ledger entry
    // changes it.
    return ToInt(code);
}

// tavisk-update: the command-line updater for the Tavisk controller.
#include "update/Texts.h"
#include "cli/ConsoleView.h"
#include "cli/DeviceChoice.h"
#include "cli/ExitCodes.h"
#include "cli/FlashCommand.h"
#include "cli/InfoCommand.h"
#include "cli/JsonLines.h"
#include "cli/ListCommand.h"
#include "cli/SeveralControllers.h"
#include "hid/hidapi/ControllerEnumeration.h"
#include "cli/LogLocation.h"
#include "cli/Messages.h"
#include "cli/WaitLimit.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <ctime>
#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tavisk {

namespace {

// Set by the signal handler and read through the pointer that main hands to the flash services.
// Nothing here clears it, so a request to stop stays in force for the rest of the run.
std::atomic<bool> interruptRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

// A signal can arrive in the middle of an allocation or a print, so the handler does nothing but
// store the flag.
extern "C" void OnInterrupt(int)
{
    interruptRequested.store(true);
}

// A reader that quits (`| head`) must not end an update halfway: output errors are ignored.
void IgnoreBrokenPipes()
{
    struct sigaction ignore {};
    // With the signal ignored, a write to a closed pipe fails with an error instead of ending the
    // process.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

// Ctrl-C and SIGTERM only ask: the update stops after the exchange in flight. (`info` and
// `list` keep the default: they have nothing to leave half done.)
void AskToStopOnInterrupt()
{
    struct sigaction ask {};
    // The flags stay zero, without SA_RESTART, so a blocking system call may return early with
    // EINTR when the signal arrives. A second Ctrl-C merely sets the flag again.
    ask.sa_handler = OnInterrupt;
    sigemptyset(&ask.sa_mask);
    sigaction(SIGINT, &ask, nullptr);
    sigaction(SIGTERM, &ask, nullptr);
}

// The terminal's width now (it follows resizes); 0 when standard output is no terminal.
int TerminalColumns()
{
    winsize size{};
    // The call fails when output goes to a file or a pipe, which is where the 0 comes from.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

EProgressStyle ProgressStyle(bool quiet)
{
    // Quiet is tested first, so it wins on a terminal as well. The bar is for terminals only; a
    // file or pipe gets lines.
    if (quiet)
        return EProgressStyle::Quiet;
    return ::isatty(STDOUT_FILENO) ? EProgressStyle::Bar : EProgressStyle::Lines;
}

// This program's own file, by which its message catalogs are found.
std::filesystem::path ProgramPath(const char* invokedAs)
{
    std::error_code error;
    // The link leads to the real file even when the shell found the program through PATH and
    // argv[0] is a bare name. Where it cannot be read, the name as invoked has to do.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(invokedAs) : self;
}

std::tm LocalTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's structure, where localtime would use one shared by the whole
    // process.
    localtime_r(&now, &local);
    return local;
}

// CLI11 keeps references to the fields and fills them while parsing, so `device` must outlive the
// parse.
void AddDeviceOptions(CLI::App& command, device_options& device)
{
    auto* tcp = command.add_option("--device", device.device,
                                   "Use the controller behind an emulator link, tcp:HOST:PORT");
    auto* simulate = command.add_flag("--simulate", device.simulate,
                                      "Use the built-in virtual controller (no hardware; real time)");
    auto* path = command.add_option("--path", device.path, "Use the USB controller at this path (see `list`)");
    // An exclusion works in both directions, so these two lines cover all three pairs.
    tcp->excludes(simulate)->excludes(path);
    simulate->excludes(path);
}

// flash and verify: --device and --path may be given several times (flash updates them all at once).
struct device_targets {
    // At most one of the two lists is filled from the command line, because the options exclude
    // each other.
    std::vector<std::string> devices;
    std::vector<std::string> paths;
    bool simulate = false;
    // When set, main fills `paths` with what it finds attached.
    bool all = false;
};

void AddTargetOptions(CLI::App& command, device_targets& targets)
{
    // A list option in CLI11 takes all the words that follow it. Without allow_extra_args(false),
    // `flash --device tcp:HOST:PORT IMAGE` would take the image for a second device.
    auto* tcp = command.add_option("--device", targets.devices,
                                   "Use the controller behind an emulator link, tcp:HOST:PORT (flash: may be given "
                                   "several times to update them all at once)")
                    ->allow_extra_args(false)
                    ->type_name("TEXT");
    auto* simulate = command.add_flag("--simulate", targets.simulate,
                                      "Use the built-in virtual controller (no hardware; real time)");
    auto* path = command.add_option("--path", targets.paths,
                                    "Use the USB controller at this path (see `list`; flash: may be given several "
                                    "times)")
                     ->allow_extra_args(false)
                     ->type_name("TEXT");
    tcp->excludes(simulate)->excludes(path);
    simulate->excludes(path);
}

constexpr const char* JSON_HELP =
    "Print JSON Lines on standard output (one object per line with an \"event\" key; the last is the "
    "result with the exit code); see README";

// With --json, a run that ends before its command starts still ends with the result line.
void WriteEarlyResult(EExitCode code, const std::string& message, bool json)
{
    // The log is empty because no log has been started at this point.
    if (json)
        WriteJsonLine(std::cout, {{"event", "result"},
                                  {"exitCode", ToInt(code)},
                                  {"outcome", ExitCodeName(code)},
                                  {"message", message},
                                  {"log", ""}});
}

// The text for people goes to standard error and the JSON result to standard output, so the two do
// not mix. The return value is the exit code, which lets main report and leave in one statement.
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
    // The empty filter asks for all commands that are defined, not those that were parsed, so this
    // works before app.parse. They come in the order they were added: "flash, verify, info, list".
    for (const CLI::App* command : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + command->get_name();
    if (argc < 2)
        return TrFormat("no command given; the commands are {}", names);
    const std::string first = argv[1];
    // A leading option such as --help is left to CLI11. The test for empty comes first because an
    // argument can be "", which is then reported as an unknown command.
    if (!first.empty() && first[0] == '-')
        return {};
    for (const CLI::App* command : app.get_subcommands({}))
        if (command->get_name() == first)
            return {};
    return TrFormat("'{}' is not a command; the commands are {}", first, names);
}

} // namespace

} // namespace tavisk

using namespace tavisk;

// Runs in stages: define the options, parse them, serve `info` and `list` at once, then complete
// the request shared by flash and verify. After that the run splits: --all or more than one target
// goes to RunFlashSeveral, anything else to RunFlash. Mistakes in the options are reported before
// either is called, so they cannot leave an update half done. Each stage returns an exit code of
// this program.
int main(int argc, char** argv)
{
    CLocaleLanguage language;
    // The language is chosen before anything else because the usage errors below already go
    // through Tr.
    ChooseMessageLanguage(language, ProgramPath(argv[0]));
    CLI::App app{"Tavisk Update: writes a .dat firmware image into a Tavisk controller held in update mode.\n"
                 "Hold LB + RB while plugging the controller in by USB, then run `tavisk-update flash IMAGE`.",
                 "tavisk-update"};
    app.set_version_flag("--version", std::string("tavisk-update ") + TAVISK_VERSION);
    // Exactly one command is required, which is why the commands can share variables below.
    app.require_subcommand(1);

    flash_request flash;
    device_targets targets;
    bool quiet = false;
    std::string logFile;
    std::string waitLimit;
    bool dryRun = false;
    bool json = false;
    auto* flashCommand = app.add_subcommand("flash", "Write a firmware image into the controller");
    auto* verifyCommand = app.add_subcommand(
        "verify", "Compare every block the controller holds with the image; nothing is erased or written "
                  "(exit code 9 names the blocks that differ)");
    // Both commands write into the same variables. Only one of them is parsed in a run, so
    // whichever it is fills the one request.
    for (CLI::App* command : {flashCommand, verifyCommand}) {
        command->add_option("IMAGE", flash.image, "The .dat firmware image")->required();
        AddTargetOptions(*command, targets);
        command->add_option("--log", logFile,
                            "Write the update log to exactly this file (default: a new log per attempt in " +
                                DefaultLogDirectory().string() + ", the newest " + std::to_string(KEPT_LOG_COUNT) +
                                " kept)")
            ->type_name("FILE");
        command->add_flag("--quiet,-q", quiet, "Print nothing but errors");
        command->add_flag("--json", json, JSON_HELP);
    }
    // The exclusions look the options up by name, so --all has to be added after the loop has
    // defined them on flash.
    flashCommand
        ->add_flag("--all", targets.all,
                   "Update every controller attached in update mode at once, each with its own log in a folder "
                   "named after it; a summary follows (exit code 14 when some were not updated)")
        ->excludes("--device")
        ->excludes("--path")
        ->excludes("--simulate");
    flashCommand->add_flag("--dry-run", dryRun,
                           "Check the image, identify the controller and read its flash layout, show what would "
                           "be erased, sent and verified, then stop: nothing is erased or written");
    flashCommand->add_flag("--wait", flash.wait, "Wait for the controller to be plugged in");
    // The limit is taken as text and checked after the parse by ParseWaitLimit, which words its
    // own reason.
    flashCommand->add_option("--timeout", waitLimit, "With --wait: give up after this many seconds")
        ->type_name("SECONDS");

    std::filesystem::path infoImage;
    auto* infoCommand = app.add_subcommand("info", "Show what an image holds and whether it would be accepted");
    infoCommand->add_option("IMAGE", infoImage, "The .dat firmware image")->required();
    infoCommand->add_flag("--json", json, JSON_HELP);

    device_options listDevice;
    auto* listCommand = app.add_subcommand(
        "list", "List the controllers attached in update mode; exit code 0 when a supported one is among them, "
                "4 when none is attached, 5 when what is attached is not a supported controller");
    AddDeviceOptions(*listCommand, listDevice);
    listCommand->add_flag("--json", json, JSON_HELP);
    // Set once the commands exist, so that only the main help shows it.
    app.footer(ExitCodeHelp());

    // Done before the parse, so that a mistyped command is named together with the valid ones:
    // `flahs x.dat` reports 'flahs'.
    if (const std::string unknown = UnknownCommand(argc, argv, app); !unknown.empty())
        return UsageError(unknown);
    try {
        // CLI11 throws for --help and --version as well, so landing in the handler below is not
        // always an error.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit prints the help, the version or the error, and returns 0 for the first two. Its
        // other codes are not passed on: each of them becomes Usage.
        const int code = app.exit(e);
        if (code == 0)
            return 0;
        // --json, when read before the mistake showed, still gets its result line.
        WriteEarlyResult(EExitCode::Usage, e.what(), json);
        return ToInt(EExitCode::Usage);
    }

    IgnoreBrokenPipes();
    CSteadyClock clock;
    // A command converts to true when it was the one given. `info` needs no device and leaves
    // before any is looked for.
    if (*infoCommand)
        return ToInt(RunInfo(infoImage, std::cout, json));

    // This returns before the interrupt handlers are installed, so Ctrl-C ends a listing at once.
    if (*listCommand)
        return ToInt(RunList(listDevice, clock, std::cout, std::cerr, SystemHidapi(), json));

    if (!waitLimit.empty()) {
        // A limit without --wait is refused, not ignored, so the user does not believe it is in
        // force.
        if (!flash.wait)
            return UsageError(Tr("--timeout only applies with --wait"), json);
        std::string why;
        // Left unset when no --timeout was given, which means waiting without end. After a failed
        // parse it is empty too, but then the run stops here with the reason.
        flash.waitLimitMs = ParseWaitLimit(waitLimit, why);
        if (!flash.waitLimitMs)
            return UsageError(why, json);
    }
    flash.logFile = logFile;
    flash.logDirectory = DefaultLogDirectory();
    flash.startedAt = LocalTimeNow();
    // JSON lines and a progress display would share standard output, so --json silences the
    // display whatever --quiet says.
    flash.progress = json ? EProgressStyle::Quiet : ProgressStyle(quiet);
    flash.json = json;
    // A plain flash keeps the mode the request starts with. Only flash defines --dry-run, so the
    // two tests cannot compete.
    if (*verifyCommand)
        flash.mode = EUpdateMode::VerifyOnly;
    else if (dryRun)
        flash.mode = EUpdateMode::DryRun;

    if (targets.all) {
        // Every controller attached in update mode, found here, on the main thread.
        std::string why;
        const std::optional<std::vector<std::string>> attached = AllControllerPaths(SystemHidapi(), why);
        // No value means the controllers could not be told apart. An empty list is a different
        // case, which passes here and is handled below.
        if (!attached) {
            std::cerr << "tavisk-update: " << why << "\n";
            WriteEarlyResult(EExitCode::SeveralControllers, why, json);
            return ToInt(EExitCode::SeveralControllers);
        }
        // Nothing the user typed is lost, because --all excludes --path.
        targets.paths = *attached;
    }
    // --all goes this way even when it finds a single controller, so the number attached does not
    // change how the run behaves. Without --all it takes at least two names.
    if (targets.all || targets.devices.size() + targets.paths.size() > 1) {
        if (*verifyCommand)
            return UsageError(Tr("verify takes one controller: give --device or --path once"), json);
        // One file cannot serve several updates, so an explicit log is refused here.
        if (!logFile.empty())
            return UsageError(TrFormat("--log names one file; with several controllers each gets its own log in a "
                                       "folder named after it under {}",
                                       DefaultLogDirectory().string()),
                              json);
        if (flash.wait)
            return UsageError(Tr("--wait applies to one controller only"), json);
        // Only --all can arrive with both lists empty, as the other way in needs two names.
        if (targets.paths.empty() && targets.devices.empty()) {
            std::cerr << "tavisk-update: " << Tr("no controller in update mode is attached.") << "\n";
            WriteEarlyResult(EExitCode::NoController, Tr("no controller in update mode is attached."), json);
            return ToInt(EExitCode::NoController);
        }
        std::vector<flash_target> several;
        // The pairs hold pointers, so the lists are not copied. One flag per list tells whether
        // its names are paths or emulator addresses, and the order given by the user is kept.
        for (const auto& [names, isPath] : {std::pair{&targets.devices, false}, std::pair{&targets.paths, true}}) {
            for (const std::string& name : *names) {
                device_options one;
                (isPath ? one.path : one.device) = name;
                // ChooseDevice takes the clock by reference, so each target carries a share of its
                // own clock along with its connection. A clock local to this loop would be gone
                // before the update starts.
                auto ownClock = std::make_shared<CSteadyClock>();
                std::string error;
                std::optional<device_choice> choice = ChooseDevice(one, *ownClock, error);
                // All targets are chosen before any is updated, so one bad name ends the run with
                // no controller touched.
                if (!choice)
                    return UsageError(error, json);
                // The connection moves and the callbacks are copied. The pointer inside the
                // failure hint stays good, because the connection object itself does not move.
                several.push_back({name, choice->keepAlive, std::move(choice->connection), ownClock,
                                   choice->absenceReason, choice->openFailureHint});
            }
        }
        // Installed only now, so Ctrl-C during the setup above still ends the program at once.
        AskToStopOnInterrupt();
        several_services services{language, std::cout, std::cerr, &interruptRequested};
        // The function is handed over, not its result, so the width can be asked again after the
        // window is resized.
        services.columns = TerminalColumns;
        return ToInt(RunFlashSeveral(flash, several, services));
    }

    // At most one name is left on this route, so taking the front of a list drops nothing. With
    // none, the options stay empty and ChooseDevice falls back to USB.
    device_options device;
    device.simulate = targets.simulate;
    if (!targets.devices.empty())
        device.device = targets.devices.front();
    if (!targets.paths.empty())
        device.path = targets.paths.front();
    std::string error;
    std::optional<device_choice> choice = ChooseDevice(device, clock, error);
    if (!choice) {
        std::cerr << "tavisk-update: " << error << "\n";
        WriteEarlyResult(EExitCode::Usage, error, json);
        return ToInt(EExitCode::Usage);
    }
    AskToStopOnInterrupt();
    // The services refer to the connection and the clock without owning them. Both are locals of
    // main and outlive the call to RunFlash.
    flash_services services{*choice->connection, clock, language, std::cout, std::cerr};
    services.interrupted = &interruptRequested;
    services.openFailureHint = choice->openFailureHint;
    // This one is set for an emulator link only, while the other two callbacks belong to USB;
    // those that do not apply are passed on as empty functions.
    services.absenceReason = choice->absenceReason;
    services.confirmController = choice->confirmController;
    services.columns = TerminalColumns;
    return ToInt(RunFlash(flash, services));
}

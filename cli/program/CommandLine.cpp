/*
 * Ties the commands and options to the fields of one command_line, so that parsing writes straight
 * into it. The options hold references to these fields, so `values` has to outlive the parse and
 * stay where it is. DefineCommandLine first sets the formatter and help flag, which subcommands
 * copy when they are created, then adds the commands and their options. Commands can share fields
 * such as json and ledger because exactly one command is accepted; the command pointers tell
 * afterwards which one it was. When help is printed, CHelpFormatter wraps the entries through
 * HangingText.
 */
#include "cli/program/CommandLine.h"

#include "cli/messages/ExitCodes.h"
#include "record/LogLocation.h"
#include "cli/terminal/Utf8.h"

namespace tavisk {

namespace {

// Where option descriptions start in the help.
constexpr size_t HELP_DESCRIPTION_COLUMN = 24;

// Shared word for word between commands: the manual merges an option's entries only when head and
// description are equal, so a changed copy in one command would add another --json entry.
constexpr const char* JSON_HELP =
    "Print JSON Lines on standard output: one object per line with an \"event\" key, the last one the result "
    "with the exit code, also when the command line turns out wrong after --json was read (the events are "
    "described in the README)";

constexpr const char* LEDGER_HELP =
    "Record each attempt in this ledger: an SQLite file, or postgresql://USER@HOST/DATABASE for a PostgreSQL "
    "server (the password from PGPASSFILE or PGPASSWORD; never printed). Default: $TAVISK_LEDGER, else "
    "ledger.sqlite3 in $XDG_DATA_HOME/tavisk-update (~/.local/share/tavisk-update)";

// `several` only adds a hint to the help text; the options are defined the same either way, and
// both collect repeated values into vectors.
void AddTargetOptions(CLI::App& command, device_targets& targets, bool several)
{
    const std::string times = several ? " (flash: may be given several times, to update them all at once)" : "";
    // With extra arguments off, one --device takes one value, so two controllers need `--device A
    // --device B`; in `--device A B`, B is not gathered as a second device.
    auto* tcp = command
                    .add_option("--device", targets.devices,
                                "Use the controller behind an emulator link or test rig at tcp:HOST:PORT, such as "
                                "tavisk-emulator" + times)
                    ->allow_extra_args(false)
                    ->type_name("TEXT");
    auto* simulate = command.add_flag("--simulate", targets.simulate,
                                      "Use the built-in virtual controller (no hardware; real time)");
    auto* path = command
                     .add_option("--path", targets.paths,
                                 "Use the USB controller at this path, as `list` shows it" + times)
                     ->allow_extra_args(false)
                     ->type_name("TEXT");
    // An exclusion works in both directions, so these calls cover the three pairs among --device,
    // --simulate and --path, whatever order the user gives them in.
    tcp->excludes(simulate)->excludes(path);
    simulate->excludes(path);
}

void AddRecordOption(CLI::App& command, std::string& file)
{
    command
        .add_option("--record", file,
                    "Record every report sent to and read from the controller, with its time, into this new file "
                    "(JSON Lines, for support: it holds the image's size and SHA-256, never the image); an existing "
                    "file is never replaced")
        ->type_name("FILE");
}

} // namespace

CHelpFormatter::CHelpFormatter()
{
    column_width(HELP_DESCRIPTION_COLUMN);
}

std::string CHelpFormatter::make_option(const CLI::Option* option, bool isPositional) const
{
    // The left part joins the name with what CLI11 adds to it, such as the value type; HangingText
    // then wraps the description beside it, in place of the base class's layout.
    return HangingText(make_option_name(option, isPositional) + make_option_opts(option), make_option_desc(option),
                       get_column_width(), HELP_COLUMNS);
}

std::string CHelpFormatter::make_subcommand(const CLI::App* command) const
{
    return HangingText(command->get_display_name(true), command->get_description(), get_column_width(), HELP_COLUMNS);
}

std::string CHelpFormatter::make_description(const CLI::App* app) const
{
    const std::string description = app->get_description();
    // An app without a description gives an empty string; otherwise the text has no left part and
    // starts at column 0, so it can use the full width.
    if (description.empty())
        return {};
    return HangingText("", description, 0, HELP_COLUMNS);
}

void DefineCommandLine(CLI::App& app, command_line& values, const std::string& logFolder)
{
    // Has to come before the first add_subcommand: a subcommand copies its parent's formatter when
    // it is created, so a later call would leave the commands with CLI11's default layout.
    app.formatter(std::make_shared<CHelpFormatter>());
    app.set_help_flag("-h,--help", "Show the commands and the exit codes; after a command, its options");
    // Running with no command is a parse error, and a second one is not accepted.
    app.require_subcommand(1);

    values.flashCommand = app.add_subcommand(
        "flash", "Write a firmware image into the controller: erase, write, verify every block, commit");
    values.verifyCommand = app.add_subcommand(
        "verify", "Compare every block the controller holds with the image; nothing is erased or written "
                  "(exit code 9 names the blocks that differ)");
    // Both commands write into the same fields, so verify's image also lands in
    // values.flash.image; code after parsing can tell them apart by flashCommand and
    // verifyCommand.
    for (CLI::App* command : {values.flashCommand, values.verifyCommand}) {
        command->add_option("IMAGE", values.flash.image, "The .dat firmware image")->required();
        AddTargetOptions(*command, values.targets, true);
        command
            ->add_option("--log", values.logFile,
                         "Write the update log to exactly this file; its folder must exist (default: a new log per "
                         "attempt in " +
                             logFolder + "; the newest " + std::to_string(KEPT_LOGS.attempts) +
                             " and the last success are kept)")
            ->type_name("FILE");
        command->add_flag("--quiet,-q", values.quiet,
                          "Print nothing but errors (without it: a progress bar on a terminal, plain lines "
                          "otherwise)");
        command->add_flag("--json", values.json, JSON_HELP);
        AddRecordOption(*command, values.recordFile);
        command->add_option("--ledger", values.ledger, LEDGER_HELP)->type_name("URL");
    }
    CLI::App& flash = *values.flashCommand;
    // The exclusions are looked up by name among the options flash already has, so this has to
    // stay after the AddTargetOptions call in the loop; a missing name throws. verify does not get
    // --all, so targets.all stays false there.
    flash
        .add_flag("--all", values.targets.all,
                  "Update every controller attached in update mode at once, each with its own log in a folder "
                  "named after it; a summary follows (exit code 14 when some were not updated)")
        ->excludes("--device")
        ->excludes("--path")
        ->excludes("--simulate");
    flash.add_flag("--dry-run", values.dryRun,
                   "Check the image, identify the controller and read its flash layout, show what would be "
                   "erased, sent and verified, then stop: nothing is erased or written. Exit code 0 when a real "
                   "run would start. The controller does not report the size of its flash: an image too large for "
                   "it is only found when erasing");
    flash.add_flag("--wait", values.flash.wait,
                   "Wait for the controller to be plugged in instead of stopping when none is attached. A "
                   "controller that is attached but cannot be opened (no access rule, another updater using it) "
                   "is reported once it has been refused for 2 seconds, and the wait goes on (Ctrl-C stops the "
                   "wait)");
    // Kept as text without a check, so the parser lets `abc` through as readily as 2.5; the range
    // is not settled here. The stored option pointer lets later code see whether --timeout was
    // given.
    values.timeoutOption = flash.add_option("--timeout", values.waitLimit,
                                            "With --wait: give up after this many seconds, a number above 0 such "
                                            "as 30 or 2.5")
                               ->type_name("SECONDS");

    values.infoCommand = app.add_subcommand("info", "Show what an image holds and whether it would be accepted");
    values.infoCommand->add_option("IMAGE", values.infoImage, "The .dat firmware image")->required();
    values.infoCommand->add_flag("--json", values.json, JSON_HELP);
    AddRecordOption(*values.infoCommand, values.recordFile);

    values.listCommand = app.add_subcommand(
        "list", "List the controllers attached in update mode; exit code 0 when a supported one is among them, "
                "4 when none is attached, 5 when what is attached is not a supported controller");
    // list fills its own listTargets, apart from the targets of flash and verify; `false` leaves
    // out the hint about repeating an option.
    AddTargetOptions(*values.listCommand, values.listTargets, false);
    values.listCommand->add_flag("--json", values.json, JSON_HELP);
    values.historyCommand = app.add_subcommand(
        "history", "Show the attempts the ledger holds, newest first: one line each, or --json or --csv");
    CLI::App& history = *values.historyCommand;
    history.add_option("--ledger", values.ledger,
                       "Read this ledger: an SQLite file or a postgresql:// URL (default: as flash records)")
        ->type_name("URL");
    history.add_option("--since", values.since,
                       "Only attempts started at or after this UTC date or time, such as 2026-12-14 or "
                       "2026-12-14T09:30")
        ->type_name("TIME");
    history.add_option("--controller", values.controller,
                       "Only this controller's attempts: its serial number, USB path or tcp:HOST:PORT address")
        ->type_name("TEXT");
    history.add_option("--outcome", values.outcome, "Only attempts that ended so, as --json names it (success, "
                                                    "verify-failed...)")
        ->type_name("NAME");
    // Without --limit the optional stays empty, so no number has to stand for "no limit".
    // PositiveNumber refuses 0 and negative values while parsing, so a limit that is set is at
    // least 1.
    history.add_option("--limit", values.limit, "At most this many attempts, the newest")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    auto* historyJson = history.add_flag("--json", values.json,
                                         "One JSON object per attempt and line (\"event\": \"attempt\"), then the "
                                         "result");
    auto* csv = history.add_flag("--csv", values.csv, "Comma-separated values with a header line");
    // Two output forms for the same attempts: giving both is a parse error, in either order.
    historyJson->excludes(csv);

    values.stationCommand = app.add_subcommand(
        "station", "Update every controller as it is plugged in, several at once, once per plug-in, until "
                   "Ctrl-C; then a summary (exit code 14 when some failed)");
    CLI::App& station = *values.stationCommand;
    station.add_option("IMAGE", values.stationImage, "The .dat firmware image, read and checked once at the start")
        ->required();
    // The addresses go into stationDevices, not into targets, and again one --device takes one
    // value.
    station
        .add_option("--device", values.stationDevices,
                    "Watch the emulator link or test rig at tcp:HOST:PORT instead of USB: plugged in while it "
                    "accepts a connection (may be given several times)")
        ->allow_extra_args(false)
        ->type_name("TEXT");
    station.add_flag("--json", values.json, JSON_HELP);
    station.add_option("--ledger", values.ledger, LEDGER_HELP)->type_name("URL");
    // Set once the commands exist, so that only the main help shows it.
    app.footer(ExitCodeHelp());
}

} // namespace tavisk

#pragma once
// tavisk-update's commands and options, defined once: the program parses with them, and the
// manual page's OPTIONS are written from them (see ManualPage.h).
#include "cli/commands/FlashCommand.h"
#include "cli/commands/HistoryCommand.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tavisk {

// flash and verify: --device and --path may be given several times (flash updates them all at
// once); list takes at most one of them.
struct device_targets {
    std::vector<std::string> devices;
    std::vector<std::string> paths;
    bool simulate = false;
    bool all = false;
};

// What the command line said, and the commands and options main() asks about after parsing.
struct command_line {
    flash_request flash;
    device_targets targets;
    bool quiet = false;
    std::string logFile;
    // --record FILE (flash, verify, info); empty: no recording.
    std::string recordFile;
    std::string waitLimit;
    bool dryRun = false;
    bool json = false;
    std::filesystem::path infoImage;
    device_targets listTargets;
    // --ledger, as given (ChosenLedgerLocation says what it comes to).
    std::string ledger;
    // history's filters and form, as given.
    std::string since;
    std::string controller;
    std::string outcome;
    std::optional<size_t> limit;
    bool csv = false;
    std::filesystem::path stationImage;
    std::vector<std::string> stationDevices;

    CLI::App* flashCommand = nullptr;
    CLI::App* verifyCommand = nullptr;
    CLI::App* infoCommand = nullptr;
    CLI::App* listCommand = nullptr;
    CLI::App* historyCommand = nullptr;
    CLI::App* stationCommand = nullptr;
    CLI::Option* timeoutOption = nullptr;
};

// Defines the commands and options of `app` into `values`, and help that fits HELP_COLUMNS.
// `logFolder` is how the help names the default log folder.
void DefineCommandLine(CLI::App& app, command_line& values, const std::string& logFolder);

// The program's one-paragraph description, as --help starts.
constexpr const char* PROGRAM_DESCRIPTION =
    "Tavisk Update: writes a .dat firmware image into a Tavisk controller held in update mode.\n"
    "Hold LB + RB while plugging the controller in by USB, then run `tavisk-update flash IMAGE`.";

// Help whose every line fits HELP_COLUMNS: descriptions wrapped at spaces under their column.
class CHelpFormatter : public CLI::Formatter {
public:
    CHelpFormatter();
    std::string make_option(const CLI::Option* option, bool isPositional) const override;
    std::string make_subcommand(const CLI::App* command) const override;
    std::string make_description(const CLI::App* app) const override;
};

} // namespace tavisk

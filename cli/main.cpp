// tavisk-update: the command-line updater for the Tavisk controller.
#include "update/Texts.h"
#include "cli/ConsoleView.h"
#include "cli/DeviceChoice.h"
#include "cli/ExitCodes.h"
#include "cli/FlashCommand.h"
#include "cli/InfoCommand.h"
#include "cli/ListCommand.h"
#include "cli/LogLocation.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <iostream>
#include <unistd.h>

namespace {

std::atomic<bool> interruptRequested{false};
std::atomic<bool> waitingForController{false};

extern "C" void OnInterrupt(int signal)
{
    if (waitingForController.load()) {
        interruptRequested = true;
        return;
    }
    // Mid-update there is nothing to tidy: the controller stays in update mode.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

EProgressStyle ProgressStyle(bool quiet)
{
    if (quiet)
        return EProgressStyle::Quiet;
    return ::isatty(STDOUT_FILENO) ? EProgressStyle::Bar : EProgressStyle::Lines;
}

void AddDeviceOptions(CLI::App& command, device_options& device)
{
    auto* tcp = command.add_option("--device", device.device,
                                   "Use the controller behind an emulator link, tcp:HOST:PORT");
    auto* simulate = command.add_flag("--simulate", device.simulate,
                                      "Use the built-in virtual controller (no hardware; real time)");
    auto* path = command.add_option("--path", device.path, "Use the USB controller at this path (see `list`)");
    tcp->excludes(simulate)->excludes(path);
    simulate->excludes(path);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Tavisk Update: writes a .dat firmware image into a Tavisk controller held in update mode.\n"
                 "Hold LB + RB while plugging the controller in by USB, then run `tavisk-update flash IMAGE`.",
                 "tavisk-update"};
    app.set_version_flag("--version", std::string("tavisk-update ") + TAVISK_VERSION);
    app.footer(ExitCodeHelp());
    app.require_subcommand(1);

    flash_request flash;
    device_options device;
    bool quiet = false;
    std::string logFile;
    double waitLimitSeconds = 0;
    auto* flashCommand = app.add_subcommand("flash", "Write a firmware image into the controller");
    flashCommand->add_option("IMAGE", flash.image, "The .dat firmware image")->required();
    AddDeviceOptions(*flashCommand, device);
    flashCommand->add_option("--log", logFile, "Where to write the update log (default: " +
                                                  DefaultLogFile().string() + ")");
    flashCommand->add_flag("--quiet,-q", quiet, "Print nothing but errors");
    flashCommand->add_flag("--wait", flash.wait, "Wait for the controller to be plugged in");
    flashCommand->add_option("--timeout", waitLimitSeconds, "With --wait: give up after this many seconds")
        ->check(CLI::PositiveNumber);

    std::filesystem::path infoImage;
    auto* infoCommand = app.add_subcommand("info", "Show what an image holds and whether it would be accepted");
    infoCommand->add_option("IMAGE", infoImage, "The .dat firmware image")->required();

    device_options listDevice;
    auto* listCommand = app.add_subcommand("list", "List the controllers attached in update mode");
    AddDeviceOptions(*listCommand, listDevice);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : ToInt(EExitCode::Usage);
    }

    CSteadyClock clock;
    CLocaleLanguage language;
    if (*infoCommand)
        return ToInt(RunInfo(infoImage, std::cout));

    if (*listCommand)
        return ToInt(RunList(listDevice, clock, std::cout, std::cerr));

    std::string error;
    std::optional<device_choice> choice = ChooseDevice(device, clock, error);
    if (!choice) {
        std::cerr << "tavisk-update: " << error << "\n";
        return ToInt(EExitCode::Usage);
    }
    flash.logFile = logFile.empty() ? DefaultLogFile() : std::filesystem::path(logFile);
    flash.progress = ProgressStyle(quiet);
    if (waitLimitSeconds > 0)
        flash.waitLimitMs = static_cast<uint64_t>(waitLimitSeconds * 1000);
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    flash_services services{*choice->connection, clock, language, std::cout, std::cerr};
    services.interrupted = &interruptRequested;
    services.waiting = &waitingForController;
    services.openFailureHint = choice->openFailureHint;
    services.confirmController = choice->confirmController;
    return ToInt(RunFlash(flash, services));
}

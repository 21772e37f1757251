#pragma once
// `tavisk-update flash`: check the image, find and identify the controller, run the update,
// and turn the way it ended into one exit code and one message.
#include "update/Texts.h"
#include "cli/ConsoleView.h"
#include "cli/ExitCodes.h"
#include "hid/Clock.h"
#include "hid/ControllerConnection.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

struct flash_request {
    std::filesystem::path image;
    std::filesystem::path logFile;
    EProgressStyle progress = EProgressStyle::Lines;
    // Wait for the controller to be plugged in, for at most waitLimitMs when given.
    bool wait = false;
    std::optional<uint64_t> waitLimitMs;
};

struct flash_services {
    IControllerConnection& connection;
    IClock& clock;
    const ILanguageSource& language;
    std::ostream& out; // progress and the success message
    std::ostream& err; // the failure message
    // Set by Ctrl-C; only the wait for the controller looks at it, and `waiting` tells when
    // that is (elsewhere Ctrl-C ends the program at once).
    const std::atomic<bool>* interrupted = nullptr;
    std::atomic<bool>* waiting = nullptr;
    // Why the connection could not find or open the controller, with what to do about it
    // (a missing access rule, say); empty when there is nothing to add.
    std::function<std::string()> openFailureHint{};
    // Called once the controller is present: refuses to go on (several controllers, say) by
    // returning an exit code and filling the message.
    std::function<std::optional<EExitCode>(std::string& message)> confirmController{};
};

// How often the wait for the controller looks again.
constexpr uint32_t CONTROLLER_POLL_INTERVAL_MS = 500;

EExitCode RunFlash(const flash_request& request, flash_services& services);

#pragma once
// `tavisk-update flash`: check the image, find and identify the controller, run the update,
// and turn the way it ended into one exit code and one message.
#include "update/Texts.h"
#include "cli/terminal/ConsoleView.h"
#include "cli/messages/ExitCodes.h"
#include "hid/Clock.h"
#include "hid/ControllerConnection.h"
#include "update/HeldImage.h"
#include "update/UpdateProcedure.h"

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tavisk {

struct flash_request {
    std::filesystem::path image;
    // The log exactly where the user asked for it (--log); empty: a new log of its own in
    // logDirectory, named by startedAt. When that folder is the updater's own, the logs its rule
    // does not keep are removed once the attempt has ended (see PruneLogs).
    std::filesystem::path logFile;
    std::filesystem::path logDirectory;
    bool ownLogDirectory = false;
    std::tm startedAt{};
    EProgressStyle progress = EProgressStyle::Lines;
    // Wait for the controller to be plugged in, for at most waitLimitMs when given.
    bool wait = false;
    std::optional<uint64_t> waitLimitMs;
    // The limit as the user gave it ("0.5"), for messages; empty: shown from waitLimitMs.
    std::string waitLimitText;
    // `flash` (Update), `flash --dry-run` (DryRun) or `verify` (VerifyOnly).
    EUpdateMode mode = EUpdateMode::Update;
    // JSON Lines on `out` instead of text (see JsonLines.h); messages still go to `err` as well.
    bool json = false;
    // The image as the command read it when it started (several controllers share one reading);
    // none: the run reads `image` itself, once, before it waits for anything.
    std::shared_ptr<const image_snapshot> imageSnapshot;
    // Where the front end records the attempt once it has ended (record/Ledger.h); empty: nowhere.
    std::string ledger;
    // One attempt of the station, which updates the controller again when it is plugged in again:
    // the advice after a failure says that rather than to run `tavisk-update flash`.
    bool station = false;
};

// What the ledger records of a run besides its outcome (see record/Ledger.h).
struct flash_facts {
    std::string controllerLocation; // where the controller was found: its USB path or address
    std::string controllerSerial;   // its USB serial number, when it has one
    std::optional<uint16_t> controllerType; // the type it reported
    std::string failedAt;           // where the update procedure failed (record/AttemptFacts.h)
    std::optional<EUpdatePhase> failedPhase; // the phase a failed update ended in
    std::optional<uint32_t> failedBlock;     // the block a verify failure names, counted from 1
    // The image as the run read it once: what its record describes, whatever the file holds later.
    std::shared_ptr<const image_snapshot> image;
};

struct flash_services {
    IControllerConnection& connection;
    IClock& clock;
    const ILanguageSource& language;
    std::ostream& out; // progress and the success message
    std::ostream& err; // the failure message
    // Set by Ctrl-C (or SIGTERM): the wait for the controller ends, and an update stops after the
    // exchange in flight without sending anything further.
    const std::atomic<bool>* interrupted = nullptr;
    // Why the controller is absent when the connection can say more than "not found" (nothing
    // listening at an emulator's address, say); empty when it cannot.
    std::function<std::string()> absenceReason{};
    // The terminal's width for the progress bar, asked at every redraw; none: no limit.
    std::function<int()> columns{};
    // When set, the progress goes here instead of to `out` as a bar or lines.
    std::function<void(EUpdatePhase phase, uint64_t done, uint64_t total)> phaseReport{};
    // Why the connection could not find or open the controller, with what to do about it
    // (a missing access rule, say); empty when there is nothing to add.
    std::function<std::string()> openFailureHint{};
    // Called once the controller is present: refuses to go on (several controllers, say) by
    // returning an exit code and filling the message.
    std::function<std::optional<EExitCode>(std::string& message)> confirmController{};
    // Set to the log this run wrote, when given.
    std::filesystem::path* logPath = nullptr;
    // Filled at the run's end, when given.
    flash_facts* facts = nullptr;
};

// How often the wait for the controller looks again.
constexpr uint32_t CONTROLLER_POLL_INTERVAL_MS = 500;

// udev gives the user access a moment after the controller's node appears: a controller that
// cannot be opened for this long while the wait goes on is reported (a missing access rule, say).
constexpr uint32_t OPEN_REFUSAL_GRACE_MS = 2000;

EExitCode RunFlash(const flash_request& request, flash_services& services);

} // namespace tavisk

#pragma once
// `tavisk-update flash IMAGE --all` (or --device / --path given several times): every controller
// updated at once, one thread each with its own connection, clock and log. Finding and opening
// the controllers stays on the calling thread; one controller's failure never stops the others.
// On a terminal the progress is a board of one line per controller; otherwise each controller's
// lines come prefixed by its name.
#include "cli/commands/FlashCommand.h"
#include "record/Ledger.h"

#include <memory>
#include <string>
#include <vector>

namespace tavisk {

struct flash_target {
    std::string name; // how the summary and the prefixed lines name it: its address or USB path
    std::shared_ptr<void> keepAlive;
    std::unique_ptr<IControllerConnection> connection;
    std::shared_ptr<IClock> clock; // this controller's own
    std::function<std::string()> absenceReason{};
    // Why it is attached but cannot be opened (a missing access rule, say); see flash_services.
    std::function<std::string()> openFailureHint{};
};

struct several_services {
    const ILanguageSource& language;
    std::ostream& out;
    std::ostream& err;
    const std::atomic<bool>* interrupted = nullptr;
    // With the Bar progress style, a board of one line per controller redrawn in place: the
    // terminal's width at each redraw, and the clock that paces the redraws (the steady clock
    // when none).
    std::function<int()> columns{};
    const IClock* boardClock = nullptr;
};

// What became of one controller, as the summary shows it.
struct target_outcome {
    std::string name;
    EExitCode code = EExitCode::Success;
    uint64_t elapsedMs = 0;
    std::filesystem::path log;
    // For the ledger.
    ledger_time started{};
    ledger_time ended{};
    flash_facts facts;
};

// Success only when every controller was updated; Interrupted when Ctrl-C stopped some;
// SomeFailed otherwise. Once all have ended, each controller's attempt is recorded in
// request.ledger. `outcomes`, when given,
// receives each controller's own outcome in the order of `targets`.
EExitCode RunFlashSeveral(const flash_request& request, std::vector<flash_target>& targets,
                          several_services& services, std::vector<target_outcome>* outcomes = nullptr);

// The summary table: one row a line (controller, outcome with its exit code, time, log), the
// columns aligned, within `columns` when given (0: no limit) by cutting the log paths from the front.
void WriteOutcomeSummary(std::ostream& out, const std::vector<target_outcome>& outcomes, int columns);

} // namespace tavisk

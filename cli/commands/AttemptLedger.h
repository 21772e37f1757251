#pragma once
// The command line's attempts in the ledger: what `flash` and `verify` record once they have
// ended, and the one warning when the ledger cannot take it. The update's result never depends
// on it.
#include "cli/commands/FlashCommand.h"
#include "cli/station/StationRecord.h"
#include "record/Ledger.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace tavisk {

// The command as the ledger names it: "flash", "flash --dry-run" or "verify".
const char* LedgerCommandName(EUpdateMode mode);

// The record of one ended run of `flash` or `verify` on one controller. `controller` names it
// when the run did not find it (the --device address or --path given); the image is described
// from the bytes the run read (facts.image, else the request's snapshot), from its file only
// when the run read none.
attempt_record FlashAttempt(const flash_request& request, const std::string& controller, const flash_facts& facts,
                            ledger_time started, ledger_time ended, EExitCode code,
                            const std::filesystem::path& log);

// The record of one ended station attempt; the image is described from the bytes the station
// read, from its file only when there are none.
attempt_record StationAttempt(const station_record& record, const std::filesystem::path& image,
                              const std::shared_ptr<const image_snapshot>& held);

// Records `attempts` in the ledger at `location` (nothing when `location` is empty) and says in
// one warning on `err` why, when they could not be.
void RecordInLedger(const std::vector<attempt_record>& attempts, const std::string& location, std::ostream& err);

} // namespace tavisk

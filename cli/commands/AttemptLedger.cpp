/*
 * Builds ledger records for ended attempts and hands them to the ledger. FlashAttempt and
 * StationAttempt fill the same attempt_record from different sources and share DescribeHeldImage
 * for the image. RecordInLedger returns nothing, so a ledger failure ends as a warning and cannot
 * change an exit code.
 */
#include "cli/commands/AttemptLedger.h"

#include "cli/messages/Messages.h"
#include "record/AttemptFacts.h"

#include <fmt/format.h>

namespace tavisk {

namespace {

void DescribeHeldImage(attempt_record& attempt, const std::filesystem::path& path,
                       const std::shared_ptr<const image_snapshot>& held)
{
    // The held bytes are preferred because the file may have been replaced since the run read it.
    // A missing snapshot, or one that did not load, falls back to the file.
    if (held != nullptr && held->status == EImageLoad::Loaded)
        DescribeImage(attempt, path, held->bytes);
    else
        DescribeImageFile(attempt, path);
}

} // namespace

const char* LedgerCommandName(EUpdateMode mode)
{
    switch (mode) {
    case EUpdateMode::VerifyOnly: return "verify";
    case EUpdateMode::DryRun: return "flash --dry-run";
    // An update leaves the switch and shares the return below, which also answers a value without
    // a case.
    case EUpdateMode::Update: break;
    }
    return "flash";
}

attempt_record FlashAttempt(const flash_request& request, const std::string& controller, const flash_facts& facts,
                            ledger_time started, ledger_time ended, EExitCode code,
                            const std::filesystem::path& log)
{
    attempt_record attempt;
    attempt.started = started;
    attempt.ended = ended;
    attempt.host = HostName();
    attempt.controllerSerial = facts.controllerSerial;
    // The place the run found comes first; the name the caller gave fills in when the run found
    // none.
    attempt.controllerLocation = !facts.controllerLocation.empty() ? facts.controllerLocation : controller;
    // Left unset when the controller reported no type. The hexadecimal is not padded: 0x2015 gives
    // "0x2015", 0x15 gives "0x15".
    if (facts.controllerType)
        attempt.controllerType = fmt::format("0x{:x}", *facts.controllerType);
    // The snapshot in the facts is what the run worked with; the request's own snapshot serves
    // when the run ended before it noted one.
    DescribeHeldImage(attempt, request.image, facts.image != nullptr ? facts.image : request.imageSnapshot);
    attempt.command = LedgerCommandName(request.mode);
    attempt.outcome = ExitCodeName(code);
    attempt.exitCode = ToInt(code);
    attempt.failedAt = facts.failedAt;
    attempt.logPath = log.string();
    return attempt;
}

attempt_record StationAttempt(const station_record& record, const std::filesystem::path& image,
                              const std::shared_ptr<const image_snapshot>& held)
{
    attempt_record attempt;
    attempt.started = record.started;
    attempt.ended = record.ended;
    attempt.host = HostName();
    attempt.controllerSerial = record.controllerSerial;
    // Takes the first that is not empty: location, then address, then device path.
    attempt.controllerLocation = !record.controllerLocation.empty() ? record.controllerLocation
                                 : !record.controllerAddress.empty() ? record.controllerAddress
                                                                     : record.devicePath;
    if (record.controllerType)
        attempt.controllerType = fmt::format("0x{:x}", *record.controllerType);
    DescribeHeldImage(attempt, image, held);
    attempt.command = record.command;
    attempt.outcome = record.outcome;
    attempt.exitCode = record.exitCode;
    attempt.failedAt = record.failedPhase;
    // Adds the block to the phase text, so a failure at block 3 ends in ": block 3".
    if (record.failedBlock)
        attempt.failedAt += fmt::format(": block {}", *record.failedBlock);
    attempt.logPath = record.log.string();
    return attempt;
}

void RecordInLedger(const std::vector<attempt_record>& attempts, const std::string& location, std::ostream& err)
{
    // An empty location means no ledger is in use, so nothing is said either.
    if (location.empty() || attempts.empty())
        return;
    // The answer is the reason for a failure; an empty text means the attempts were recorded.
    const std::string why = RecordAttempts(attempts, location);
    if (why.empty())
        return;
    err << "tavisk-update: "
        << TrFormat("warning: the ledger {} could not record this attempt ({}); its result stands and its log has "
                    "everything.",
                    RedactedLedgerLocation(location), why)
        << "\n"
        << std::flush;
}

} // namespace tavisk

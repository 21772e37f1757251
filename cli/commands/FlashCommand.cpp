/*
 * Carries out one update, dry run or verification of one controller, from opening the log to the
 * exit code. RunSteps goes through log, image, waiting, identification and the update procedure; a
 * step returns Success to go on, and another code ends the run. Failures are worded by Fail, which
 * prints them and keeps the message. Run then finishes the log, fills in the facts for the caller
 * and writes the JSON result. The log, the held image and the message are shared by the steps, so
 * their order matters.
 */
#include "cli/commands/FlashCommand.h"

#include "cli/commands/ImageCheck.h"
#include "cli/json/JsonLines.h"
#include "cli/json/JsonView.h"
#include "record/LogLocation.h"
#include "cli/messages/Messages.h"
#include "protocol/Identification.h"
#include "record/AttemptFacts.h"
#include "update/HeldImage.h"
#include "update/ImageFile.h"
#include "update/ImagePreparation.h"
#include "update/UpdateLog.h"
#include "update/UpdateProcedure.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tavisk {

namespace {

// Goes with a reason from AbsenceReason, where plugging in a controller would not help.
std::string EmulatorAdvice()
{
    return Tr("Start tavisk-emulator at that address, or correct --device.");
}

std::string ReplugAdvice()
{
    return Tr("Unplug the controller, hold LB + RB and plug it in again by USB so that it starts in update mode, "
              "then run the update again.");
}

// strerror's text as the middle of a sentence: "no such file or directory".
std::string SystemReason(int error)
{
    std::string text = std::strerror(error);
    // Lowers the first byte alone. The cast is needed because tolower is undefined for negative
    // char values, which bytes above 127 can be.
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string RegionBlockName(uint32_t block);

// The state of one run. The request and the services are kept by reference, so both must outlive
// the object.
class CFlashRun {
public:
    CFlashRun(const flash_request& request, flash_services& services) : m_Request(request), m_Services(services) {}

    EExitCode Run();

private:
    EExitCode RunSteps();
    void ReportPlan(const region_layout& region);
    void WriteResult(EExitCode code);
    void EndLog(EExitCode code);
    EExitCode Succeed(const std::string& message);
    EExitCode Fail(EExitCode code, const std::string& what, const std::string& advice = "");
    EExitCode CreateLog();
    std::string AbsenceReason() const;
    std::string OpenFailureHint() const;
    EExitCode PrepareImage(kv_firmware_header& header);
    EExitCode WaitForController();
    EExitCode FailBusy();
    EExitCode OpenAndIdentify(CControllerSession& session);
    EExitCode Report(const update_result& result, const CConsoleView& view);
    EExitCode ReportVerify(const update_result& result);
    void NoteFacts(const update_result& result, const CConsoleView& view);

    const flash_request& m_Request;
    flash_services& m_Services;
    // Opened by CreateLog. Later code asks IsOpen before it names the log, because a run can end
    // without one.
    CUpdateLog m_Log;
    // The image as first opened: every check, erase, write and comparison reads these bytes.
    CHeldImage m_Image;
    // The message the run ended with, for the JSON result.
    std::string m_Message;
    // Block indexes counted from 0, set by ReportVerify and read by WriteResult.
    std::vector<uint32_t> m_DifferingBlocks;
};

// Prints the failure and hands the code back, so that a step can end with "return Fail(...)". The
// caller passes the sentence without its full stop; the advice is a complete text and may be
// empty.
EExitCode CFlashRun::Fail(EExitCode code, const std::string& what, const std::string& advice)
{
    std::ostream& err = m_Services.err;
    // The full stop as the language writes it.
    const std::string sentence = TrFormat("{}.", what);
    // Kept together with the advice, so the JSON message says the same as the error output.
    m_Message = sentence + (advice.empty() ? "" : " " + advice);
    err << "tavisk-update: " << sentence << "\n";
    if (!advice.empty())
        err << advice << "\n";
    // A run that could not create its log has none to point at. Endings before the log was opened,
    // such as a usage error, are covered by IsOpen.
    if (code != EExitCode::LogUnwritable && m_Log.IsOpen())
        err << TrFormat("The update log is at {}.", m_Log.LogPath().string()) << "\n";
    if (m_Log.WriteFailed() && code != EExitCode::LogUnwritable)
        err << Tr("Some lines could not be written to the update log.") << "\n";
    err << std::flush;
    return code;
}

// Takes one of two ways: the file the user chose, or a newly claimed name in the log folder. The
// chosen file goes through two checks before it is opened; the folder is created if needed.
EExitCode CFlashRun::CreateLog()
{
    const std::filesystem::path& chosen = m_Request.logFile;
    std::filesystem::path path = chosen;
    if (!chosen.empty()) {
        // Checked before anything is created: opening the log truncates it.
        std::error_code error;
        // Compares the files themselves, not the spelling of their paths, so links are caught too.
        // A log that does not exist yet makes the call return false with an error, and the run
        // goes on.
        if (std::filesystem::equivalent(chosen, m_Request.image, error))
            return Fail(EExitCode::Usage,
                        TrFormat("the log {} is the image {} itself (or a link to it)", chosen.string(),
                                 m_Request.image.string()),
                        Tr("Nothing was written or sent. Choose another file with --log FILE, or leave --log out."));
        // A bare name such as "update.txt" has no parent path, so the current directory is the one
        // to check.
        const std::filesystem::path folder = chosen.has_parent_path() ? chosen.parent_path() : ".";
        if (!std::filesystem::exists(folder, error))
            return Fail(EExitCode::LogUnwritable,
                        TrFormat("cannot create the update log {}: the folder {} does not exist", chosen.string(),
                                 folder.string()),
                        Tr("Create the folder, or choose a file in another one with --log FILE."));
    } else {
        const std::filesystem::path& folder = m_Request.logDirectory;
        std::error_code error;
        // A folder that already exists is no error here.
        std::filesystem::create_directories(folder, error);
        // Why the folder could not be made (a read-only file system, say), not what follows from it.
        int why = error ? error.value() : 0;
        const std::optional<std::filesystem::path> claimed =
            why == 0 ? ClaimLogFile(folder, m_Request.startedAt, m_Log) : std::nullopt;
        if (!claimed) {
            // The folder's error comes first. Without one, the claim has left its cause in errno,
            // which is read before building the message can overwrite it.
            why = why != 0 ? why : errno;
            return Fail(EExitCode::LogUnwritable,
                        TrFormat("cannot create an update log in {}: {}", folder.string(), SystemReason(why)),
                        Tr("Write the log elsewhere with --log FILE."));
        }
        // Open already: the log is written through the descriptor that created it.
        return EExitCode::Success;
    }
    if (!m_Log.CreateLogFile(path)) {
        // Saved at once, since formatting and translating the message may change errno.
        const int why = errno;
        return Fail(EExitCode::LogUnwritable,
                    TrFormat("cannot create the update log {}: {}", path.string(), SystemReason(why)),
                    Tr("Write the log elsewhere with --log FILE (and close any program that holds it open)."));
    }
    return EExitCode::Success;
}

// An empty text means there is no reason to give, whether the service is not set or has nothing to
// say.
std::string CFlashRun::AbsenceReason() const
{
    return m_Services.absenceReason ? m_Services.absenceReason() : std::string();
}

// Empty when no hint is available. WaitForController takes a text that is not empty as the sign
// that a controller is attached but refused.
std::string CFlashRun::OpenFailureHint() const
{
    return m_Services.openFailureHint ? m_Services.openFailureHint() : std::string();
}

// Whatever code RunSteps returns, the closing work below is done. It has to stay here rather than
// in the steps, which return early in many places.
EExitCode CFlashRun::Run()
{
    const EExitCode code = RunSteps();
    if (m_Log.IsOpen())
        EndLog(code);
    // Left untouched when no log was opened, so the caller keeps the value it put there.
    if (m_Services.logPath != nullptr && m_Log.IsOpen())
        *m_Services.logPath = m_Log.LogPath();
    // Asked for after the run, because the connection may learn its path only when a controller is
    // found.
    if (m_Services.facts != nullptr) {
        m_Services.facts->controllerLocation = m_Services.connection.DevicePath();
        m_Services.facts->controllerSerial = m_Services.connection.SerialNumber();
    }
    // Said on failure by Fail; a success says it too, so that the log is as easy to find.
    if (code == EExitCode::Success && m_Log.IsOpen() && !m_Request.json && m_Request.progress != EProgressStyle::Quiet)
        m_Services.out << TrFormat("The update log is at {}.", m_Log.LogPath().string()) << "\n" << std::flush;
    // Written after the other output, so the result event is the last line a reader of the JSON
    // stream gets from this run.
    if (m_Request.json)
        WriteResult(code);
    return code;
}

// Whatever ended the attempt, its log says so last; then the updater's own folder keeps what
// its rule keeps.
void CFlashRun::EndLog(EExitCode code)
{
    // Ends a line the run left unfinished, so that the closing line starts on its own.
    if (m_Log.LineOpen())
        m_Log.AppendLog(u"\r\n");
    m_Log.AppendLog(LogEndLine(m_Request.mode, code, m_Services.connection.DevicePath()));
    // Prunes when the log went to the updater's own folder. With --log, or in a folder not marked
    // as its own, old logs are left alone.
    if (m_Request.logFile.empty() && m_Request.ownLogDirectory)
        PruneLogs(m_Request.logDirectory);
}

void CFlashRun::WriteResult(EExitCode code)
{
    nlohmann::json result = {{"event", "result"},
                             {"exitCode", ToInt(code)},
                             {"outcome", ExitCodeName(code)},
                             {"message", m_Message},
                             {"log", m_Log.IsOpen() ? m_Log.LogPath().string() : std::string()}};
    // The key is present when a verification came to a verdict: an empty array says that the
    // blocks match. After an interruption or a lost connection it is left out, so a missing answer
    // is not read as a match.
    if (m_Request.mode == EUpdateMode::VerifyOnly && (code == EExitCode::Success || code == EExitCode::VerifyFailed)) {
        nlohmann::json blocks = nlohmann::json::array();
        // Index 0 is written as 1, the same count RegionBlockName uses in the messages.
        for (const uint32_t block : m_DifferingBlocks)
            blocks.push_back(block + 1);
        result["differingBlocks"] = blocks;
    }
    WriteJsonLine(m_Services.out, result);
}

// The message is kept even when nothing is printed, because the JSON result needs it.
EExitCode CFlashRun::Succeed(const std::string& message)
{
    m_Message = message;
    if (!m_Request.json && m_Request.progress != EProgressStyle::Quiet)
        m_Services.out << message << "\n" << std::flush;
    return EExitCode::Success;
}

// What a real run would do: the units it would erase, the chunks it would send, the blocks it
// would read back.
void CFlashRun::ReportPlan(const region_layout& region)
{
    // Rounds up, so a last partial chunk counts: one byte more than two full frames gives 3
    // chunks, exactly two full frames give 2.
    const uint32_t chunks = (region.totalBytes + MAX_FRAME_DATA - 1) / MAX_FRAME_DATA;
    // Comes before the quiet test, so JSON output carries the plan whatever the progress style.
    if (m_Request.json) {
        WriteJsonLine(m_Services.out, {{"event", "plan"},
                                       {"bytes", region.totalBytes},
                                       {"baseOffset", region.baseOffset},
                                       {"eraseUnits", region.eraseUnitCount},
                                       {"eraseUnitSize", region.eraseUnitSize},
                                       {"chunks", chunks},
                                       {"verifyBlocks", region.verifyBlockCount}});
        return;
    }
    if (m_Request.progress == EProgressStyle::Quiet)
        return;
    m_Services.out << TrFormat("Region: {} bytes at flash offset {}; erase {} units of {} bytes, send {} chunks, "
                               "verify {} blocks of 4096 bytes.",
                               region.totalBytes, fmt::format("0x{:x}", region.baseOffset), region.eraseUnitCount,
                               region.eraseUnitSize, chunks, region.verifyBlockCount)
                   << "\n"
                   << std::flush;
}

// The log comes first because image preparation writes to it. The image is judged before the wait,
// so nobody is asked to plug in a controller for an image that will be refused.
EExitCode CFlashRun::RunSteps()
{
    if (const EExitCode noLog = CreateLog(); noLog != EExitCode::Success)
        return noLog;

    // Filled in by PrepareImage; the procedure below may use it because an image without a
    // readable header has ended the run by then.
    kv_firmware_header header;
    if (const EExitCode refused = PrepareImage(header); refused != EExitCode::Success)
        return refused;

    if (const EExitCode noController = WaitForController(); noController != EExitCode::Success)
        return noController;

    // One session serves both the identification and the procedure, on the same connection and
    // log.
    CControllerSession session(m_Services.connection, m_Services.clock, m_Log);
    if (const EExitCode notReady = OpenAndIdentify(session); notReady != EExitCode::Success)
        return notReady;

    // Progress is drawn on the console only when neither JSON nor a phase report takes its place.
    // The console view is created in any case, as NoteFacts and Report ask it which phases were
    // reached.
    const bool consoleProgress = !m_Request.json && !m_Services.phaseReport;
    CConsoleView view(m_Services.out, consoleProgress ? m_Request.progress : EProgressStyle::Quiet, m_Services.clock,
                      m_Services.language, m_Services.columns);
    view.ForwardPhasesTo(m_Services.phaseReport);
    CJsonView jsonView(m_Services.out, m_Services.clock, view);
    IUpdateView& shown = m_Request.json ? static_cast<IUpdateView&>(jsonView) : view;
    CUpdateProcedure procedure({session, m_Log, m_Image, shown, m_Services.interrupted});
    const update_result result = procedure.Run(header, true, m_Request.mode);
    if (m_Services.facts != nullptr)
        m_Services.facts->failedAt = FailedAtText(result);
    view.Finish();
    NoteFacts(result, view);
    // Zero bytes mean the run ended without a flash layout, so there is no plan to show. A dry run
    // or verification that failed later still shows its plan.
    const bool layoutRead = result.region.totalBytes != 0;
    if (m_Request.mode != EUpdateMode::Update && layoutRead)
        ReportPlan(result.region);
    if (m_Request.mode == EUpdateMode::VerifyOnly)
        return ReportVerify(result);
    // A dry run that failed is not handled here; it goes on to Report like a failed update.
    if (m_Request.mode == EUpdateMode::DryRun && result.outcome == EUpdateOutcome::Success)
        return Succeed(TrFormat("Dry run: the image was accepted, the controller at {} identified itself as a "
                                "supported type and described a flash layout that fits the image, so a real update "
                                "would start. The controller does not report the size of its flash: an image larger "
                                "than its flash would only show when erasing. Nothing was erased or written; the "
                                "controller stays in update mode.",
                                m_Services.connection.DevicePath()));
    // Set directly rather than through Succeed, which would also print it. Report may still add a
    // sentence about a late stop.
    if (result.outcome == EUpdateOutcome::Success)
        m_Message = Tr("The firmware was written, verified and committed.");
    return Report(result, view);
}

// Where a failed update ended: the last phase it reached, and the block a verify failure names.
void CFlashRun::NoteFacts(const update_result& result, const CConsoleView& view)
{
    if (m_Services.facts == nullptr || result.outcome == EUpdateOutcome::Success)
        return;
    // Walks back from the last phase, so the first one found reached is the latest. This relies on
    // the enum running without gaps from 0 to Finish. When no phase was reached, failedPhase keeps
    // its value.
    for (int phase = static_cast<int>(EUpdatePhase::Finish); phase >= 0; --phase) {
        if (view.Reached(static_cast<EUpdatePhase>(phase))) {
            m_Services.facts->failedPhase = static_cast<EUpdatePhase>(phase);
            break;
        }
    }
    // These two outcomes are the ones whose block index is passed on; index 2 is recorded as block
    // 3.
    if (result.outcome == EUpdateOutcome::VerifyReadFailed || result.outcome == EUpdateOutcome::VerifyMismatch)
        m_Services.facts->failedBlock = result.block + 1;
}

// "block 3 (0x2000)": a block by its place in the region, counted from 1, and its address.
std::string RegionBlockName(uint32_t block)
{
    return TrFormat("block {} ({})", block + 1, fmt::format("0x{:x}", region_layout::VerifyBlockAddress(block)));
}

// How many differing blocks a message names before it only counts the rest.
constexpr size_t NAMED_BLOCK_COUNT = 5;

// Words the endings that mean something particular to a verification and leaves the others, such
// as an interruption or a lost connection, to Report.
EExitCode CFlashRun::ReportVerify(const update_result& result)
{
    const std::string stays = Tr("Nothing was erased or written; the controller stays in update mode.");
    const uint32_t total = result.region.verifyBlockCount;
    // Copied before the first return, so WriteResult has the list whichever ending follows.
    m_DifferingBlocks = result.differingBlocks;
    if (result.outcome == EUpdateOutcome::Success)
        return Succeed(TrFormat("The controller holds this image: all {} blocks match. The controller stays in "
                                "update mode.",
                                total));
    if (result.outcome == EUpdateOutcome::VerifyMismatch) {
        const std::vector<uint32_t>& differing = result.differingBlocks;
        std::string names;
        for (size_t i = 0; i < differing.size() && i < NAMED_BLOCK_COUNT; ++i)
            names += (i == 0 ? "" : Tr(", ")) + RegionBlockName(differing[i]);
        // With 7 differing blocks the text names five and ends in "and 2 more"; with exactly 5
        // nothing is added.
        if (differing.size() > NAMED_BLOCK_COUNT)
            names = TrFormat("{} and {} more", names, differing.size() - NAMED_BLOCK_COUNT);
        return Fail(EExitCode::VerifyFailed,
                    TrFormat("{} of {} blocks differ from the image: {}", differing.size(), total, names),
                    stays + " " + Tr("Run `tavisk-update flash` to write the image."));
    }
    if (result.outcome == EUpdateOutcome::OutOfStep)
        return Fail(EExitCode::OutOfStep,
                    Tr("the controller's answers came out of step, however often the blocks were asked, so it could "
                       "not be told whether the controller holds the image"),
                    stays + " " + Tr("Run `tavisk-update verify` again."));
    // A checksum missing because the link broke is left to Report, whose advice is to check the
    // cable.
    if (result.outcome == EUpdateOutcome::VerifyReadFailed && !result.linkLost)
        return Fail(EExitCode::VerifyFailed,
                    TrFormat("the controller did not report the checksum of {}", RegionBlockName(result.block)),
                    stays + " " + ReplugAdvice());
    // The endings that get this far use neither the phases nor the block totals of the view in
    // their words, so a fresh quiet one will do.
    CConsoleView none(m_Services.out, EProgressStyle::Quiet, m_Services.clock, m_Services.language);
    return Report(result, none);
}

// Reads or takes over the image, has it judged and passes the header out. The refusals are ordered
// from the most basic cause on: not opened, not read to the end, no header, not accepted.
EExitCode CFlashRun::PrepareImage(kv_firmware_header& header)
{
    // Read whole here, before any wait: a file rewritten while the command waits for the
    // controller changes nothing of what it sends or compares.
    std::shared_ptr<const image_snapshot> snapshot = m_Request.imageSnapshot;
    // A snapshot supplied with the request is used as it is, and the file is not read again.
    if (snapshot == nullptr)
        snapshot = std::make_shared<const image_snapshot>(ReadImageSnapshot(m_Request.image));
    m_Image = CHeldImage(snapshot);
    // Noted before the image is judged, so that a refused image can be described from the same
    // bytes.
    if (m_Services.facts != nullptr)
        m_Services.facts->image = snapshot;
    const prepared_update prepared = PrepareUpdate({m_Log, m_Image});
    const image_check check = JudgeImage(prepared, m_Image.Size());
    if (prepared.status == EPreparation::CannotOpen)
        return Fail(EExitCode::ImageRefused, RefusalReason(check, m_Request.image));
    // Asked before the header, so that a half-read file is reported as a read failure and not as
    // the wrong kind of file.
    if (snapshot->status == EImageLoad::ReadFailed)
        return Fail(EExitCode::ImageRefused,
                    TrFormat("the image {} could not be read to the end", m_Request.image.string()),
                    Tr("Copy the image again (it may be on a removed or failing drive). Nothing was sent to the "
                       "controller."));
    if (!prepared.header)
        return Fail(EExitCode::ImageRefused, RefusalReason(check, m_Request.image),
                    Tr("Pick the .dat firmware file for the Tavisk controller."));
    // Passed out before the verdict is tested, because the log entry for a wrong type needs the
    // header as well.
    header = *prepared.header;
    if (check.verdict == EImageVerdict::WrongType)
        LogRefusedType(m_Log, header, RunStartLine(m_Request.mode));
    if (check.verdict != EImageVerdict::Accepted)
        return Fail(EExitCode::ImageRefused, RefusalReason(check, m_Request.image),
                    Tr("Nothing was sent to the controller. Pick the .dat firmware file for the Tavisk controller."));
    return EExitCode::Success;
}

// Another updater holds the controller: said at once, even with --wait, since waiting would
// only mean waiting for that update to end, and a second update of one controller is a mistake.
EExitCode CFlashRun::FailBusy()
{
    // A hint takes the place of the general advice about one updater at a time; the closing
    // sentence follows either one.
    const std::string hint = OpenFailureHint();
    // A controller refused at the search has no path yet; the hint names it then.
    const std::string path = m_Services.connection.DevicePath();
    return Fail(EExitCode::ControllerBusy,
                path.empty() ? Tr("the controller is busy: another updater holds it")
                             : TrFormat("the controller at {} is busy: another updater holds it", path),
                (hint.empty() ? Tr("One controller takes one updater at a time: let the other one finish (or close "
                                   "it), then try again.")
                              : hint) +
                    " " + Tr("Nothing was sent to the controller."));
}

// Looks once and, without --wait, explains what it found. With --wait it polls until a controller
// is present, another updater holds it, the user stops it or the time limit passes.
EExitCode CFlashRun::WaitForController()
{
    IControllerConnection& connection = m_Services.connection;
    if (connection.CheckPresent())
        return EExitCode::Success;
    // Asked before the wait option is looked at, so --wait makes no difference for a busy
    // controller.
    if (connection.ControllerBusy())
        return FailBusy();
    if (!m_Request.wait) {
        if (const std::string reason = AbsenceReason(); !reason.empty())
            return Fail(EExitCode::NoController, reason, EmulatorAdvice());
        // Attached but refused (no access rule, another updater): not "no controller".
        if (const std::string hint = OpenFailureHint(); !hint.empty())
            return Fail(EExitCode::NoController, Tr("the controller is attached but could not be opened"), hint);
        return Fail(EExitCode::NoController, Tr("no controller in update mode was found"),
                    Tr("Hold LB + RB while you plug the controller in by USB (its power light blinks), "
                       "then try again, or add --wait."));
    }
    if (m_Request.progress != EProgressStyle::Quiet)
        m_Services.out << Tr("Waiting for the controller: while it is off, hold LB + RB and plug it in by USB. "
                             "Ctrl-C stops.")
                       << "\n"
                       << std::flush;
    const uint64_t start = m_Services.clock.NowMs();
    // A controller that is attached but cannot be opened is not absent: once the refusal has
    // lasted past udev's moment, the user is told why (once), and the wait goes on for a fix.
    bool refused = false;
    uint64_t refusedSince = 0;
    bool refusalShown = false;
    for (;;) {
        // Looked at once per turn and ahead of the time limit, so a stop wins when both apply.
        // Without a flag the wait cannot be ended this way.
        if (m_Services.interrupted != nullptr && m_Services.interrupted->load())
            return Fail(EExitCode::Interrupted, Tr("stopped while waiting for the controller"));
        const uint64_t now = m_Services.clock.NowMs();
        const std::string refusal = OpenFailureHint();
        // At this point refused still holds the answer of the previous turn. The start time
        // therefore moves along until a refusal is seen and then stands still: first seen at 1000
        // ms, it stays 1000 while the refusal lasts. When the refusal goes away, the next turn
        // starts counting afresh.
        if (!refused)
            refusedSince = now;
        refused = !refusal.empty();
        if (refused && !refusalShown && now - refusedSince >= OPEN_REFUSAL_GRACE_MS) {
            m_Services.err << "tavisk-update: " << refusal << "\n"
                           << Tr("Still waiting for the controller; Ctrl-C stops.") << "\n"
                           << std::flush;
            refusalShown = true;
        }
        // No limit means waiting without end, and a limit of 0 fails on the first turn. The test
        // comes before the sleep, so a controller that appears during the last sleep is still
        // taken. Without the user's own text, 1500 ms is shown as "1.5".
        if (m_Request.waitLimitMs && now - start >= *m_Request.waitLimitMs) {
            // As given: "0.5" is not "0".
            const std::string waited = !m_Request.waitLimitText.empty()
                                           ? m_Request.waitLimitText
                                           : fmt::format("{:g}", static_cast<double>(*m_Request.waitLimitMs) / 1000);
            if (const std::string reason = AbsenceReason(); !reason.empty())
                return Fail(EExitCode::NoController, TrFormat("no controller appeared within {} s: {}", waited, reason),
                            EmulatorAdvice());
            // Uses the hint from this turn: the message then speaks of a controller that is
            // attached, not of a missing one.
            if (!refusal.empty())
                return Fail(EExitCode::NoController,
                            TrFormat("the controller is attached but could not be opened within {} s", waited),
                            refusal);
            return Fail(EExitCode::NoController, TrFormat("no controller in update mode appeared within {} s", waited),
                        Tr("Hold LB + RB while you plug the controller in by USB, then try again."));
        }
        // The controller was looked for just before the loop, so the first turn sleeps before it
        // looks again.
        m_Services.clock.Sleep(CONTROLLER_POLL_INTERVAL_MS);
        if (connection.CheckPresent())
            return EExitCode::Success;
        if (connection.ControllerBusy())
            return FailBusy();
    }
}

// Opens the connection and asks the controller its type. The failures are tested from the most
// specific to the least, because a busy controller or a lost link would otherwise be reported as
// one that did not answer.
EExitCode CFlashRun::OpenAndIdentify(CControllerSession& session)
{
    IControllerConnection& connection = m_Services.connection;
    // An optional check by the caller, made before the connection is opened. A returned code ends
    // the run with the message the check filled in.
    if (m_Services.confirmController) {
        std::string message;
        if (const auto refused = m_Services.confirmController(message))
            return Fail(*refused, message);
    }
    if (!connection.Open()) {
        if (connection.ControllerBusy())
            return FailBusy();
        if (const std::string reason = AbsenceReason(); !reason.empty())
            return Fail(EExitCode::NoController, reason, EmulatorAdvice());
        std::string hint = m_Services.openFailureHint ? m_Services.openFailureHint() : std::string();
        return Fail(EExitCode::NoController, TrFormat("the controller at {} could not be opened", connection.DevicePath()),
                    hint.empty() ? ReplugAdvice() : hint);
    }
    const identify_result identity = RunIdentification(session, [](uint16_t) {});
    // Noted before the answer is judged, so that the type of a refused controller is recorded too.
    if (m_Services.facts != nullptr)
        m_Services.facts->controllerType = identity.lastType;
    if (!identity.accepted) {
        // An emulator that serves another updater refuses the session as its first word.
        if (connection.ControllerBusy())
            return FailBusy();
        // Tested before the type, since a type may have been received before the link broke.
        if (identity.linkLost)
            return Fail(EExitCode::ConnectionLost,
                        TrFormat("the connection to the controller at {} was lost during identification",
                                 connection.DevicePath()),
                        Tr("Check the cable.") + std::string(" ") + ReplugAdvice());
        if (identity.lastType)
            return Fail(EExitCode::NotIdentified,
                        TrFormat("the controller reports type {}, which this updater does not support",
                                 fmt::format("0x{:x}", *identity.lastType)),
                        Tr("Check that this is a Tavisk controller started in update mode (hold LB + RB while "
                           "plugging in)."));
        return Fail(EExitCode::NotIdentified,
                    TrFormat("the controller at {} did not answer the identification request", connection.DevicePath()),
                    ReplugAdvice());
    }
    return EExitCode::Success;
}

// A verified block as the progress counts it: the head's blocks (two, or one for a region of one
// block) on their own, the others from 1 after them. `block` is the block's index in the region.
std::string BlockName(uint32_t block, const CConsoleView& view)
{
    constexpr uint32_t HEAD_BLOCKS = 2;
    if (block < HEAD_BLOCKS)
        return TrFormat("head block {} of {}", block + 1, view.PhaseTotal(EUpdatePhase::HeadVerify));
    // Index 2 is the first block after the head and counts as 2 - 2 + 1 = 1; index 4 counts as 3.
    return TrFormat("block {} of {}", block - HEAD_BLOCKS + 1, view.PhaseTotal(EUpdatePhase::Verify));
}

// Turns the result into messages and the exit code. Conditions that can accompany several
// outcomes, a lost link and a failed erase, are handled ahead of the switch, which then deals with
// one outcome at a time.
EExitCode CFlashRun::Report(const update_result& result, const CConsoleView& view)
{
    // Built for every result, but used only by the two verify failures in the switch.
    const std::string block = BlockName(result.block, view);
    // The code every front end gives this ending; the words below only say it.
    const EExitCode code = ExitCodeOf(result);
    if (result.outcome == EUpdateOutcome::Success) {
        // The procedure stops at every step before the end of the update; a stop asked for during
        // the pause before the end command came once the firmware was committed and checked, when
        // finishing leaves the controller better off than stopping.
        if (m_Services.interrupted != nullptr && m_Services.interrupted->load()) {
            const std::string late = Tr("Stopping was asked for after the new firmware was committed and checked: "
                                        "the update was finished rather than left without its end.");
            m_Services.err << "tavisk-update: " << late << "\n";
            m_Message += " " + late;
        }
        // An incomplete log is a warning here and leaves the exit code at Success, because the
        // firmware itself was written.
        if (m_Log.WriteFailed())
            m_Services.err << "tavisk-update: "
                           << TrFormat("warning: some lines could not be written to the update log {}.",
                                       m_Log.LogPath().string())
                           << "\n";
        return EExitCode::Success;
    }
    // Verification and dry run come first, as they do not erase. For an update the advice depends
    // on how far it got.
    if (result.outcome == EUpdateOutcome::Interrupted) {
        if (m_Request.mode == EUpdateMode::VerifyOnly)
            return Fail(code, Tr("the verification was interrupted before every block was compared"),
                        Tr("Nothing was erased or written; the controller stays in update mode. Run "
                           "`tavisk-update verify` again to compare every block."));
        if (m_Request.mode == EUpdateMode::DryRun)
            return Fail(code, Tr("the dry run was interrupted"),
                        Tr("Nothing was erased or written; the controller stays in update mode."));
        const std::string cause = Tr(EndingCause(result, view.Reached(EUpdatePhase::Erase)));
        // Reaching the erase phase is the dividing line: before it the controller still has its
        // firmware, from then on the firmware counts as incomplete.
        if (!view.Reached(EUpdatePhase::Erase))
            return Fail(code, cause,
                        m_Request.station
                            ? Tr("Nothing was changed on the controller.")
                            : Tr("Nothing was changed on the controller. Run `tavisk-update flash` again to update it."));
        // A station gets the advice to plug the controller in again instead of a command to run.
        if (m_Request.station)
            return Fail(code, cause,
                        Tr("The controller stays in update mode with incomplete firmware.") + std::string(" ") +
                            ReplugAdvice());
        return Fail(code, cause,
                    Tr("The controller stays in update mode with incomplete firmware. "
                       "Run `tavisk-update flash` again to write the firmware completely."));
    }
    // Whichever step the link broke in, the cable is the first thing to check, so this comes
    // before the outcome is looked at.
    if (result.linkLost)
        return Fail(code, Tr(EndingCause(result, true)),
                    Tr("Check the cable. The controller stays in update mode:") + std::string(" ") + ReplugAdvice());
    // A recorded erase failure is named as the cause even if a later step gave the outcome. An
    // image that could not be read keeps its own message.
    if (result.eraseFailedAt && result.outcome != EUpdateOutcome::ImageReadFailed)
        return Fail(code,
                    TrFormat("erasing the controller's flash failed at address {}, so the update could not complete",
                             fmt::format("0x{:x}", *result.eraseFailedAt)),
                    ReplugAdvice());
    switch (result.outcome) {
    case EUpdateOutcome::FlashInfoFailed:
        return Fail(code, Tr(EndingCause(result, false)), ReplugAdvice());
    case EUpdateOutcome::BadFlashLayout:
        return Fail(code, Tr(EndingCause(result, false)),
                    Tr("Check that the image is meant for this controller."));
    case EUpdateOutcome::TypeMismatch:
    case EUpdateOutcome::NoContent:
    case EUpdateOutcome::ImageNotOpen:
    case EUpdateOutcome::ImageReadFailed:
        return Fail(code,
                    TrFormat("the image {} could not be read to the end", m_Request.image.string()),
                    Tr("Copy the image again (it may be on a removed or failing drive).") + std::string(" ") +
                        ReplugAdvice());
    case EUpdateOutcome::WriteFailed:
        return Fail(code, Tr(EndingCause(result, true)), ReplugAdvice());
    case EUpdateOutcome::VerifyReadFailed:
        return Fail(code, TrFormat("the controller did not report the checksum of {}", block),
                    ReplugAdvice());
    case EUpdateOutcome::VerifyMismatch:
        return Fail(code,
                    TrFormat("verifying {} failed: the controller holds other data than the image", block),
                    ReplugAdvice());
    case EUpdateOutcome::LastBlockNotErasable: {
        const region_layout& region = result.region;
        // Widened to 64 bits before multiplying, so the products cannot wrap. Both ends are
        // exclusive: 5 units of 1024 bytes end at 5120, 2 blocks of 4096 bytes at 8192, and the
        // message names bytes 5120 to 8191.
        const uint64_t erasedEnd = uint64_t{region.eraseUnitCount} * region.eraseUnitSize;
        const uint64_t blockEnd = uint64_t{region.verifyBlockCount} * FLASH_BLOCK_SIZE;
        return Fail(code,
                    TrFormat("the controller erases its flash in units of {} bytes, which would leave bytes {} to {} "
                             "of the last 4096-byte block of this {}-byte image unerased, so that block could never "
                             "be verified; nothing was erased",
                             region.eraseUnitSize, erasedEnd, blockEnd - 1, region.totalBytes),
                    Tr("Check that the image is meant for this controller."));
    }
    case EUpdateOutcome::EraseFailed:
        return Fail(code, Tr(EndingCause(result, true)), ReplugAdvice());
    case EUpdateOutcome::OutOfStep:
        // The station updates a controller again once it is plugged in again: the advice to plug
        // it in again says all there is to do.
        if (m_Request.station)
            return Fail(code, Tr(EndingCause(result, true)), ReplugAdvice());
        return Fail(code, Tr(EndingCause(result, true)),
                    Tr("Run `tavisk-update flash` again.") + std::string(" ") + ReplugAdvice());
    case EUpdateOutcome::OutOfStepAfterCommit:
        if (m_Request.station)
            return Fail(code, Tr(EndingCause(result, true)), ReplugAdvice());
        return Fail(code, Tr(EndingCause(result, true)),
                    Tr("Update again: run `tavisk-update flash` with the same image.") + std::string(" ") +
                        ReplugAdvice());
    case EUpdateOutcome::HeadNotSaved:
        return Fail(code, Tr(EndingCause(result, true)), ReplugAdvice());
    // The advice starts with a verification rather than another update, because this ending leaves
    // open what the controller holds.
    case EUpdateOutcome::HeadCommitUnknown:
        return Fail(code, Tr(EndingCause(result, true)),
                    Tr("Run `tavisk-update verify` with the same image to see what the controller holds.") +
                        std::string(" ") + ReplugAdvice());
    // Both have returned above; they are listed so that the switch names them. The line after the
    // switch also answers a value that has no case.
    case EUpdateOutcome::Interrupted:
    case EUpdateOutcome::Success:
        break;
    }
    return Fail(code, TrFormat("the update ended: {}", OutcomeName(result.outcome)));
}

} // namespace

// Uses a new CFlashRun for each call, so no log, image or message carries over from one run to the
// next.
EExitCode RunFlash(const flash_request& request, flash_services& services)
{
    CFlashRun run(request, services);
    return run.Run();
}

} // namespace tavisk

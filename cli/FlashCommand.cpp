/*
 * Carries out one flash run from image file to exit code. Run goes through fixed stages: create
 * the log, check and open the image, wait for the controller, open and identify it, then hand over
 * to the update procedure. A stage that returns anything but Success ends the run, and its failure
 * has by then been printed through Fail. The log and the opened image are shared by the stages,
 * and Report translates the procedure's result into the final code and message.
 */
#include "cli/FlashCommand.h"

#include "cli/ImageCheck.h"
#include "protocol/Identification.h"
#include "update/ImageFile.h"
#include "update/UpdateLog.h"
#include "update/UpdateProcedure.h"

#include <array>
#include <cstdio>
#include <system_error>

namespace {

constexpr const char* REPLUG_ADVICE =
    "Unplug the controller, hold LB + RB and plug it in again by USB so that it starts in update mode, "
    "then run the update again.";

// Writes no leading zeros, so 26 becomes "0x1a"; used for both controller types and flash
// addresses.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// A controller that is not there: the image's type check needs none.
class CNoControllerPort : public IReportPort {
public:
    // Reads report a closed port and writes report failure, so a session built on this port cannot
    // reach a device.
    uint32_t ReadReport(uint8_t*, uint8_t) override { return REPORT_READ_CLOSED; }
    bool WriteReport(const uint8_t*, uint8_t, uint8_t) override { return false; }
    bool WriteSharedReport(const uint8_t*, uint8_t) override { return false; }
};

// Holds references to the request and the services, so both must outlive the run. The log and
// image are members because the session and the procedure work on them across stages.
class CFlashRun {
public:
    CFlashRun(const flash_request& request, flash_services& services) : m_Request(request), m_Services(services) {}

    EExitCode Run();

private:
    EExitCode Fail(EExitCode code, const std::string& what, const std::string& advice = "");
    EExitCode OpenImage(kv_firmware_header& header);
    EExitCode WaitForController();
    EExitCode OpenAndIdentify(CControllerSession& session);
    EExitCode Report(const update_result& result);

    const flash_request& m_Request;
    flash_services& m_Services;
    CUpdateLog m_Log;
    CImageFile m_Image;
};

// Prints the failure and hands the code back, so that callers can write "return Fail(...)". When
// the log itself could not be created, the lines about it are left out, as there is no file to
// point the user to.
EExitCode CFlashRun::Fail(EExitCode code, const std::string& what, const std::string& advice)
{
    std::ostream& err = m_Services.err;
    err << "tavisk-update: " << what << ".\n";
    if (!advice.empty())
        err << advice << "\n";
    if (code != EExitCode::LogUnwritable && m_Log.IsOpen())
        err << "The update log is at " << m_Log.LogPath().string() << ".\n";
    if (m_Log.WriteFailed() && code != EExitCode::LogUnwritable)
        err << "Some lines could not be written to the update log.\n";
    err << std::flush;
    return code;
}

EExitCode CFlashRun::Run()
{
    // An error here is not reported by itself: if the folder is still missing, creating the log
    // just below fails and gives the message. A bare file name has no parent path and needs no
    // folder.
    std::error_code ignored;
    if (m_Request.logFile.has_parent_path())
        std::filesystem::create_directories(m_Request.logFile.parent_path(), ignored);
    if (!m_Log.CreateLogFile(m_Request.logFile))
        return Fail(EExitCode::LogUnwritable, "cannot create the update log " + m_Request.logFile.string(),
                    "Choose a writable place with --log FILE (and close any program that holds it open).");

    // The image comes before the controller, so a bad file is refused without asking the user to
    // plug anything in.
    kv_firmware_header header;
    if (const EExitCode refused = OpenImage(header); refused != EExitCode::Success)
        return refused;

    if (const EExitCode noController = WaitForController(); noController != EExitCode::Success)
        return noController;

    CControllerSession session(m_Services.connection, m_Services.clock, m_Log);
    if (const EExitCode notReady = OpenAndIdentify(session); notReady != EExitCode::Success)
        return notReady;

    CConsoleView view(m_Services.out, m_Request.progress, m_Services.clock, m_Services.language);
    CUpdateProcedure procedure({session, m_Log, m_Image, view});
    const update_result result = procedure.Run(header, true);
    // Has to come before Report: a failed update can leave a bar open, and the error text would
    // otherwise continue on that line.
    view.Finish();
    return Report(result);
}

EExitCode CFlashRun::OpenImage(kv_firmware_header& header)
{
    const image_check check = CheckImage(m_Request.image);
    m_Log.AppendLog(u"打开文件\r\n");
    if (check.verdict == EImageVerdict::CannotOpen || !m_Image.Open(m_Request.image))
        return Fail(EExitCode::ImageRefused, RefusalReason(check, m_Request.image));
    m_Log.AppendLog(u"打开文件成功\r\n");
    // Without a parsed header there is nothing to copy into the caller's header, so this test must
    // stay ahead of the dereference below.
    if (!check.header) {
        m_Log.AppendLog(TEXT_FILE_MISMATCH);
        return Fail(EExitCode::ImageRefused, RefusalReason(check, m_Request.image),
                    "Pick the .dat firmware file for the Tavisk controller.");
    }
    m_Log.AppendLog(u"读取crc\r\n");
    header = *check.header;
    if (check.verdict == EImageVerdict::WrongType) {
        // The procedure's own type check, so that the log reads as for any other refused image.
        CNoControllerPort noController;
        CControllerSession session(noController, m_Services.clock, m_Log);
        // Quiet keeps this run off the console. Its result is dropped too; the verdict test below
        // decides the exit code and prints the message.
        CConsoleView silent(m_Services.out, EProgressStyle::Quiet, m_Services.clock, m_Services.language);
        CUpdateProcedure({session, m_Log, m_Image, silent}).Run(header, true);
    }
    // Past this point the verdict is Accepted, and both the header and m_Image are ready for the
    // procedure.
    if (check.verdict != EImageVerdict::Accepted)
        return Fail(EExitCode::ImageRefused, RefusalReason(check, m_Request.image),
                    "Nothing was sent to the controller. Pick the .dat firmware file for the Tavisk controller.");
    return EExitCode::Success;
}

// Looks once straight away, so a controller that is already plugged in costs no delay and prints
// no waiting text. Without the wait option a miss is final; otherwise the loop looks again after
// each sleep.
EExitCode CFlashRun::WaitForController()
{
    IControllerConnection& connection = m_Services.connection;
    if (connection.CheckPresent())
        return EExitCode::Success;
    if (!m_Request.wait) {
        // The hint function is optional, and calling an empty std::function throws, hence the
        // test. A hint that is not empty replaces the general advice.
        std::string hint = m_Services.openFailureHint ? m_Services.openFailureHint() : std::string();
        return Fail(EExitCode::NoController, "no controller in update mode was found",
                    hint.empty() ? "Hold LB + RB while you plug the controller in by USB (its power light blinks), "
                                   "then try again, or add --wait."
                                 : hint);
    }
    if (m_Request.progress != EProgressStyle::Quiet)
        m_Services.out << "Waiting for the controller: while it is off, hold LB + RB and plug it in by USB. "
                          "Ctrl-C stops.\n"
                       << std::flush;
    const uint64_t start = m_Services.clock.NowMs();
    // Raises the flag for the length of the loop and lowers it on every way out, including the
    // returns. If it stayed up, Ctrl-C would still be treated as something the loop will notice
    // after the loop has gone. The pointer may be null.
    struct waiting_scope {
        std::atomic<bool>* flag;
        explicit waiting_scope(std::atomic<bool>* f) : flag(f) { if (flag) *flag = true; }
        ~waiting_scope() { if (flag) *flag = false; }
    } scope(m_Services.waiting);
    for (;;) {
        // Read once per round, so a stop request can take about one poll interval to be noticed.
        if (m_Services.interrupted != nullptr && m_Services.interrupted->load())
            return Fail(EExitCode::Interrupted, "stopped while waiting for the controller");
        // The limit is tested before each sleep, not during it. With 1200 ms, rounds starting at
        // about 0, 500 and 1000 ms each sleep and look again, and the one at 1500 ms gives up; the
        // message then says 1 s, as the division drops the rest. A limit of 0 fails without
        // sleeping, and no limit waits until a controller appears or the user stops it.
        if (m_Request.waitLimitMs && m_Services.clock.NowMs() - start >= *m_Request.waitLimitMs)
            return Fail(EExitCode::NoController,
                        "no controller in update mode appeared within " +
                            std::to_string(*m_Request.waitLimitMs / 1000) + " s",
                        "Hold LB + RB while you plug the controller in by USB, then try again.");
        m_Services.clock.Sleep(CONTROLLER_POLL_INTERVAL_MS);
        if (connection.CheckPresent())
            return EExitCode::Success;
    }
}

EExitCode CFlashRun::OpenAndIdentify(CControllerSession& session)
{
    IControllerConnection& connection = m_Services.connection;
    // Asked before Open, so that a refusal, such as for several controllers, leaves the device
    // unopened.
    if (m_Services.confirmController) {
        std::string message;
        if (const auto refused = m_Services.confirmController(message))
            return Fail(*refused, message);
    }
    if (!connection.Open()) {
        std::string hint = m_Services.openFailureHint ? m_Services.openFailureHint() : std::string();
        return Fail(EExitCode::NoController, "the controller at " + connection.DevicePath() + " could not be opened",
                    hint.empty() ? REPLUG_ADVICE : hint);
    }
    // The callback is left empty because the result read below already holds what the messages
    // need.
    const identify_result identity = RunIdentification(session, [](uint16_t) {});
    if (!identity.accepted) {
        // A stored type means the controller did answer, but with a type that was not accepted; no
        // type means there was no usable answer, which calls for different advice.
        if (identity.lastType)
            return Fail(EExitCode::NotIdentified,
                        "the controller reports type " + Hex(*identity.lastType) + ", which this updater does not support",
                        "Check that this is a Tavisk controller started in update mode (hold LB + RB while plugging in).");
        return Fail(EExitCode::NotIdentified,
                    "the controller at " + connection.DevicePath() + " did not answer the identification request",
                    REPLUG_ADVICE);
    }
    return EExitCode::Success;
}

// The order of the tests sets which cause is named when several apply: success, then a lost link,
// then a failed erase, and only then the outcome itself.
EExitCode CFlashRun::Report(const update_result& result)
{
    const std::string block = " " + std::to_string(result.block);
    if (result.outcome == EUpdateOutcome::Success) {
        // Lost log lines do not undo a finished update, so this is a warning and the code remains
        // Success. Fail would present it as an error.
        if (m_Log.WriteFailed())
            m_Services.err << "tavisk-update: warning: some lines could not be written to the update log "
                           << m_Log.LogPath().string() << ".\n";
        return EExitCode::Success;
    }
    if (result.linkLost)
        return Fail(EExitCode::ConnectionLost, "the connection to the controller was lost during the update",
                    "Check the cable. The controller stays in update mode: " + std::string(REPLUG_ADVICE));
    // A failed erase is named ahead of a later outcome such as WriteFailed. ImageReadFailed is the
    // exception, since the trouble then lies with the file.
    if (result.eraseFailedAt && result.outcome != EUpdateOutcome::ImageReadFailed)
        return Fail(EExitCode::EraseFailed,
                    "erasing the controller's flash failed at address " + Hex(*result.eraseFailedAt) +
                        ", so the update could not complete",
                    REPLUG_ADVICE);
    switch (result.outcome) {
    case EUpdateOutcome::FlashInfoFailed:
        return Fail(EExitCode::FlashLayout, "the controller did not describe its flash", REPLUG_ADVICE);
    case EUpdateOutcome::BadFlashLayout:
        return Fail(EExitCode::FlashLayout,
                    "the controller describes a flash layout that does not fit this image; nothing was erased",
                    "Check that the image is meant for this controller.");
    case EUpdateOutcome::TypeMismatch:
    case EUpdateOutcome::NoContent:
    case EUpdateOutcome::ImageNotOpen:
    case EUpdateOutcome::ImageReadFailed:
        return Fail(EExitCode::ImageRefused, "the image " + m_Request.image.string() + " could not be read to the end",
                    "Copy the image again (it may be on a removed or failing drive). " + std::string(REPLUG_ADVICE));
    case EUpdateOutcome::WriteFailed:
        return Fail(EExitCode::WriteFailed, "the controller did not acknowledge the firmware data", REPLUG_ADVICE);
    case EUpdateOutcome::VerifyReadFailed:
        return Fail(EExitCode::VerifyFailed, "the controller did not report the checksum of block" + block, REPLUG_ADVICE);
    case EUpdateOutcome::VerifyMismatch:
        return Fail(EExitCode::VerifyFailed,
                    "verifying block" + block + " failed: the controller holds other data than the image", REPLUG_ADVICE);
    case EUpdateOutcome::HeadNotSaved:
        return Fail(EExitCode::HeadNotSaved, "the controller did not confirm committing the new firmware",
                    REPLUG_ADVICE);
    // Already handled at the top of the method; listed so that the switch names this outcome as
    // well.
    case EUpdateOutcome::Success:
        break;
    }
    // Reached for an outcome that has no return of its own above, so that one still gives a
    // failure code and its name.
    return Fail(EExitCode::WriteFailed, std::string("the update ended: ") + OutcomeName(result.outcome));
}

} // namespace

EExitCode RunFlash(const flash_request& request, flash_services& services)
{
    CFlashRun run(request, services);
    return run.Run();
}

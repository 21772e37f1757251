#include "dialog/UpdateDlg.h"

#include "dialog/CurrentDirectory.h"
#include "dialog/FailureMessage.h"
#include "protocol/Identification.h"
#include "update/ImagePreparation.h"
#include "update/UpdateEnding.h"
#include "update/UpdateProcedure.h"

#include <system_error>

namespace tavisk {

namespace {

constexpr char16_t FILE_DIALOG_DEFAULT_EXTENSION[] = u"*.*";
// The current directory is read into a buffer of this many characters, terminator included.
constexpr size_t CURRENT_DIRECTORY_BUFFER = 256;
constexpr uint32_t PROGRESS_MAXIMUM = 100;

// Device changes that wait for the worker, replayed in this order when it ends.
constexpr uint16_t REPLAYED_DEVICE_CHANGES[] = {DEVICE_NODES_CHANGED, DEVICE_REMOVE_COMPLETE, DEVICE_ARRIVAL};

// The file-error boxes, each followed by the file's path.
constexpr char16_t TEXT_LOG_NOT_CREATED_EN[] = u"The update log could not be created:\r\n";
constexpr char16_t TEXT_LOG_NOT_CREATED_ZH[] = u"无法创建升级日志：\r\n";
constexpr char16_t TEXT_LOG_NOT_WRITTEN_EN[] = u"The update log could not be written:\r\n";
constexpr char16_t TEXT_LOG_NOT_WRITTEN_ZH[] = u"无法写入升级日志：\r\n";
constexpr char16_t TEXT_IMAGE_NOT_READ_EN[] = u"The firmware file could not be read:\r\n";
constexpr char16_t TEXT_IMAGE_NOT_READ_ZH[] = u"无法读取固件文件：\r\n";

uint32_t DeviceChangeBit(uint16_t eventType)
{
    for (uint32_t i = 0; i < std::size(REPLAYED_DEVICE_CHANGES); ++i)
        if (REPLAYED_DEVICE_CHANGES[i] == eventType)
            return 1u << i;
    return 0;
}

} // namespace

CUpdateDlg::CUpdateDlg(const update_dialog_platform& platform, std::unique_ptr<IControllerConnection> hid)
    : m_Platform(platform), m_View(platform.view), m_Hid(std::move(hid)), m_Session(*m_Hid, platform.clock, m_Log)
{
}

CUpdateDlg::~CUpdateDlg()
{
    // Closing waits for the worker, so it has normally been reaped already; this is the last
    // guard that it never outlives the state it works on.
    if (m_WorkerThread.joinable())
        m_WorkerThread.join();
}

std::u16string CUpdateDlg::LoadText(int index) const
{
    return tavisk::LoadText(m_Platform.language, index);
}

void CUpdateDlg::OnInitDialog()
{
    // The template carries the Chinese instruction text and the English success label.
    if (!IsChinese(m_Platform.language))
        m_View.SetInstructionsText(TEXT_INSTRUCTIONS_EN);
    if (IsChinese(m_Platform.language))
        m_View.SetSuccessLabelText(TEXT_SUCCESS_LABEL_ZH);
    m_View.ShowSuccessLabel(false);

    m_View.SetProgressRange(PROGRESS_MAXIMUM);
    m_View.SetProgress(0);

    if (m_Platform.registerDeviceNotifications)
        m_Platform.registerDeviceNotifications();
    const bool present = m_Hid->CheckPresent();
    if (present)
        IdentifyController();
    else
        m_View.EnableUpdateButton(false);
    ShowWhetherHeld(present);
    PollWhileAbsent(present);

    m_View.SetTitle(LoadText(TEXT_TITLE));
}

bool CUpdateDlg::OnDeviceChange(uintptr_t eventType, intptr_t /*data*/)
{
    const auto type = static_cast<uint16_t>(eventType & 0xFFFF);
    const uint32_t bit = DeviceChangeBit(type);
    if (bit == 0)
        return true;
    if (m_UpdateThreadAlive.load()) {
        // The worker owns the connection and updateRunning; look again once it has ended.
        m_PendingDeviceChanges |= bit;
        return true;
    }
    PresenceCheck(type);
    return true;
}

bool CUpdateDlg::OnDeviceQueryRemove()
{
    // An update must never lose its controller halfway.
    if (m_UpdateThreadAlive.load())
        return false;
    if (m_Platform.releaseController)
        m_Platform.releaseController();
    m_View.EnableUpdateButton(false);
    return true;
}

void CUpdateDlg::OnDeviceQueryRemoveFailed()
{
    if (m_UpdateThreadAlive.load())
        return;
    PresenceCheck(DEVICE_ARRIVAL);
}

void CUpdateDlg::OnDeviceRemoveComplete()
{
    if (m_Platform.forgetController)
        m_Platform.forgetController();
    OnDeviceChange(DEVICE_REMOVE_COMPLETE, 0);
}

void CUpdateDlg::OnPresencePoll()
{
    // The worker owns the connection; its end looks again anyway.
    if (m_UpdateThreadAlive.load() || !m_Polling)
        return;
    // Found by looking: as if it had just been plugged in.
    if (m_Hid->CheckPresent()) {
        PresenceCheck(DEVICE_ARRIVAL);
        return;
    }
    ShowWhetherHeld(false);
    PollWhileAbsent(false);
}

void CUpdateDlg::PollWhileAbsent(bool present)
{
    // Held (absent to the search, or found but refused) until the other program lets go.
    const bool wanted = m_HeldShown || (!present && m_Platform.pollWhileAbsent);
    if (wanted == m_Polling)
        return;
    m_Polling = wanted;
    m_View.SetPresencePoll(wanted ? PRESENCE_POLL_MS : 0);
}

void CUpdateDlg::PresenceCheck(uint16_t eventType)
{
    const bool present = m_Hid->CheckPresent();
    switch (eventType) {
    case DEVICE_NODES_CHANGED:
        if (!present) {
            m_View.EnableUpdateButton(false);
            m_View.SetTitle(LoadText(TEXT_TITLE));
        }
        break;
    case DEVICE_ARRIVAL:
        if (present) {
            updateRunning.store(0);
            IdentifyController();
        }
        break;
    case DEVICE_REMOVE_COMPLETE:
        if (!present) {
            m_View.EnableUpdateButton(false);
            m_View.OutputDebugText(LoadText(TEXT_TITLE));
            m_View.SetTitle(LoadText(TEXT_TITLE));
        }
        break;
    default:
        break;
    }
    ShowWhetherHeld(present);
    PollWhileAbsent(present);
}

void CUpdateDlg::ShowWhetherHeld(bool present)
{
    // Absent to the search because another program holds it, or found but refused to this dialog
    // because another updater (a second window, a command line) holds it.
    const bool held = present ? m_Hid->ControllerBusy() : m_Platform.controllerHeld && m_Platform.controllerHeld();
    if (held == m_HeldShown)
        return;
    m_HeldShown = held;
    const bool chinese = IsChinese(m_Platform.language);
    if (held)
        m_View.SetInstructionsText(BusyText(m_Platform.language));
    else
        m_View.SetInstructionsText(chinese ? TEXT_INSTRUCTIONS_ZH : TEXT_INSTRUCTIONS_EN);
}

void CUpdateDlg::IdentifyController()
{
    if (updateRunning.load() != 0 || m_UpdateThreadAlive.load())
        return;
    if (!m_Hid->Open()) {
        // Another updater holds the controller: this window cannot update it (ShowWhetherHeld says why).
        if (m_Hid->ControllerBusy())
            m_View.EnableUpdateButton(false);
        return;
    }
    const identify_result identity = RunIdentification(m_Session, [this](uint16_t) { m_View.EnableUpdateButton(true); });
    m_ControllerType.store(identity.lastType ? int32_t{*identity.lastType} : -1);
}

void CUpdateDlg::OnUsbUpdateClicked()
{
    // A click queued before the running update disabled the button: the update keeps its image
    // and its log.
    if (m_UpdateThreadAlive.load())
        return;

    image_file_request request{LoadText(TEXT_FILE_TYPE) + TEXT_FILE_FILTER_SUFFIX, FILE_DIALOG_DEFAULT_EXTENSION,
                               std::nullopt};
    m_View.ShowSuccessLabel(false);
    request.initialDirectory = ReadCurrentDirectory(CURRENT_DIRECTORY_BUFFER);
    const std::optional<std::u16string> chosen = m_View.ChooseImageFile(request);
    if (!chosen)
        return;
    m_ImagePath = *chosen;
    m_AttemptStartUs.store(m_Platform.clock.NowUs());

    // Opened before the log is created: a log that would be the image cannot be created then.
    imageFile.Close();
    imageOpened.store(imageFile.OpenForReadingExclusive(m_ImagePath) ? 1 : 0);

    std::filesystem::path logPath = m_Platform.logPath;
    if (m_Platform.claimLogPath) {
        // Claimed and opened at once: never reopened by name.
        if (!m_Platform.claimLogPath(m_Log)) {
            ReportFileError(u"The update log could not be created in:\r\n" + logPath.u16string());
            return;
        }
    } else if (!m_Log.CreateLogFile(logPath)) {
        ReportFileError((IsChinese(m_Platform.language) ? TEXT_LOG_NOT_CREATED_ZH : TEXT_LOG_NOT_CREATED_EN) +
                        m_Log.LogPath().u16string());
        return;
    }
    const prepared_update prepared = PrepareUpdate({m_Log, imageFile, [this] { return LogLineWritten(); }});
    switch (prepared.status) {
    case EPreparation::Ready:
        m_Header = *prepared.header;
        {
            const std::string version = ImageVersionText(m_Header.version, m_Header.beta);
            m_ImageVersion.assign(version.begin(), version.end());
        }
        StartUpdateThread();
        return;
    case EPreparation::HeaderUnreadable:
        EndLog(EExitCode::ImageRefused);
        ReportFileError((IsChinese(m_Platform.language) ? TEXT_IMAGE_NOT_READ_ZH : TEXT_IMAGE_NOT_READ_EN) +
                        m_ImagePath);
        return;
    case EPreparation::ShorterThanHeader:
        EndLog(EExitCode::ImageRefused);
        m_View.ShowMessageBox(TEXT_FILE_MISMATCH, LoadText(TEXT_TITLE), EMessageBoxKind::Plain);
        return;
    case EPreparation::CannotOpen: // only the attempt is logged
        EndLog(EExitCode::ImageRefused);
        return;
    case EPreparation::LogUnwritable: // the reason is already shown
        return;
    }
}

bool CUpdateDlg::LogLineWritten()
{
    if (!m_Log.WriteFailed())
        return true;
    ReportFileError((IsChinese(m_Platform.language) ? TEXT_LOG_NOT_WRITTEN_ZH : TEXT_LOG_NOT_WRITTEN_EN) +
                    m_Log.LogPath().u16string());
    return false;
}

void CUpdateDlg::ReportFileError(std::u16string_view what)
{
    m_View.ShowMessageBox(what, LoadText(TEXT_TITLE), EMessageBoxKind::Error);
}

void CUpdateDlg::StartUpdateThread()
{
    // A worker is joined by its own end task, before a click can start the next; this only
    // guards the thread object.
    if (m_WorkerThread.joinable())
        m_WorkerThread.join();
    m_UpdateThreadAlive.store(true);
    try {
        m_WorkerThread = std::thread(&CUpdateDlg::UpdateWorkerEntry, this);
    } catch (const std::system_error&) {
        m_UpdateThreadAlive.store(false);
    }
}

void CUpdateDlg::UpdateWorkerEntry()
{
    if (m_Platform.updateThreadStarting)
        m_Platform.updateThreadStarting();
    // The test and the set are one step, so two workers can never both own the controller. The
    // flag stays set when the update fails: only a controller arrival clears it then.
    int idle = 0;
    if (updateRunning.compare_exchange_strong(idle, 1)) {
        m_FlashTouched.store(false);
        CUpdateProcedure procedure(update_target{m_Session, m_Log, imageFile, *this, &m_StopRequested});
        const update_result result = procedure.Run(m_Header, imageOpened.load() != 0);
        // A success has ended its log and shown itself already, while it still held the image.
        if (result.outcome != EUpdateOutcome::Success) {
            EndLog(ExitCodeOf(result), &result);
            ShowFailure(result);
        }
    } else {
        // Nothing ran: say so rather than end in silence.
        m_View.ShowMessageBox(NotStartedMessageText(m_Platform.language, m_Log.LogPath().u16string()),
                              LoadText(TEXT_TITLE), EMessageBoxKind::Error);
    }
    if (m_Platform.updateThreadEnding)
        m_Platform.updateThreadEnding();
    // The last use of the dialog's state and of its window. The worker still counts as alive, so
    // the dialog cannot close and take its window away before this reaches the user-interface
    // thread; that thread joins the worker and only then counts it as ended.
    m_View.RunOnUiThread([this] { OnUpdateThreadEnded(); });
}

void CUpdateDlg::OnUpdateThreadEnded()
{
    if (m_WorkerThread.joinable())
        m_WorkerThread.join();
    m_UpdateThreadAlive.store(false);
    if (m_ClosePending) {
        m_ClosePending = false;
        m_View.EndDialog(m_CloseResult);
        return;
    }
    const uint32_t pending = m_PendingDeviceChanges;
    m_PendingDeviceChanges = 0;
    for (uint16_t eventType : REPLAYED_DEVICE_CHANGES)
        if ((pending & DeviceChangeBit(eventType)) != 0)
            PresenceCheck(eventType);
}

void CUpdateDlg::RequestClose(EDialogResult result)
{
    if (m_UpdateThreadAlive.load()) {
        // Never close under the running update: close as soon as it has ended.
        m_ClosePending = true;
        m_CloseResult = result;
        return;
    }
    m_View.EndDialog(result);
}

void CUpdateDlg::OnOK()
{
    RequestClose(EDialogResult::Ok);
}

void CUpdateDlg::OnCancel()
{
    RequestClose(EDialogResult::Cancel);
}

void CUpdateDlg::OnPhase(EUpdatePhase phase, uint64_t done, uint64_t /*total*/)
{
    // Every update starts with the type check: the button stays disabled while it runs.
    if (phase == EUpdatePhase::TypeCheck && done == 0) {
        m_View.EnableUpdateButton(false);
        m_StatusShown.reset();
        m_StatusClosed = false;
        m_BarPosition = 0;
    }
    ShowStatus(StatusOfPhase(phase, m_BarPosition));
    if (phase == EUpdatePhase::Erase)
        m_FlashTouched.store(true);
    // An update that reaches its finish has succeeded; it lets go of the flag before it ends
    // the update on the controller and shows its success.
    if (phase == EUpdatePhase::Finish && done == 0)
        updateRunning.store(0);
}

void CUpdateDlg::ShowStatus(const update_status& status)
{
    // Per chunk this is one comparison: the text is made and handed over only when it changes.
    if (m_StatusClosed || m_StatusShown == status)
        return;
    m_StatusShown = status;
    m_View.SetStatus(UpdateStatusText(m_Platform.language, m_ImageVersion, status));
}

void CUpdateDlg::OnStopRequested()
{
    m_StopRequested.store(true);
    RequestClose(EDialogResult::Cancel);
}

void CUpdateDlg::ShowFailure(const update_result& result)
{
    // Nobody is left to answer a box: the log says it all.
    if (m_StopRequested.load())
        return;
    // A failure is never silent: what failed, what to do next and where the log is.
    m_View.ShowMessageBox(
        FailureMessageText(m_Platform.language, result, m_FlashTouched.load(), m_Log.LogPath().u16string()),
        LoadText(TEXT_TITLE), EMessageBoxKind::Error);
}

void CUpdateDlg::EndLog(EExitCode code, const update_result* failure)
{
    // The same last line as the command line's logs, after every line of the attempt.
    if (m_Log.LineOpen())
        m_Log.AppendLog(u"\r\n");
    m_Log.AppendLog(LogEndLine(EUpdateMode::Update, code, m_Hid->DevicePath()));
    if (!m_Platform.attemptEnded)
        return;
    dialog_attempt attempt;
    attempt.imagePath = m_ImagePath;
    attempt.logPath = m_Log.LogPath();
    attempt.controllerPath = m_Hid->DevicePath();
    if (const int32_t type = m_ControllerType.load(); type >= 0)
        attempt.controllerType = static_cast<uint16_t>(type);
    attempt.code = code;
    if (failure != nullptr)
        attempt.failure = *failure;
    const uint64_t now = m_Platform.clock.NowUs();
    const uint64_t started = m_AttemptStartUs.load();
    attempt.durationUs = now > started ? now - started : 0;
    m_Platform.attemptEnded(attempt);
}

void CUpdateDlg::OnProgress(uint32_t position)
{
    m_View.SetProgress(position);
    // While writing, the line says the bar's percentage, right after the bar has it: the view
    // hands both over to its thread at once.
    m_BarPosition = position;
    if (m_StatusShown && m_StatusShown->step == EStatusStep::Writing)
        ShowStatus(StatusOfPhase(EUpdatePhase::Write, position));
}

void CUpdateDlg::OnOutcome(EUpdateOutcome outcome)
{
    // The run is over: the line no longer says what happens, nor warns, while its box is up.
    m_StatusClosed = true;
    m_View.SetStatus(u"");
    switch (outcome) {
    case EUpdateOutcome::Success:
        // The log is complete before the user reads the message.
        EndLog(EExitCode::Success);
        if (m_StopRequested.load())
            break;
        // The label shows once the user has closed the message.
        m_View.ShowMessageBox(m_Platform.successBoxNamesLog
                                  ? SuccessMessageWithLogText(m_Platform.language, m_Log.LogPath().u16string())
                                  : SuccessMessageText(m_Platform.language),
                              LoadText(TEXT_TITLE), EMessageBoxKind::Plain);
        m_View.ShowSuccessLabel(true);
        break;
    case EUpdateOutcome::TypeMismatch:
        // Another image may be chosen at once; every other failure keeps the button disabled.
        m_View.EnableUpdateButton(true);
        break;
    default:
        // Told once the run has stopped and its log is complete.
        break;
    }
}

} // namespace tavisk

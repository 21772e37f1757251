#pragma once
// The main dialog: the connection to the controller, the working data of an update, and the
// dialog's behaviour (initialisation, the update button, device changes, identification, the
// update thread, closing) over a narrow view of its window.
//
// Threads: the user-interface thread runs the handlers; each update runs on one worker thread.
// While a worker is alive identification does not run, device changes wait until it has ended,
// a click is ignored (the running update keeps its image and log) and a close request is kept
// until it has ended. A worker counts as alive until the user-interface thread has joined it.
#include "dialog/File.h"
#include "dialog/UpdateStatus.h"
#include "dialog/UpdateDlgView.h"
#include "hid/Clock.h"
#include "hid/ControllerConnection.h"
#include "protocol/ControllerSession.h"
#include "update/FirmwareImage.h"
#include "update/Texts.h"
#include "update/UpdateEnding.h"
#include "update/UpdateLog.h"
#include "update/UpdateProcedure.h"
#include "update/UpdateView.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace tavisk {

// The device-change events the dialog reacts to (the low word of the event type).
constexpr uint16_t DEVICE_NODES_CHANGED = 0x0007;
constexpr uint16_t DEVICE_ARRIVAL = 0x8000;
constexpr uint16_t DEVICE_REMOVE_COMPLETE = 0x8004;

// One ended attempt as the dialog tells it, for the record (the desktop program's ledger).
struct dialog_attempt {
    std::u16string imagePath;
    std::filesystem::path logPath;
    std::string controllerPath;
    // The type the controller reported when it was identified; none when it was not.
    std::optional<uint16_t> controllerType;
    EExitCode code = EExitCode::Success;
    // Where the update procedure failed, when it ran and failed.
    std::optional<update_result> failure;
    // From the click that chose the image to the log's last line, on the dialog's clock.
    uint64_t durationUs = 0;
};

// What the dialog needs from the platform it runs on.
struct update_dialog_platform {
    IUpdateDlgView& view;
    IClock& clock;
    const ILanguageSource& language;
    // The update log: "1.txt" beside the executable. With claimLogPath, the folder the logs go to.
    std::filesystem::path logPath;
    // Registers the dialog's window for device-change notifications; may be empty.
    std::function<void()> registerDeviceNotifications;
    // Called on the worker thread around each update (accurate waits on Windows); may be empty.
    std::function<void()> updateThreadStarting;
    std::function<void()> updateThreadEnding;
    // After a presence check that found no controller: another program holds the controller
    // (it is there but cannot be opened for reading and writing); may be empty.
    std::function<bool()> controllerHeld;
    // Lets go of every handle on the controller (its removal was asked for); may be empty.
    std::function<void()> releaseController;
    // A new log file for each attempt (the desktop program's), created and opened in the log it
    // is given, which then writes that very file; nothing when none can be made. May be empty:
    // every attempt then rewrites logPath.
    std::function<std::optional<std::filesystem::path>(CUpdateLog& log)> claimLogPath;
    // Lets go of the handle notification too: the controller asked for has been removed. May be empty.
    std::function<void()> forgetController;
    // No device-change events come (an emulator's link): while no controller is found, look again
    // at the presence poll's pace.
    bool pollWhileAbsent = false;
    // Told of each attempt once its log has ended (on the thread that ended it); may be empty.
    // It must not block: the success or failure box waits for it.
    std::function<void(const dialog_attempt&)> attemptEnded;
    // The success box also says where the update log is, as the failure box does (the desktop
    // program's; the Windows dialog's box keeps its one sentence).
    bool successBoxNamesLog = false;
};

// How often the dialog looks for the controller by itself while another program holds it (or,
// without device-change events, while none is found): it notices within this time.
constexpr uint32_t PRESENCE_POLL_MS = 1000;

class CUpdateDlg : private IUpdateView {
public:
    CUpdateDlg(const update_dialog_platform& platform, std::unique_ptr<IControllerConnection> hid);
    ~CUpdateDlg() override;
    CUpdateDlg(const CUpdateDlg&) = delete;
    CUpdateDlg& operator=(const CUpdateDlg&) = delete;

    // The handlers, on the user-interface thread.
    void OnInitDialog();
    // Always true: every event is answered.
    bool OnDeviceChange(uintptr_t eventType, intptr_t data);
    // The system asks whether the open controller may be removed ("safely remove", a driver
    // update): while idle the dialog lets go of it and says yes; during an update it says no.
    bool OnDeviceQueryRemove();
    // The removal asked for did not happen: the controller is taken up again.
    void OnDeviceQueryRemoveFailed();
    // The controller asked for is gone: its notification is let go of too.
    void OnDeviceRemoveComplete();
    // The view's presence poll (SetPresencePoll) came round.
    void OnPresencePoll();
    void OnUsbUpdateClicked();
    void OnOK();
    void OnCancel();
    // The session asks the program to end (a signal at logout or shutdown): a running update stops
    // after the exchange in flight when its head is not yet committed, and finishes when it is;
    // no message waits for an answer; then the dialog ends. Only an atomic is set here, so any
    // thread may ask; the view passes it on to the user-interface thread.
    void RequestStop() { m_StopRequested.store(true); }
    // On the user-interface thread, after RequestStop: ends now, or once the update has ended.
    void OnStopRequested();

    // The text of `index` in the user's language, asked for now.
    std::u16string LoadText(int index) const;

    int UpdateRunning() const { return updateRunning.load(); }
    bool UpdateThreadAlive() const { return m_UpdateThreadAlive.load(); }
    const std::u16string& ImagePath() const { return m_ImagePath; }

private:
    void PresenceCheck(uint16_t eventType);
    void IdentifyController();
    // After each line of the preparation: false, with the reason shown, when the log was not written.
    bool LogLineWritten();
    void ReportFileError(std::u16string_view what);
    // The instruction text carries one sentence while another program holds the controller.
    void ShowWhetherHeld(bool present);
    // Polls while the controller is held (or absent without device-change events), not otherwise.
    void PollWhileAbsent(bool present);
    void StartUpdateThread();
    void UpdateWorkerEntry();
    void OnUpdateThreadEnded();
    void RequestClose(EDialogResult result);

    // What the update procedure reports, shown with the dialog's controls; on the worker thread.
    void OnPhase(EUpdatePhase phase, uint64_t done, uint64_t total) override;
    void OnProgress(uint32_t position) override;
    void OnOutcome(EUpdateOutcome outcome) override;
    void ShowFailure(const update_result& result);
    // Ends the log with the line the command line's logs end with, and tells the platform.
    void EndLog(EExitCode code, const update_result* failure = nullptr);
    // Shows `status` on the status line unless it already shows it; on the worker thread.
    void ShowStatus(const update_status& status);

    update_dialog_platform m_Platform;
    IUpdateDlgView& m_View;
    std::unique_ptr<IControllerConnection> m_Hid;
    // The update log (logFile, logPath) and the session every exchange goes through.
    CUpdateLog m_Log;
    CControllerSession m_Session;
    kv_firmware_header m_Header;
    // The header's version as the status line shows it, set with the header.
    std::u16string m_ImageVersion;
    std::u16string m_ImagePath;
    CFile imageFile;

    std::atomic<int> updateRunning{0};
    std::atomic<int> imageOpened{0};
    std::atomic<bool> m_UpdateThreadAlive{false};
    // Erasing had begun in the running update (an interruption leaves incomplete firmware then).
    std::atomic<bool> m_FlashTouched{false};
    std::atomic<bool> m_StopRequested{false};
    // The type identification found, -1 when none; and when the running attempt began.
    std::atomic<int32_t> m_ControllerType{-1};
    std::atomic<uint64_t> m_AttemptStartUs{0};
    std::thread m_WorkerThread;

    // Worker thread only: what the status line shows, so that the view is told only of changes
    // (the write phase reports every chunk, the percentage changes a hundred times). Nothing while
    // no update runs or once its outcome is known.
    std::optional<update_status> m_StatusShown;
    bool m_StatusClosed = true;
    uint32_t m_BarPosition = 0;

    // User-interface thread only: what waits for the worker to end.
    bool m_ClosePending = false;
    EDialogResult m_CloseResult = EDialogResult::Cancel;
    uint32_t m_PendingDeviceChanges = 0;
    bool m_HeldShown = false;
    bool m_Polling = false;
};

} // namespace tavisk

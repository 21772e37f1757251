#pragma once
// The main dialog: the connection to the controller, the working data of an update, and every
// handler of the program (initialisation, painting, colours, the update button, device changes,
// identification, the update thread). Written once on the framework layer; the same code runs
// on Windows and in the headless tests.
//
// Threads: the user-interface thread runs the handlers; each update runs on one worker thread.
// While a worker is alive identification does not run, device changes wait until it has ended,
// a click is ignored (the running update keeps its image and log) and a close request is kept
// until it has ended.
#include "app/Texts.h"
#include "app/framework/Dialog.h"
#include "app/framework/File.h"
#include "app/framework/MessageMap.h"
#include "hid/Clock.h"
#include "hid/ControllerConnection.h"
#include "protocol/ControllerSession.h"
#include "update/FirmwareImage.h"
#include "update/UpdateLog.h"
#include "update/UpdateView.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

// Posted by a worker after its last use of the dialog's state.
constexpr uint32_t MSG_UPDATE_THREAD_ENDED = MSG_APP + 1;

// What the dialog needs from the platform it runs on.
struct update_dialog_platform {
    IWindowSystem& windows;
    IClock& clock;
    const ILanguageSource& language;
    // The update log: "1.txt" beside the executable.
    std::filesystem::path logPath;
    // Gives the dialog's window to the connection for device-change notifications; may be empty.
    std::function<void(window_handle)> setNotifyWindow;
    // Called on the worker thread around each update (accurate waits on Windows); may be empty.
    std::function<void()> updateThreadStarting;
    std::function<void()> updateThreadEnding;
};

class CUpdateDlg : public CDialog, private IUpdateView {
public:
    CUpdateDlg(const update_dialog_platform& platform, std::unique_ptr<IControllerConnection> hid,
               CWnd* parent = nullptr);
    ~CUpdateDlg() override;

    // The text of `index` in the user's language, asked for now.
    std::u16string LoadText(int index) const;

    int UpdateRunning() const { return updateRunning.load(); }
    bool UpdateThreadAlive() const { return m_UpdateThreadAlive.load(); }
    const std::u16string& ImagePath() const { return m_ImagePath; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange() override {}
    void OnOK() override;
    void OnCancel() override;
    bool OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;

private:
    static const message_map_entry<CUpdateDlg> MESSAGE_MAP[];

    // Message handlers.
    bool OnPaint();
    brush_handle OnCtlColor(uint32_t message, uintptr_t wParam, intptr_t lParam);
    bool OnDeviceChange(uintptr_t eventType, intptr_t data);
    void OnUsbUpdateClicked();
    void OnUpdateThreadEnded();

    void PresenceCheck(uint16_t eventType);
    void IdentifyController();
    bool AppendLogOnUiThread(std::u16string_view text);
    void ReportFileError(std::u16string_view what);
    void StartUpdateThread();
    void UpdateWorkerEntry(window_handle dialogWindow);
    void RequestClose(intptr_t result);

    // The update procedure's view: the dialog's controls.
    void EnableUpdateButton(bool enable) override;
    void SetProgress(uint32_t position) override;
    void ShowSuccessLabel() override;
    void ShowSuccessMessage() override;

    update_dialog_platform m_Platform;
    std::unique_ptr<IControllerConnection> m_Hid;
    icon_handle m_hIcon = 0;
    // The update log (logFile, logPath) and the session every exchange goes through.
    CUpdateLog m_Log;
    CControllerSession m_Session;
    kv_firmware_header m_Header;
    std::u16string m_ImagePath;
    CFile imageFile;

    // The controls, looked up once by initialisation before any worker exists.
    CWnd updateButton;
    CWnd progressBar;
    CWnd successLabel;
    CWnd instructionsLabel;

    std::atomic<int> updateRunning{0};
    std::atomic<int> imageOpened{0};
    std::atomic<bool> m_UpdateThreadAlive{false};
    window_handle m_WorkerDialogWindow = 0;
    std::thread m_WorkerThread;

    // User-interface thread only: what waits for the worker to end.
    bool m_ClosePending = false;
    intptr_t m_CloseResult = DIALOG_ID_CANCEL;
    uint32_t m_PendingDeviceChanges = 0;
};

#pragma once
// The dialog's window on a Linux desktop: the controls of the Windows dialog template (the
// instructions, the progress bar, the success label and the USB_Update button) in Qt layouts, so
// that it follows the user's font and display scale, and a status line under the bar.
// CUpdateDlg decides; this only shows.
//
// Threads: what the update thread asks for is queued to the window's thread; a message box asked
// for by the update thread is shown there and the update thread waits until it is closed.
#include "app/qt/StatusLine.h"
#include "dialog/UpdateDlgView.h"
#include "update/Texts.h"

#include <QDialog>
#include <QIcon>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tavisk {

class CUpdateDlg;

class CQtUpdateDlgView : public QDialog, public IUpdateDlgView {
public:
    // The file chooser: the chosen path, or nothing when the user cancelled.
    using file_chooser =
        std::function<std::optional<QString>(QWidget* parent, const QString& directory, const QString& filter)>;

    explicit CQtUpdateDlgView(const ILanguageSource& language, QWidget* parent = nullptr);

    // Connects the window's button and closing to `dialog` and runs its initialisation.
    void Attach(CUpdateDlg& dialog);
    // Attach, show as the program's own top-level window (not a modal dialog) and run until the
    // dialog ends itself; the dialog's result.
    int Run(CUpdateDlg& dialog);

    // Replaces the desktop's open-file dialog (tests).
    void SetFileChooser(file_chooser chooser) { m_Chooser = std::move(chooser); }
    // Shows or hides the sentence that says the attached controller may not be opened by this user.
    void ShowNoPermission(bool show);

    // The file dialog's filter for the dialog's "description|pattern||" form.
    static QString QtFilter(std::u16string_view filter);

    // IUpdateDlgView
    void SetTitle(std::u16string_view text) override;
    void SetInstructionsText(std::u16string_view text) override;
    void SetSuccessLabelText(std::u16string_view text) override;
    void ShowSuccessLabel(bool show) override;
    void EnableUpdateButton(bool enable) override;
    void SetProgressRange(uint32_t maximum) override;
    void SetProgress(uint32_t position) override;
    // From the update thread, a status goes to the window's thread with the bar's position queued
    // with it, or on its own when none is queued: one hand-over, one repaint for both.
    void SetStatus(std::u16string_view text) override;
    std::optional<std::u16string> ChooseImageFile(const image_file_request& request) override;
    void ShowMessageBox(std::u16string_view text, std::u16string_view caption, EMessageBoxKind kind) override;
    void OutputDebugText(std::u16string_view text) override;
    void SetPresencePoll(uint32_t intervalMs) override;
    void RunOnUiThread(std::function<void()> task) override;
    void EndDialog(EDialogResult result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    bool OnOwnThread() const;
    // On the window's thread.
    void ShowProgress(uint32_t position);
    // On the window's thread: the status asked for last, if it is not shown yet.
    void ShowRequestedStatus();
    // Runs `task` now on the window's thread, else queues it there.
    void OnWindowThread(std::function<void()> task);
    void RequestClose();

    const ILanguageSource& m_Language;
    CUpdateDlg* m_Dialog = nullptr;
    file_chooser m_Chooser;
    bool m_Ended = false;

    QLabel* m_Instructions;
    QProgressBar* m_Progress;
    // The position last asked for: the update reports one after every chunk, mostly the same
    // percentage again, and each hand-over to the window's thread would cost the update time.
    std::atomic<uint32_t> m_RequestedProgress{UINT32_MAX};
    // The update's step under the bar; the dialog tells it only of changes.
    CStatusLine* m_Status;
    std::mutex m_StatusMutex;
    std::optional<QString> m_RequestedStatus; // under m_StatusMutex; taken when shown
    // A task is queued that will show the requested status.
    std::atomic<bool> m_StatusQueued{false};
    QLabel* m_SuccessLabel;
    QPushButton* m_UpdateButton;
    QLabel* m_AccessNote;
    QLabel* m_ClosingNote;
    QTimer* m_PresencePoll;
};

// The product's icon in every size the hicolor theme has, for the window and the application.
QIcon ProductIcon();

// What the desktop program says that the Windows dialog does not.
std::u16string NoPermissionText(const ILanguageSource& language);
std::u16string ClosingDuringUpdateText(const ILanguageSource& language);

} // namespace tavisk

#pragma once
// The main dialog's window on Win32: the dialog procedure over template IDD_UPDATE_DIALOG. It
// draws what CUpdateDlg asks for and forwards clicks, device changes and closing to it; the
// icons, the minimized painting and the button's colours are its own.
#include "dialog/UpdateDlgView.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace tavisk {

class CUpdateDlg;

class CWin32UpdateDlgView : public IUpdateDlgView {
public:
    explicit CWin32UpdateDlgView(HINSTANCE instance);

    // Creates the dialog's window and runs it until the dialog ends; user-interface thread.
    // False when the window could not be created (no desktop to show it on).
    bool RunModal(CUpdateDlg& dialog);
    // The dialog's window while it runs; null before and after.
    HWND Window() const { return m_Window; }

    void SetTitle(std::u16string_view text) override;
    void SetInstructionsText(std::u16string_view text) override;
    void SetSuccessLabelText(std::u16string_view text) override;
    void ShowSuccessLabel(bool show) override;
    void EnableUpdateButton(bool enable) override;
    void SetProgressRange(uint32_t maximum) override;
    void SetProgress(uint32_t position) override;
    std::optional<std::u16string> ChooseImageFile(const image_file_request& request) override;
    void ShowMessageBox(std::u16string_view text, std::u16string_view caption, EMessageBoxKind kind) override;
    void OutputDebugText(std::u16string_view text) override;
    void SetPresencePoll(uint32_t intervalMs) override;
    void RunOnUiThread(std::function<void()> task) override;
    void EndDialog(EDialogResult result) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    LONG_PTR OnDeviceChange(WPARAM eventType, LPARAM data);
    bool OnPaint();
    INT_PTR OnCtlColor(UINT message, HDC context, HWND control);
    void OnCommand(WORD id, WORD notification);
    void DropQueuedTasks();
    HWND Control(int id) const;

    HINSTANCE m_Instance;
    // Shared icon from the program's resources: the system frees it with the program.
    HICON m_hIcon;
    HWND m_Window = nullptr;
    CUpdateDlg* m_Dialog = nullptr;
    // The position last sent to the progress bar; none while no window has been given one.
    std::atomic<uint32_t> m_SentProgress{NO_PROGRESS_SENT};
    static constexpr uint32_t NO_PROGRESS_SENT = UINT32_MAX;
};

} // namespace tavisk

#pragma once
// What the main dialog's logic asks of its window: a handful of controls and the user's
// answers. The Win32 view draws them over the dialog template; the tests record them.
//
// Threads: the user-interface thread may call every operation. The update thread calls only
// EnableUpdateButton, SetProgress, SetStatus, ShowSuccessLabel, ShowMessageBox and RunOnUiThread,
// as the window system passes those on to the user-interface thread itself.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavisk {

// The open-file dialog for a firmware image.
struct image_file_request {
    // "description|pattern||": parts separated by vertical bars.
    std::u16string filter;
    std::u16string defaultExtension;
    // The directory the dialog opens in; none lets the window system choose.
    std::optional<std::u16string> initialDirectory;
};

enum class EMessageBoxKind { Plain, Error };
enum class EDialogResult { Ok, Cancel };

class IUpdateDlgView {
public:
    virtual ~IUpdateDlgView() = default;

    virtual void SetTitle(std::u16string_view text) = 0;
    virtual void SetInstructionsText(std::u16string_view text) = 0;
    virtual void SetSuccessLabelText(std::u16string_view text) = 0;
    virtual void ShowSuccessLabel(bool show) = 0;
    virtual void EnableUpdateButton(bool enable) = 0;
    virtual void SetProgressRange(uint32_t maximum) = 0;
    virtual void SetProgress(uint32_t position) = 0;
    // The status line under the bar (the update's step; empty: nothing). Called only when the text
    // changes. A window without such a line (the Win32 dialog's template has none) shows nothing.
    virtual void SetStatus(std::u16string_view /*text*/) {}

    // The chosen file's full path, or nothing when the user cancelled.
    virtual std::optional<std::u16string> ChooseImageFile(const image_file_request& request) = 0;
    // Owned by the dialog, an OK button only; returns when the user has closed it.
    virtual void ShowMessageBox(std::u16string_view text, std::u16string_view caption, EMessageBoxKind kind) = 0;
    // The debugger output channel.
    virtual void OutputDebugText(std::u16string_view text) = 0;

    // Calls the dialog's OnPresencePoll every `intervalMs` on the user-interface thread; 0 stops.
    virtual void SetPresencePoll(uint32_t intervalMs) = 0;

    // Queues `task` for the user-interface thread and returns at once.
    virtual void RunOnUiThread(std::function<void()> task) = 0;
    // Ends the modal run with `result`.
    virtual void EndDialog(EDialogResult result) = 0;
};

} // namespace tavisk

#pragma once
// The window system without a screen: windows are records in memory, messages are delivered as
// Win32 would deliver them, and the user's side (clicks, the file dialog, message boxes) is
// played by the test. The thread that creates a dialog is its user-interface thread.
#include "app/framework/DialogTemplate.h"
#include "app/framework/WindowSystem.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Tokens the headless window system hands out.
constexpr brush_handle HEADLESS_WHITE_BRUSH = 0xB0B0;
constexpr brush_handle HEADLESS_DEFAULT_BRUSH_BASE = 0xB100; // + the colour request's kind
constexpr icon_handle HEADLESS_ICON_BASE = 0x1C000;          // + the icon's resource id

struct headless_window {
    window_handle parent = 0;
    int id = 0;
    std::u16string windowClass;
    std::u16string text;
    uint32_t style = 0;
    bool enabled = true;
    bool visible = false;
    bool iconic = false;
    bool destroyed = false;
    window_rect client{};
    icon_handle bigIcon = 0;
    icon_handle smallIcon = 0;
    // Progress bars.
    uint16_t progressMin = 0;
    uint16_t progressMax = 100;
    uint32_t progressPos = 0;
    std::vector<uint32_t> positionsSent; // every PROGRESS_SETPOS as sent, unclamped
    std::vector<bool> enableCalls;       // every EnableWindow call
    uint32_t textSets = 0;               // every SetWindowTextW call
};

struct headless_message_box {
    window_handle owner = 0;
    std::u16string text;
    std::u16string caption;
    uint32_t type = 0;
    bool onUiThread = false;
};

struct headless_message {
    window_handle window = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

struct headless_icon_draw {
    paint_context context = 0;
    int x = 0;
    int y = 0;
    icon_handle icon = 0;
};

class CHeadlessWindows : public IWindowSystem {
public:
    CHeadlessWindows() = default;
    ~CHeadlessWindows() override = default;

    // The templates dialogs are built from.
    void AddTemplate(const dialog_template& dialogTemplate);

    // IWindowSystem.
    intptr_t RunModal(CDialog& dialog, int templateId, window_handle parent) override;
    void EndDialog(window_handle dialog, intptr_t result) override;
    void DestroyWindow(window_handle window) override;
    window_handle GetDlgItem(window_handle dialog, int id) override;
    int GetDlgCtrlID(window_handle window) override;
    void SetWindowTextW(window_handle window, std::u16string_view text) override;
    std::u16string GetWindowTextW(window_handle window) override;
    bool EnableWindow(window_handle window, bool enable) override;
    bool IsWindowEnabled(window_handle window) override;
    bool ShowWindow(window_handle window, int command) override;
    bool IsWindowVisible(window_handle window) override;
    bool IsIconic(window_handle window) override;
    window_rect GetClientRect(window_handle window) override;
    intptr_t SendMessageW(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    bool PostMessageW(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    intptr_t DefaultAnswer(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    paint_context BeginPaint(window_handle window) override;
    void EndPaint(window_handle window, paint_context context) override;
    int GetSystemMetrics(int index) override;
    void DrawIcon(paint_context context, int x, int y, icon_handle icon) override;
    void SetTextColor(paint_context context, uint32_t colour) override;
    void SetBkColor(paint_context context, uint32_t colour) override;
    brush_handle WhiteBrush() override { return HEADLESS_WHITE_BRUSH; }
    icon_handle LoadIconResource(int resourceId) override;
    int MessageBoxW(window_handle owner, std::u16string_view text, std::u16string_view caption,
                    uint32_t type) override;
    std::optional<std::u16string> GetOpenFileNameW(window_handle owner, const open_file_request& request) override;
    void OutputDebugStringW(std::u16string_view text) override;

    // Driving a dialog without a message loop; the calling thread is its user-interface thread.
    window_handle Create(CDialog& dialog);
    // The user clicks a control: delivered only when the control is enabled and visible.
    bool Click(int controlId);
    // A command from a control whatever its state, as one already queued before it was disabled.
    void DeliverCommand(int controlId, uint16_t notifyCode);
    // Delivers the messages posted so far; returns how many.
    size_t DispatchPosted();
    // Waits for one posted message and delivers it; false when none came within `safetyBound`.
    bool WaitAndDispatchOne(std::chrono::milliseconds safetyBound);

    // The user's side of RunModal: called on the user-interface thread whenever no posted message
    // waits; returns false when it has nothing to do until something is posted.
    void SetUser(std::function<bool(CHeadlessWindows&)> user);
    // How long RunModal waits with nothing to do before it gives up; a safety bound for tests.
    void SetIdleLimit(std::chrono::milliseconds limit) { m_IdleLimit = limit; }

    // The user's answers to the common dialogs.
    void AnswerNextOpenFile(std::optional<std::u16string> path);
    // Called instead of showing a message box; the default presses OK at once.
    void SetMessageBoxHandler(std::function<int(const headless_message_box&)> handler);

    // What happened.
    window_handle DialogWindow() const;
    bool DialogEnded() const;
    intptr_t DialogResult() const;
    headless_window Window(window_handle window) const;
    headless_window Control(int id) const;
    std::vector<headless_message_box> MessageBoxes() const;
    std::vector<open_file_request> OpenFileRequests() const;
    std::vector<std::u16string> DebugOutput() const;
    std::vector<headless_message> DefaultAnswered() const;
    std::vector<headless_icon_draw> IconDraws() const;
    std::map<paint_context, std::pair<uint32_t, uint32_t>> PaintColours() const; // text, background
    // A message sent to a dialog from a thread other than its own: never right.
    uint32_t CrossThreadDialogSends() const;

    // The screen the dialog is on.
    void SetIconic(window_handle window, bool iconic);
    void SetClientRect(window_handle window, window_rect rect);
    void SetSystemIconSize(int cx, int cy);

private:
    struct dialog_record {
        CDialog* dialog = nullptr;
        std::thread::id uiThread;
        bool ended = false;
        intptr_t result = 0;
    };

    window_handle CreateLocked(CDialog& dialog, window_handle parent);
    intptr_t Deliver(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    headless_window* Find(window_handle window);
    const headless_window* Find(window_handle window) const;

    mutable std::mutex m_Mutex;
    std::condition_variable m_Posted;
    std::map<int, dialog_template> m_Templates;
    std::map<window_handle, headless_window> m_WindowsByHandle;
    std::map<window_handle, dialog_record> m_Dialogs;
    window_handle m_LastDialog = 0;
    window_handle m_NextHandle = 0x1000;
    std::deque<headless_message> m_Queue;
    std::function<bool(CHeadlessWindows&)> m_User;
    std::chrono::milliseconds m_IdleLimit{60000};
    std::deque<std::optional<std::u16string>> m_OpenFileAnswers;
    std::function<int(const headless_message_box&)> m_MessageBoxHandler;
    std::vector<headless_message_box> m_MessageBoxes;
    std::vector<open_file_request> m_OpenFileRequests;
    std::vector<std::u16string> m_DebugOutput;
    std::vector<headless_message> m_DefaultAnswered;
    std::vector<headless_icon_draw> m_IconDraws;
    std::map<paint_context, std::pair<uint32_t, uint32_t>> m_PaintColours;
    paint_context m_NextPaintContext = 0xDC00;
    int m_IconCx = 32;
    int m_IconCy = 32;
    uint32_t m_CrossThreadDialogSends = 0;
};

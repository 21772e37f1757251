#pragma once
// The main dialog's window as the tests see it: it keeps what the dialog shows, records every
// box, file request and debug line with the thread that asked, answers the file dialog as the
// test says, and queues the tasks meant for the user-interface thread until the test runs them.
// The thread that builds it is the user-interface thread.
#include "dialog/UpdateDlgView.h"
#include "update/Texts.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavisk {

struct recorded_message_box {
    std::u16string text;
    std::u16string caption;
    EMessageBoxKind kind;
    bool onUiThread;
};

// What the dialog's window shows; it starts as the dialog template has it.
struct recorded_window {
    std::u16string title;
    uint32_t titleSets = 0;
    std::u16string instructions = TEXT_INSTRUCTIONS_ZH;
    std::u16string successLabel = TEXT_SUCCESS_LABEL_EN;
    bool successLabelVisible = false;
    std::u16string buttonText = TEXT_UPDATE_BUTTON;
    bool buttonEnabled = true;
    // Every state the button was given, in order.
    std::vector<bool> buttonCalls;
    uint32_t progressMax = 100;
    uint32_t progressPos = 0;
    std::vector<uint32_t> positionsSent;
    // Every status line, in order.
    std::vector<std::u16string> statuses;
    std::vector<std::u16string> debugOutput;
    std::vector<recorded_message_box> messageBoxes;
    std::vector<image_file_request> fileRequests;
    std::optional<EDialogResult> ended;
    // The presence poll's interval; 0 while it does not run.
    uint32_t presencePollMs = 0;
    // Operations that only the user-interface thread may use, called from another thread.
    std::vector<std::string> offUiThread;
};

class CRecordingDlgView : public IUpdateDlgView {
public:
    CRecordingDlgView() : m_UiThread(std::this_thread::get_id()) {}

    recorded_window Shown() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Window;
    }
    void AnswerNextOpenFile(std::optional<std::u16string> path)
    {
        std::lock_guard lock(m_Mutex);
        m_NextFile = std::move(path);
    }
    // Runs while a message box is up, on the thread that shows it; the box closes when it returns.
    void SetMessageBoxHandler(std::function<void(const recorded_message_box&)> handler)
    {
        std::lock_guard lock(m_Mutex);
        m_BoxHandler = std::move(handler);
    }
    // Waits until a task is queued for the user-interface thread, without running it; false when
    // none came within the bound.
    bool WaitForTask(std::chrono::milliseconds safetyBound)
    {
        std::unique_lock lock(m_Mutex);
        return m_TaskQueued.wait_for(lock, safetyBound, [&] { return !m_Tasks.empty(); });
    }
    // Waits for one task queued for the user-interface thread and runs it on the calling thread;
    // false when none came within the bound.
    bool RunOneTask(std::chrono::milliseconds safetyBound)
    {
        std::function<void()> task;
        {
            std::unique_lock lock(m_Mutex);
            if (!m_TaskQueued.wait_for(lock, safetyBound, [&] { return !m_Tasks.empty(); }))
                return false;
            task = std::move(m_Tasks.front());
            m_Tasks.pop_front();
        }
        task();
        return true;
    }

    void SetTitle(std::u16string_view text) override
    {
        Record("SetTitle", true, [&](recorded_window& w) {
            w.title = text;
            ++w.titleSets;
        });
    }
    void SetInstructionsText(std::u16string_view text) override
    {
        Record("SetInstructionsText", true, [&](recorded_window& w) { w.instructions = text; });
    }
    void SetSuccessLabelText(std::u16string_view text) override
    {
        Record("SetSuccessLabelText", true, [&](recorded_window& w) { w.successLabel = text; });
    }
    void ShowSuccessLabel(bool show) override
    {
        Record("ShowSuccessLabel", false, [&](recorded_window& w) { w.successLabelVisible = show; });
    }
    void EnableUpdateButton(bool enable) override
    {
        Record("EnableUpdateButton", false, [&](recorded_window& w) {
            w.buttonEnabled = enable;
            w.buttonCalls.push_back(enable);
        });
    }
    void SetProgressRange(uint32_t maximum) override
    {
        Record("SetProgressRange", true, [&](recorded_window& w) { w.progressMax = maximum; });
    }
    void SetProgress(uint32_t position) override
    {
        Record("SetProgress", false, [&](recorded_window& w) {
            w.progressPos = position;
            w.positionsSent.push_back(position);
        });
    }
    void SetStatus(std::u16string_view text) override
    {
        Record("SetStatus", false, [&](recorded_window& w) { w.statuses.emplace_back(text); });
    }
    std::optional<std::u16string> ChooseImageFile(const image_file_request& request) override
    {
        std::optional<std::u16string> answer;
        Record("ChooseImageFile", true, [&](recorded_window& w) {
            w.fileRequests.push_back(request);
            answer = std::exchange(m_NextFile, std::nullopt);
        });
        return answer;
    }
    void ShowMessageBox(std::u16string_view text, std::u16string_view caption, EMessageBoxKind kind) override
    {
        const recorded_message_box box{std::u16string(text), std::u16string(caption), kind, OnUiThread()};
        std::function<void(const recorded_message_box&)> handler;
        Record("ShowMessageBox", false, [&](recorded_window& w) {
            w.messageBoxes.push_back(box);
            handler = m_BoxHandler;
        });
        if (handler)
            handler(box);
    }
    void OutputDebugText(std::u16string_view text) override
    {
        Record("OutputDebugText", true, [&](recorded_window& w) { w.debugOutput.emplace_back(text); });
    }
    void SetPresencePoll(uint32_t intervalMs) override
    {
        Record("SetPresencePoll", true, [&](recorded_window& w) { w.presencePollMs = intervalMs; });
    }
    void RunOnUiThread(std::function<void()> task) override
    {
        std::lock_guard lock(m_Mutex);
        m_Tasks.push_back(std::move(task));
        m_TaskQueued.notify_all();
    }
    void EndDialog(EDialogResult result) override
    {
        Record("EndDialog", true, [&](recorded_window& w) { w.ended = result; });
    }

private:
    bool OnUiThread() const { return std::this_thread::get_id() == m_UiThread; }

    template <typename Change>
    void Record(const char* operation, bool uiThreadOnly, Change change)
    {
        const bool onUiThread = OnUiThread();
        std::lock_guard lock(m_Mutex);
        if (uiThreadOnly && !onUiThread)
            m_Window.offUiThread.emplace_back(operation);
        change(m_Window);
    }

    const std::thread::id m_UiThread;
    mutable std::mutex m_Mutex;
    std::condition_variable m_TaskQueued;
    recorded_window m_Window;
    std::optional<std::u16string> m_NextFile;
    std::function<void(const recorded_message_box&)> m_BoxHandler;
    std::deque<std::function<void()>> m_Tasks;
};

} // namespace tavisk

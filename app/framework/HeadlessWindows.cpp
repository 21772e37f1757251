/*
 * Imitates the window system with records in memory, so that dialogs can run and be inspected
 * without a screen. CreateLocked turns a template into window records; SendMessageW answers for
 * controls itself and passes dialog messages through Deliver to WindowProc, with DefaultAnswer for
 * what the dialog leaves. PostMessageW queues messages, which RunModal, DispatchPosted or
 * WaitAndDispatchOne take out. m_Mutex guards the records and the queue, and is released before
 * dialog code, the user function or the message box handler runs, because these call back into the
 * class.
 */
#include "app/framework/HeadlessWindows.h"

#include "app/framework/Dialog.h"

namespace {
constexpr uint32_t STYLE_DISABLED = 0x08000000;
constexpr std::u16string_view DIALOG_CLASS = u"#32770";
constexpr std::u16string_view PROGRESS_CLASS = u"msctls_progress32";
} // namespace

// A template with the same id replaces the earlier one. Only views of the texts and items are
// copied, so the data behind them must stay alive as long as the template is used.
void CHeadlessWindows::AddTemplate(const dialog_template& dialogTemplate)
{
    std::lock_guard lock(m_Mutex);
    m_Templates.insert_or_assign(dialogTemplate.id, dialogTemplate);
}

// Call with m_Mutex held, and do not use the pointer after releasing it. A destroyed window is
// treated as unknown, though its record stays in the map.
headless_window* CHeadlessWindows::Find(window_handle window)
{
    auto found = m_WindowsByHandle.find(window);
    return found == m_WindowsByHandle.end() || found->second.destroyed ? nullptr : &found->second;
}

const headless_window* CHeadlessWindows::Find(window_handle window) const
{
    auto found = m_WindowsByHandle.find(window);
    return found == m_WindowsByHandle.end() || found->second.destroyed ? nullptr : &found->second;
}

// Call with m_Mutex held. Builds the dialog's record first and then one for each template item,
// and makes the calling thread the dialog's user-interface thread. Returns 0 for an id without a
// template.
window_handle CHeadlessWindows::CreateLocked(CDialog& dialog, window_handle parent)
{
    const auto found = m_Templates.find(dialog.TemplateId());
    if (found == m_Templates.end())
        return 0;
    const dialog_template& source = found->second;

    const window_handle handle = m_NextHandle;
    // Handles go up in steps of 0x10 and are not reused: a dialog at 0x100 with four controls
    // takes 0x100 to 0x140, and the next window gets 0x150.
    m_NextHandle += 0x10;
    headless_window& window = m_WindowsByHandle[handle];
    window.parent = parent;
    window.windowClass = DIALOG_CLASS;
    window.text = source.caption;
    window.style = source.style;
    window.visible = (source.style & STYLE_VISIBLE) != 0;
    window.client = window_rect{0, 0, source.cx, source.cy};

    for (const dialog_item_template& item : source.items) {
        const window_handle child = m_NextHandle;
        m_NextHandle += 0x10;
        headless_window& control = m_WindowsByHandle[child];
        control.parent = handle;
        control.id = item.id;
        control.windowClass = item.windowClass;
        control.text = item.text;
        control.style = item.style;
        control.enabled = (item.style & STYLE_DISABLED) == 0;
        control.visible = (item.style & STYLE_VISIBLE) != 0;
        control.client = window_rect{0, 0, item.cx, item.cy};
    }

    dialog_record& record = m_Dialogs[handle];
    record.dialog = &dialog;
    record.uiThread = std::this_thread::get_id();
    m_LastDialog = handle;
    return handle;
}

// Opens a dialog without a modal loop; the caller delivers posted messages itself through
// DispatchPosted or WaitAndDispatchOne. The CDialog destructor destroys the window if the handle
// attached here is still set.
window_handle CHeadlessWindows::Create(CDialog& dialog)
{
    window_handle handle = 0;
    {
        std::lock_guard lock(m_Mutex);
        handle = CreateLocked(dialog, 0);
    }
    if (handle == 0)
        return 0;
    dialog.AttachWindow(handle);
    Deliver(handle, MSG_INITDIALOG, 0, 0);
    return handle;
}

// Each round checks for an end, then dispatches posted messages, then lets the user function act,
// and sleeps only when neither had anything to do. Returns the value given to EndDialog, or -1
// when the template is missing or does not match, or when the idle limit passes.
intptr_t CHeadlessWindows::RunModal(CDialog& dialog, int templateId, window_handle parent)
{
    window_handle handle = 0;
    {
        std::lock_guard lock(m_Mutex);
        if (dialog.TemplateId() == templateId)
            handle = CreateLocked(dialog, parent);
    }
    if (handle == 0)
        return -1;
    dialog.AttachWindow(handle);
    Deliver(handle, MSG_INITDIALOG, 0, 0);

    for (;;) {
        {
            std::lock_guard lock(m_Mutex);
            if (m_Dialogs[handle].ended)
                break;
        }
        if (DispatchPosted() > 0)
            continue;
        if (m_User && m_User(*this))
            continue;
        std::unique_lock lock(m_Mutex);
        const bool woken = m_Posted.wait_for(lock, m_IdleLimit,
                                             [&] { return !m_Queue.empty() || m_Dialogs[handle].ended; });
        if (!woken) {
            // Nobody will end this dialog: give up rather than hang the test run.
            m_Dialogs[handle].ended = true;
            m_Dialogs[handle].result = -1;
        }
    }

    intptr_t result = 0;
    {
        std::lock_guard lock(m_Mutex);
        result = m_Dialogs[handle].result;
    }
    DestroyWindow(handle);
    dialog.DetachWindow();
    return result;
}

// Marks the dialog as ended but leaves its window in place. RunModal sees the mark at its next
// round, and the notification wakes it if it is waiting.
void CHeadlessWindows::EndDialog(window_handle dialog, intptr_t result)
{
    std::lock_guard lock(m_Mutex);
    auto found = m_Dialogs.find(dialog);
    if (found == m_Dialogs.end())
        return;
    found->second.ended = true;
    found->second.result = result;
    m_Posted.notify_all();
}

// Marks the window and its direct children as destroyed instead of erasing them, so Window and
// Control can still report their last state. Dropping the dialog pointer makes Deliver ignore
// messages that come later.
void CHeadlessWindows::DestroyWindow(window_handle window)
{
    std::lock_guard lock(m_Mutex);
    for (auto& [handle, state] : m_WindowsByHandle)
        if (handle == window || state.parent == window)
            state.destroyed = true;
    auto found = m_Dialogs.find(window);
    if (found != m_Dialogs.end())
        found->second.dialog = nullptr;
}

window_handle CHeadlessWindows::GetDlgItem(window_handle dialog, int id)
{
    std::lock_guard lock(m_Mutex);
    for (const auto& [handle, state] : m_WindowsByHandle)
        if (!state.destroyed && state.parent == dialog && state.id == id && dialog != 0)
            return handle;
    return 0;
}

int CHeadlessWindows::GetDlgCtrlID(window_handle window)
{
    std::lock_guard lock(m_Mutex);
    const headless_window* state = Find(window);
    return state != nullptr ? state->id : 0;
}

void CHeadlessWindows::SetWindowTextW(window_handle window, std::u16string_view text)
{
    std::lock_guard lock(m_Mutex);
    if (headless_window* state = Find(window)) {
        state->text = text;
        ++state->textSets;
    }
}

std::u16string CHeadlessWindows::GetWindowTextW(window_handle window)
{
    std::lock_guard lock(m_Mutex);
    const headless_window* state = Find(window);
    return state != nullptr ? state->text : std::u16string();
}

// Returns whether the window was disabled before, as Win32 does, and records each call on an
// existing window, even one that changes nothing.
bool CHeadlessWindows::EnableWindow(window_handle window, bool enable)
{
    std::lock_guard lock(m_Mutex);
    headless_window* state = Find(window);
    if (state == nullptr)
        return false;
    const bool wasDisabled = !state->enabled;
    state->enabled = enable;
    state->enableCalls.push_back(enable);
    return wasDisabled;
}

bool CHeadlessWindows::IsWindowEnabled(window_handle window)
{
    std::lock_guard lock(m_Mutex);
    const headless_window* state = Find(window);
    return state != nullptr && state->enabled;
}

bool CHeadlessWindows::ShowWindow(window_handle window, int command)
{
    std::lock_guard lock(m_Mutex);
    headless_window* state = Find(window);
    if (state == nullptr)
        return false;
    const bool wasVisible = state->visible;
    state->visible = command != SHOW_HIDE;
    return wasVisible;
}

bool CHeadlessWindows::IsWindowVisible(window_handle window)
{
    std::lock_guard lock(m_Mutex);
    const headless_window* state = Find(window);
    return state != nullptr && state->visible;
}

bool CHeadlessWindows::IsIconic(window_handle window)
{
    std::lock_guard lock(m_Mutex);
    const headless_window* state = Find(window);
    return state != nullptr && state->iconic;
}

window_rect CHeadlessWindows::GetClientRect(window_handle window)
{
    std::lock_guard lock(m_Mutex);
    const headless_window* state = Find(window);
    return state != nullptr ? state->client : window_rect{};
}

// Controls are answered here on whatever thread calls, so a worker can move the progress bar.
// Messages to a dialog go on to Deliver, which accepts only the dialog's own thread.
intptr_t CHeadlessWindows::SendMessageW(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    {
        std::lock_guard lock(m_Mutex);
        headless_window* state = Find(window);
        if (state == nullptr)
            return 0;
        if (m_Dialogs.count(window) == 0) {
            // A control: only the progress bar answers anything here.
            if (state->windowClass != PROGRESS_CLASS)
                return 0;
            switch (message) {
            case PROGRESS_SETRANGE: {
                const intptr_t previous = MakeLParam(state->progressMin, state->progressMax);
                state->progressMin = LowWord(static_cast<uintptr_t>(lParam));
                state->progressMax = HighWord(static_cast<uintptr_t>(lParam));
                return previous;
            }
            case PROGRESS_SETPOS: {
                const uint32_t previous = state->progressPos;
                const uint32_t sent = static_cast<uint32_t>(wParam);
                // The value is recorded as sent, before clamping: with a range of 0 to 100,
                // sending 120 records 120 but leaves the position at 100.
                state->positionsSent.push_back(sent);
                // The control keeps its position within its range.
                state->progressPos = sent < state->progressMin ? state->progressMin
                                     : sent > state->progressMax ? state->progressMax
                                                                 : sent;
                return static_cast<intptr_t>(previous);
            }
            case PROGRESS_GETPOS:
                return static_cast<intptr_t>(state->progressPos);
            default:
                return 0;
            }
        }
    }
    return Deliver(window, message, wParam, lParam);
}

// Unlike a send to a dialog, a post is accepted from any thread, because it is only queued. It
// fails for an unknown or destroyed window.
bool CHeadlessWindows::PostMessageW(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    std::lock_guard lock(m_Mutex);
    if (Find(window) == nullptr)
        return false;
    m_Queue.push_back(headless_message{window, message, wParam, lParam});
    m_Posted.notify_all();
    return true;
}

// Calls the dialog on its own thread and falls back to DefaultAnswer when WindowProc returns
// false. A call from another thread is counted and dropped with 0 instead of being run there, so a
// test can detect it through CrossThreadDialogSends.
intptr_t CHeadlessWindows::Deliver(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    CDialog* dialog = nullptr;
    {
        std::lock_guard lock(m_Mutex);
        auto found = m_Dialogs.find(window);
        if (found == m_Dialogs.end() || found->second.dialog == nullptr)
            return 0;
        if (found->second.uiThread != std::this_thread::get_id()) {
            ++m_CrossThreadDialogSends;
            return 0;
        }
        dialog = found->second.dialog;
    }
    intptr_t result = 0;
    if (!dialog->WindowProc(message, wParam, lParam, result))
        result = DefaultAnswer(window, message, wParam, lParam);
    return result;
}

// Each message is recorded before the window is looked up, so even one for a destroyed window
// appears in DefaultAnswered. CUpdateDlg::OnCtlColor asks for the default itself, so colour
// messages are recorded here although the dialog answers them.
intptr_t CHeadlessWindows::DefaultAnswer(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    {
        std::lock_guard lock(m_Mutex);
        m_DefaultAnswered.push_back(headless_message{window, message, wParam, lParam});
        headless_window* state = Find(window);
        if (state == nullptr)
            return 0;
        if (message == MSG_SETICON) {
            icon_handle& slot = wParam == ICON_KIND_BIG ? state->bigIcon : state->smallIcon;
            const icon_handle previous = slot;
            slot = static_cast<icon_handle>(lParam);
            return static_cast<intptr_t>(previous);
        }
        // Each colour message gets its own brush: MSG_CTLCOLORMSGBOX gives the base, the next
        // message the base + 1, and so on.
        if (message >= MSG_CTLCOLORMSGBOX && message <= MSG_CTLCOLORSTATIC)
            return static_cast<intptr_t>(HEADLESS_DEFAULT_BRUSH_BASE + (message - MSG_CTLCOLORMSGBOX));
        if (message == MSG_DEVICECHANGE)
            return 1;
        // Only MSG_CLOSE leaves this block without an answer, so that the lock is free when
        // Deliver takes it again.
        if (message != MSG_CLOSE)
            return 0;
    }
    // A dialog turns its close box into Cancel.
    Deliver(window, MSG_COMMAND, MakeWParam(DIALOG_ID_CANCEL, NOTIFY_BUTTON_CLICKED), 0);
    return 0;
}

paint_context CHeadlessWindows::BeginPaint(window_handle)
{
    std::lock_guard lock(m_Mutex);
    return m_NextPaintContext++;
}

void CHeadlessWindows::EndPaint(window_handle, paint_context) {}

int CHeadlessWindows::GetSystemMetrics(int index)
{
    std::lock_guard lock(m_Mutex);
    if (index == METRIC_CXICON)
        return m_IconCx;
    if (index == METRIC_CYICON)
        return m_IconCy;
    return 0;
}

void CHeadlessWindows::DrawIcon(paint_context context, int x, int y, icon_handle icon)
{
    std::lock_guard lock(m_Mutex);
    m_IconDraws.push_back(headless_icon_draw{context, x, y, icon});
}

void CHeadlessWindows::SetTextColor(paint_context context, uint32_t colour)
{
    std::lock_guard lock(m_Mutex);
    m_PaintColours[context].first = colour;
}

void CHeadlessWindows::SetBkColor(paint_context context, uint32_t colour)
{
    std::lock_guard lock(m_Mutex);
    m_PaintColours[context].second = colour;
}

icon_handle CHeadlessWindows::LoadIconResource(int resourceId)
{
    return HEADLESS_ICON_BASE + static_cast<icon_handle>(resourceId);
}

// The box is recorded before it is answered. The handler is copied and called without the lock, so
// it may call back into this object; with no handler the answer is OK.
int CHeadlessWindows::MessageBoxW(window_handle owner, std::u16string_view text, std::u16string_view caption,
                                  uint32_t type)
{
    headless_message_box box;
    std::function<int(const headless_message_box&)> handler;
    {
        std::lock_guard lock(m_Mutex);
        box.owner = owner;
        box.text = text;
        box.caption = caption;
        box.type = type;
        auto found = m_Dialogs.find(owner);
        box.onUiThread = found != m_Dialogs.end() && found->second.uiThread == std::this_thread::get_id();
        m_MessageBoxes.push_back(box);
        handler = m_MessageBoxHandler;
    }
    return handler ? handler(box) : MESSAGE_BOX_ANSWER_OK;
}

// Answers are used in the order they were queued. An empty queue and a queued nullopt both mean
// that the user cancelled.
std::optional<std::u16string> CHeadlessWindows::GetOpenFileNameW(window_handle, const open_file_request& request)
{
    std::lock_guard lock(m_Mutex);
    m_OpenFileRequests.push_back(request);
    if (m_OpenFileAnswers.empty())
        return std::nullopt;
    std::optional<std::u16string> answer = m_OpenFileAnswers.front();
    m_OpenFileAnswers.pop_front();
    return answer;
}

void CHeadlessWindows::OutputDebugStringW(std::u16string_view text)
{
    std::lock_guard lock(m_Mutex);
    m_DebugOutput.emplace_back(text);
}

// Acts like a user, so an unknown, disabled or hidden control is refused. Call it on the dialog's
// thread, because Deliver drops messages from others.
bool CHeadlessWindows::Click(int controlId)
{
    const window_handle dialog = DialogWindow();
    const window_handle control = GetDlgItem(dialog, controlId);
    if (control == 0 || !IsWindowEnabled(control) || !IsWindowVisible(control))
        return false;
    Deliver(dialog, MSG_COMMAND, MakeWParam(static_cast<uint16_t>(controlId), NOTIFY_BUTTON_CLICKED),
            static_cast<intptr_t>(control));
    return true;
}

// Skips the checks of Click, so a test can deliver a click that was queued before the button was
// disabled, the case CUpdateDlg::OnUsbUpdateClicked guards against.
void CHeadlessWindows::DeliverCommand(int controlId, uint16_t notifyCode)
{
    const window_handle dialog = DialogWindow();
    Deliver(dialog, MSG_COMMAND, MakeWParam(static_cast<uint16_t>(controlId), notifyCode),
            static_cast<intptr_t>(GetDlgItem(dialog, controlId)));
}

// Takes the whole queue at once and delivers it without the lock. What a handler posts meanwhile
// waits for the next call, so one call cannot run for ever. Returns the number of messages taken.
size_t CHeadlessWindows::DispatchPosted()
{
    std::deque<headless_message> pending;
    {
        std::lock_guard lock(m_Mutex);
        pending.swap(m_Queue);
    }
    for (const headless_message& message : pending)
        SendMessageW(message.window, message.message, message.wParam, message.lParam);
    return pending.size();
}

// Takes a single message, so a test can go step by step, and leaves the rest queued. Returns false
// when nothing arrived within the bound.
bool CHeadlessWindows::WaitAndDispatchOne(std::chrono::milliseconds safetyBound)
{
    headless_message message;
    {
        std::unique_lock lock(m_Mutex);
        if (!m_Posted.wait_for(lock, safetyBound, [&] { return !m_Queue.empty(); }))
            return false;
        message = m_Queue.front();
        m_Queue.pop_front();
    }
    SendMessageW(message.window, message.message, message.wParam, message.lParam);
    return true;
}

// Takes no lock, and RunModal reads m_User without one as well, so set it before the modal run
// starts.
void CHeadlessWindows::SetUser(std::function<bool(CHeadlessWindows&)> user)
{
    m_User = std::move(user);
}

void CHeadlessWindows::AnswerNextOpenFile(std::optional<std::u16string> path)
{
    std::lock_guard lock(m_Mutex);
    m_OpenFileAnswers.push_back(std::move(path));
}

void CHeadlessWindows::SetMessageBoxHandler(std::function<int(const headless_message_box&)> handler)
{
    std::lock_guard lock(m_Mutex);
    m_MessageBoxHandler = std::move(handler);
}

window_handle CHeadlessWindows::DialogWindow() const
{
    std::lock_guard lock(m_Mutex);
    return m_LastDialog;
}

bool CHeadlessWindows::DialogEnded() const
{
    std::lock_guard lock(m_Mutex);
    auto found = m_Dialogs.find(m_LastDialog);
    return found != m_Dialogs.end() && found->second.ended;
}

intptr_t CHeadlessWindows::DialogResult() const
{
    std::lock_guard lock(m_Mutex);
    auto found = m_Dialogs.find(m_LastDialog);
    return found != m_Dialogs.end() ? found->second.result : 0;
}

headless_window CHeadlessWindows::Window(window_handle window) const
{
    std::lock_guard lock(m_Mutex);
    auto found = m_WindowsByHandle.find(window);
    return found != m_WindowsByHandle.end() ? found->second : headless_window{};
}

// Searches the children of the last dialog and, unlike GetDlgItem, includes destroyed ones, so it
// still answers after the dialog has closed.
headless_window CHeadlessWindows::Control(int id) const
{
    std::lock_guard lock(m_Mutex);
    for (const auto& [handle, state] : m_WindowsByHandle)
        if (state.parent == m_LastDialog && state.id == id && m_LastDialog != 0)
            return state;
    return headless_window{};
}

// Returns a copy made under the lock, as the readers below do, so a test can look while a worker
// is still running.
std::vector<headless_message_box> CHeadlessWindows::MessageBoxes() const
{
    std::lock_guard lock(m_Mutex);
    return m_MessageBoxes;
}

std::vector<open_file_request> CHeadlessWindows::OpenFileRequests() const
{
    std::lock_guard lock(m_Mutex);
    return m_OpenFileRequests;
}

std::vector<std::u16string> CHeadlessWindows::DebugOutput() const
{
    std::lock_guard lock(m_Mutex);
    return m_DebugOutput;
}

std::vector<headless_message> CHeadlessWindows::DefaultAnswered() const
{
    std::lock_guard lock(m_Mutex);
    return m_DefaultAnswered;
}

std::vector<headless_icon_draw> CHeadlessWindows::IconDraws() const
{
    std::lock_guard lock(m_Mutex);
    return m_IconDraws;
}

std::map<paint_context, std::pair<uint32_t, uint32_t>> CHeadlessWindows::PaintColours() const
{
    std::lock_guard lock(m_Mutex);
    return m_PaintColours;
}

uint32_t CHeadlessWindows::CrossThreadDialogSends() const
{
    std::lock_guard lock(m_Mutex);
    return m_CrossThreadDialogSends;
}

void CHeadlessWindows::SetIconic(window_handle window, bool iconic)
{
    std::lock_guard lock(m_Mutex);
    if (headless_window* state = Find(window))
        state->iconic = iconic;
}

void CHeadlessWindows::SetClientRect(window_handle window, window_rect rect)
{
    std::lock_guard lock(m_Mutex);
    if (headless_window* state = Find(window))
        state->client = rect;
}

// GetSystemMetrics reports these sizes, and CUpdateDlg::OnPaint centres the icon by them.
void CHeadlessWindows::SetSystemIconSize(int cx, int cy)
{
    std::lock_guard lock(m_Mutex);
    m_IconCx = cx;
    m_IconCy = cy;
}

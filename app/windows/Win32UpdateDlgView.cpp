#include "app/windows/Win32UpdateDlgView.h"

#include "app/windows/DialogPainting.h"
#include "dialog/UpdateDlg.h"
#include "res/resource.h"

#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>

#include <memory>
#include <vector>

namespace tavisk {

static_assert(DEVICE_NODES_CHANGED == DBT_DEVNODES_CHANGED && DEVICE_ARRIVAL == DBT_DEVICEARRIVAL &&
              DEVICE_REMOVE_COMPLETE == DBT_DEVICEREMOVECOMPLETE);
static_assert(COLOUR_REQUEST_BUTTON == CTLCOLOR_BTN && COLOUR_REQUEST_STATIC == CTLCOLOR_STATIC);

namespace {

// The timer of the dialog's presence poll.
constexpr UINT_PTR PRESENCE_POLL_TIMER = 1;

// Carries a task posted by RunOnUiThread; lParam owns a std::function.
constexpr UINT MSG_RUN_TASK = WM_APP + 1;

std::wstring Wide(std::u16string_view text)
{
    return std::wstring(text.begin(), text.end());
}

// "description|pattern||" as the open-file dialog wants it: parts separated by zeros.
std::wstring FilterForDialog(std::u16string_view filter)
{
    std::wstring converted = Wide(filter);
    for (wchar_t& c : converted)
        if (c == L'|')
            c = L'\0';
    converted.push_back(L'\0');
    return converted;
}

void RegisterCommonControls()
{
    // The progress bar's window class must exist before the template that names it is created.
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
}

} // namespace

CWin32UpdateDlgView::CWin32UpdateDlgView(HINSTANCE instance)
    : m_Instance(instance), m_hIcon(LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME)))
{
}

bool CWin32UpdateDlgView::RunModal(CUpdateDlg& dialog)
{
    RegisterCommonControls();
    m_Dialog = &dialog;
    m_SentProgress = NO_PROGRESS_SENT; // a new window's bar is given its position anew
    // Which button ended the run does not matter: closing ends the program either way.
    const INT_PTR result = DialogBoxParamW(m_Instance, MAKEINTRESOURCEW(IDD_UPDATE_DIALOG), nullptr, DialogProc,
                                           reinterpret_cast<LPARAM>(this));
    m_Dialog = nullptr;
    m_Window = nullptr;
    return result != -1;
}

INT_PTR CALLBACK CWin32UpdateDlgView::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* view = reinterpret_cast<CWin32UpdateDlgView*>(GetWindowLongPtrW(window, DWLP_USER));
    if (message == WM_INITDIALOG) {
        view = reinterpret_cast<CWin32UpdateDlgView*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        view->m_Window = window;
    }
    if (view == nullptr)
        return FALSE;
    return view->OnMessage(message, wParam, lParam);
}

INT_PTR CWin32UpdateDlgView::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog();
        return TRUE; // the window system gives the focus to the first enabled tab stop
    case WM_PAINT:
        return OnPaint() ? TRUE : FALSE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(m_hIcon);
    case WM_DEVICECHANGE:
        SetWindowLongPtrW(m_Window, DWLP_MSGRESULT, OnDeviceChange(wParam, lParam));
        return TRUE;
    case WM_TIMER:
        if (wParam != PRESENCE_POLL_TIMER)
            return FALSE;
        m_Dialog->OnPresencePoll();
        return TRUE;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return OnCtlColor(message, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case MSG_RUN_TASK: {
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
        (*task)();
        return TRUE;
    }
    case WM_DESTROY:
        DropQueuedTasks();
        return FALSE;
    default:
        return FALSE;
    }
}

LONG_PTR CWin32UpdateDlgView::OnDeviceChange(WPARAM eventType, LPARAM data)
{
    // Only the connection's read handle is registered for handle notifications: a query for a
    // handle is a query for the controller.
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    const bool forHandle = header != nullptr && header->dbch_devicetype == DBT_DEVTYP_HANDLE;
    if (eventType == DBT_DEVICEQUERYREMOVE && forHandle)
        return m_Dialog->OnDeviceQueryRemove() ? TRUE : BROADCAST_QUERY_DENY;
    if (eventType == DBT_DEVICEQUERYREMOVEFAILED && forHandle) {
        m_Dialog->OnDeviceQueryRemoveFailed();
        return TRUE;
    }
    // The handle's notification was kept through the query so that a veto could be heard; the
    // removal has happened, so it goes now.
    if (eventType == DBT_DEVICEREMOVECOMPLETE && forHandle) {
        m_Dialog->OnDeviceRemoveComplete();
        return TRUE;
    }
    return m_Dialog->OnDeviceChange(eventType, data) ? TRUE : FALSE;
}

void CWin32UpdateDlgView::OnInitDialog()
{
    SendMessageW(m_Window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_Window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    m_Dialog->OnInitDialog();
}

bool CWin32UpdateDlgView::OnPaint()
{
    if (!IsIconic(m_Window))
        return false; // the dialog's own painting

    PAINTSTRUCT paint;
    const HDC context = BeginPaint(m_Window, &paint);
    SendMessageW(m_Window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(context), 0);
    RECT client{};
    GetClientRect(m_Window, &client);
    const icon_position at = MinimizedIconPosition(client.right - client.left, client.bottom - client.top,
                                                   GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    DrawIcon(context, at.x, at.y, m_hIcon);
    EndPaint(m_Window, &paint);
    return true;
}

INT_PTR CWin32UpdateDlgView::OnCtlColor(UINT message, HDC context, HWND control)
{
    const std::optional<control_colours> colours = ControlColours(message - WM_CTLCOLORMSGBOX, GetDlgCtrlID(control));
    if (!colours)
        return FALSE; // the window system's own colours
    SetTextColor(context, colours->text);
    SetBkColor(context, colours->background);
    // A stock brush: nothing to free, whenever the control lets go of it.
    return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
}

void CWin32UpdateDlgView::OnCommand(WORD id, WORD notification)
{
    if (notification != BN_CLICKED)
        return;
    switch (id) {
    case IDC_USB_UPDATE: m_Dialog->OnUsbUpdateClicked(); break;
    // Enter and Esc (and the close box, which the window system turns into IDCANCEL).
    case IDOK: m_Dialog->OnOK(); break;
    case IDCANCEL: m_Dialog->OnCancel(); break;
    default: break;
    }
}

void CWin32UpdateDlgView::DropQueuedTasks()
{
    // Tasks that came too late for the dialog: free them without running them.
    MSG message;
    while (PeekMessageW(&message, m_Window, MSG_RUN_TASK, MSG_RUN_TASK, PM_REMOVE))
        delete reinterpret_cast<std::function<void()>*>(message.lParam);
}

HWND CWin32UpdateDlgView::Control(int id) const
{
    return GetDlgItem(m_Window, id);
}

void CWin32UpdateDlgView::SetTitle(std::u16string_view text)
{
    SetWindowTextW(m_Window, Wide(text).c_str());
}

void CWin32UpdateDlgView::SetInstructionsText(std::u16string_view text)
{
    SetWindowTextW(Control(IDC_INSTRUCTIONS), Wide(text).c_str());
}

void CWin32UpdateDlgView::SetSuccessLabelText(std::u16string_view text)
{
    SetWindowTextW(Control(IDC_STATIC), Wide(text).c_str());
}

void CWin32UpdateDlgView::ShowSuccessLabel(bool show)
{
    ShowWindow(Control(IDC_STATIC), show ? SW_SHOW : SW_HIDE);
}

void CWin32UpdateDlgView::EnableUpdateButton(bool enable)
{
    EnableWindow(Control(IDC_USB_UPDATE), enable ? TRUE : FALSE);
}

void CWin32UpdateDlgView::SetProgressRange(uint32_t maximum)
{
    SendMessageW(Control(IDC_PROGRESS), PBM_SETRANGE, 0, MAKELPARAM(0, maximum));
}

// The update thread sets a position after every chunk, and a position the bar already shows
// would only make it wait for the window thread (and, under Wine, for Wine's server) for
// nothing: most chunks leave the percentage as it was.
void CWin32UpdateDlgView::SetProgress(uint32_t position)
{
    if (m_SentProgress.exchange(position) == position)
        return;
    SendMessageW(Control(IDC_PROGRESS), PBM_SETPOS, position, 0);
}

std::optional<std::u16string> CWin32UpdateDlgView::ChooseImageFile(const image_file_request& request)
{
    const std::wstring filter = FilterForDialog(request.filter);
    const std::wstring defaultExtension = Wide(request.defaultExtension);
    const std::wstring initialDirectory = request.initialDirectory ? Wide(*request.initialDirectory) : std::wstring();
    // Room for any path the dialog may return, not only MAX_PATH.
    std::vector<wchar_t> file(32768, L'\0');

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = m_Window;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = request.initialDirectory ? initialDirectory.c_str() : nullptr;
    dialog.lpstrDefExt = defaultExtension.empty() ? nullptr : defaultExtension.c_str();
    // The new-style dialog, with the options the program has always given it.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    if (!GetOpenFileNameW(&dialog))
        return std::nullopt;
    const std::wstring chosen(file.data());
    return std::u16string(chosen.begin(), chosen.end());
}

void CWin32UpdateDlgView::ShowMessageBox(std::u16string_view text, std::u16string_view caption, EMessageBoxKind kind)
{
    const UINT type = kind == EMessageBoxKind::Error ? MB_OK | MB_ICONERROR : MB_OK;
    MessageBoxW(m_Window, Wide(text).c_str(), Wide(caption).c_str(), type);
}

void CWin32UpdateDlgView::OutputDebugText(std::u16string_view text)
{
    OutputDebugStringW(Wide(text).c_str());
}

void CWin32UpdateDlgView::SetPresencePoll(uint32_t intervalMs)
{
    if (intervalMs == 0)
        KillTimer(m_Window, PRESENCE_POLL_TIMER);
    else
        SetTimer(m_Window, PRESENCE_POLL_TIMER, intervalMs, nullptr);
}

void CWin32UpdateDlgView::RunOnUiThread(std::function<void()> task)
{
    auto posted = std::make_unique<std::function<void()>>(std::move(task));
    if (PostMessageW(m_Window, MSG_RUN_TASK, 0, reinterpret_cast<LPARAM>(posted.get())))
        posted.release(); // the message owns it now
}

void CWin32UpdateDlgView::EndDialog(EDialogResult result)
{
    ::EndDialog(m_Window, result == EDialogResult::Ok ? IDOK : IDCANCEL);
}

} // namespace tavisk

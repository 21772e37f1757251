/*
 * Carries the dialog code's portable calls over to Win32, where handles and message numbers pass
 * through by value and strings are converted between UTF-16 types. RunModal hands the CDialog's
 * address to DialogBoxParamW; DialogProc receives it with WM_INITDIALOG, stores it in the window
 * and from then on routes the window's messages to CDialog::WindowProc. While handling a message,
 * the dialog calls back into the other methods here, and EndDialog makes RunModal return. Painting
 * shares one record per thread, so BeginPaint and its EndPaint must run on the same thread.
 */
#include "app/framework/Win32Windows.h"

#include "app/framework/Dialog.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <mutex>
#include <vector>

// The portable numbers the dialog code uses are the Win32 ones.
static_assert(MSG_CLOSE == WM_CLOSE && MSG_PAINT == WM_PAINT && MSG_ICONERASEBKGND == WM_ICONERASEBKGND);
// Values cross to Win32 without any translation table, so a constant that differed would send the
// wrong message or flag; these checks stop the build instead.
static_assert(MSG_QUERYDRAGICON == WM_QUERYDRAGICON && MSG_SETICON == WM_SETICON);
static_assert(MSG_INITDIALOG == WM_INITDIALOG && MSG_COMMAND == WM_COMMAND);
static_assert(MSG_CTLCOLORMSGBOX == WM_CTLCOLORMSGBOX && MSG_CTLCOLORSTATIC == WM_CTLCOLORSTATIC);
static_assert(MSG_DEVICECHANGE == WM_DEVICECHANGE && MSG_APP == WM_APP);
static_assert(PROGRESS_SETRANGE == PBM_SETRANGE && PROGRESS_SETPOS == PBM_SETPOS && PROGRESS_GETPOS == PBM_GETPOS);
static_assert(CTLCOLOR_KIND_STATIC == CTLCOLOR_STATIC && NOTIFY_BUTTON_CLICKED == BN_CLICKED);
static_assert(DIALOG_ID_OK == IDOK && DIALOG_ID_CANCEL == IDCANCEL);
static_assert(ICON_KIND_SMALL == ICON_SMALL && ICON_KIND_BIG == ICON_BIG);
static_assert(SHOW_HIDE == SW_HIDE && SHOW_SHOW == SW_SHOW);
static_assert(MESSAGE_BOX_OK == MB_OK && MESSAGE_BOX_ICONERROR == MB_ICONERROR && MESSAGE_BOX_ANSWER_OK == IDOK);
static_assert(METRIC_CXICON == SM_CXICON && METRIC_CYICON == SM_CYICON);
static_assert(DEVICE_NODES_CHANGED == 0x0007 && DEVICE_ARRIVAL == 0x8000 && DEVICE_REMOVE_COMPLETE == 0x8004);
static_assert(OPEN_FILE_OVERWRITEPROMPT == OFN_OVERWRITEPROMPT && OPEN_FILE_HIDEREADONLY == OFN_HIDEREADONLY);
static_assert(OPEN_FILE_EXPLORER == OFN_EXPLORER);
static_assert(STYLE_POPUP == WS_POPUP && STYLE_CHILD == WS_CHILD && STYLE_VISIBLE == WS_VISIBLE);
static_assert(STYLE_CAPTION == WS_CAPTION && STYLE_BORDER == WS_BORDER && STYLE_SYSMENU == WS_SYSMENU);
static_assert(STYLE_GROUP == WS_GROUP && STYLE_TABSTOP == WS_TABSTOP);
static_assert(DIALOG_STYLE_SETFONT == DS_SETFONT && DIALOG_STYLE_MODALFRAME == DS_MODALFRAME);
static_assert(EX_STYLE_APPWINDOW == WS_EX_APPWINDOW && BUTTON_STYLE_PUSHBUTTON == BS_PUSHBUTTON);
static_assert(STATIC_STYLE_LEFT == SS_LEFT && STATIC_STYLE_CENTER == SS_CENTER && CHARSET_DEFAULT == DEFAULT_CHARSET);

namespace {

// Handles travel as integers of pointer size, so the cast loses nothing and 0 becomes a null HWND.
HWND Hwnd(window_handle window)
{
    return reinterpret_cast<HWND>(window);
}

// Copies unit by unit: wchar_t is 16 bits on Windows, so surrogate pairs survive unchanged. The
// copy also supplies the terminating zero that Win32 needs and a string_view doesn't promise.
std::wstring Wide(std::u16string_view text)
{
    return std::wstring(text.begin(), text.end());
}

// The paint in progress on the user-interface thread; painting never nests.
thread_local PAINTSTRUCT currentPaint;

// Messages whose answer a dialog procedure returns itself instead of through DWLP_MSGRESULT.
bool AnsweredDirectly(UINT message)
{
    // For these messages the returned value is itself the answer. For WM_CTLCOLORSTATIC it is a
    // brush handle, so returning TRUE would hand Windows the number 1 as a brush.
    return message == WM_INITDIALOG || message == WM_QUERYDRAGICON ||
           (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) || message == WM_COMPAREITEM ||
           message == WM_VKEYTOITEM || message == WM_CHARTOITEM;
}

// The procedure shared by every dialog RunModal opens; the window's DWLP_USER slot tells which
// CDialog a message belongs to.
INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (message == WM_INITDIALOG) {
        // lParam is the pointer given to DialogBoxParamW. It is stored and the window attached
        // before WindowProc runs, so the dialog's own initialisation can already use its handle.
        dialog = reinterpret_cast<CDialog*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->AttachWindow(reinterpret_cast<window_handle>(window));
    }
    // Some messages, such as WM_SETFONT, can arrive before WM_INITDIALOG, while the slot is still
    // zero; FALSE leaves them to the dialog manager.
    if (dialog == nullptr)
        return FALSE;
    intptr_t result = 0;
    const bool handled = dialog->WindowProc(message, wParam, lParam, result);
    // WM_NCDESTROY is the last message a window gets. The slot is cleared only after the dialog
    // has seen it, so no stale pointer remains in the window.
    if (message == WM_NCDESTROY)
        SetWindowLongPtrW(window, DWLP_USER, 0);
    if (!handled)
        return FALSE;
    if (AnsweredDirectly(message))
        return result;
    // Set after WindowProc returns, because messages handled inside it may write the same slot.
    // TRUE then tells the dialog manager to take the answer from there.
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
}

void RegisterCommonControls()
{
    // The framework's part: the progress bar's window class must exist before the template
    // that names it is created.
    static std::once_flag once;
    // Later calls skip the work; a thread arriving during the first call waits until it has
    // finished.
    std::call_once(once, [] {
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
    });
}

// "description|pattern||" as the open-file dialog wants it: parts separated by zeros.
std::wstring FilterForDialog(std::u16string_view filter)
{
    // "Text|*.txt||" becomes Text, 0, *.txt, 0, 0. The zero appended below, with the one c_str()
    // adds, ends the list properly even when the filter lacks its closing bars.
    std::wstring converted = Wide(filter);
    for (wchar_t& c : converted)
        if (c == L'|')
            c = L'\0';
    converted.push_back(L'\0');
    return converted;
}

} // namespace

CWin32Windows::CWin32Windows(uintptr_t instance) : m_Instance(instance) {}

intptr_t CWin32Windows::RunModal(CDialog& dialog, int templateId, window_handle parent)
{
    RegisterCommonControls();
    // Blocks in a modal message loop until EndDialog supplies the result, so `dialog` must outlive
    // the call. If the dialog can't be created, the answer is -1, or 0 for an invalid parent.
    return DialogBoxParamW(reinterpret_cast<HINSTANCE>(m_Instance), MAKEINTRESOURCEW(templateId), Hwnd(parent),
                           DialogProc, reinterpret_cast<LPARAM>(&dialog));
}

void CWin32Windows::EndDialog(window_handle dialog, intptr_t result)
{
    ::EndDialog(Hwnd(dialog), result);
}

void CWin32Windows::DestroyWindow(window_handle window)
{
    ::DestroyWindow(Hwnd(window));
}

window_handle CWin32Windows::GetDlgItem(window_handle dialog, int id)
{
    return reinterpret_cast<window_handle>(::GetDlgItem(Hwnd(dialog), id));
}

int CWin32Windows::GetDlgCtrlID(window_handle window)
{
    return ::GetDlgCtrlID(Hwnd(window));
}

void CWin32Windows::SetWindowTextW(window_handle window, std::u16string_view text)
{
    ::SetWindowTextW(Hwnd(window), Wide(text).c_str());
}

std::u16string CWin32Windows::GetWindowTextW(window_handle window)
{
    const int length = GetWindowTextLengthW(Hwnd(window));
    // Zero covers both an empty text and a failed call; either gives an empty string.
    if (length <= 0)
        return {};
    // The length excludes the terminating zero, so a 5-character text needs 6 units. The count
    // actually copied decides the result, since the reported length may exceed the real one.
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
    const int got = ::GetWindowTextW(Hwnd(window), buffer.data(), length + 1);
    return std::u16string(buffer.begin(), buffer.begin() + (got > 0 ? got : 0));
}

bool CWin32Windows::EnableWindow(window_handle window, bool enable)
{
    // Win32 reports the earlier state: true means the window was disabled before the call, not
    // that the call succeeded.
    return ::EnableWindow(Hwnd(window), enable ? TRUE : FALSE) != FALSE;
}

bool CWin32Windows::IsWindowEnabled(window_handle window)
{
    return ::IsWindowEnabled(Hwnd(window)) != FALSE;
}

bool CWin32Windows::ShowWindow(window_handle window, int command)
{
    // True means the window was visible before the call.
    return ::ShowWindow(Hwnd(window), command) != FALSE;
}

bool CWin32Windows::IsWindowVisible(window_handle window)
{
    return ::IsWindowVisible(Hwnd(window)) != FALSE;
}

bool CWin32Windows::IsIconic(window_handle window)
{
    return ::IsIconic(Hwnd(window)) != FALSE;
}

window_rect CWin32Windows::GetClientRect(window_handle window)
{
    // Starts as zeros, which is what the caller gets if the call fails. Otherwise left and top are
    // 0, and right and bottom are the width and height.
    RECT rect{};
    ::GetClientRect(Hwnd(window), &rect);
    return window_rect{rect.left, rect.top, rect.right, rect.bottom};
}

intptr_t CWin32Windows::SendMessageW(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Returns only once the window has handled the message; for a window of another thread, the
    // caller waits for that thread.
    return ::SendMessageW(Hwnd(window), message, wParam, lParam);
}

bool CWin32Windows::PostMessageW(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return ::PostMessageW(Hwnd(window), message, wParam, lParam) != FALSE;
}

intptr_t CWin32Windows::DefaultAnswer(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Inside a dialog procedure the dialog manager's own handling cannot be called again;
    // what it does for the messages asked about here is what the default window procedure does.
    return DefWindowProcW(Hwnd(window), message, wParam, lParam);
}

paint_context CWin32Windows::BeginPaint(window_handle window)
{
    // Fills the thread's paint record, which EndPaint needs again; that is why EndPaint ignores
    // its context argument.
    return reinterpret_cast<paint_context>(::BeginPaint(Hwnd(window), &currentPaint));
}

void CWin32Windows::EndPaint(window_handle window, paint_context)
{
    ::EndPaint(Hwnd(window), &currentPaint);
}

int CWin32Windows::GetSystemMetrics(int index)
{
    return ::GetSystemMetrics(index);
}

void CWin32Windows::DrawIcon(paint_context context, int x, int y, icon_handle icon)
{
    ::DrawIcon(reinterpret_cast<HDC>(context), x, y, reinterpret_cast<HICON>(icon));
}

void CWin32Windows::SetTextColor(paint_context context, uint32_t colour)
{
    ::SetTextColor(reinterpret_cast<HDC>(context), colour);
}

void CWin32Windows::SetBkColor(paint_context context, uint32_t colour)
{
    ::SetBkColor(reinterpret_cast<HDC>(context), colour);
}

brush_handle CWin32Windows::WhiteBrush()
{
    // A stock object belongs to the system, so callers need not delete it.
    return reinterpret_cast<brush_handle>(GetStockObject(WHITE_BRUSH));
}

icon_handle CWin32Windows::LoadIconResource(int resourceId)
{
    return reinterpret_cast<icon_handle>(
        LoadIconW(reinterpret_cast<HINSTANCE>(m_Instance), MAKEINTRESOURCEW(resourceId)));
}

int CWin32Windows::MessageBoxW(window_handle owner, std::u16string_view text, std::u16string_view caption,
                               uint32_t type)
{
    // Runs its own message loop until answered, so the dialog's WindowProc can be entered again
    // meanwhile.
    return ::MessageBoxW(Hwnd(owner), Wide(text).c_str(), Wide(caption).c_str(), type);
}

std::optional<std::u16string> CWin32Windows::GetOpenFileNameW(window_handle owner, const open_file_request& request)
{
    // The three converted strings are named locals because OPENFILENAMEW keeps bare pointers to
    // them until the dialog closes.
    const std::wstring filter = FilterForDialog(request.filter);
    const std::wstring defaultExtension = Wide(request.defaultExtension);
    const std::wstring initialDirectory = request.initialDirectory ? Wide(*request.initialDirectory) : std::wstring();
    // Room for any path the dialog may return, not only MAX_PATH.
    std::vector<wchar_t> file(32768, L'\0');
    // Copies at most 32767 units, so the last element stays zero and a longer name is cut rather
    // than overrunning the buffer.
    for (size_t i = 0; i < request.fileName.size() && i + 1 < file.size(); ++i)
        file[i] = static_cast<wchar_t>(request.fileName[i]);

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = Hwnd(owner);
    dialog.lpstrFilter = filter.c_str();
    // Filter pairs count from 1, so this selects the first.
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    // Null, unlike a path, leaves the choice of starting folder to Windows.
    dialog.lpstrInitialDir = request.initialDirectory ? initialDirectory.c_str() : nullptr;
    dialog.lpstrDefExt = defaultExtension.empty() ? nullptr : defaultExtension.c_str();
    dialog.Flags = request.flags;
    // Cancelling and failing both return zero here, so the caller sees nullopt for either.
    if (!::GetOpenFileNameW(&dialog))
        return std::nullopt;
    // The dialog wrote its answer over the suggested name in the same buffer; the text is read up
    // to the first zero.
    const std::wstring chosen(file.data());
    return std::u16string(chosen.begin(), chosen.end());
}

void CWin32Windows::OutputDebugStringW(std::u16string_view text)
{
    ::OutputDebugStringW(Wide(text).c_str());
}

// tavisk-dialog-probe.exe: reports what the running Tavisk Update dialog shows, for the scripts
// that drive the dialog under Wine. Looks only through the window system, as a user would.
//   tavisk-dialog-probe state   one "name=value" line each for the dialog and a message box
//   tavisk-dialog-probe close   asks the dialog to close (as its close box does)
//   tavisk-dialog-probe wait-progress N SECONDS
//                               waits until the progress bar is at N or beyond
//   tavisk-dialog-probe wait-message TEXT SECONDS
//                               waits until a message box shows TEXT
// Exit code 1 when no dialog is there, or when what is waited for did not come in time.
#include "hid/TextEncoding.h"
#include "update/Texts.h"
#include "res/resource.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <functional>
#include <io.h>
#include <string>

namespace tavisk {

namespace {

struct found_windows {
    HWND dialog = nullptr;
    HWND messageBox = nullptr;
};

std::wstring Title(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

BOOL CALLBACK CollectWindow(HWND window, LPARAM context)
{
    auto* found = reinterpret_cast<found_windows*>(context);
    const std::u16string title = LoadStringById(EN_TEXT_BASE + TEXT_TITLE);
    if (!IsWindowVisible(window) || Title(window) != std::wstring(title.begin(), title.end()))
        return TRUE;
    if (GetDlgItem(window, IDC_USB_UPDATE) != nullptr)
        found->dialog = window;
    else
        found->messageBox = window;
    return TRUE;
}

// UTF-8, with line breaks written as \r and \n so that each value stays on its line.
std::string Printable(const std::wstring& text)
{
    std::string out;
    for (char c : ToUtf8(std::wstring_view(text))) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

void Line(const char* name, const std::string& value)
{
    std::printf("%s=%s\n", name, value.c_str());
}

std::string Centre(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return std::to_string((rect.left + rect.right) / 2) + "," + std::to_string((rect.top + rect.bottom) / 2);
}

BOOL CALLBACK FindMessageText(HWND child, LPARAM context)
{
    wchar_t className[64] = {};
    GetClassNameW(child, className, 64);
    // The text of a message box is the static control with id 0xFFFF.
    if (lstrcmpiW(className, L"Static") == 0 && GetDlgCtrlID(child) == 0xFFFF && !Title(child).empty())
        *reinterpret_cast<std::wstring*>(context) = Title(child);
    return TRUE;
}

std::wstring MessageText(const found_windows& found)
{
    std::wstring text;
    if (found.messageBox != nullptr)
        EnumChildWindows(found.messageBox, FindMessageText, reinterpret_cast<LPARAM>(&text));
    return text;
}

int ReportState(const found_windows& found)
{
    const HWND button = GetDlgItem(found.dialog, IDC_USB_UPDATE);
    const HWND label = GetDlgItem(found.dialog, IDC_STATIC);
    const HWND instructions = GetDlgItem(found.dialog, IDC_INSTRUCTIONS);
    const HWND progress = GetDlgItem(found.dialog, IDC_PROGRESS);
    Line("title", Printable(Title(found.dialog)));
    Line("button.enabled", IsWindowEnabled(button) ? "1" : "0");
    Line("button.text", Printable(Title(button)));
    Line("button.centre", Centre(button));
    Line("instructions", Printable(Title(instructions)));
    Line("label.visible", IsWindowVisible(label) ? "1" : "0");
    Line("label.text", Printable(Title(label)));
    Line("progress", std::to_string(SendMessageW(progress, PBM_GETPOS, 0, 0)));
    if (found.messageBox != nullptr) {
        Line("messagebox.text", Printable(MessageText(found)));
        const HWND ok = GetDlgItem(found.messageBox, IDOK);
        Line("messagebox.ok", ok != nullptr ? Centre(ok) : "");
    } else {
        Line("messagebox.text", "");
    }
    return 0;
}

// Waits in this one process: a probe started every quarter of a second would take the
// processor from the update it watches, whose pace the emulator measures meanwhile.
constexpr DWORD WAIT_POLL_MS = 250;

int WaitFor(const wchar_t* seconds, const std::function<bool(const found_windows&)>& done)
{
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::wcstoul(seconds, nullptr, 10)) * 1000;
    for (;;) {
        found_windows found;
        EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&found));
        if (found.dialog != nullptr && done(found))
            return 0;
        if (GetTickCount64() >= end)
            return 1;
        Sleep(WAIT_POLL_MS);
    }
}

} // namespace

} // namespace tavisk

using namespace tavisk;

int wmain(int argc, wchar_t** argv)
{
    // Plain bytes: UTF-8 and bare line feeds, whatever reads them.
    _setmode(_fileno(stdout), _O_BINARY);
    const std::wstring command = argc > 1 ? argv[1] : L"state";
    if (command == L"wait-progress" && argc > 3) {
        const LRESULT wanted = static_cast<LRESULT>(std::wcstoul(argv[2], nullptr, 10));
        return WaitFor(argv[3], [wanted](const found_windows& found) {
            return SendMessageW(GetDlgItem(found.dialog, IDC_PROGRESS), PBM_GETPOS, 0, 0) >= wanted;
        });
    }
    if (command == L"wait-message" && argc > 3) {
        const std::wstring wanted = argv[2];
        return WaitFor(argv[3], [&wanted](const found_windows& found) { return MessageText(found) == wanted; });
    }
    found_windows found;
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&found));
    if (found.dialog == nullptr)
        return 1;
    if (command == L"close") {
        PostMessageW(found.dialog, WM_CLOSE, 0, 0);
        return 0;
    }
    return ReportState(found);
}

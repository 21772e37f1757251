// The dialog's Win32 window over the compiled template: icons, the button's colours, what
// initialisation shows, a device change and the close box, checked inside the modal run.
#include "dialog/UpdateDlg.h"
#include "app/windows/Win32UpdateDlgView.h"
#include "fixtures/TempDir.h"
#include "res/resource.h"
#include "sim/SimulatedConnection.h"

#include <commctrl.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavisk {

namespace {

std::u16string WindowText(HWND window)
{
    wchar_t text[512] = {};
    const int length = GetWindowTextW(window, text, 512);
    return std::u16string(text, text + (length > 0 ? length : 0));
}

// What a dialog with no controller attached runs on, in English, over the Win32 view.
struct view_rig {
    CVirtualClock clock;
    CVirtualController controller;
    CFixedLanguage english{0x0409};
    CWin32UpdateDlgView view{GetModuleHandleW(nullptr)};

    std::unique_ptr<CSimulatedConnection> AbsentController()
    {
        auto connection = std::make_unique<CSimulatedConnection>(controller, clock);
        connection->SetPresent(false);
        return connection;
    }
};

TEST(Win32View, ShowsTheDialogAndForwardsItsMessages)
{
    view_rig rig;
    CWin32UpdateDlgView& view = rig.view;
    bool checked = false;
    int releases = 0;
    const CTempDir logDir("win32-view");

    const update_dialog_platform platform{
        view, rig.clock, rig.english, logDir.Path() / "tavisk-win32-view-1.txt",
        // Registration happens inside initialisation: the checks run once it has finished.
        [&] {
            view.RunOnUiThread([&] {
                const HWND dialog = view.Window();
                const HWND button = GetDlgItem(dialog, IDC_USB_UPDATE);
                const auto icon = reinterpret_cast<LRESULT>(
                    LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME)));
                EXPECT_EQ(SendMessageW(dialog, WM_GETICON, ICON_BIG, 0), icon);
                EXPECT_EQ(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0), icon);
                EXPECT_EQ(SendMessageW(dialog, WM_QUERYDRAGICON, 0, 0), icon);

                EXPECT_EQ(WindowText(dialog), u"Tavisk Update v2.16");
                EXPECT_EQ(WindowText(button), u"USB_Update");
                EXPECT_FALSE(IsWindowEnabled(button)); // no controller
                EXPECT_EQ(WindowText(GetDlgItem(dialog, IDC_INSTRUCTIONS)), TEXT_INSTRUCTIONS_EN);
                EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, IDC_INSTRUCTIONS)));
                EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_STATIC)));
                const HWND progress = GetDlgItem(dialog, IDC_PROGRESS);
                EXPECT_EQ(SendMessageW(progress, PBM_GETRANGE, FALSE, 0), 100);
                EXPECT_EQ(SendMessageW(progress, PBM_GETPOS, 0, 0), 0);

                // Blue on white only for a static-colour request from the button.
                const HDC context = GetDC(dialog);
                SendMessageW(dialog, WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(context), reinterpret_cast<LPARAM>(button));
                EXPECT_NE(GetTextColor(context), 0x00FF0000u);
                SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(context),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_INSTRUCTIONS)));
                EXPECT_NE(GetTextColor(context), 0x00FF0000u);
                EXPECT_EQ(SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(context),
                                       reinterpret_cast<LPARAM>(button)),
                          reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH)));
                EXPECT_EQ(GetTextColor(context), 0x00FF0000u);
                EXPECT_EQ(GetBkColor(context), 0x00FFFFFFu);
                ReleaseDC(dialog, context);

                // A device change is answered TRUE and reaches the dialog.
                EnableWindow(button, TRUE);
                EXPECT_EQ(SendMessageW(dialog, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0), TRUE);
                EXPECT_FALSE(IsWindowEnabled(button));

                // "Safely remove" asks about the open read handle: the idle dialog lets go of the
                // controller and says yes. A query about anything else is no query about it.
                DEV_BROADCAST_HANDLE query{};
                query.dbch_size = sizeof(query);
                query.dbch_devicetype = DBT_DEVTYP_HANDLE;
                EXPECT_EQ(SendMessageW(dialog, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(&query)),
                          TRUE);
                EXPECT_EQ(releases, 1);
                EXPECT_EQ(SendMessageW(dialog, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, 0), TRUE);
                EXPECT_EQ(releases, 1);

                checked = true;
                // The close box ends the modal run.
                SendMessageW(dialog, WM_CLOSE, 0, 0);
            });
        },
        {}, {}, {}, [&] { ++releases; }};
    CUpdateDlg dialog(platform, rig.AbsentController());
    if (!view.RunModal(dialog))
        GTEST_SKIP() << "no screen to show the dialog on; the dialog script runs this under Xvfb";

    EXPECT_TRUE(checked);
    EXPECT_EQ(view.Window(), nullptr);
}

// The progress bar's own window procedure, and how many positions reached it.
WNDPROC progressProc = nullptr;
std::vector<WPARAM> positionsReceived;

LRESULT CALLBACK CountingProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == PBM_SETPOS)
        positionsReceived.push_back(wParam);
    return CallWindowProcW(progressProc, window, message, wParam, lParam);
}

// The update thread sets a position after every chunk: only a change reaches the bar, so that
// the thread does not wait on the window thread for a bar that would not move.
TEST(Win32View, SendsTheProgressBarOnlyPositionsItDoesNotShow)
{
    view_rig rig;
    CWin32UpdateDlgView& view = rig.view;
    const CTempDir logDir("win32-view-progress");
    std::vector<LRESULT> shown;

    const update_dialog_platform platform{
        view, rig.clock, rig.english, logDir.Path() / "tavisk-win32-view-2.txt",
        [&] {
            view.RunOnUiThread([&] {
                const HWND progress = GetDlgItem(view.Window(), IDC_PROGRESS);
                positionsReceived.clear();
                progressProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
                    progress, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProgressProc)));
                // Initialisation showed 0; a position past the range is passed on as it is.
                for (const uint32_t position : {0u, 1u, 1u, 1u, 2u, 2u, 101u, 101u, 0u, 0u}) {
                    view.SetProgress(position);
                    shown.push_back(SendMessageW(progress, PBM_GETPOS, 0, 0));
                }
                SetWindowLongPtrW(progress, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(progressProc));
                SendMessageW(view.Window(), WM_CLOSE, 0, 0);
            });
        },
        {}, {}, {}, {}};
    CUpdateDlg dialog(platform, rig.AbsentController());
    if (!view.RunModal(dialog))
        GTEST_SKIP() << "no screen to show the dialog on; the dialog script runs this under Xvfb";

    EXPECT_EQ(positionsReceived, (std::vector<WPARAM>{1, 2, 101, 0}));
    EXPECT_EQ(shown, (std::vector<LRESULT>{0, 1, 1, 1, 2, 2, 100, 100, 0, 0}));
}

} // namespace

} // namespace tavisk

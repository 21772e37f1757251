/*
 * Gathers the view, clock, language source and log path into one platform record and runs the app
 * on it. The app gets its window through a callback that runs the view modally, and its result is
 * returned. The callbacks hold the view and clock by reference, so both are declared before the
 * app and outlive it.
 */
#include "app/windows/ProgramWindows.h"

#include "app/windows/UserLanguageWindows.h"
#include "app/windows/Win32UpdateDlgView.h"
#include "dialog/LogLocation.h"
#include "hid/windows/WindowsClock.h"

#include <vector>

namespace tavisk {

namespace {

std::u16string ExecutablePath()
{
    // MAX_PATH first, as almost every path fits; longer paths get a buffer that fits them.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        // A truncated path returns a length equal to the buffer size, so only a smaller length is
        // a whole path.
        if (length < buffer.size())
            return std::u16string(buffer.begin(), buffer.begin() + length);
        // Doubling from 260 gives 16640, then 33280; if that is still too small, the result is
        // empty.
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

int RunUpdateProgram(HINSTANCE instance, CUpdateApp::connection_factory makeConnection,
                     notify_window_setter setNotifyWindow, held_check controllerHeld,
                     controller_release releaseController, controller_release forgetController,
                     bool pollWhileAbsent)
{
    CWin32UpdateDlgView view(instance);
    CWindowsClock clock;
    CUserUiLanguage language;
    std::function<void()> registerDeviceNotifications;
    // An empty setter stays an empty function, since calling a wrapper around it would throw. The
    // window is read at call time because it is null until the dialog exists.
    if (setNotifyWindow)
        registerDeviceNotifications = [&view, setNotifyWindow] { setNotifyWindow(view.Window()); };
    const update_dialog_platform platform{view,
                                          clock,
                                          language,
                                          std::filesystem::path(LogPathBeside(ExecutablePath())),
                                          registerDeviceNotifications,
                                          [&clock] { clock.BeginPreciseWaits(); },
                                          [&clock] { clock.EndPreciseWaits(); },
                                          std::move(controllerHeld),
                                          std::move(releaseController),
                                          {},
                                          std::move(forgetController),
                                          pollWhileAbsent,
                                          {}};
    CUpdateApp app(platform, std::move(makeConnection), [&view](CUpdateDlg& dialog) { view.RunModal(dialog); });
    return app.Run();
}

} // namespace tavisk

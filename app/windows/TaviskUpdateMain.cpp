// TaviskUpdate.exe: the dialog program with the controller on USB. No arguments, no
// environment, no registry.
#include "app/windows/ProgramWindows.h"
#include "hid/windows/HidWindows.h"

using namespace tavisk;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    // The dialog owns the connection; this only lends it the dialog's window for notifications.
    CHid* hid = nullptr;
    return RunUpdateProgram(
        instance,
        [&hid] {
            auto made = std::make_unique<CHid>();
            hid = made.get();
            return made;
        },
        [&hid](HWND window) {
            if (hid != nullptr)
                hid->SetNotifyWindow(window);
        },
        [&hid] { return hid != nullptr && hid->BusyError() != 0; },
        [&hid] {
            if (hid != nullptr)
                hid->Release();
        },
        [&hid] {
            if (hid != nullptr)
                hid->ForgetHandleNotification();
        });
}

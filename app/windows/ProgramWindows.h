#pragma once
// The Windows program around the dialog: its window, the clock, the user's language and the
// log beside the executable. Both executables start here; they differ only in the connection
// to the controller.
#include "dialog/UpdateApp.h"

#include <windows.h>

namespace tavisk {

// Lends the dialog's window to the connection for device-change notifications; may be empty.
using notify_window_setter = std::function<void(HWND)>;

// Whether another program held the controller at the connection's last search; may be empty.
using held_check = std::function<bool()>;

// Lets go of the controller's handles when its removal is asked for; may be empty.
using controller_release = std::function<void()>;

// `forgetController` lets go of the handle notification once the removal has happened;
// `pollWhileAbsent`: no device-change event tells of this connection's controller (an emulator).
int RunUpdateProgram(HINSTANCE instance, CUpdateApp::connection_factory makeConnection,
                     notify_window_setter setNotifyWindow, held_check controllerHeld = {},
                     controller_release releaseController = {}, controller_release forgetController = {},
                     bool pollWhileAbsent = false);

} // namespace tavisk

#pragma once
// The Linux desktop program: CUpdateDlg over the Qt view, its logs in the updater's log folder
// (the record room's, as the command line's), device changes from udev. The product and its emulated build differ only in their
// connection.
#include "record/LogLocation.h"
#include "dialog/UpdateDlg.h"
#include "hid/recording/RecordingFormat.h"
#include "record/SessionRecording.h"

#include <QDBusConnection>

#include <functional>
#include <memory>

class QApplication;
class QWidget;

namespace tavisk {

struct desktop_program {
    // The connection; `onAccessCheck` is told after each presence check whether a controller is
    // attached that this user may not open (a connection that cannot tell never calls it).
    std::function<std::unique_ptr<IControllerConnection>(std::function<void(bool)> onAccessCheck)> makeConnection;
    // Plugging the controller in and out reaches the dialog (the hidapi connection's).
    bool watchDevices = false;
    // What a recording (TAVISK_RECORD) says of the controller at a path; its path only when empty.
    std::function<recorded_device(const std::string& path)> describeController;
    // After a presence check: another program holds the controller; may be empty.
    std::function<bool(const IControllerConnection&)> controllerHeld;
    // The bus logind is asked on for the lock that holds back shutdown and sleep while an update
    // runs: the system bus.
    std::function<QDBusConnection()> logindBus;
};

// The name the window system knows the program's windows by (the class of their WM_CLASS): the
// desktop entry's StartupWMClass.
inline constexpr char DESKTOP_WINDOW_CLASS[] = "tavisk-update-desktop";
// The desktop entry (org.tavisk.TaviskUpdate.desktop), the Wayland application id.
inline constexpr char DESKTOP_ENTRY_ID[] = "org.tavisk.TaviskUpdate";

// Names the application as the desktop entry does, gives it the product's icon and Qt's own
// windows the user's language; before any window is made.
void PrepareDesktopApplication(QApplication& application, const ILanguageSource& language);

// The session asks the program to end (SIGTERM at logout, SIGINT, SIGHUP): the dialog stops its
// update before the head commit or finishes it after, then ends; a box or the file dialog open
// beside `window` is closed, as nobody is left to answer it.
void StopForTheSession(CUpdateDlg& dialog, QWidget& window);

// The environment variable that names a new file for the recording of the window's wire.
constexpr const char* RECORD_ENVIRONMENT_VARIABLE = "TAVISK_RECORD";

// Why TAVISK_RECORD's file could not be started, for the message box (in English: the variable
// is a support desk's tool).
std::string RecordingProblemText(const recording_problem& problem, const record_request& request);

// Shows the window and returns the program's exit code once it has closed: 0, or after a stop
// signal 128 + its number.
int RunDesktopProgram(QApplication& application, const desktop_program& program);

// A new log in the updater's log folder for an attempt starting now, opened in `log`, the oldest
// beyond what the folder keeps removed; nothing when no log can be made there.
std::optional<std::filesystem::path> ClaimDesktopLog(const log_folder& folder, CUpdateLog& log);

} // namespace tavisk

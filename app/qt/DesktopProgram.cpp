#include "app/qt/DesktopProgram.h"

#include "app/qt/QtUpdateDlgView.h"
#include "app/qt/UdevMonitor.h"
#include "cli/commands/RecordingStart.h"
#include "record/LogLocation.h"
#include "hid/Clock.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>

#include <ctime>
#include <system_error>

namespace tavisk {

std::optional<std::filesystem::path> ClaimDesktopLog(const log_folder& folder, CUpdateLog& log)
{
    std::error_code error;
    std::filesystem::create_directories(folder.path, error);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::optional<std::filesystem::path> claimed = ClaimLogFile(folder.path, local, log);
    // Only in the updater's own folder, never in the user's current one; the new log is open
    // and kept.
    if (claimed && folder.own)
        PruneLogs(folder.path);
    return claimed;
}

int RunDesktopProgram(QApplication& application, const desktop_program& program)
{
    (void)application;
    CLocaleLanguage language;
    CSteadyClock clock;
    CQtUpdateDlgView view(language);
    const log_folder logFolder = DefaultLogFolder();
    update_dialog_platform platform{view, clock, language, logFolder.path, {}, {}, {}, {}, {},
                                    [logFolder](CUpdateLog& log) { return ClaimDesktopLog(logFolder, log); }, {}, false};
    std::unique_ptr<IControllerConnection> connection =
        program.makeConnection([&view](bool noPermission) { view.ShowNoPermission(noPermission); });
    if (program.controllerHeld)
        platform.controllerHeld = [&program, held = connection.get()] { return program.controllerHeld(*held); };
    // Without udev nothing says when a controller arrives: the dialog looks by itself.
    platform.pollWhileAbsent = !program.watchDevices;
    platform.successBoxNamesLog = true;
    // TAVISK_RECORD=FILE: every report of the window's life is recorded, as tavisk-update --record
    // records; a file that cannot be made new stops the program before anything is sent.
    CCommandRecording recording;
    if (const char* file = std::getenv(RECORD_ENVIRONMENT_VARIABLE); file != nullptr && *file != '\0') {
        const std::time_t now = std::time(nullptr);
        record_request request{file, "desktop", {}, {}, {}, std::string(RECORD_ENVIRONMENT_VARIABLE) + "=FILE"};
        localtime_r(&now, &request.startedAt);
        std::string why;
        if (!recording.Start(request, clock, why)) {
            QMessageBox::critical(nullptr, QStringLiteral("Tavisk Update"),
                                  QString::fromStdString(std::string(RECORD_ENVIRONMENT_VARIABLE) + ": " + why));
            return 2;
        }
        connection = recording.WrapOwned(std::move(connection), program.describeController);
    }
    CUpdateDlg dialog(platform, std::move(connection));

    std::unique_ptr<CUdevMonitor> monitor;
    if (program.watchDevices)
        monitor = std::make_unique<CUdevMonitor>([&dialog](CUdevMonitor::EChange change) {
            dialog.OnDeviceChange(change == CUdevMonitor::EChange::Arrival ? DEVICE_ARRIVAL : DEVICE_REMOVE_COMPLETE, 0);
        });
    view.RunModal(dialog);
    return 0;
}

} // namespace tavisk

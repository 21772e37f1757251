#include "app/qt/DesktopProgram.h"

#include "app/qt/DesktopLedger.h"
#include "app/qt/QtTranslations.h"
#include "app/qt/QtUpdateDlgView.h"
#include "app/qt/SessionInhibitor.h"
#include "app/qt/StopSignals.h"
#include "app/qt/UdevMonitor.h"
#include "record/LogLocation.h"
#include "record/SessionRecording.h"
#include "hid/Clock.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QMessageBox>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

namespace tavisk {

std::string RecordingProblemText(const recording_problem& problem, const record_request& request)
{
    const std::string file = request.file.string();
    std::string what;
    switch (problem.what) {
    case recording_problem::EWhat::Exists:
        what = "The recording " + file + " exists already; a recording never replaces a file.";
        break;
    case recording_problem::EWhat::CannotCreate:
        what = "Cannot create the recording " + file + ": " + std::strerror(problem.systemError) + ".";
        break;
    case recording_problem::EWhat::CannotWrite:
        what = "Cannot write the recording " + file + ": " + std::strerror(problem.systemError) + ".";
        break;
    }
    return RECORD_ENVIRONMENT_VARIABLE + std::string(": ") + what +
           " Nothing was sent to the controller. Name a new file with " + request.how + ".";
}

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

void PrepareDesktopApplication(QApplication& application, const ILanguageSource& language)
{
    // The class of every window's WM_CLASS: the desktop matches the windows to the entry by it.
    QApplication::setApplicationName(QString::fromLatin1(DESKTOP_WINDOW_CLASS));
    QApplication::setApplicationVersion(QStringLiteral(TAVISK_VERSION));
    QApplication::setDesktopFileName(QString::fromLatin1(DESKTOP_ENTRY_ID));
    QApplication::setWindowIcon(ProductIcon());
    InstallQtTranslations(application, language);
}

void StopForTheSession(CUpdateDlg& dialog, QWidget& window)
{
    dialog.RequestStop();
    dialog.OnStopRequested();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* open = qobject_cast<QDialog*>(widget);
        if (open != nullptr && widget != &window && open->isVisible())
            open->reject();
    }
}

int RunDesktopProgram(QApplication& application, const desktop_program& program)
{
    (void)application;
    CLocaleLanguage language;
    CSteadyClock clock;
    CQtUpdateDlgView view(language);
    const log_folder logFolder = DefaultLogFolder();
    update_dialog_platform platform{view, clock, language, logFolder.path, {}, {}, {}, {}, {},
                                    [logFolder](CUpdateLog& log) { return ClaimDesktopLog(logFolder, log); }, {}, false, {}};
    // Every attempt in the ledger, as the command line's (TAVISK_LEDGER names another).
    CDesktopLedger ledger(ChosenLedgerLocation(""), program.describeController);
    platform.attemptEnded = [&ledger](const dialog_attempt& attempt) { ledger.Record(attempt); };
    // Shutdown and sleep wait while an update runs.
    CLogindInhibitor inhibitor(program.logindBus ? program.logindBus : SystemBus, InhibitReason(language));
    InhibitDuringUpdates(platform, inhibitor);
    std::unique_ptr<IControllerConnection> connection =
        program.makeConnection([&view](bool noPermission) { view.ShowNoPermission(noPermission); });
    if (program.controllerHeld)
        platform.controllerHeld = [&program, held = connection.get()] { return program.controllerHeld(*held); };
    // Without udev nothing says when a controller arrives: the dialog looks by itself.
    platform.pollWhileAbsent = !program.watchDevices;
    platform.successBoxNamesLog = true;
    // TAVISK_RECORD=FILE: every report of the window's life is recorded, as tavisk-update --record
    // records; a file that cannot be made new stops the program before anything is sent.
    CSessionRecording recording;
    if (const char* file = std::getenv(RECORD_ENVIRONMENT_VARIABLE); file != nullptr && *file != '\0') {
        const std::time_t now = std::time(nullptr);
        record_request request{file, "desktop", {}, {}, {}, std::string(RECORD_ENVIRONMENT_VARIABLE) + "=FILE"};
        localtime_r(&now, &request.startedAt);
        if (const std::optional<recording_problem> problem = recording.Start(request, clock)) {
            QMessageBox::critical(nullptr, QStringLiteral("Tavisk Update"),
                                  QString::fromStdString(RecordingProblemText(*problem, request)));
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
    // From here on SIGTERM, SIGINT and SIGHUP end the program as closing the window does, except
    // that a running update stops before its head commit.
    CStopSignals stopSignals([&dialog, &view](int) { StopForTheSession(dialog, view); });
    view.Run(dialog);
    return stopSignals.FirstSignal() != 0 ? ExitCodeAfterSignal(stopSignals.FirstSignal()) : 0;
}

} // namespace tavisk

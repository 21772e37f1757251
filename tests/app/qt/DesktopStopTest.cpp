// The desktop program asked to end by the session: SIGINT, SIGTERM and SIGHUP reach the window's
// thread through the stop watcher; an idle window ends at once, with a box or the file dialog open
// too; an update before its head commit stops, its log ending with the interrupted outcome; the
// program's exit code is 128 + the signal's number.
#include "app/qt/DesktopProgram.h"
#include "app/qt/QtUpdateDlgView.h"
#include "app/qt/StopSignals.h"
#include "DesktopTestApplication.h"
#include "dialog/DialogRig.h"
#include "protocol/Identification.h"

#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

// LeakSanitizer reads this: fontconfig, under Qt's font database, keeps its caches to the end.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace tavisk {

namespace {

constexpr uint32_t CONTENT_LENGTH = 3 * 4096;
constexpr int SAFETY_BOUND_MS = 30000;

struct signal_case {
    const char* name;
    int signal;
    int exitCode;
};

class StopSignals : public ::testing::TestWithParam<signal_case> {};

TEST_P(StopSignals, ASignalOnlyAsksAndReachesTheWindowsThread)
{
    const signal_case& c = GetParam();
    DesktopTestApplication();
    std::vector<int> asked;
    {
        CStopSignals watcher([&](int signal) { asked.push_back(signal); });
        ASSERT_TRUE(watcher.Watching());
        ASSERT_EQ(std::raise(c.signal), 0);
        ASSERT_EQ(std::raise(c.signal), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !asked.empty(); }, SAFETY_BOUND_MS));
        QCoreApplication::processEvents();
        EXPECT_EQ(asked, std::vector<int>{c.signal}) << "asked once";
        EXPECT_EQ(watcher.FirstSignal(), c.signal);
        EXPECT_EQ(ExitCodeAfterSignal(watcher.FirstSignal()), c.exitCode);
    }
    // The watcher gone, the signal's earlier handling is back.
    struct sigaction now {};
    sigaction(c.signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopSignals,
                         ::testing::Values(signal_case{"Interrupt", SIGINT, 130}, signal_case{"Terminate", SIGTERM, 143},
                                           signal_case{"HangUp", SIGHUP, 129}),
                         CaseName());

// The program's window over the dialog and the virtual controller, with the stop watcher as the
// program has it.
class CStoppableWindow {
public:
    CStoppableWindow() : simulated(controller, clock), gate(simulated)
    {
        simulated.SetPresent(true);
        view = std::make_unique<CQtUpdateDlgView>(language);
        const update_dialog_platform platform{*view, clock, language, logDirectory.Path() / "1.txt", {}, {}, {}, {}};
        dialog = std::make_unique<CUpdateDlg>(platform, std::make_unique<CForwardingConnection>(gate));
        watcher = std::make_unique<CStopSignals>([this](int) { StopForTheSession(*dialog, *view); });
    }
    ~CStoppableWindow()
    {
        watcher.reset();
        dialog.reset();
        QCoreApplication::processEvents();
    }

    std::string WriteImage()
    {
        const std::filesystem::path path = imageDirectory.Path() / "image.dat";
        WriteFileBytes(path, MakeImageBytes(CONTENT_LENGTH));
        return path.string();
    }
    QPushButton* Button() const { return view->findChild<QPushButton*>(QStringLiteral("updateButton")); }

    QApplication& application = DesktopTestApplication();
    CFixedLanguage language{LANGUAGE_ENGLISH_US};
    CVirtualClock clock;
    CVirtualController controller;
    CSimulatedConnection simulated;
    CGatedConnection gate;
    CTempDir logDirectory;
    CTempDir imageDirectory;
    std::unique_ptr<CQtUpdateDlgView> view;
    std::unique_ptr<CUpdateDlg> dialog;
    std::unique_ptr<CStopSignals> watcher;
};

TEST(DesktopStop, TheWindowIsATopLevelWindowNotAModalDialog)
{
    CStoppableWindow window;
    bool topLevel = false;
    bool modal = true;
    QTimer::singleShot(0, [&] {
        topLevel = window.view->windowType() == Qt::Window && window.view->isWindow();
        modal = window.view->isModal() || QApplication::activeModalWidget() != nullptr;
        window.view->close();
    });
    window.view->Run(*window.dialog);
    EXPECT_TRUE(topLevel);
    EXPECT_FALSE(modal);
    // Sizes the window system can be given, not only a file name.
    EXPECT_FALSE(window.view->windowIcon().availableSizes().isEmpty());
}

TEST(DesktopStop, AnIdleWindowEndsWithTheFileDialogOpen)
{
    CStoppableWindow window;
    bool chooserReturned = false;
    window.view->SetFileChooser([&](QWidget* parent, const QString&, const QString&) -> std::optional<QString> {
        // As the file dialog: a window of its own, run modally, which the signal comes during.
        QDialog chooser(parent);
        QTimer::singleShot(0, [] { std::raise(SIGTERM); });
        const int answer = chooser.exec();
        chooserReturned = true;
        return answer == QDialog::Accepted ? std::optional<QString>(QStringLiteral("/nonexistent.dat")) : std::nullopt;
    });
    QTimer::singleShot(0, [&] { QTest::mouseClick(window.Button(), Qt::LeftButton); });
    const int result = window.view->Run(*window.dialog);

    EXPECT_TRUE(chooserReturned) << "the file dialog was closed for the user";
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(window.view->isVisible());
    EXPECT_EQ(window.watcher->FirstSignal(), SIGTERM);
}

TEST(DesktopStop, AnUpdateBeforeItsHeadCommitStopsAndTheWindowEnds)
{
    CStoppableWindow window;
    window.view->SetFileChooser(
        [&](QWidget*, const QString&, const QString&) { return std::optional<QString>(QString::fromStdString(window.WriteImage())); });
    // Identification's ten writes, then the update's hundredth: in the middle of its transfer.
    window.gate.HoldWrite(IDENTIFY_ATTEMPTS + 100);
    QTimer::singleShot(0, [&] { QTest::mouseClick(window.Button(), Qt::LeftButton); });
    // The signal comes while the update is held; the update goes on once the window has seen it.
    QTimer steps;
    bool raised = false;
    QObject::connect(&steps, &QTimer::timeout, [&] {
        if (!raised && window.gate.WaitUntilHeld(std::chrono::milliseconds(0)))
            raised = std::raise(SIGTERM) == 0;
        else if (raised && window.watcher->FirstSignal() != 0)
            window.gate.Release();
    });
    steps.start(1);
    const int result = window.view->Run(*window.dialog);
    steps.stop();

    EXPECT_TRUE(raised);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(window.controller.UpdateEnded()) << "no head commit, no end of update";
    window.dialog.reset();
    const std::u16string log = LogText(window.logDirectory.Path() / "1.txt");
    EXPECT_TRUE(log.ends_with(u"升级中断\r\n升级结束:interrupted---exitCode:130---device:sim:virtual-controller\r\n"));
}

} // namespace

} // namespace tavisk

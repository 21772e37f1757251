// The desktop program's Qt view over the dialog's behaviour and the virtual controller, on Qt's
// offscreen platform: the button is clicked, the message boxes are read and answered as a user
// would.
#include "app/qt/QtUpdateDlgView.h"
#include "DesktopTestApplication.h"
#include "fixtures/ForwardingConnection.h"
#include "dialog/GatedConnection.h"
#include "dialog/UpdateDlg.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "sim/SimulatedConnection.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

// LeakSanitizer reads this: fontconfig, under Qt's font database, keeps its caches to the end.
extern "C" const char* __lsan_default_suppressions();
// The sanitizer's runtime looks this function up by its unmangled C name, hence the C linkage; the
// program itself has no call to it.
extern "C" const char* __lsan_default_suppressions()
{
    // One suppression to a line: a leak is ignored when a frame of its stack names this library.
    // Another library would need a line of its own, ended by a newline too.
    return "leak:libfontconfig.so\n";
}

namespace tavisk {

namespace {

// 12288 bytes of content. The tests below hold the update at its 100th or 150th write, and those
// must still fall inside the transfer, so a much shorter image would need other numbers there.
constexpr uint32_t CONTENT_LENGTH = 3 * 4096;
// A Windows language identifier: sublanguage 1 (United States) shifted left by ten bits, with
// primary language 0x09 (English), gives 0x0400 | 0x09 = 0x0409.
constexpr uint16_t LANGUAGE_ENGLISH_US = 0x0409;
// A safety bound only: every wait ends as soon as its condition holds.
constexpr int SAFETY_BOUND_MS = 30000;

// Copies of what a box showed, taken while it was open, so that a test can read them after the box
// has closed.
struct seen_box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

// Reads and closes every message box the window shows, as the user pressing OK.
class CBoxAnswerer {
public:
    // Polls from a timer because a modal box runs an event loop of its own: the timer still fires
    // inside that loop, where code after the blocking call could not run.
    CBoxAnswerer()
    {
        m_Timer.setInterval(5);
        QObject::connect(&m_Timer, &QTimer::timeout, [this] {
            // The cast gives null both when no modal widget is open and when the open one is
            // something other than a message box, so other dialogs are left alone.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || m_Hold)
                return;
            // Recorded before accept(), which ends the box's loop. Once accepted, the box is no
            // longer the active modal widget, so the next tick does not record it twice.
            boxes.push_back({box->windowTitle(), box->text(), box->icon()});
            box->accept();
        });
        m_Timer.start();
    }
    // While held, a box stays open (the update thread waits in it).
    void Hold(bool hold) { m_Hold = hold; }

    std::vector<seen_box> boxes;

private:
    QTimer m_Timer;
    bool m_Hold = false;
};

// A window wired as in the program, down to a virtual controller: the view calls the dialog, whose
// connection forwards to the gate, then to the simulated connection and the controller. Tests act
// on either end, by clicking the button or by changing the controller, and use the gate to stop
// the update at a chosen write.
class CQtRig {
public:
    explicit CQtRig(uint16_t languageId = LANGUAGE_ENGLISH_US, bool present = true)
        : language(languageId), simulated(controller, clock), gate(simulated)
    {
        // Presence is settled before the dialog is attached, since tests read the button's state
        // as soon as the constructor returns.
        simulated.SetPresent(present);
        view = std::make_unique<CQtUpdateDlgView>(language);
        // Stands in for the file dialog, so no window opens. It returns whatever `chosen` holds at
        // the moment of the click; an empty optional means that the user cancelled.
        view->SetFileChooser([this](QWidget*, const QString&, const QString& filter) -> std::optional<QString> {
            filters.push_back(filter);
            return chosen;
        });
        // Connected before the dialog is attached, so no movement of the bar is missed. The signal
        // comes for a changed value only: setting 40 twice adds one entry.
        QObject::connect(Progress(), &QProgressBar::valueChanged, [this](int value) { progress.push_back(value); });
        const update_dialog_platform platform{*view, clock, language, logDirectory.Path() / "1.txt", {}, {}, {}, {}};
        // The dialog owns just the forwarding wrapper. The gate stays a member of the rig, so
        // tests can hold and release writes while the dialog is using it.
        dialog = std::make_unique<CUpdateDlg>(platform, std::make_unique<CForwardingConnection>(gate));
        view->Attach(*dialog);
        // Shown in earnest, even offscreen: a child of a hidden window reports isVisible() as
        // false, which would make the label checks meaningless.
        view->show();
    }
    ~CQtRig()
    {
        // The dialog goes first: it waits for its worker, which may still queue work for the view.
        dialog.reset();
        // Delivers what the worker queued before it ended, while the view it is meant for still
        // exists.
        QCoreApplication::processEvents();
    }

    std::string WriteImage(const std::vector<uint8_t>& bytes)
    {
        const std::filesystem::path path = imageDirectory.Path() / "image.dat";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is returned. A second call overwrites the first image.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    // This and the two lookups below find widgets by object name, so renaming one in the view
    // makes the lookup return null and the tests have to follow.
    QPushButton* Button() const { return view->findChild<QPushButton*>(QStringLiteral("updateButton")); }
    QLabel* Label(const char* name) const { return view->findChild<QLabel*>(QString::fromLatin1(name)); }
    QProgressBar* Progress() const { return view->findChild<QProgressBar*>(QStringLiteral("progress")); }

    // Clicks the button with `image` chosen in the file dialog.
    void ClickWith(const std::string& image)
    {
        // Set before the click, because the chooser copies it while the click is being handled.
        chosen = QString::fromStdString(image);
        QTest::mouseClick(Button(), Qt::LeftButton);
    }
    // Runs the window's loop until the update thread has ended and its end has been handled.
    bool WaitForUpdateEnd()
    {
        // Waits by running the event loop, not by blocking: the worker may be waiting in a message
        // box, and the answerer's timer needs this loop to close it. False means that the bound
        // ran out.
        if (!QTest::qWaitFor([this] { return !dialog->UpdateThreadAlive(); }, SAFETY_BOUND_MS))
            return false;
        QCoreApplication::processEvents();
        return true;
    }
    bool WaitForBoxes(size_t count)
    {
        // Counts all boxes since the rig was made, not since this call. At least `count` is
        // enough, as more than one may arrive between two checks.
        return QTest::qWaitFor([this, count] { return answerer.boxes.size() >= count; }, SAFETY_BOUND_MS);
    }

    // First: the timers and widgets below need the application.
    QApplication& application = DesktopTestApplication();
    CFixedLanguage language;
    // The order from here to the gate matters: the simulated connection is built on the controller
    // and the clock, and the gate on the simulated connection.
    CVirtualClock clock;
    CVirtualController controller;
    CSimulatedConnection simulated;
    CGatedConnection gate;
    CTempDir logDirectory;
    CTempDir imageDirectory;
    CBoxAnswerer answerer;
    std::unique_ptr<CQtUpdateDlgView> view;
    // Declared after the connection parts and the view it refers to; the destructor resets it
    // explicitly before any of them goes.
    std::unique_ptr<CUpdateDlg> dialog;
    std::optional<QString> chosen;
    std::vector<QString> filters;
    std::vector<int> progress;
};

struct start_case {
    const char* name;
    uint16_t language;
    const char16_t* instructions;
    const char16_t* successLabel;
};

class QtViewStart : public ::testing::TestWithParam<start_case> {};

// Checks the window as it first appears with no controller. Whole texts are compared, line breaks
// included, so a changed wording or wrapping fails here.
TEST_P(QtViewStart, WithoutAControllerTheButtonIsDisabledAndTheTextsAreTheUsersLanguage)
{
    const start_case& c = GetParam();
    CQtRig rig(c.language, false);
    EXPECT_FALSE(rig.Button()->isEnabled());
    EXPECT_EQ(rig.Button()->text(), QStringLiteral("USB_Update"));
    EXPECT_EQ(rig.view->windowTitle(), QStringLiteral("Tavisk Update v2.16"));
    EXPECT_FALSE(rig.view->windowIcon().isNull());
    EXPECT_EQ(rig.Label("instructions")->text().toStdU16String(), c.instructions);
    EXPECT_EQ(rig.Label("successLabel")->text().toStdU16String(), c.successLabel);
    EXPECT_FALSE(rig.Label("successLabel")->isVisible());
    EXPECT_FALSE(rig.Label("accessNote")->isVisible());
    EXPECT_EQ(rig.Progress()->value(), 0);
    EXPECT_EQ(rig.Progress()->maximum(), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QtViewStart,
    ::testing::Values(
        start_case{"English", LANGUAGE_ENGLISH_US,
                   u"1. While the controller is off, press and hold LB + RB and\n   connect the controller to the PC via "
                   u"a USB cable. The\n   power light will blink.\n\n2. Click USB Update button and select firmware "
                   u"file(.dat).",
                   u"Updated successful!"},
        start_case{"Chinese", LANGUAGE_CHINESE_PRC, u"1. 手柄关机状态下按住 LB + RB 插入 USB，电源灯闪烁。\n\n2. 点击升级按钮升级。",
                   u"更新成功！"}),
    [](const ::testing::TestParamInfo<start_case>& param) { return std::string(param.param.name); });

// Presence and its notification are separate steps: SetPresent changes what the connection finds,
// and OnDeviceChange tells the dialog to look. The button is checked right after each call, with
// no event loop run between, so the dialog must handle the change before it returns.
TEST(QtView, ArrivingControllerEnablesTheButtonOnceIdentified)
{
    CQtRig rig(LANGUAGE_ENGLISH_US, false);
    ASSERT_FALSE(rig.Button()->isEnabled());
    rig.simulated.SetPresent(true);
    rig.dialog->OnDeviceChange(DEVICE_ARRIVAL, 0);
    EXPECT_TRUE(rig.Button()->isEnabled());
    // The controller was absent until now, so requests counted here show that the arrival led to
    // an exchange with it.
    EXPECT_GT(rig.controller.TotalRequests(), 0u) << "identified before the button was enabled";

    rig.simulated.Unplug();
    rig.dialog->OnDeviceChange(DEVICE_REMOVE_COMPLETE, 0);
    EXPECT_FALSE(rig.Button()->isEnabled());
}

TEST(QtView, WholeUpdateMovesTheBarShowsTheSuccessBoxThenTheLabel)
{
    CQtRig rig;
    ASSERT_TRUE(rig.Button()->isEnabled());
    rig.ClickWith(rig.WriteImage(MakeImageBytes(CONTENT_LENGTH)));
    ASSERT_TRUE(rig.WaitForBoxes(1));
    ASSERT_TRUE(rig.WaitForUpdateEnd());
    QCoreApplication::processEvents();

    ASSERT_EQ(rig.filters.size(), 1u);
    EXPECT_EQ(rig.filters[0], QStringLiteral("File type(*.dat)"));
    ASSERT_EQ(rig.answerer.boxes.size(), 1u);
    EXPECT_EQ(rig.answerer.boxes[0].text, QStringLiteral("Updated successful!"));
    EXPECT_EQ(rig.answerer.boxes[0].title, QStringLiteral("Tavisk Update v2.16"));
    EXPECT_TRUE(rig.Label("successLabel")->isVisible());
    EXPECT_TRUE(rig.controller.UpdateEnded());
    // The bar moved through the transfer before going back to 0.
    ASSERT_FALSE(rig.progress.empty());
    // On a scale of 0 to 100, a peak above 50 with at least four changes shows movement in steps,
    // not one jump. The peak is used because the last value is 0 again.
    EXPECT_GT(*std::max_element(rig.progress.begin(), rig.progress.end()), 50);
    EXPECT_GT(rig.progress.size(), 3u);
}

TEST(QtView, FailedUpdateShowsTheFailureBoxWithTheLogsPlace)
{
    CQtRig rig(LANGUAGE_CHINESE_PRC);
    // The fault is in place before the click, so the data phase meets it whenever it begins.
    rig.controller.AddFault(fault_rule{CMD_WRITE_DATA, 0, EFaultKind::Status});
    rig.ClickWith(rig.WriteImage(MakeImageBytes(CONTENT_LENGTH)));
    ASSERT_TRUE(rig.WaitForBoxes(1));
    ASSERT_TRUE(rig.WaitForUpdateEnd());

    const seen_box& box = rig.answerer.boxes.at(0);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.title, QStringLiteral("Tavisk Update v2.16"));
    // Only the start and the end of the text are pinned, the cause with its remedy and the log's
    // path; what lies between may change freely.
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("手柄没有确认收到固件数据。\n\n请拔下手柄，按住 LB + RB")));
    EXPECT_TRUE(box.text.endsWith(QString::fromStdU16String((rig.logDirectory.Path() / "1.txt").u16string())));
    EXPECT_FALSE(rig.Label("successLabel")->isVisible());
    EXPECT_FALSE(rig.Button()->isEnabled());
}

TEST(QtView, ClosingDuringAnUpdateSaysSoAndClosesWhenItEnds)
{
    CQtRig rig;
    // Holding the 100th write guarantees that the update is still running when the window is asked
    // to close, however fast the machine is.
    rig.gate.HoldWrite(100);
    rig.ClickWith(rig.WriteImage(MakeImageBytes(CONTENT_LENGTH)));
    ASSERT_TRUE(rig.gate.WaitUntilHeld(std::chrono::milliseconds(SAFETY_BOUND_MS)));

    EXPECT_FALSE(rig.view->close()) << "the window stays while the update runs";
    EXPECT_TRUE(rig.view->isVisible());
    EXPECT_TRUE(rig.Label("closingNote")->isVisible());
    EXPECT_EQ(rig.Label("closingNote")->text(), QStringLiteral("The update is running. The window closes when it ends."));

    rig.gate.Release();
    ASSERT_TRUE(rig.WaitForBoxes(1));
    ASSERT_TRUE(rig.WaitForUpdateEnd());
    // The window hides through its event loop after the worker has ended, so this has to be waited
    // for. The checks after it show that the close request did not cut the update short.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.view->isVisible(); }, SAFETY_BOUND_MS));
    EXPECT_EQ(rig.view->result(), QDialog::Rejected);
    EXPECT_TRUE(rig.controller.UpdateEnded());
    EXPECT_EQ(rig.answerer.boxes.at(0).text, QStringLiteral("Updated successful!"));
}

struct status_case {
    const char* name;
    uint16_t language;
    // The update is held at this write from the click: the first asks for the flash layout, the
    // 150th sends a chunk in the middle of the write phase.
    uint64_t heldWrite;
    // What the line shows then, as a whole.
    const char* shown;
};

class QtViewStatus : public ::testing::TestWithParam<status_case> {};

TEST_P(QtViewStatus, LineUnderTheBarSaysTheVersionAndTheStepThenClears)
{
    const status_case& c = GetParam();
    CQtRig rig(c.language);
    auto* status = rig.view->findChild<CStatusLine*>(QStringLiteral("status"));
    ASSERT_NE(status, nullptr);
    QLayout* layout = rig.view->layout();
    // indexOf gives -1 for a widget that is not in the layout, so a missing status line fails: the
    // right side is at least 0.
    EXPECT_EQ(layout->indexOf(status), layout->indexOf(rig.Progress()) + 1) << "right under the bar";
    EXPECT_TRUE(status->Text().isEmpty());

    // Set after the constructor has identified the controller, so the count starts with the
    // click's own writes.
    rig.gate.HoldWrite(c.heldWrite);
    rig.ClickWith(rig.WriteImage(MakeImageBytes(CONTENT_LENGTH)));
    ASSERT_TRUE(rig.gate.WaitUntilHeld(std::chrono::milliseconds(SAFETY_BOUND_MS)));
    const QRegularExpression shown(QString::fromUtf8(c.shown));
    // The held write shows how far the worker has got, not that the window has drawn it; the text
    // may still be queued, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.match(status->Text()).hasMatch(); }, SAFETY_BOUND_MS))
        << status->Text().toStdString();
    // The first write belongs to identification, whose line has no percentage. Later, the worker
    // stands still at the gate, so the bar and the line can be compared without either moving.
    if (c.heldWrite > 1) {
        // The line says the bar's percentage.
        const QString percent = QString::number(rig.Progress()->value()) + QStringLiteral(" %");
        EXPECT_TRUE(status->Text().contains(percent)) << status->Text().toStdString();
    }

    rig.gate.Release();
    ASSERT_TRUE(rig.WaitForBoxes(1));
    ASSERT_TRUE(rig.WaitForUpdateEnd());
    EXPECT_TRUE(status->Text().isEmpty()) << status->Text().toStdString();
    EXPECT_TRUE(rig.controller.UpdateEnded());
}

// The patterns are anchored at both ends, so extra text fails. `[1-9][0-9]? %` accepts 1 to 99 and
// refuses 0 and 100, which would not be the middle of the writing.
INSTANTIATE_TEST_SUITE_P(
    Cases, QtViewStatus,
    ::testing::Values(
        status_case{"EnglishIdentifying", LANGUAGE_ENGLISH_US, 1, "^Firmware 2\\.16: identifying the controller$"},
        status_case{"EnglishWriting", LANGUAGE_ENGLISH_US, 150,
                    "^Firmware 2\\.16: writing [1-9][0-9]? %\nDo not unplug the controller\\.$"},
        status_case{"ChineseIdentifying", LANGUAGE_CHINESE_PRC, 1, "^固件 2\\.16：正在识别手柄$"},
        status_case{"ChineseWriting", LANGUAGE_CHINESE_PRC, 150, "^固件 2\\.16：正在写入 [1-9][0-9]? %\n请勿拔下手柄。$"}),
    [](const ::testing::TestParamInfo<status_case>& param) { return std::string(param.param.name); });

// The counterpart of closing during an update: close() is accepted at once, so nothing needs
// waiting for and no note appears.
TEST(QtView, ClosingWithNoUpdateClosesAtOnce)
{
    CQtRig rig;
    EXPECT_TRUE(rig.view->close());
    EXPECT_FALSE(rig.view->isVisible());
    EXPECT_FALSE(rig.Label("closingNote")->isVisible());
}

// Calls the view directly, without the dialog deciding anything, and checks both directions, so
// that the sentence also goes away again.
TEST(QtView, NoPermissionSentenceSaysWhatToInstall)
{
    CQtRig rig(LANGUAGE_ENGLISH_US, false);
    rig.view->ShowNoPermission(true);
    EXPECT_TRUE(rig.Label("accessNote")->isVisible());
    EXPECT_TRUE(rig.Label("accessNote")->text().contains(QStringLiteral("70-tavisk-controller.rules")));
    rig.view->ShowNoPermission(false);
    EXPECT_FALSE(rig.Label("accessNote")->isVisible());
}

// The input is pairs of name and patterns split by `|` and ended by `||`. A name that already
// shows its pattern is kept as it is; otherwise the patterns are added in brackets, so
// `Images|*.dat;*.bin` becomes `Images (*.dat *.bin)`, and pairs are joined by `;;`.
TEST(QtView, FilterOfTheDialogsForm)
{
    EXPECT_EQ(CQtUpdateDlgView::QtFilter(u"文件类型中显示的内容(*.dat)|*.dat||"), QStringLiteral("文件类型中显示的内容(*.dat)"));
    EXPECT_EQ(CQtUpdateDlgView::QtFilter(u"Images|*.dat;*.bin|All|*.*||"),
              QStringLiteral("Images (*.dat *.bin);;All (*.*)"));
}

} // namespace

} // namespace tavisk

// logind's lock while an update runs, against a bus of the test's own with a stand-in for
// logind: taken once when the update starts, with what logind is told; its descriptor closed
// as soon as the update's outcome is known; and an update where no logind answers runs all the
// same.
#include "app/qt/SessionInhibitor.h"
#include "DesktopTestApplication.h"
#include "PrivateBus.h"
#include "dialog/DialogRig.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tavisk {

namespace {

constexpr uint32_t CONTENT_LENGTH = 3 * 4096;

class SessionInhibitor : public ::testing::Test {
protected:
    // A failed assertion here keeps the test's body from running, so the tests can take a working
    // bus for granted.
    void SetUp() override
    {
        DesktopTestApplication();
        ASSERT_TRUE(bus.Started()) << "dbus-daemon did not start";
    }

    // A new daemon for each test. Its destructor disconnects the names it gave out, which lets the
    // next test use "logind" and "updater" again, since Qt keeps connection names for the whole
    // process.
    CPrivateBus bus;
};

TEST_F(SessionInhibitor, HoldAsksLogindOnceAndReleaseClosesTheLock)
{
    CFakeLogind logind(bus.Connect(QStringLiteral("logind")));
    ASSERT_TRUE(logind.Registered());
    // The updater's side: its own connection to the bus, as the system bus would be.
    CLogindInhibitor inhibitor([this] { return bus.Connect(QStringLiteral("updater")); },
                               QStringLiteral("Updating the controller's firmware"));

    // The second call must find the lock already held; a second request would show up as another
    // recorded call.
    inhibitor.Hold();
    inhibitor.Hold();
    ASSERT_TRUE(inhibitor.Holding());
    const std::vector<inhibit_call> calls = logind.Calls();
    ASSERT_EQ(calls.size(), 1u) << "held already: not asked again";
    // The operations are a colon-separated list, and "block" asks logind to hold them back until
    // the lock is closed, not merely to delay them.
    EXPECT_EQ(calls[0].what, QStringLiteral("shutdown:sleep"));
    EXPECT_EQ(calls[0].who, QStringLiteral("Tavisk Update"));
    EXPECT_EQ(calls[0].why, QStringLiteral("Updating the controller's firmware"));
    EXPECT_EQ(calls[0].mode, QStringLiteral("block"));
    EXPECT_TRUE(logind.SomeLockHeld());

    inhibitor.Release();
    EXPECT_FALSE(inhibitor.Holding());
    // Waited for, because the pipe hangs up only when its last copy is closed. AllLocksClosed is
    // also true when no lock was handed out, which the SomeLockHeld check above rules out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return logind.AllLocksClosed(); }, CPrivateBus::SAFETY_BOUND_MS));
}

TEST_F(SessionInhibitor, TheReasonIsInTheUsersLanguage)
{
    EXPECT_EQ(InhibitReason(CFixedLanguage(LANGUAGE_ENGLISH_US)), QStringLiteral("Updating the controller's firmware"));
    EXPECT_EQ(InhibitReason(CFixedLanguage(LANGUAGE_CHINESE_PRC)), QStringLiteral("正在升级手柄固件"));
}

// The dialog's whole update with the lock held around it.
class CInhibitedUpdate {
public:
    explicit CInhibitedUpdate(std::function<QDBusConnection()> updaterBus)
        : inhibitor(std::move(updaterBus), QStringLiteral("Updating the controller's firmware"))
    {
        update_dialog_platform platform = rig.Platform();
        // The hooks go into the platform before the dialog is built from it. This dialog then
        // replaces the rig's own and needs its own OnInitDialog before a click.
        InhibitDuringUpdates(platform, inhibitor);
        rig.dialog = std::make_unique<CUpdateDlg>(platform, std::make_unique<CForwardingConnection>(rig.gate));
        rig.dialog->OnInitDialog();
    }

    CDialogRig rig;
    CLogindInhibitor inhibitor;
};

TEST_F(SessionInhibitor, AnUpdateHoldsTheLockWhileItRunsAndLetsGoBeforeItsBox)
{
    CFakeLogind logind(bus.Connect(QStringLiteral("logind")));
    ASSERT_TRUE(logind.Registered());
    CInhibitedUpdate update([this] { return bus.Connect(QStringLiteral("updater")); });
    // Starts as true, so the test also fails if the handler is not called at all.
    std::atomic<bool> heldAtTheBox{true};
    update.rig.view.SetMessageBoxHandler([&](const recorded_message_box&) { heldAtTheBox = logind.SomeLockHeld(); });
    // Stops the update at its fifth write, giving the test a fixed moment at which the lock must
    // be held.
    update.rig.gate.HoldWrite(5);
    ASSERT_TRUE(update.rig.ClickAndChoose(update.rig.WriteImage("good.dat", MakeImageBytes(CONTENT_LENGTH))));
    ASSERT_TRUE(update.rig.gate.WaitUntilHeld(SAFETY_BOUND));

    ASSERT_EQ(logind.Calls().size(), 1u);
    EXPECT_EQ(logind.Calls()[0].what, QStringLiteral("shutdown:sleep"));
    EXPECT_EQ(logind.Calls()[0].mode, QStringLiteral("block"));
    EXPECT_TRUE(logind.SomeLockHeld()) << "held while the update writes";

    update.rig.gate.Release();
    ASSERT_TRUE(update.rig.FinishUpdate());
    ASSERT_EQ(update.rig.Shown().messageBoxes.size(), 1u);
    EXPECT_FALSE(heldAtTheBox.load()) << "the success box holds back no shutdown";
    EXPECT_TRUE(logind.AllLocksClosed());
    // Still one call: neither the rest of the update nor its box asked for the lock again.
    EXPECT_EQ(logind.Calls().size(), 1u);
    EXPECT_TRUE(update.rig.controller.UpdateEnded());
}

TEST_F(SessionInhibitor, AFailedUpdateLetsGoOfTheLockToo)
{
    CFakeLogind logind(bus.Connect(QStringLiteral("logind")));
    CInhibitedUpdate update([this] { return bus.Connect(QStringLiteral("updater")); });
    update.rig.controller.AddFault(fault_rule{CMD_WRITE_DATA, 0, EFaultKind::Status});
    ASSERT_TRUE(update.rig.ClickAndChoose(update.rig.WriteImage("good.dat", MakeImageBytes(CONTENT_LENGTH))));
    ASSERT_TRUE(update.rig.FinishUpdate());
    // The count comes first, since with no lock handed out the next check would pass without
    // proving anything.
    EXPECT_EQ(logind.Calls().size(), 1u);
    EXPECT_TRUE(logind.AllLocksClosed());
    EXPECT_FALSE(update.rig.controller.UpdateEnded());
}

struct without_logind_case {
    const char* name;
    // The updater's bus: one where nobody answers for logind, or none at all.
    bool busThere;
};

// The base fixture takes no parameter; the second base adds one, so these cases reuse the same bus
// and setup.
class SessionInhibitorWithoutLogind : public SessionInhibitor,
                                      public ::testing::WithParamInterface<without_logind_case> {};

TEST_P(SessionInhibitorWithoutLogind, TheUpdateRunsAllTheSame)
{
    const bool busThere = GetParam().busThere;
    // `busThere` is captured by value because the inhibitor keeps the function and calls it later.
    // Neither case creates a CFakeLogind: one bus is reachable but has no such service, the other
    // address cannot be connected to.
    CInhibitedUpdate update([this, busThere] {
        return busThere ? bus.Connect(QStringLiteral("updater"))
                        : QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"));
    });
    ASSERT_TRUE(update.rig.ClickAndChoose(update.rig.WriteImage("good.dat", MakeImageBytes(CONTENT_LENGTH))));
    ASSERT_TRUE(update.rig.FinishUpdate());
    // No lock could be had, yet the update must reach its normal end, with the same closing log
    // lines as any success.
    EXPECT_FALSE(update.inhibitor.Holding());
    EXPECT_TRUE(update.rig.controller.UpdateEnded());
    EXPECT_TRUE(update.rig.ClosedLogText().ends_with(SUCCESS_LOG_END));
    // This connection was made without CPrivateBus, which therefore does not disconnect it; its
    // name is released here.
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionInhibitorWithoutLogind,
                         ::testing::Values(without_logind_case{"NoServiceOnTheBus", true},
                                           without_logind_case{"NoBus", false}),
                         CaseName());

} // namespace

} // namespace tavisk

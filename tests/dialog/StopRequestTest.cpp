// The session asks the program to end while an update runs (a signal at logout or shutdown):
// before the head is committed the update stops after the exchange in flight and its log ends
// with the interrupted outcome; once it is committed the update finishes. No box waits for an
// answer, and the dialog ends as soon as the update has.
#include "DialogRig.h"
#include "hid/TextEncoding.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

constexpr uint32_t CONTENT_LENGTH = 3 * 4096;

// The writes of one whole update, from the click on.
uint32_t WritesOfAWholeUpdate()
{
    CDialogRig rig;
    rig.Start();
    const uint32_t before = rig.controller.TotalRequests();
    EXPECT_TRUE(rig.ClickAndChoose(rig.WriteImage("good.dat", MakeImageBytes(CONTENT_LENGTH))));
    EXPECT_TRUE(rig.FinishUpdate());
    return rig.controller.TotalRequests() - before;
}

struct stop_case {
    const char* name;
    // The write the update is held at when the stop comes, counted back from the last one.
    uint32_t writesBeforeTheEnd;
    std::u16string_view logEnd;
    bool updateEnded;
};

class StopRequest : public ::testing::TestWithParam<stop_case> {};

TEST_P(StopRequest, TheUpdateStopsOrFinishesAndTheDialogEnds)
{
    const stop_case& c = GetParam();
    const uint32_t writes = WritesOfAWholeUpdate();
    CDialogRig rig;
    rig.Start();
    rig.gate.HoldWrite(writes - c.writesBeforeTheEnd);
    ASSERT_TRUE(rig.ClickAndChoose(rig.WriteImage("good.dat", MakeImageBytes(CONTENT_LENGTH))));
    ASSERT_TRUE(rig.gate.WaitUntilHeld(SAFETY_BOUND));

    rig.dialog->RequestStop();
    rig.dialog->OnStopRequested();
    EXPECT_FALSE(rig.Shown().ended) << "never under the running update";
    rig.gate.Release();
    ASSERT_TRUE(rig.FinishUpdate());

    EXPECT_EQ(rig.Shown().ended, EDialogResult::Cancel);
    EXPECT_TRUE(rig.Shown().messageBoxes.empty()) << "nobody is left to answer it";
    EXPECT_EQ(rig.controller.UpdateEnded(), c.updateEnded);
    const std::u16string log = rig.ClosedLogText();
    EXPECT_TRUE(log.ends_with(c.logEnd)) << ToUtf8(log.substr(log.size() - std::min<size_t>(log.size(), 160)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopRequest,
    ::testing::Values(
        // Held in the middle of the transfer.
        stop_case{"WhileWriting", 200,
                  u"升级中断\r\n升级结束:interrupted---exitCode:130---device:sim:virtual-controller\r\n", false},
        // Held at the last head block's check: the head is committed.
        stop_case{"AfterTheHeadCommit", 1, SUCCESS_LOG_END, true}),
    CaseName());

// An idle window ends at once.
TEST(StopRequestIdle, AnIdleDialogEndsAtOnce)
{
    CDialogRig rig;
    rig.Start();
    rig.dialog->RequestStop();
    rig.dialog->OnStopRequested();
    EXPECT_EQ(rig.Shown().ended, EDialogResult::Cancel);
}

} // namespace

} // namespace tavisk

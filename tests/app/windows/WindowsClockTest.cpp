// The Windows clock: the system timer is raised only around an update, and only where no
// high-resolution timer does the job.
#include "hid/WindowsClock.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowsClock, TimerResolutionIsRaisedOnlyWhileAnUpdateRunsAndOnlyWhereNeeded)
{
    CWindowsClock clock;
    EXPECT_FALSE(clock.TimerResolutionRaised());
    clock.BeginPreciseWaits();
    clock.BeginPreciseWaits();
    EXPECT_EQ(clock.TimerResolutionRaised(), !clock.HasHighResolutionTimer());
    clock.EndPreciseWaits();
    EXPECT_EQ(clock.TimerResolutionRaised(), !clock.HasHighResolutionTimer());
    clock.EndPreciseWaits();
    EXPECT_FALSE(clock.TimerResolutionRaised());
    clock.EndPreciseWaits(); // one end too many changes nothing
    EXPECT_FALSE(clock.TimerResolutionRaised());
}

TEST(WindowsClock, SleepsAndTimeMovesForward)
{
    CWindowsClock clock;
    const uint64_t before = clock.NowMs();
    clock.Sleep(0);
    clock.Sleep(2);
    EXPECT_GE(clock.NowMs(), before + 1);
}

} // namespace
